// Connections, the signal's ordered connection list with removals that wait
// for running emissions, the signal handle and the emission guard. Not the
// typed Signal and its emission (zarn/typed/signals.h).
#pragma once

#include "zarn/export.h"
#include "zarn/slot.h"

namespace Zarn {

class SignalNode;

// ---------------------------------------------------------------------------
// The library's machinery: programs use zarn/zarn.h (see node.h).
// ---------------------------------------------------------------------------

class ZARN_API ConnectionNode : public NodeBase {
public:
    Link dependency_link;
    SlotBase target_slot;

    explicit ConnectionNode(SlotNode* slot);
    ~ConnectionNode() override;

    Link* link() override;
    void notify(bool from_slot) override;

    bool block(bool should_block = true);
    bool unblock();
    ZARN_INLINE bool blocked() const { return NodeBase::blocked; }
    SlotBase& slot();
};

// A copyable handle to one connection; dropping it leaves the connection in
// place. It tests true while connected (and converts to no other arithmetic
// type); every member does nothing on an empty or broken connection.
class ZARN_API Connection : public Node {
public:
    // An empty handle.
    ZARN_INLINE Connection() {} // NOLINT(modernize-use-equals-default): exported only with a body
    // Another handle to the same connection.
    Connection(const Connection& other);
    // A handle to the connection node, taking a reference (the front end's).
    ZARN_INLINE Connection(ConnectionNode* target) : Node(target) {}
    // A body of its own, so that every compiler emits it rather than an alias.
    ZARN_INLINE ~Connection() { clear(); }
    // Holds the other's connection instead; the connection held before stays.
    Connection& operator=(const Connection& other);

    // Whether the connection is still there.
    [[nodiscard]] bool connected() const noexcept;
    // Breaks the connection; the handle becomes empty.
    void disconnect() noexcept;
    // Also through a const handle: a slot that is handed its own connection
    // as a const reference may break it.
    void disconnect() const noexcept;
    // Sets the blocked state, which emissions pass over; returns the previous one.
    bool block(bool should_block = true);
    // block(false).
    bool unblock();
    // Whether the connection is blocked (false if not connected).
    bool blocked() const noexcept;

protected:
    // The connection node held, as it is: not tested, possibly null or dead.
    ConnectionNode* obj() const;
};

class ZARN_API SignalConnectionNode : public ConnectionNode {
public:
    SignalNode* parent = nullptr;
    SignalConnectionNode* next = nullptr;
    SignalConnectionNode* prev = nullptr;

    explicit SignalConnectionNode(SlotNode* slot);
    ~SignalConnectionNode() override;

    void notify(bool from_slot) override;
    // The destination: the slot that this connection calls.
    ZARN_INLINE SlotNode* dest() { return target_slot.operator->(); }
};

// A connection that belongs to a group: a signal's list keeps its groups in
// ascending order, and a connection made without a group is in group 0.
class ZARN_API GroupConnectionNode : public SignalConnectionNode {
public:
    int group;

    GroupConnectionNode(SlotNode* slot, int connection_group);
    ~GroupConnectionNode() override;

    // The group of any connection of a list: 0 for one made without a group.
    static int group_of(SignalConnectionNode* connection);
};

class ZARN_API SignalNode : public SlotNode {
public:
    std::int32_t exec_count = 0;
    SignalConnectionNode* first = nullptr;
    SignalConnectionNode* last = nullptr;

    SignalNode();
    ~SignalNode() override;
    virtual void remove(SignalConnectionNode* connection);

    void exec_reference();
    void exec_unreference();
    void cleanup();
    void clear();
    bool empty();
    // Makes the proxy the node's own and hands the node itself out as a slot.
    SlotNode* create_slot(UntypedFunction proxy);
    ConnectionNode* push_front(const SlotBase& slot);
    ConnectionNode* push_back(const SlotBase& slot);
    // Adds a connection of the group after the group's last connection, or,
    // at_front, ahead of its first; null for an empty or dead slot.
    ConnectionNode* insert_in_group(const SlotBase& slot, int group, bool at_front);
    // Adds a connection of the group ahead of `before` (last when null),
    // which the caller has found keeps the groups in order; null as above.
    ConnectionNode* insert_in_group_before(const SlotBase& slot, int group,
                                           SignalConnectionNode* before);
};

class ZARN_API SignalBase {
public:
    SignalBase& operator=(const SignalBase&) = delete;

    SignalNode* impl() const;
    bool empty() const;
    void clear();

protected:
    ZARN_INLINE SignalBase() : signal_node(nullptr) {}
    SignalBase(const SignalBase& other);
    SignalBase(SignalNode* node);
    ZARN_INLINE ~SignalBase()
    {
        if (SignalNode* node = signal_node) {
            signal_node = nullptr;
            node->unreference();
        }
    }

    // The node, made if need be, as a slot with this proxy (see SignalNode).
    SlotNode* create_slot(UntypedFunction proxy) const;
    ConnectionNode* push_front(const SlotBase& slot);
    ConnectionNode* push_back(const SlotBase& slot);

    mutable SignalNode* signal_node;
};

// Held over a signal node for the length of one emission: the node stays
// alive, and removals wait until the outermost guard ends.
class ZARN_API SignalExec_ {
public:
    SignalNode* signal;

    explicit SignalExec_(SignalNode* node);
    ~SignalExec_();
    SignalExec_(const SignalExec_&) = delete;
    SignalExec_& operator=(const SignalExec_& other);
};

} // namespace Zarn
