// Drives the untyped core the way a front end does: a function slot, two
// connections to it, an emission, and a disconnection.
#include <zarn/signal.h>

#include <cstdio>

namespace {

// A handle to a function slot that takes an int.
class IntSlot : public Zarn::SlotBase {
public:
    using Function = void (*)(int);

    explicit IntSlot(Function function)
    {
        // The node keeps two pointers with their types erased: call, which knows the signature,
        // and the function that call will run.
        assign(new Zarn::FuncSlotNode(Zarn::detail::to_untyped(&call),
                                      Zarn::detail::to_untyped(function)));
    }

    static void call(Zarn::SlotNode* node, int value)
    {
        // The downcast holds because the constructor installs call together with a FuncSlotNode.
        // The type given to from_untyped must match Function, since the stored pointer no longer
        // carries it.
        Zarn::detail::from_untyped<void(int)>(static_cast<Zarn::FuncSlotNode*>(node)->function)(
            value);
    }
};

class IntSignal : public Zarn::SignalBase {
public:
    Zarn::Connection connect(const IntSlot& slot) { return push_back(slot); }

    void emit(int value)
    {
        if (!signal_node)
            return;
        Zarn::SignalExec_ guard(signal_node);
        // The next pointer is read after the slot has returned, so the walk follows the list as
        // that slot left it.
        for (auto* c = signal_node->first; c; c = c->next) {
            if (c->NodeBase::blocked)
                continue;
            Zarn::SlotNode* slot = c->dest();
            Zarn::detail::from_untyped<void(Zarn::SlotNode*, int)>(slot->proxy)(slot, value);
        }
    }
};

void print(int value)
{
    std::printf("  slot called with %d\n", value);
}

} // namespace

int main()
{
    IntSignal signal;
    IntSlot slot(&print);
    Zarn::Connection first = signal.connect(slot);
    Zarn::Connection second = signal.connect(slot);

    std::printf("emit 1 with two connections:\n");
    signal.emit(1);

    // Both connections came from one slot, yet they end separately: this prints no, then yes, and
    // emit(2) calls print once.
    first.disconnect();
    std::printf("first connected: %s, second connected: %s\n", first.connected() ? "yes" : "no",
                second.connected() ? "yes" : "no");
    std::printf("emit 2 with one connection:\n");
    signal.emit(2);

    second.block();
    std::printf("emit 3 with the connection blocked:\n");
    signal.emit(3);
    return 0;
}
