// Nodes and handles that the core's tests build on: node classes that count
// how many of them are alive and record what happens to them, handles that
// open the protected operations, and a walk that checks a dependency list.
#pragma once

#include <zarn/object.h>
#include <zarn/signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace zarn_test {

using Zarn::NodeBase;
using Zarn::UntypedFunction;

// Every node the tests make counts itself here, whatever its class.
inline int live_nodes = 0;

// A node class of the core, counted: `live` per class, and `live_nodes`.
// `on_destroy` is code of the caller's that runs as the node is deleted,
// before the core's own destructors.
template <class Base>
class Counted : public Base {
public:
    static inline int live = 0;

    template <class... Args>
    explicit Counted(Args&&... args) : Base(std::forward<Args>(args)...)
    {
        ++live;
        ++live_nodes;
    }

    ~Counted() override
    {
        --live;
        --live_nodes;
        if (on_destroy)
            on_destroy();
    }

    std::function<void()> on_destroy;
};

// A function slot that counts itself, counts the removals asked of its
// list, and remembers whether its list was empty when it was deleted.
class CountingSlot : public Zarn::FuncSlotNode {
public:
    static inline int live = 0;

    explicit CountingSlot(UntypedFunction proxy_function = nullptr,
                          UntypedFunction target_function = nullptr)
        : FuncSlotNode(proxy_function, target_function)
    {
        ++live;
        ++live_nodes;
    }

    ~CountingSlot() override
    {
        --live;
        --live_nodes;
        if (deleted_list_empty)
            *deleted_list_empty = dependents == nullptr;
        if (on_destroy)
            on_destroy();
    }

    void remove_dependency(NodeBase* dependent) override
    {
        ++remove_calls;
        FuncSlotNode::remove_dependency(dependent);
    }

    int remove_calls = 0;
    bool* deleted_list_empty = nullptr;
    std::function<void()> on_destroy;
};

// A node that can sit in a dependency list and records each notification
// (its `from_slot`) in its own log and, by its id, in a shared one.
// `on_notify` runs after the flag is set; `release_when_notified` gives back
// one reference as the notification's last step.
class Dependent : public NodeBase {
public:
    static inline int live = 0;

    explicit Dependent(int dependent_id = 0, std::vector<int>* shared_log = nullptr)
        : id(dependent_id), order(shared_log)
    {
        ++live;
        ++live_nodes;
    }

    ~Dependent() override
    {
        --live;
        --live_nodes;
        if (on_destroy)
            on_destroy();
    }

    Link* link() override { return &dependency_link; }

    void notify(bool from_slot) override
    {
        heard.push_back(from_slot);
        if (order)
            order->push_back(id);
        NodeBase::notify(from_slot);
        if (on_notify)
            on_notify(from_slot);
        if (release_when_notified)
            unreference(); // last: the node may be gone after this
    }

    Link dependency_link;
    int id;
    std::vector<int>* order;
    std::vector<bool> heard;
    std::function<void(bool)> on_notify;
    std::function<void()> on_destroy;
    bool release_when_notified = false;
};

// Node with its protected members opened for the tests.
class Handle : public Zarn::Node {
public:
    using Node::Node;
    Handle(const Handle&) = default;
    Handle& operator=(const Handle& other)
    {
        Node::operator=(other);
        return *this;
    }
    using Node::assign;
    using Node::valid;

    NodeBase* get() const { return static_cast<NodeBase*>(impl()); }
};

// The smallest slot handle a front end can derive from SlotBase.
class SlotHandle : public Zarn::SlotBase {
public:
    SlotHandle() = default;
    explicit SlotHandle(Zarn::SlotNode* slot) { assign(slot); }
    SlotHandle(const SlotHandle&) = default;
    SlotHandle& operator=(const SlotHandle&) = default;
    ~SlotHandle() = default;

    Zarn::SlotNode* get() const { return Zarn::detail::node_of<Zarn::SlotNode>(*this); }
};

// The connection handle with its raw pointer opened.
class ConnectionHandle : public Zarn::Connection {
public:
    using Connection::Connection;
    using Connection::obj;
};

// The nodes of a dependency list from its head, newest first. Fails the
// test if a `prev` does not point back at the node before it.
inline std::vector<NodeBase*> dependents_of(NodeBase* head)
{
    std::vector<NodeBase*> nodes;
    NodeBase* before = nullptr;
    for (NodeBase* node = head; node; node = node->link()->next) {
        EXPECT_EQ(node->link()->prev, before) << "at position " << nodes.size();
        nodes.push_back(node);
        before = node;
        if (nodes.size() > 1000) {
            ADD_FAILURE() << "dependency list does not end";
            break;
        }
    }
    return nodes;
}

inline std::vector<NodeBase*> dependents_of(Zarn::SlotNode* slot)
{
    return dependents_of(slot->dependents);
}

inline std::vector<NodeBase*> dependents_of(Zarn::Control_* block)
{
    return dependents_of(block->dependents);
}

// Fails a test that leaves a test node alive, or frees more than it made,
// and likewise for each of the Counted classes (by their static `live`).
template <class... Counted>
class LiveCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        nodes_at_start = live_nodes;
        counts_at_start = live_counts();
    }
    void TearDown() override
    {
        EXPECT_EQ(live_nodes, nodes_at_start) << "test nodes leaked or freed twice";
        EXPECT_EQ(live_counts(), counts_at_start)
            << "objects of the fixture's counted classes (in their order) leaked or freed twice";
    }

    static std::vector<int> live_counts() { return {Counted::live...}; }

    int nodes_at_start = 0;
    std::vector<int> counts_at_start;
};

using LeakCheck = LiveCheck<>;

} // namespace zarn_test
