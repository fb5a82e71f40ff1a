// A plain reference model of signals, slots and connections, written without
// the library: the fuzz target runs every operation on both and compares.
//
// Each signal is an ordered list of connection ids. Removals while the signal
// is emitting only mark a connection dead; the list drops dead entries once
// the signal's last emission ends (or at once when it is not emitting). A
// dead connection is never called again. An emission is a frame that walks
// the list by "the entry after the current one", so entries added at the back
// are reached and entries added at the front are not.
//
// The model advances lazily: when the library calls a leaf, the model walks
// its frames to the next callable leaf and the two must agree. Between two
// leaf calls nothing the fuzz target does is observable, so walking late
// sees the lists exactly as the library walked them.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <vector>

namespace ZarnFuzz {

struct Call {
    int label;
    int value;
    int extra; // the bound argument of a two-argument leaf, or -1
};

enum class SlotKind {
    Leaf,    // never dies by itself (lambda, free function, plain object)
    Tracked, // dies with a trackable object
    Weak,    // dies the first time it is reached after its object expired
    Forward, // a signal used as a slot; dies with the signal
    Adaptor, // dies with the slot it wraps
};

class Model {
public:
    struct Slot {
        SlotKind kind;
        int label = 0;
        int extra = -1;
        int target = -1; // object, shared object, signal or wrapped slot
        bool killed = false;
        int depth = 0; // adaptor layers
    };
    struct Connection {
        int signal;
        int slot;
        bool blocked = false;
        bool cut = false;
    };
    struct Signal {
        bool alive = true;
        std::list<int> entries;
        int exec = 0;
    };
    struct Object {
        bool alive = true;
    };
    struct SharedObject {
        bool owned = true;
        int locks = 0; // calls running on it: the library holds it for those
    };

    // ---- building the world
    int add_signal()
    {
        signals.push_back({});
        return static_cast<int>(signals.size() - 1);
    }
    int add_object()
    {
        objects.push_back({});
        return static_cast<int>(objects.size() - 1);
    }
    int add_shared()
    {
        shared.push_back({});
        return static_cast<int>(shared.size() - 1);
    }
    int add_slot(SlotKind kind, int label, int extra, int target)
    {
        Slot slot{kind, label, extra, target};
        if (kind == SlotKind::Adaptor)
            slot.depth = slots[static_cast<std::size_t>(target)].depth + 1;
        slots.push_back(slot);
        return static_cast<int>(slots.size() - 1);
    }
    int slot_depth(int slot) const { return slot < 0 ? 0 : slots[idx(slot)].depth; }

    // ---- state queries
    bool slot_dead(int slot) const
    {
        if (slot < 0)
            return true;
        const Slot& s = slots[idx(slot)];
        switch (s.kind) {
        case SlotKind::Leaf:
            return false;
        case SlotKind::Tracked:
            return !objects[idx(s.target)].alive;
        case SlotKind::Weak:
            return s.killed;
        case SlotKind::Forward:
            return !signals[idx(s.target)].alive;
        case SlotKind::Adaptor:
            return slot_dead(s.target);
        }
        return true;
    }
    bool connected(int connection) const
    {
        if (connection < 0)
            return false;
        const Connection& c = connections[idx(connection)];
        return !c.cut && !slot_dead(c.slot);
    }
    bool blocked(int connection) const
    {
        return connected(connection) && connections[idx(connection)].blocked;
    }
    // The entries that are connected, during an emission too (when dead
    // entries are still listed): what Signal::size() counts.
    std::size_t connected_count(int signal) const
    {
        std::size_t count = 0;
        for (int c : signals[idx(signal)].entries)
            count += connected(c) ? 1 : 0;
        return count;
    }
    bool empty(int signal) const { return connected_count(signal) == 0; }
    std::size_t size(int signal) const { return signals[idx(signal)].entries.size(); }
    bool emitting(int signal) const { return signals[idx(signal)].exec > 0; }

