#!/usr/bin/env python3
"""Writes the seed corpus of zarn_fuzz: small programs, one per file, that
reach each kind of operation at least once, inside emissions too.

The byte encoding mirrors World::operation() in zarn_fuzz.cpp: an operation
byte (modulo the operation count) followed by its arguments; a slot that runs
operations reads a count (modulo 4) and that many operations when called.
Run it from anywhere after changing the encoding: python3 fuzz/make_corpus.py
"""
import os

OPS = ["emit", "connect_new", "connect_table", "disconnect", "block", "clear_signal",
       "destroy_signal", "create_signal", "move_signal", "make_slot", "wrap_slot", "copy_slot",
       "clear_slot", "call_slot", "copy_connection", "drop_connection", "scoped_op",
       "create_object", "destroy_object", "copy_object", "create_shared", "destroy_shared"]
OP = {name: i for i, name in enumerate(OPS)}

PASSIVE, ACTIVE, THROWS = 0, 1, 2
DROP, PLAIN, SCOPED = 0, 1, 2


def flags(front=False, dest=DROP, variant=0, move=True):
    """The first flags byte with these meanings (see connect_new_op)."""
    for f in range(256):
        if (f & 1) == front and (f >> 1) % 3 == dest and f >> 5 == variant and \
                bool(f & 0x10) == move:
            return f
    raise ValueError("no flags byte fits")


def behaviour(kind, bound=None):
    return [kind + (3 if bound is not None else 0)] + ([bound] if bound is not None else [])


# ---- slot descriptions
def lam(kind=PASSIVE, bound=None, layers=()):
    return [0] + behaviour(kind, bound) + wraps(layers)


def tracked_lambda(obj, kind=PASSIVE, bound=None, layers=()):
    return [1, obj] + behaviour(kind, bound) + wraps(layers)


def method(obj, active=False, layers=()):
    return [2, obj, int(active)] + wraps(layers)


def weak(shared, active=False, layers=()):
    return [3, shared, int(active)] + wraps(layers)


def free(layers=()):
    return [4] + wraps(layers)


def forward(sig, layers=()):
    return [6, sig] + wraps(layers)


def wraps(values):
    return [len(values)] + list(values)


# ---- operations
def emit(sig, value=7, catch=None):
    return [OP["emit"], sig, value] + ([int(catch)] if catch is not None else [])


def connect(sig, target, dest=PLAIN, index=0, front=False):
    return [OP["connect_new"], sig, flags(front, dest), index] + target


def connect_lambda(sig, kind, dest=PLAIN, index=0, front=False):
    return [OP["connect_new"], sig, flags(front, dest, variant=4), index] + behaviour(kind)


def connect_signal(sig, other, dest=PLAIN, index=0):
    return [OP["connect_new"], sig, flags(False, dest, variant=6), index, other]


def connect_object(sig, obj, dest=PLAIN, index=0, front=False):
    return [OP["connect_new"], sig, flags(front, dest, variant=7), index, obj]


def connect_table(sig, slot, dest=PLAIN, index=0, front=False):
    return [OP["connect_table"], sig, slot, flags(front, dest), index]


def op(name, *args):
    return [OP[name]] + list(args)


def body(*operations):
    """What an active slot runs when called: a count, then the operations."""
    assert len(operations) < 4
    return [len(operations)] + [b for o in operations for b in o]


SEEDS = {
    "three_in_order": connect(0, lam()) + connect(0, free(), index=1) +
    connect(0, lam(bound=9), index=2, front=True) + emit(0) + op("disconnect", 1) + emit(0, 8),

    "disconnect_next_during_emission": connect(0, lam(ACTIVE), index=0) +
    connect(0, lam(), index=1) + emit(0) + body(op("disconnect", 1)) + emit(0, 3) + body(),

    "connect_both_ends_during_emission": connect(1, lam(ACTIVE)) +
    emit(1) + body(connect(1, lam(), index=1), connect(1, lam(), index=2, front=True)) +
    body() + emit(1, 2) + body(),

    "nested_emission": connect(2, lam(ACTIVE)) + connect(2, lam(), index=1) +
    emit(2, 1) + body(emit(2, 2, catch=True)) + body(op("disconnect", 1), emit(2, 3, catch=False)) +
    body() + body(),

    "thrower_caught_outside": connect(0, lam()) + connect(0, lam(THROWS), index=1) +
    connect(0, lam(), index=2) + emit(0) + body() + op("disconnect", 1) + emit(0),

    "object_dies_during_emission": op("create_object", 0, 0) + op("create_object", 1, 1) +
    connect_lambda(0, ACTIVE, front=True) + connect(0, method(0), index=1) +
    connect(0, tracked_lambda(1, bound=4), index=2) + connect(1, method(0, layers=[5]), index=3) +
    emit(0) + body(op("destroy_object", 0), op("destroy_object", 1)) + emit(1),

    "weak_expires": op("create_shared", 0) + connect(0, weak(0), index=0) +
    connect(1, weak(0, active=True), index=1) + emit(0) + op("destroy_shared", 0) + emit(0) +
    emit(1) + op("create_shared", 0) + connect(0, weak(0)) + emit(0),

    "signal_forwards": connect(1, forward(0), index=0) + connect(0, lam(), index=1) +
    connect_signal(2, 1, index=2) + emit(2) + op("destroy_signal", 0) + emit(2) +
    op("create_signal", 0) + emit(1),

    "adaptor_chain": op("create_object", 0, 0) + op("make_slot", 0) + method(0) +
    op("wrap_slot", 0, 1, 11) + op("wrap_slot", 1, 2, 12) + connect_table(0, 2) +
    op("call_slot", 2, 5) + emit(0) + op("destroy_object", 0) + emit(0) + op("call_slot", 1, 6),

    "scoped_handles": connect(0, lam(), dest=SCOPED, index=0) + connect(0, lam(), dest=SCOPED, index=1) +
    op("scoped_op", 0, 0, 2) + op("scoped_op", 1, 1, 3) + op("scoped_op", 2, 2, 0) +
    op("scoped_op", 4, 3, 0) + op("scoped_op", 3, 0, 3) + emit(0) + op("copy_connection", 3, 4) + op("drop_connection", 3) +
    op("block", 4, 1) + emit(0) + op("block", 4, 0) + emit(0),

    "clear_and_destroy_while_emitting": connect_lambda(3, ACTIVE) + connect(3, lam(), index=1) +
    emit(3) + body(op("clear_signal", 3), connect(3, lam(), index=2)) + emit(3) +
    connect_lambda(3, ACTIVE, index=3) + emit(3) + body(op("destroy_signal", 3)) +
    connect(0, lam(), index=4) + op("move_signal", 0, 1) + emit(1) + emit(0),

    "managed_and_copied_objects": op("create_object", 0, 1) + op("copy_object", 0, 1) +
    connect_object(0, 0) + connect_object(0, 1, index=1) + emit(0) + body() + body() +
    op("destroy_object", 0) + emit(0) + body() + op("destroy_object", 1) + emit(0),
}


def main():
    directory = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(directory, exist_ok=True)
    for name, program in SEEDS.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(bytes(b % 256 for b in program))


if __name__ == "__main__":
    main()
