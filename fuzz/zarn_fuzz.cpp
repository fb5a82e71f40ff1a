// libFuzzer target: reads its input as a program of operations on a small
// world of signals, trackable objects, objects held by std::shared_ptr,
// slots, adaptors and connection handles, runs each operation on the library
// and on the reference model in model.h, and stops the process on the first
// difference. Slots that the library calls may read and run further
// operations from the input (up to a few levels deep) or throw.
#include "model.h"

#include <zarn/zarn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Defined only in an AddressSanitizer build, where the allocator hooks exist. Elsewhere
// live_blocks stays at 0 and the heap check after each input can't fail.
#define ZARN_FUZZ_COUNT_BLOCKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace ZarnFuzz {
namespace {

// These counts are divisors for Reader::pick(), which spends one byte, so a count above 256 would
// leave places the input can't reach. Raising slot_count, connection_count or scoped_count also
// needs more -1 entries in the matching model id table: a missing initialiser is 0, which is a
// real model id.
constexpr int signal_count = 4;
constexpr int object_count = 4;
constexpr int shared_count = 3;
constexpr int slot_count = 6;
constexpr int connection_count = 8;
constexpr int scoped_count = 4;
// Plain and scoped handles share one numbering: 0 to 7 are connections[], 8 to 11 are scoped[], so
// handle 9 is scoped[1].
constexpr int handle_count = connection_count + scoped_count;

// Limits how far one emission can fan out. With four signals chained and eight entries in each
// list, a single emit already reaches 8 * 8 * 8 * 8 = 4096 leaves.
constexpr std::size_t max_list = 8;   // connections per signal, dead ones included
constexpr int max_nesting = 3;        // slots that run operations, one inside another
// wrap_slot can wrap its own result again and again; the model follows adaptors by recursion, so
// the depth needs a bound.
constexpr int max_adaptor_depth = 12; // layers of bind(hide(...)) around one slot
// Tested before an emission, a slot call or a leaf's nested operations, not inside a running
// emission: one that starts at 19999 calls still runs to its end.
constexpr long call_budget = 20000;   // leaf calls per input
constexpr int max_operations = 2000;  // top-level operations per input

// Labels tell leaves apart, so the ranges must not meet. Lambdas count up from 1 and stay far
// below 1000000: at most 2000 top-level operations plus three for each leaf call within the budget
// can take a label. The object with model id 3 is 1000003.
constexpr int object_label = 1000000;
constexpr int shared_label = 2000000;
// Fixed functions get one negative label each. Two connections to the same function are therefore
// indistinguishable to the model's comparison, except by when they are due.
constexpr int free_label = -1;
constexpr int plain_label = -2;
constexpr int plain_const_label = -3;

// ZARN_FUZZ_TRACE=1 prints each operation and call, to read a failing input.
bool tracing = false;

// The numbers a to d are explained by the parentheses in each message. The trap ends the process
// on the spot, which libFuzzer reports together with the input, so the text is flushed first.
[[noreturn]] void fail(const char* what, long a = 0, long b = 0, long c = 0, long d = 0)
{
    std::fprintf(stderr, "zarn_fuzz: model mismatch: %s [%ld %ld %ld %ld]\n", what, a, b, c, d);
    std::fflush(stderr);
    __builtin_trap();
}

// Reads bytes from the front of the input; past its end every read is 0, so
// any input is a complete program.
class Reader {
public:
    // Borrows the bytes; the caller keeps them alive while the program runs.
    Reader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool done() const { return position >= size; }
    // The position stops at the end, so done() stays true and an operation cut short finishes on
    // zeros: pick() gives 0 and flag() gives false.
    int byte() { return position < size ? data[position++] : 0; }
    // The count must be from 1 to 256. For instance byte 23 with 22 operations gives 23 % 22 = 1,
    // connect_new.
    int pick(int count) { return byte() % count; }
    bool flag() { return (byte() & 1) != 0; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

// The order matters, because read_behaviour() casts a remainder of 0 to 2 to this type. Throws
// also runs nested operations, like Active, before it throws.
enum class Behaviour { Passive, Active, Throws };

// The one exception type that emit_op() and call_slot_op() catch; anything else thrown leaves the
// fuzz target.
struct SlotThrew {
    int label;
};

// Lives inside every closure that the library stores; counts them, and lets a
// closure see after its own call that it was not freed during it.
struct Probe {
    // Any value other than the 0 that the destructor writes would serve.
    static constexpr unsigned alive_mark = 0x5a52414eu;
    static long live;
    unsigned mark = alive_mark;
    Probe() { ++live; }
    // The mark comes from its initialiser, not from the source. Declaring this constructor also
    // removes the implicit move, so moving a closure counts a new Probe here and the source is
    // still subtracted when it dies.
    Probe(const Probe&) { ++live; }
    Probe& operator=(const Probe&) = default;
    ~Probe()
    {
        --live;
        mark = 0;
    }
    // Closures call this after World::leaf() returns, because the operations run in there may have
    // disconnected or destroyed the very slot that is running. When leaf() throws, the check is
    // skipped.
    void check() const
    {
        if (mark != alive_mark)
            fail("a slot's callable was freed while it ran");
    }
};
long Probe::live = 0;

// Drives the library and the model in step. Each library handle sits in an array beside an array
// of model ids, and an operation changes both before check() compares everything that can be
// observed. Leaves called by the library come back through leaf(), which asks the model whether
// that call was due and may start further operations, so operations, emissions and leaves nest.
class World;

// Counts the trackable objects; a member, so that Tracked's copy and
// assignment stay the implicit ones and reach the library's own.
struct LiveCount {
    static long live;
    LiveCount() { ++live; }
    LiveCount(const LiveCount&) { ++live; }
    LiveCount& operator=(const LiveCount&) = default;
    ~LiveCount() { --live; }
};
long LiveCount::live = 0;

// Slots made on this object die with it, since it derives from Zarn::Object. The implicit copy and
// assignment carry model_id along, so whoever copies one has to set the id again.
struct Tracked : Zarn::Object {
    World* world;
    int model_id;
    LiveCount count;
    Tracked(World* world, int model_id) : world(world), model_id(model_id) {}
    void on_passive(int value);
    void on_active(int value);
};

// Not a trackable object: slots reach it through a weak_ptr, so its death shows only when a slot
// is next called.
struct SharedTarget {
    static long live;
    World* world;
    int model_id;
    SharedTarget(World* world, int model_id) : world(world), model_id(model_id) { ++live; }
    SharedTarget(const SharedTarget&) = delete;
    ~SharedTarget() { --live; }
    void on_passive(int value);
    void on_active(int value);
};
long SharedTarget::live = 0;

// The library can't see this object die, so the model treats its slots as leaves that live for
// ever. It has to outlast them, which World ensures by emptying signals and slots in its
// destructor before its members go.
struct Plain {
    World* world = nullptr;
    void on(int value);
    void on_const(int value) const;
};

// A free function carries no state, so free_leaf() finds the running world here. run_one() sets it
// before the first operation.
World* current_world = nullptr;
void free_leaf(int value);

using IntSignal = Zarn::Signal<void(int)>;
using IntSlot = Zarn::Slot<void(int)>;

class World {
public:
    // Keeps a reference to the reader, which must outlive the world.
    explicit World(Reader& reader) : reader(reader) { plain.world = this; }

    ~World()
    {
        // Handles first, then signals, then the objects that slots call into.
        for (auto& handle : scoped)
            handle = Zarn::ScopedConnection();
        for (auto& handle : connections)
            handle = Zarn::Connection();
        for (auto& handle : slots)
            handle = IntSlot();
        for (auto& signal : signals)
            signal.reset();
        // Goes through the common path because managed objects are given up by unreference() and
        // the others by delete.
        for (int i = 0; i < object_count; ++i)
            destroy_object_at(i);
        for (auto& object : shared)
            object.reset();
    }

    void run()
    {
        // Only top-level operations count towards the limit; nested ones are bounded by
        // max_nesting and call_budget. Passing false also makes emissions and slot calls catch
        // SlotThrew, so it doesn't leave this loop.
        for (int i = 0; i < max_operations && !reader.done(); ++i)
            operation(false);
    }

    // Called by every leaf the library calls.
    void leaf(int label, int value, int extra, Behaviour behaviour)
    {
        ++calls;
        if (tracing)
            std::fprintf(stderr, "%*scall %d (value %d, extra %d)\n", 2 * nesting, "", label, value,
                         extra);
        // Must come before check() and the nested operations: the model lags behind until this
        // call walks it to the same leaf, and the walk itself may mark expired weak slots dead.
        std::optional<Call> due = model.next_call();
        if (!due)
            fail("the library called a slot that was not due (label, value, extra)", label, value,
                 extra);
        if (due->label != label || due->value != value || due->extra != extra)
            fail("the library called the wrong slot (label, due label, value, due value)", label,
                 due->label, value, due->value);
        // Compares in the middle of the emission, when lists may still hold entries that are
        // already dead.
        check();
        // A passive leaf takes no bytes, so only Active and Throws leaves use up input.
        if (behaviour != Behaviour::Passive && nesting < max_nesting && calls < call_budget) {
            // Restores the level on the exception path too, when a nested operation lets SlotThrew
            // through.
            Nesting scope(nesting);
            int count = reader.pick(4);
            for (int i = 0; i < count; ++i)
                operation(true);
        }
        // Uses only parameters passed by value, so it works even if the operations above destroyed
        // the slot that called. If one of them threw, that exception has already left and this one
        // isn't raised.
        if (behaviour == Behaviour::Throws)
            throw SlotThrew{label};
    }

    // Public because SharedCall records in it which shared objects have a method running.
    Model model;
    Plain plain;

private:
    struct Nesting {
        int& level;
        explicit Nesting(int& level) : level(level) { ++level; }
        ~Nesting() { --level; }
    };

    // The order is the input format: a byte modulo operation_count selects the entry, so inserting
    // or moving one changes what saved inputs do. operation_name() lists its names in the same
    // order, and operation_count has to stay last.
    enum Operation {
        emit,
        connect_new,
        connect_table,
        disconnect,
        block,
        clear_signal,
        destroy_signal,
        create_signal,
        move_signal,
        make_slot,
        wrap_slot,
        copy_slot,
        clear_slot,
        call_slot,
        copy_connection,
        drop_connection,
        scoped_op,
        create_object,
        destroy_object,
        copy_object,
        create_shared,
        destroy_shared,
        operation_count
    };

    // ---- the handles, each with its model id (-1: empty)
    Zarn::Connection* connection_at(int handle)
    {
        // Null means a scoped handle; the caller then uses scoped[handle - connection_count].
        return handle < connection_count ? &connections[handle] : nullptr;
    }
    int& handle_model(int handle)
    {
        return handle < connection_count ? connection_model[handle]
                                         : scoped_model[handle - connection_count];
    }
    // Also checks that the handle's own answers agree with each other before the model is
    // consulted.
    bool handle_connected(int handle)
    {
        bool connected, as_bool, empty;
        if (handle < connection_count) {
            connected = connections[handle].connected();
            as_bool = static_cast<bool>(connections[handle]);
            empty = connections[handle].empty();
        } else {
            const Zarn::ScopedConnection& scoped_handle = scoped[handle - connection_count];
            connected = scoped_handle.connected();
            as_bool = static_cast<bool>(scoped_handle);
            // Filled in from operator bool, so for a scoped handle the test below comes down to
            // operator bool against connected().
            empty = !as_bool;
        }
        if (as_bool != connected || empty == connected)
            fail("a handle's operator bool or empty() differs from connected()", handle);
        return connected;
    }
    bool handle_blocked(int handle)
    {
        if (handle < connection_count)
            return connections[handle].blocked();
        return scoped[handle - connection_count].blocked();
    }

    // Creates the signal on first use, which lets emitting and connecting work on a vacant place.
    // Read signal_model[index] only after this call, since it may set it. A running slot may
    // destroy the signal, so the reference must not be used once an emission has returned.
    IntSignal& signal_at(int index)
    {
        if (!signals[index]) {
            signals[index] = std::make_unique<IntSignal>();
            // A signal created again in the same place gets a fresh id, so slots that forwarded to
            // the old one stay dead in the model.
            signal_model[index] = model.add_signal();
        }
        return *signals[index];
    }

    // Runs after each completed operation and inside each leaf. Ids of dead connections and slots
    // may stay in the tables: the model answers for them, and for -1, as not connected.
    void check()
    {
        for (int h = 0; h < handle_count; ++h) {
            int id = handle_model(h);
            bool connected = handle_connected(h);
            if (connected != model.connected(id))
                fail("connected() differs (handle, model id, library)", h, id, connected);
            bool blocked = handle_blocked(h);
            if (blocked != model.blocked(id))
                fail("blocked() differs (handle, model id, library)", h, id, blocked);
        }
        for (int k = 0; k < slot_count; ++k) {
            bool connected = slots[k].connected();
            if (connected != !model.slot_dead(slot_model[k]))
                fail("Slot::connected() differs (slot, model id, library)", k, slot_model[k],
                     connected);
            if (static_cast<bool>(slots[k]) != connected)
                fail("Slot's operator bool differs from connected()", k);
        }
        for (int i = 0; i < signal_count; ++i) {
            if (!signals[i])
                continue;
            bool empty = signals[i]->empty();
            if (empty != model.empty(signal_model[i]))
                fail("Signal::empty() differs (signal, model size, library)", i,
                     static_cast<long>(model.size(signal_model[i])), empty);
            // Compared with connected_count(), not with the model's list length: during an
            // emission the list can hold 3 entries of which 1 is cut, and the expected size is 2.
            // Blocked connections count.
            std::size_t size = signals[i]->size();
            if (size != model.connected_count(signal_model[i]))
                fail("Signal::size() differs (signal, model count, library)", i,
                     static_cast<long>(model.connected_count(signal_model[i])),
                     static_cast<long>(size));
        }
    }

    // ---- slot making: returns the library slot and sets `id` to its model id
    Behaviour read_behaviour(int& arity, int& bound)
    {
        // One byte gives both choices. Byte 4 means 4 % 3 = 1, Active, and (4 / 3) % 2 + 1 = 2
        // arguments, so a second byte is read as the bound one. That byte is 0 to 255 and can't be
        // confused with the -1 that stands for no bound argument.
        int b = reader.byte();
        arity = (b / 3) % 2 + 1;
        bound = arity == 2 ? reader.byte() : -1;
        return static_cast<Behaviour>(b % 3);
    }

    // With a null `tracked` the slot owes its life to no object. The closure captures its values,
    // not the locals, and holds a Probe so that a copy the library fails to release is noticed.
    IntSlot lambda_slot(Behaviour behaviour, int arity, int bound, int label, Tracked* tracked)
    {
        World* world = this;
        if (arity == 1) {
            auto callable = [world, label, behaviour, probe = Probe()](int value) {
                world->leaf(label, value, -1, behaviour);
                probe.check();
            };
            // The local closure dies on return, so the slot has to keep a copy of its own.
            return tracked ? Zarn::track(*tracked, callable) : Zarn::slot(callable);
        }
        auto callable = [world, label, behaviour, probe = Probe()](int value, int extra) {
            world->leaf(label, value, extra, behaviour);
            probe.check();
        };
        // The binding goes around the tracked slot and must die with it. The model sees no adaptor
        // here, just one Tracked slot whose extra is the bound value.
        if (tracked)
            return Zarn::bind(Zarn::track(tracked, callable), bound);
        return Zarn::bind(Zarn::slot(callable), bound);
    }

    // Keeps the returned slot and `id` in agreement: any path that leaves the slot empty leaves
    // the id at -1. Picks 0 to 6 choose a kind of slot and 7 leaves it empty.
    IntSlot read_slot(int& id)
    {
        id = -1;
        IntSlot made;
        switch (reader.pick(8)) {
        case 0: { // lambda
            int arity, bound;
            Behaviour behaviour = read_behaviour(arity, bound);
            int label = ++next_label;
            made = lambda_slot(behaviour, arity, bound, label, nullptr);
            id = model.add_slot(SlotKind::Leaf, label, bound, -1);
            break;
        }
        case 1: { // a lambda that dies with a trackable object
            int o = reader.pick(object_count);
            int arity, bound;
            // Read before the object is tested, so the case takes the same bytes whether or not
            // the object exists.
            Behaviour behaviour = read_behaviour(arity, bound);
            if (!objects[o])
                break;
            int label = ++next_label;
            made = lambda_slot(behaviour, arity, bound, label, objects[o]);
            id = model.add_slot(SlotKind::Tracked, label, bound, object_model[o]);
            break;
        }
        case 2: { // a method of a trackable object
            int o = reader.pick(object_count);
            bool active = reader.flag();
            if (!objects[o]) {
                // Through a null pointer the slot is empty.
                made = active ? Zarn::slot(objects[o], &Tracked::on_active)
                              : Zarn::track(objects[o], [](int) {});
                break;
            }
            // Odd objects get the compile-time form, even ones the stored
            // member-function pointer: both proxies run under the model.
            if (o % 2)
                made = active ? Zarn::slot<&Tracked::on_active>(*objects[o])
                              : Zarn::slot<&Tracked::on_passive>(objects[o]);
            else
                made = active ? Zarn::slot(*objects[o], &Tracked::on_active)
                              : Zarn::slot(objects[o], &Tracked::on_passive);
            // Both methods report the same label; the behaviour isn't recorded, as the model only
            // needs to know which leaf is due.
            id = model.add_slot(SlotKind::Tracked, object_label + object_model[o], -1,
                                object_model[o]);
            break;
        }
        case 3: { // a method of an object held by shared_ptr, through weak_ptr
            int s = reader.pick(shared_count);
            bool active = reader.flag();
            // The weak pointer outlives its object: made from an expired one,
            // the slot is empty.
            const std::weak_ptr<SharedTarget>& weak = weak_shared[s];
            made = active ? Zarn::slot(weak, &SharedTarget::on_active)
                          : Zarn::slot(weak, &SharedTarget::on_passive);
            // Tests the weak pointer and not shared[s]: while a method runs on the object, the
            // library keeps it alive after the world has let go, and a slot made then is a live
            // one.
            if (!weak.expired())
                id = model.add_slot(SlotKind::Weak, shared_label + shared_model[s], -1,
                                    shared_model[s]);
            break;
        }
        case 4:
            made = Zarn::slot(&free_leaf);
            id = model.add_slot(SlotKind::Leaf, free_label, -1, -1);
            break;
        case 5:
            // Alternately the stored member-function pointer and the
            // compile-time form.
            if (reader.flag()) {
                // The counter is shared with the const branch below. The first slot made takes the
                // compile-time form, as 1 % 2 is true.
                made = ++plain_slots_made % 2 ? Zarn::slot<&Plain::on>(plain)
                                              : Zarn::slot(plain, &Plain::on);
                id = model.add_slot(SlotKind::Leaf, plain_label, -1, -1);
            } else {
                // The const reference is what makes the library accept and call a const method
                // through a pointer to const.
                const Plain& constant = plain;
                made = ++plain_slots_made % 2 ? Zarn::slot<&Plain::on_const>(&constant)
                                              : Zarn::slot(&constant, &Plain::on_const);
                id = model.add_slot(SlotKind::Leaf, plain_const_label, -1, -1);
            }
            break;
        case 6: { // another signal
            int i = reader.pick(signal_count);
            made = signal_at(i).slot();
            // signal_model[i] is read after signal_at(), which may just have created the signal
            // and its id.
            id = model.add_slot(SlotKind::Forward, 0, -1, signal_model[i]);
            break;
        }
        default: // empty
            break;
        }
        // Adds 0 to 2 layers. Each layer takes a byte even around an empty slot.
        for (int layers = reader.pick(3); layers > 0; --layers)
            made = wrap(made, id, reader.byte());
        return made;
    }

    // hide() adds an argument that the inner slot ignores and bind() fills it with `value`, so the
    // signature is the same again. The model passes the emitted value straight through, so a leaf
    // that receives `value` instead is reported.
    IntSlot wrap(const IntSlot& inner, int& id, int value)
    {
        // At the limit the slot comes back unwrapped and the id is left alone, so the two still
        // match.
        if (model.slot_depth(id) >= max_adaptor_depth)
            return inner;
        IntSlot wrapped = Zarn::bind(Zarn::hide<int>(inner), value);
        // Around an empty or dead slot an adaptor is empty.
        id = model.slot_dead(id) ? -1 : model.add_slot(SlotKind::Adaptor, 0, -1, id);
        if (wrapped.connected() != (id >= 0))
            fail("an adaptor's liveness differs from the slot it wraps", id);
        return wrapped;
    }

    // ---- connecting
    void store_connection(int flags, int index, Zarn::Connection connection, int id)
    {
        // Bit 0 of flags means connect at the front, and bit 4 chooses between moving and copying
        // into a scoped handle. With flags 5: front, (5 >> 1) % 3 = 2, so a scoped handle, made
        // from a copy.
        switch ((flags >> 1) % 3) {
        case 0: // dropped at once: the connection stays
            break;
        case 1: {
            int j = index % connection_count;
            // Overwriting a plain handle cuts nothing, so the model only needs the new id.
            connections[j] = connection;
            connection_model[j] = id;
            break;
        }
        default: {
            int j = index % scoped_count;
            // Saved before the table is overwritten: the scoped handle lets go of its former
            // connection, and the model must cut the same one. With -1, disconnect() does nothing.
            int old = scoped_model[j];
            if (flags & 0x10)
                scoped[j] = std::move(connection);
            else
                scoped[j] = Zarn::ScopedConnection(connection);
            scoped_model[j] = id;
            model.disconnect(old);
            break;
        }
        }
    }

    // Connects in the library and in the model and expects the same verdict. An empty or dead slot
    // is let through on purpose: the model answers -1 and the library's connection must be
    // unconnected.
    void connect_slot(int i, const IntSlot& slot, int id, int flags, int index)
    {
        IntSignal& signal = signal_at(i);
        int sig = signal_model[i];
        // Connecting a signal directly to itself is tried as well, since the refusal is part of
        // what is compared. A longer way round, such as the signal inside an adaptor, is skipped
        // below, because an emission would then re-enter itself without end.
        bool self = model.is_self(sig, id);
        if (model.size(sig) >= max_list || (!self && model.would_cycle(sig, id)))
            return;
        bool front = (flags & 1) != 0;
        // The library connects first and the model after it; no leaf runs in between, so nobody
        // sees them disagree.
        Zarn::Connection connection = front ? signal.connect_front(slot) : signal.connect(slot);
        int c = self ? -1 : model.connect(sig, id, front);
        if (connection.connected() != (c >= 0))
            fail("a new connection's state differs (signal, slot model id, library)", i, id,
                 connection.connected());
        store_connection(flags, index, std::move(connection), c);
    }

    // Connects what connect() takes besides a Slot: a callable, a function,
    // another signal, an object and its method.
    void connect_direct(int i, int variant, int flags, int index)
    {
        IntSignal& signal = signal_at(i);
        int sig = signal_model[i];
        bool front = (flags & 1) != 0;
        Zarn::Connection connection;
        int id = -1;
        switch (variant) {
        case 0: {
            int arity, bound;
            // Only the behaviour is used here. The callable takes a single argument, so its model
            // slot has extra -1.
            Behaviour behaviour = read_behaviour(arity, bound);
            World* world = this;
            int label = ++next_label;
            auto callable = [world, label, behaviour, probe = Probe()](int value) {
                world->leaf(label, value, -1, behaviour);
                probe.check();
            };
            if (model.size(sig) >= max_list)
                return;
            connection = front ? signal.connect_front(callable) : signal.connect(callable);
            id = model.add_slot(SlotKind::Leaf, label, -1, -1);
            break;
        }
        case 1:
            if (model.size(sig) >= max_list)
                return;
            connection = front ? signal.connect_front(&free_leaf) : signal.connect(&free_leaf);
            id = model.add_slot(SlotKind::Leaf, free_label, -1, -1);
            break;
        case 2: {
            int j = reader.pick(signal_count);
            IntSignal& other = signal_at(j);
            id = model.add_slot(SlotKind::Forward, 0, -1, signal_model[j]);
            // is_self() and would_cycle() work on model slots, hence the slot is added before the
            // tests. If the function then returns, nothing refers to it.
            bool self = model.is_self(sig, id);
            if (model.size(sig) >= max_list || (!self && model.would_cycle(sig, id)))
                return;
            connection = front ? signal.connect_front(other) : signal.connect(other);
            if (self)
                id = -1; // refused: nothing is connected
            break;
        }
        default: {
            int o = reader.pick(object_count);
            if (!objects[o] || model.size(sig) >= max_list)
                return;
            // The front form takes the object by reference and the back form by pointer, which
            // covers both ways of naming it.
            connection = front ? signal.connect_front(*objects[o], &Tracked::on_active)
                               : signal.connect(objects[o], &Tracked::on_active);
            id = model.add_slot(SlotKind::Tracked, object_label + object_model[o], -1,
                                object_model[o]);
            break;
        }
        }
        int c = model.connect(sig, id, front);
        if (connection.connected() != (c >= 0))
            fail("a new connection's state differs (signal, slot model id, library)", i, id,
                 connection.connected());
        store_connection(flags, index, std::move(connection), c);
    }

    void connect_new_op()
    {
        int i = reader.pick(signal_count);
        int flags = reader.byte();
        int index = reader.byte();
        // The top three bits choose the kind: 0 to 3 go through a Slot, 4 to 7 connect directly.
        // With flags 194: 194 >> 5 = 6, so variant 2, another signal; bit 0 is clear, so at the
        // back; 97 % 3 = 1, so the connection is kept in a plain handle.
        int variant = flags >> 5;
        if (variant >= 4) {
            connect_direct(i, variant - 4, flags, index);
            return;
        }
        int id;
        IntSlot slot = read_slot(id);
        connect_slot(i, slot, id, flags, index);
    }

    // ---- emitting and calling
    void emit_op(bool nested)
    {
        int i = reader.pick(signal_count);
        int value = reader.byte();
        // A top-level emission catches in any case and reads no byte for it; only a nested one
        // spends a byte on the choice.
        bool catch_here = !nested || reader.flag();
        if (calls >= call_budget)
            return;
        IntSignal& signal = signal_at(i);
        // The model's frame must be open before the library starts, because the first leaf asks
        // next_call() about the innermost frame. From here on only the marker is used for the
        // model, so a slot may destroy or move the signal meanwhile.
        std::size_t marker = model.begin_emit(signal_model[i], value);
        if (catch_here) {
            try {
                signal.emit(value);
            } catch (const SlotThrew&) {
                // The slots after the one that threw are no longer due, so the frames are dropped
                // without asking finish() for missed calls.
                model.unwind(marker);
                return;
            }
        } else if (!Zarn::core(signal).empty()) {
            // Differential: these emissions walk the list itself, not the
            // signal's order, against the same model; the guard's end then
            // takes out the marked connections behind the order's back.
            Zarn::detail::emit_over<void, void, int>(Zarn::core(signal).impl(), nullptr, value);
        }
        // Walks the model on to the end of the emission. Any leaf it still finds is one the
        // library left out; otherwise the frame is closed and dead entries can be swept.
        if (std::optional<Call> missed = model.finish(marker))
            fail("the emission skipped a slot that was due (signal, label, value)", i,
                 missed->label, missed->value);
    }

    void call_slot_op(bool nested)
    {
        int k = reader.pick(slot_count);
        int value = reader.byte();
        bool catch_here = !nested || reader.flag();
        if (calls >= call_budget)
            return;
        // The frame keeps the model id as it is now, so a nested operation may replace slots[k]
        // during the call. For an empty slot nothing is due, and any leaf the library calls is a
        // mismatch.
        std::size_t marker = model.begin_call(slot_model[k], value);
        if (catch_here) {
            try {
                slots[k](value);
            } catch (const SlotThrew&) {
                model.unwind(marker);
                return;
            }
        } else {
            slots[k](value);
        }
        if (std::optional<Call> missed = model.finish(marker))
            fail("calling a slot skipped its target (slot, label)", k, missed->label);
    }

    // ---- objects
    void destroy_object_at(int o)
    {
        Tracked* object = objects[o];
        if (!object)
            return;
        // The place is vacated before the object goes, so nothing can pick the dying object from
        // the table.
        objects[o] = nullptr;
        int id = object_model[o];
        if (managed[o])
            object->unreference(); // the last reference deletes a managed object
        else
            delete object;
        model.destroy_object(id);
    }

    // Takes three bytes whichever case follows. In each case a connection that a scoped handle
    // gives up is cut in the model too, and one that is handed on is not.
    void scoped_operation()
    {
        int sub = reader.pick(5);
        int j = reader.pick(scoped_count);
        int m = reader.byte();
        switch (sub) {
        case 0: { // move into another scoped handle, which lets go of its own
            int to = m % scoped_count;
            if (to == j)
                return;
            int old = scoped_model[to];
            scoped[to] = std::move(scoped[j]);
            scoped_model[to] = scoped_model[j];
            scoped_model[j] = -1;
            // Two scoped handles can hold the same connection, after each took it from one plain
            // handle. Moving one into the other then cuts that connection, since this runs
            // whatever the new id is.
            model.disconnect(old);
            break;
        }
        case 1: { // release into a plain handle: the connection stays
            int to = m % connection_count;
            // What the plain handle held before stays connected, so nothing is cut in the model.
            connections[to] = scoped[j].release();
            connection_model[to] = scoped_model[j];
            scoped_model[j] = -1;
            break;
        }
        case 2: { // reset
            scoped[j] = Zarn::ScopedConnection();
            model.disconnect(scoped_model[j]);
            scoped_model[j] = -1;
            break;
        }
        case 3: { // takes a plain handle's connection, letting go of its own first
            int from = m % connection_count;
            // Needed afterwards to decide whether the assignment cut anything: from 5 to 7 cuts 5,
            // from 5 to 5 cuts nothing.
            int old = scoped_model[j];
            scoped[j] = connections[from];
            scoped_model[j] = connection_model[from];
            // Given the connection it holds, it keeps it.
            if (old != connection_model[from])
                model.disconnect(old);
            break;
        }
        default: { // destroyed by leaving a scope
            int old = scoped_model[j];
            {
                // The inner braces end this handle's life before the model is updated, and its
                // destructor is what cuts the connection.
                Zarn::ScopedConnection leaving = std::move(scoped[j]);
                scoped_model[j] = -1;
            }
            model.disconnect(old);
            break;
        }
        }
    }

    static const char* operation_name(int operation)
    {
        // Has to follow the order of Operation. A missing name at the end would leave a null
        // pointer here, not a compile error.
        static const char* const names[operation_count] = {
            "emit",          "connect_new",   "connect_table",   "disconnect",
            "block",         "clear_signal",  "destroy_signal",  "create_signal",
            "move_signal",   "make_slot",     "wrap_slot",       "copy_slot",
            "clear_slot",    "call_slot",     "copy_connection", "drop_connection",
            "scoped_op",     "create_object", "destroy_object",  "copy_object",
            "create_shared", "destroy_shared"};
        return names[operation];
    }

    // Runs one step on both sides. `nested` is true when a leaf started it, which lets emissions
    // and slot calls pass an exception on to the caller.
    void operation(bool nested)
    {
        int operation = reader.pick(operation_count);
        if (tracing)
            std::fprintf(stderr, "%*s%s\n", 2 * nesting, "", operation_name(operation));
        switch (operation) {
        case emit:
            emit_op(nested);
            break;
        case connect_new:
            connect_new_op();
            break;
        case connect_table: {
            int i = reader.pick(signal_count);
            int k = reader.pick(slot_count);
            int flags = reader.byte();
            int index = reader.byte();
            connect_slot(i, slots[k], slot_model[k], flags, index);
            break;
        }
        case disconnect: {
            int h = reader.pick(handle_count);
            if (Zarn::Connection* connection = connection_at(h))
                connection->disconnect();
            else
                scoped[h - connection_count].disconnect();
            // The handle keeps its model id; a cut connection answers false to both connected()
            // and blocked(), just as -1 does.
            model.disconnect(handle_model(h));
            break;
        }
        case block: {
            int h = reader.pick(handle_count);
            bool should_block = reader.flag();
            bool was;
            if (Zarn::Connection* connection = connection_at(h))
                was = should_block ? connection->block() : connection->unblock();
            else
                was = scoped[h - connection_count].block(should_block);
            // For a dead connection the expected previous state is false, and the call must leave
            // it unblocked.
            bool due = model.block(handle_model(h), should_block);
            if (was != due)
                fail("block() returned a wrong previous state (handle, library, model)", h, was,
                     due);
            break;
        }
        case clear_signal: {
            int i = reader.pick(signal_count);
            if (!signals[i])
                break;
            signals[i]->clear();
            model.clear(signal_model[i]);
            break;
        }
        case destroy_signal: {
            int i = reader.pick(signal_count);
            if (!signals[i])
                break;
            // The id is needed after the signal is gone. It stays in signal_model, where it is not
            // read while signals[i] is null.
            int id = signal_model[i];
            signals[i].reset();
            model.destroy_signal(id);
            break;
        }
        case create_signal: {
            int i = reader.pick(signal_count);
            signal_at(i);
            break;
        }
        case move_signal: {
            int from = reader.pick(signal_count);
            int to = reader.pick(signal_count);
            if (from == to || !signals[from])
                break;
            if (signals[to]) {
                // Assigning over a signal ends the one that was there: its connections are cut,
                // and slots that forwarded to it die.
                int old = signal_model[to];
                *signals[to] = std::move(*signals[from]);
                model.destroy_signal(old);
            } else {
                signals[to] = std::make_unique<IntSignal>(std::move(*signals[from]));
            }
            // The id travels with the contents, so connections, handles and slots that forward to
            // the signal now belong to the new place.
            signal_model[to] = signal_model[from];
            // A moved-from signal is a new, empty one.
            signal_model[from] = model.add_signal();
            break;
        }
        case make_slot: {
            int k = reader.pick(slot_count);
            int id;
            IntSlot made = read_slot(id);
            slots[k] = made;
            slot_model[k] = id;
            break;
        }
        case wrap_slot: {
            int from = reader.pick(slot_count);
            int to = reader.pick(slot_count);
            int value = reader.byte();
            // A copy, because wrap() changes it in place and slot_model[from] must keep its own
            // id. `from` and `to` may be the same slot, which then gains a layer.
            int id = slot_model[from];
            IntSlot wrapped = wrap(slots[from], id, value);
            slots[to] = wrapped;
            slot_model[to] = id;
            break;
        }
        case copy_slot: {
            int from = reader.pick(slot_count);
            int to = reader.pick(slot_count);
            slots[to] = slots[from];
            // Copying a dead slot gives an empty one. Live copies share one model slot, so when a
            // weak slot is found expired through one copy, the model counts all of them as dead.
            slot_model[to] = model.slot_dead(slot_model[from]) ? -1 : slot_model[from];
            break;
        }
        case clear_slot: {
            int k = reader.pick(slot_count);
            if (reader.flag())
                slots[k].clear();
            else
                slots[k] = IntSlot();
            slot_model[k] = -1;
            break;
        }
        case call_slot:
            call_slot_op(nested);
            break;
        case copy_connection: {
            int from = reader.pick(connection_count);
            int to = reader.pick(connection_count);
            connections[to] = connections[from];
            // Both handles now name one connection, so blocking or cutting it through either shows
            // in both.
            connection_model[to] = connection_model[from];
            break;
        }
        case drop_connection: {
            int j = reader.pick(connection_count);
            connections[j] = Zarn::Connection();
            connection_model[j] = -1;
            break;
        }
        case scoped_op:
            scoped_operation();
            break;
        case create_object: {
            int o = reader.pick(object_count);
            bool make_managed = reader.flag();
            if (objects[o])
                break;
            objects[o] = new Tracked(this, model.add_object());
            object_model[o] = objects[o]->model_id;
            managed[o] = make_managed;
            if (make_managed) {
                // This is the reference that destroy_object_at() gives back.
                objects[o]->reference();
                objects[o]->set_manage();
            }
            break;
        }
        case destroy_object:
            destroy_object_at(reader.pick(object_count));
            break;
        case copy_object: {
            // A copy is a new object and an assignment changes none: no slot
            // follows the other object.
            int from = reader.pick(object_count);
            int to = reader.pick(object_count);
            if (!objects[from] || from == to)
                break;
            if (objects[to]) {
                // The assignment copies model_id from the other object too; without putting it
                // back, this object's slots would report the wrong label.
                int keep = objects[to]->model_id;
                *objects[to] = *objects[from];
                objects[to]->model_id = keep;
                break;
            }
            objects[to] = new Tracked(*objects[from]);
            // The copy arrived with the source's id and needs one of its own, or two objects would
            // share a label.
            objects[to]->model_id = model.add_object();
            object_model[to] = objects[to]->model_id;
            managed[to] = false;
            break;
        }
        case create_shared: {
            int s = reader.pick(shared_count);
            if (shared[s])
                break;
            // Each object gets a new id. Slots made on an earlier object in this place keep the
            // old id and still count as expired.
            shared_model[s] = model.add_shared();
            shared[s] = std::make_shared<SharedTarget>(this, shared_model[s]);
            weak_shared[s] = shared[s];
            break;
        }
        case destroy_shared: {
            int s = reader.pick(shared_count);
            if (!shared[s])
                break;
            shared[s].reset();
            // Slots on the object stay connected for now: the model marks one dead only when it is
            // reached with no owner left and no method running.
            model.release_shared(shared_model[s]);
            break;
        }
        default:
            break;
        }
        // Not reached when an exception passes through; the operation that catches it runs the
        // next check.
        check();
    }

    Reader& reader;
    long calls = 0;
    int nesting = 0;
    // Lambda labels are not reused within a run, so a call from a slot that should be gone can't
    // pass for one of another lambda.
    int next_label = 0;
    int plain_slots_made = 0;

    std::unique_ptr<IntSignal> signals[signal_count];
    // The zeros are placeholders, not ids; an entry has meaning only once its signal has been
    // created. object_model and shared_model work the same way.
    int signal_model[signal_count] = {};
    Tracked* objects[object_count] = {};
    int object_model[object_count] = {};
    bool managed[object_count] = {};
    std::shared_ptr<SharedTarget> shared[shared_count];
    // Keeps pointing at the last object made in each place after shared[] lets go, which is how
    // slots get made from an expired pointer.
    std::weak_ptr<SharedTarget> weak_shared[shared_count];
    int shared_model[shared_count] = {};
    IntSlot slots[slot_count];
    int slot_model[slot_count] = {-1, -1, -1, -1, -1, -1};
    Zarn::Connection connections[connection_count];
    int connection_model[connection_count] = {-1, -1, -1, -1, -1, -1, -1, -1};
    Zarn::ScopedConnection scoped[scoped_count];
    int scoped_model[scoped_count] = {-1, -1, -1, -1};
};

void Tracked::on_passive(int value)
{
    world->leaf(object_label + model_id, value, -1, Behaviour::Passive);
}

void Tracked::on_active(int value)
{
    // The object may be destroyed by what runs here: nothing touches it after.
    world->leaf(object_label + model_id, value, -1, Behaviour::Active);
}

// While a method runs on a shared object, the library holds the object.
struct SharedCall {
    // Tells the model that an object can't expire yet. If on_active() drops the last owner of its
    // own object, locks is still 1, so another weak slot reached inside that call is due. The
    // destructor runs when an exception leaves too.
    Model& model;
    int id;
    SharedCall(Model& model, int id) : model(model), id(id) { model.lock_shared(id); }
    ~SharedCall() { model.unlock_shared(id); }
};

void SharedTarget::on_passive(int value)
{
    World* w = world;
    SharedCall call(w->model, model_id);
    w->leaf(shared_label + model_id, value, -1, Behaviour::Passive);
}

void SharedTarget::on_active(int value)
{
    World* w = world;
    // Opened before leaf(), because the operations that may release this object run in there.
    SharedCall call(w->model, model_id);
    w->leaf(shared_label + model_id, value, -1, Behaviour::Active);
}

void Plain::on(int value)
{
    world->leaf(plain_label, value, -1, Behaviour::Passive);
}

void Plain::on_const(int value) const
{
    world->leaf(plain_const_label, value, -1, Behaviour::Passive);
}

void free_leaf(int value)
{
    current_world->leaf(free_label, value, -1, Behaviour::Passive);
}

// Heap blocks taken and not given back by this thread while one input runs
// (libFuzzer's own threads allocate too, so a process-wide count would not do).
thread_local bool counting_blocks = false;
// Per thread, like the flag, and meaningful only between the points where counting is switched on
// and off.
thread_local long live_blocks = 0;

#ifdef ZARN_FUZZ_COUNT_BLOCKS
// Runs inside the allocator, so it must not allocate: that would call the hook again.
void on_malloc(const volatile void*, std::size_t)
{
    if (counting_blocks)
        ++live_blocks;
}

// Freeing null gives nothing back. A block taken before counting began is still subtracted, so the
// total can go below zero.
void on_free(const volatile void* block)
{
    if (counting_blocks && block)
        --live_blocks;
}
#endif

// The reader is declared first and so outlives the world. On return the world's destructor has
// released everything, which the counts in LLVMFuzzerTestOneInput rely on.
void run_one(const std::uint8_t* data, std::size_t size)
{
    Reader reader(data, size);
    World world(reader);
    current_world = &world;
    world.run();
}

} // namespace
} // namespace ZarnFuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The first exception and the first run allocate what the run-time keeps
    // for good; do both before any allocation is counted.
    const char* trace = std::getenv("ZARN_FUZZ_TRACE");
    // Unset, empty, or anything that starts with 0 leaves tracing off.
    ZarnFuzz::tracing = trace && *trace && *trace != '0';
#ifdef ZARN_FUZZ_COUNT_BLOCKS
    // Installing the hooks ahead of the warm-up does no harm, as they count only while
    // counting_blocks is set.
    __sanitizer_install_malloc_and_free_hooks(&ZarnFuzz::on_malloc, &ZarnFuzz::on_free);
#endif
    try {
        throw ZarnFuzz::SlotThrew{0};
    } catch (const ZarnFuzz::SlotThrew&) {
    }
    // Seven bytes make exactly one operation: 1 is connect_new, then signal 0, flags 0, index 0,
    // slot kind 0 (a lambda), behaviour 0 (passive, one argument) and 0 layers. The handle is
    // dropped at once and the connection stays until the world goes.
    const std::uint8_t warm_up[] = {1, 0, 0, 0, 0, 0, 0};
    ZarnFuzz::run_one(warm_up, sizeof warm_up);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ZarnFuzz;
    // Starts each input from zero, whatever the previous one left.
    live_blocks = 0;
    counting_blocks = true;
    run_one(data, size);
    // Switched off only after run_one() has destroyed the world, so the blocks it gave back are
    // counted.
    counting_blocks = false;
    current_world = nullptr;
    // A positive count means the library kept a copy of a closure; a negative one, that it
    // destroyed one more often than it was made.
    if (Probe::live != 0)
        fail("slot callables still alive after everything was destroyed", Probe::live);
    if (LiveCount::live != 0 || SharedTarget::live != 0)
        fail("objects still alive after everything was destroyed", LiveCount::live,
             SharedTarget::live);
    // Only a surplus is an error, because freeing a block that was taken before counting began
    // makes the number negative.
    if (live_blocks > 0)
        fail("heap blocks still allocated after everything was destroyed", live_blocks);
    return 0;
}