    // Whether `slot` is the signal itself (not wrapped): connecting a signal
    // to itself gives an empty connection.
    bool is_self(int signal, int slot) const
    {
        if (slot < 0 || slot_dead(slot))
            return false;
        const Slot& s = slots[idx(slot)];
        return s.kind == SlotKind::Forward && s.target == signal;
    }

    // Whether connecting `slot` to `signal` would let an emission reach the
    // signal again through signals used as slots.
    bool would_cycle(int signal, int slot) const
    {
        int target = forward_target(slot);
        if (target < 0)
            return false;
        std::vector<char> seen(signals.size(), 0);
        return reaches(target, signal, seen);
    }

    // ---- operations
    // Returns the new connection, or -1 when the slot is empty or dead.
    int connect(int signal, int slot, bool front)
    {
        if (slot_dead(slot))
            return -1;
        connections.push_back({signal, slot});
        int id = static_cast<int>(connections.size() - 1);
        Signal& s = signals[idx(signal)];
        if (s.entries.empty())
            nonempty.push_back(signal);
        if (front)
            s.entries.push_front(id);
        else
            s.entries.push_back(id);
        return id;
    }
    void disconnect(int connection)
    {
        if (connection < 0)
            return;
        connections[idx(connection)].cut = true;
        sweep();
    }
    // Returns the previous state, false for a dead connection (left alone).
    bool block(int connection, bool should_block)
    {
        if (!connected(connection))
            return false;
        Connection& c = connections[idx(connection)];
        bool was = c.blocked;
        c.blocked = should_block;
        return was;
    }
    void clear(int signal)
    {
        for (int c : signals[idx(signal)].entries)
            connections[idx(c)].cut = true;
        sweep();
    }
    void destroy_signal(int signal)
    {
        signals[idx(signal)].alive = false;
        clear(signal);
    }
    void destroy_object(int object)
    {
        objects[idx(object)].alive = false;
        sweep();
    }
    void release_shared(int object) { shared[idx(object)].owned = false; }
    void lock_shared(int object) { ++shared[idx(object)].locks; }
    void unlock_shared(int object) { --shared[idx(object)].locks; }

    // ---- emissions and direct calls
    // Each returns a marker for finish() or unwind().
    std::size_t begin_emit(int signal, int value)
    {
        push_walk(signal, value);
        explicit_frames.push_back(frames.size() - 1);
        return frames.size() - 1;
    }
    std::size_t begin_call(int slot, int value)
    {
        Frame frame;
        frame.walk = false;
        frame.id = slot;
        frame.value = value;
        frames.push_back(frame);
        explicit_frames.push_back(frames.size() - 1);
        return frames.size() - 1;
    }
    // The leaf that the library must call next within the innermost emission
    // or call that the fuzz target started, or nothing if none is due.
    std::optional<Call> next_call() { return advance(explicit_frames.back()); }
    // The library returned from the emission or call `marker`: returns a
    // leaf it should have called, if any, and closes the frame.
    std::optional<Call> finish(std::size_t marker)
    {
        std::optional<Call> missed = advance(marker);
        if (missed)
            return missed;
        unwind(marker);
        return std::nullopt;
    }
    // An exception left the emission or call `marker`: everything above it
    // stops where it was.
    void unwind(std::size_t marker)
    {
        while (frames.size() > marker)
            pop_frame();
        while (!explicit_frames.empty() && explicit_frames.back() >= marker)
            explicit_frames.pop_back();
    }
    std::size_t depth() const { return frames.size(); }

private:
    struct Frame {
        bool walk = true;
        int id = -1; // signal for a walk, slot for a direct call
        int value = 0;
        bool started = false;
        bool done = false;
        std::list<int>::iterator cursor;
    };

    static std::size_t idx(int i) { return static_cast<std::size_t>(i); }

    int forward_target(int slot) const
    {
        while (slot >= 0 && slots[idx(slot)].kind == SlotKind::Adaptor)
            slot = slots[idx(slot)].target;
        if (slot < 0 || slots[idx(slot)].kind != SlotKind::Forward || slot_dead(slot))
            return -1;
        return slots[idx(slot)].target;
    }

