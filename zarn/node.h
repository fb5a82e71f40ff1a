// Reference-counted nodes, the handle that owns one reference, and the
// intrusive dependency lists through which a death is passed on. Not the
// kinds of node: slots, objects and signals have headers of their own.
#pragma once

#include "zarn/debug.h"
#include "zarn/export.h"

#include <cstdint>
#include <type_traits>

// The debug library's checks on a node's count, before it is raised and
// before it is lowered.
#define ZARN_DEBUG_CHECK_REFERENCE(node)                                                           \
    ZARN_DEBUG_CHECK((node)->ref_count < INT32_MAX,                                                \
                     "node %p has %d references, the most its count holds",                        \
                     static_cast<const void*>(node), (node)->ref_count)
#define ZARN_DEBUG_CHECK_UNREFERENCE(node)                                                         \
    ZARN_DEBUG_CHECK((node)->ref_count > 0,                                                        \
                     "node %p released with a count of %d: a reference was given back twice "      \
                     "or never taken",                                                             \
                     static_cast<const void*>(node), (node)->ref_count)

namespace Zarn {

// ---------------------------------------------------------------------------
// The library's machinery. Programs include zarn/zarn.h and use its handles
// (Signal, Slot, Connection, ...); the node classes here and in the other
// core headers are what those handles are built on. Tools and tests reach
// them on purpose through Zarn::core(signal) and Zarn::core(slot).
// ---------------------------------------------------------------------------

using UntypedFunction = void (*)(void*);

class ZARN_API NodeBase {
public:
    struct Link {
        NodeBase* next = nullptr;
        NodeBase* prev = nullptr;
    };

    std::int32_t ref_count = 0;
    std::uint32_t notified : 1;
    std::uint32_t blocked : 1;
    std::uint32_t deferred : 1;

    ZARN_INLINE NodeBase()
    {
        notified = 0;
        blocked = 0;
        deferred = 0;
    }
    NodeBase(const NodeBase&) = delete;
    NodeBase& operator=(const NodeBase&) = delete;

    virtual Link* link();
    virtual void notify(bool from_slot);
    virtual ~NodeBase();

    // Release builds do not test the count against its limit: every
    // reference is held by a handle or a node of at least a pointer's size,
    // so 2^31 of them on one node would take 16 GiB of holders alone.
    ZARN_INLINE void reference()
    {
        ZARN_DEBUG_CHECK_REFERENCE(this);
        ++ref_count;
    }
    ZARN_INLINE void unreference()
    {
        ZARN_DEBUG_CHECK_UNREFERENCE(this);
        if (--ref_count == 0) {
            ref_count = dying_count;
            delete this;
        }
    }

    // The count that a node carries while its destructors run. What they
    // destroy may run code that takes and gives back references to the dying
    // node (a notification that reaches it, a hold across a call): those
    // pairs balance around this value, far from 0, and never delete it again.
    static constexpr std::int32_t dying_count = 1 << 30;
};

class ZARN_API Node {
public:
    ZARN_INLINE Node() : node(nullptr) {}
    Node(NodeBase* target);
    Node(const Node& other);
    ZARN_INLINE ~Node()
    {
        if (node)
            clear();
    }

    // The pointer goes before the reference does: whatever the release
    // deletes finds this handle empty already.
    ZARN_INLINE void clear() const noexcept
    {
        if (NodeBase* held = node) {
            node = nullptr;
            held->unreference();
        }
    }
    // Implicit, for code written against the core's handles (bool b = handle;),
    // but no other arithmetic type: int n = connection; and connection + 1
    // do not compile.
    operator bool() const noexcept;
    // Spelled without the _v helpers: below C++17 a program gets the one
    // message that says so, and no errors from here.
    template <class T,
              typename std::enable_if<std::is_arithmetic<T>::value && !std::is_same<T, bool>::value,
                                      int>::type = 0>
    operator T() const = delete;
    [[nodiscard]] bool empty() const noexcept;
    ZARN_INLINE void* impl() const { return node; }

protected:
    ZARN_INLINE bool valid() const
    {
        if (!node)
            return false;
        if (!node->notified)
            return true;
        clear();
        return false;
    }
    ZARN_INLINE void assign(NodeBase* target)
    {
        node = target;
        if (target)
            target->reference();
    }
    Node& operator=(const Node& other);

    mutable NodeBase* node;
};

// The steps that every owner of a dependency list (a slot, an object's
// control block) runs on its list. The links live in the dependents.
namespace detail {

inline void add_dependency(NodeBase*& head, NodeBase* dependent)
{
    NodeBase::Link* link = dependent->link();
    if (!link)
        return;
    link->next = head;
    link->prev = nullptr;
    if (head)
        head->link()->prev = dependent;
    head = dependent;
}

inline void remove_dependency(NodeBase*& head, NodeBase* dependent)
{
    NodeBase::Link* link = dependent->link();
    if (head == dependent)
        head = link->next;
    if (link->next)
        link->next->link()->prev = link->prev;
    if (link->prev)
        link->prev->link()->next = link->next;
}

// Notifies every dependent, newest first, and leaves the list empty. Each
// dependent is taken off the head before it hears of the death, so that
// whatever its notification does to the list (a dependent leaving it, or
// being deleted) only ever meets a list that is whole.
inline void notify_dependents(NodeBase*& head, bool from_slot)
{
    while (NodeBase* dependent = head) {
        NodeBase* next = dependent->link()->next;
        head = next;
        if (next)
            next->link()->prev = nullptr;
        dependent->notify(from_slot);
    }
}

// Function pointers go through void (*)(), which converts to and from any
// function type without a warning.
template <class Function>
inline UntypedFunction to_untyped(Function* function)
{
    return reinterpret_cast<UntypedFunction>(reinterpret_cast<void (*)()>(function));
}

template <class Function>
inline Function* from_untyped(UntypedFunction function)
{
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(function));
}

// The node that a handle holds, as the node class it is known to be.
template <class NodeType>
inline NodeType* node_of(const Node& handle)
{
    return static_cast<NodeType*>(static_cast<NodeBase*>(handle.impl()));
}

// Drops one reference without a call into the library unless it is the last.
inline void release(NodeBase* node)
{
    if (node->ref_count > 1)
        --node->ref_count;
    else
        node->unreference();
}

} // namespace detail
} // namespace Zarn
