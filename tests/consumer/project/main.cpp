// Uses the installed headers and library: a slot, a connection, emissions and
// a disconnection, checked by the program itself.
#include <zarn/signal.h>

#include <cstdio>

namespace {

int total = 0;

void add(int value)
{
    total += value;
}

void call_add(Zarn::SlotNode* node, int value)
{
    Zarn::detail::from_untyped<void(int)>(static_cast<Zarn::FuncSlotNode*>(node)->function)(value);
}

class AddSlot : public Zarn::SlotBase {
public:
    AddSlot()
    {
        assign(new Zarn::FuncSlotNode(Zarn::detail::to_untyped(&call_add),
                                      Zarn::detail::to_untyped(&add)));
    }
};

class IntSignal : public Zarn::SignalBase {
public:
    Zarn::Connection connect(const Zarn::SlotBase& slot) { return push_back(slot); }

    void emit(int value)
    {
        if (!signal_node)
            return;
        Zarn::SignalExec_ guard(signal_node);
        for (auto* connection = signal_node->first; connection; connection = connection->next) {
            if (connection->NodeBase::blocked)
                continue;
            Zarn::SlotNode* slot = connection->dest();
            Zarn::detail::from_untyped<void(Zarn::SlotNode*, int)>(slot->proxy)(slot, value);
        }
    }
};

} // namespace

int main()
{
    IntSignal signal;
    Zarn::Connection connection = signal.connect(AddSlot());
    signal.emit(40);
    signal.emit(2);
    connection.disconnect();
    signal.emit(1000);
    if (total != 42 || connection.connected()) {
        std::printf("zarn consumer: wrong result %d\n", total);
        return 1;
    }
    std::printf("zarn consumer: received %d\n", total);
    return 0;
}