    bool reaches(int from, int to, std::vector<char>& seen) const
    {
        if (from == to)
            return true;
        if (seen[idx(from)])
            return false;
        seen[idx(from)] = 1;
        for (int c : signals[idx(from)].entries) {
            if (!connected(c))
                continue;
            int next = forward_target(connections[idx(c)].slot);
            if (next >= 0 && reaches(next, to, seen))
                return true;
        }
        return false;
    }

    void push_walk(int signal, int value)
    {
        Frame frame;
        frame.walk = true;
        frame.id = signal;
        frame.value = value;
        frames.push_back(frame);
        ++signals[idx(signal)].exec;
    }

    void pop_frame()
    {
        Frame frame = frames.back();
        frames.pop_back();
        if (frame.walk && --signals[idx(frame.id)].exec == 0)
            sweep();
    }

    enum class Reach { Leaf, Forward, Nothing };

    // What calling `slot` does: call a leaf, emit a signal, or nothing (an
    // expired weak slot dies on the way).
    Reach resolve(int slot, int value, Call& call, int& signal)
    {
        if (slot_dead(slot))
            return Reach::Nothing;
        Slot& s = slots[idx(slot)];
        switch (s.kind) {
        case SlotKind::Leaf:
        case SlotKind::Tracked:
            call = {s.label, value, s.extra};
            return Reach::Leaf;
        case SlotKind::Weak: {
            const SharedObject& object = shared[idx(s.target)];
            if (!object.owned && object.locks == 0) {
                s.killed = true;
                sweep();
                return Reach::Nothing;
            }
            call = {s.label, value, s.extra};
            return Reach::Leaf;
        }
        case SlotKind::Forward:
            signal = s.target;
            return Reach::Forward;
        case SlotKind::Adaptor:
            return resolve(s.target, value, call, signal);
        }
        return Reach::Nothing;
    }

    std::optional<Call> advance(std::size_t floor)
    {
        for (;;) {
            Frame& frame = frames.back();
            Call call{};
            int forward = -1;
            Reach reach = Reach::Nothing;
            if (frame.walk) {
                std::list<int>& entries = signals[idx(frame.id)].entries;
                if (!frame.done) {
                    auto it = frame.started ? std::next(frame.cursor) : entries.begin();
                    frame.started = true;
                    for (; it != entries.end(); ++it) {
                        frame.cursor = it;
                        const Connection& c = connections[idx(*it)];
                        if (!connected(*it) || c.blocked)
                            continue;
                        reach = resolve(c.slot, frame.value, call, forward);
                        if (reach != Reach::Nothing)
                            break;
                    }
                    if (it == entries.end())
                        frame.done = true;
                }
            } else if (!frame.done) {
                frame.done = true;
                reach = resolve(frame.id, frame.value, call, forward);
            }
            if (reach == Reach::Leaf)
                return call;
            if (reach == Reach::Forward) {
                push_walk(forward, frame.value);
                continue;
            }
            if (frames.size() - 1 == floor)
                return std::nullopt;
            pop_frame();
        }
    }

    // Drops dead entries from every list that no emission is walking.
    void sweep()
    {
        std::size_t kept = 0;
        for (int signal : nonempty) {
            Signal& s = signals[idx(signal)];
            if (s.exec == 0)
                s.entries.remove_if([this](int c) { return !connected(c); });
            if (!s.entries.empty())
                nonempty[kept++] = signal;
        }
        nonempty.resize(kept);
    }

    std::vector<Slot> slots;
    std::vector<Connection> connections;
    std::vector<Signal> signals;
    std::vector<Object> objects;
    std::vector<SharedObject> shared;
    std::vector<int> nonempty; // signals whose list has entries
    std::vector<Frame> frames;
    std::vector<std::size_t> explicit_frames;
};

} // namespace ZarnFuzz
