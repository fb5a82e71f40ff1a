// Typed slot handles and the makers that build them from functions,
// methods, callables and tracked or weakly held objects. Not the adaptors
// that wrap a slot (adaptors.h).
#pragma once

#include "zarn/object.h"
#include "zarn/typed/node_calls.h"

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {
namespace detail {

struct adopt_t {};
inline constexpr adopt_t adopt{};

template <class Signature, class Target>
Slot<Signature> make_slot(Target&& target);

} // namespace detail

// A counted handle to a slot node, callable with its signature. Copies share
// the node. Calling an empty or dead slot does nothing and returns a
// value-initialised result.
template <class R, class... A>
class Slot<R(A...)> : private SlotBase {
public:
    // The signature it is called with.
    using signature = R(A...);
    // What a call returns.
    using result_type = R;

    static_assert(sizeof(detail::result_type_check<R>) != 0);

    // An empty handle; allocates nothing.
    Slot() = default;
    // Drops this handle's reference; the last one destroys the target.
    ~Slot() = default;

    // Copies share the node; a copy of a handle to a dead slot is empty, and
    // so is its source afterwards.
    Slot(const Slot& other) : SlotBase() { assign(other.valid() ? other.node : nullptr); }

    // Shares the other handle's node and drops the one held before (which
    // may destroy it); a dead source empties both.
    Slot& operator=(const Slot& other)
    {
        NodeBase* target = other.valid() ? other.node : nullptr;
        if (target != node) {
            NodeBase* previous = node;
            assign(target);
            if (previous)
                previous->unreference();
        }
        return *this;
    }

    // Takes the other handle's node; the other handle is empty afterwards.
    Slot(Slot&& other) noexcept { node = std::exchange(other.node, nullptr); }

    // Takes the other handle's node, then drops the one held before. The
    // order matters: the release may destroy whatever holds `other`.
    Slot& operator=(Slot&& other) noexcept
    {
        if (this != &other) {
            NodeBase* previous = std::exchange(node, std::exchange(other.node, nullptr));
            if (previous)
                previous->unreference();
        }
        return *this;
    }

    // Any function or callable that can take these arguments, held by value
    // in a new node (implicit: Slot<void(int)> s = &f;). A null function
    // pointer or empty std::function gives an empty slot.
    template <class Target, class = std::enable_if_t<detail::is_callable_target_v<Target, R, A...>>>
    Slot(Target&& target) : Slot(detail::make_slot<R(A...)>(std::forward<Target>(target)))
    {}

    // A slot of another signature whose parameters take these arguments,
    // through an adaptor that dies with it (implicit); empty if it is dead.
    template <class Other, class = std::enable_if_t<!std::is_same_v<Other, R(A...)> &&
                                                    detail::slot_signature_fits_v<Other, R(A...)>>>
    Slot(const Slot<Other>& other) : Slot(detail::make_slot<R(A...)>(other))
    {}

    // Takes the first reference to a new node. For the front end.
    Slot(detail::adopt_t, SlotNode* slot_node) { assign(slot_node); }

    // Calls the target (user code). An empty or dead slot does nothing,
    // empties this handle, and returns a value-initialised result.
    R operator()(detail::arg_ref<A>... args) const
    {
        auto* slot_node = static_cast<SlotNode*>(node);
        if (!detail::is_live(slot_node)) {
            valid();
            return detail::no_result<R>();
        }
        return detail::call_node<R, detail::arg_ref<A>...>(
            slot_node, std::forward<detail::arg_ref<A>>(args)...);
    }

    // Whether the target is alive; a handle to a dead target lets it go here
    // (which may destroy it) and reads false from then on.
    using SlotBase::connected;
    // !connected(), with the same letting go.
    using SlotBase::empty;
    // Drops this handle's reference (may destroy the target); the handle is empty.
    using SlotBase::clear;
    // connected().
    explicit operator bool() const noexcept { return connected(); }

private:
    template <class Signature>
    friend SlotBase& core(Slot<Signature>& slot) noexcept;
    template <class Signature>
    friend const SlotBase& core(const Slot<Signature>& slot) noexcept;
};

template <class Signature>
SlotBase& core(Slot<Signature>& slot) noexcept
{
    return slot;
}

template <class Signature>
const SlotBase& core(const Slot<Signature>& slot) noexcept
{
    return slot;
}

namespace detail {

template <class Function, class R, class... P>
R call_function(SlotNode* slot, P... args)
{
    auto* function = from_untyped<Function>(static_cast<FuncSlotNode*>(slot)->function);
    return invoke_as<R>(function, std::forward<P>(args)...);
}

// Calls the callable that a node of type NodeType holds. The callable lives
// in the node, so the node is held across the call.
template <class NodeType, class R, class... P>
R call_held_callable(SlotNode* slot, P... args)
{
    SlotHold hold(slot);
    return invoke_as<R>(static_cast<NodeType*>(slot)->callable, std::forward<P>(args)...);
}

// Takes an object-bound slot that is being destroyed off its object's list,
// before what it holds is destroyed: that may own the object, whose death
// must not reach a slot that is already going.
inline void leave_object(ObjectSlotNode* slot)
{
    // In the list, alive or marked dead by its object's death that is on its
    // way to it (see mark_bound_slots_dead).
    if (slot->deferred && slot->control_block) {
        slot->control_block->remove_dependency(slot);
        slot->control_block = nullptr;
    }
}

// A slot node that calls into an object which it does not track (a method
// of a plain object, a callable or method of an object owned by
// std::shared_ptr): it says which object and which method, for
// disconnect(object) and disconnect(object, method). Two queries, no field.
class CalleeSlotNode : public SlotNode {
public:
    using SlotNode::SlotNode;
    // The object it calls into (for a method, the part of it that is the
    // method's class); null once a weakly held object has expired.
    [[nodiscard]] virtual const void* callee() const = 0;
    // The method it calls, as object-bound slots keep it; null for a callable.
    [[nodiscard]] virtual ObjectSlotNode::Method called_method() const = 0;
};

// A CalleeSlotNode made of a node type that gives its held_object() and
// held_method().
template <class NodeType>
struct WithCallee final : NodeType {
    using NodeType::NodeType;
    [[nodiscard]] const void* callee() const override { return NodeType::held_object(); }
    [[nodiscard]] ObjectSlotNode::Method called_method() const override
    {
        return NodeType::held_method();
    }
};

// A callable held by value in a slot node. Over ObjectSlotNode the slot
// also dies with a trackable object.
template <class Base, class Callable>
struct HeldCallableSlotNode final : Base {
    template <class Target>
    HeldCallableSlotNode(UntypedFunction proxy_function, Target&& target)
        : Base(proxy_function), callable(std::forward<Target>(target))
    {}
    ~HeldCallableSlotNode() override
    {
        if constexpr (std::is_same_v<Base, ObjectSlotNode>)
            leave_object(this);
    }
    Callable callable;
};

template <class Callable>
using CallableSlotNode = HeldCallableSlotNode<SlotNode, Callable>;
template <class Callable>
using TrackedSlotNode = HeldCallableSlotNode<ObjectSlotNode, Callable>;

// Methods of objects that the caller keeps alive.
struct BoundMethodSlotNode final : MethodSlotNode {
    using MethodSlotNode::MethodSlotNode;
    void* object = nullptr;
};

struct BoundConstMethodSlotNode final : ConstMethodSlotNode {
    using ConstMethodSlotNode::ConstMethodSlotNode;
    const void* object = nullptr;
};

// Calls the method that a node of type NodeType stores, on the object it
// stores (const if the node keeps a pointer to const). Both are read before
// the call, which may free the node.
template <class NodeType, class Owner, class Method, class R, class... P>
R call_bound_method(SlotNode* slot, P... args)
{
    auto* bound = static_cast<NodeType*>(slot);
    using Stored = std::remove_pointer_t<decltype(bound->object)>;
    using Target = std::conditional_t<std::is_const_v<Stored>, const Owner, Owner>;
    const auto method = member_cast<Method>(bound->method);
    auto* const object = static_cast<Target*>(bound->object);
    return invoke_as<R>(method, object, std::forward<P>(args)...);
}

// A method of an object owned by shared_ptr: the slot never extends the
// object's life, and dies the first time it finds the object expired.
// When the object is trackable too, the node also sits in its control
// block's list (Base is ObjectSlotNode), so that it dies as the object does.
template <class Base, class Owner, class Method>
struct WeakMethodSlotNode : Base {
    WeakMethodSlotNode(UntypedFunction proxy_function, std::weak_ptr<Owner> object,
                       Method target_method)
        : Base(proxy_function), weak_object(std::move(object)), weak_method(target_method)
    {}
    [[nodiscard]] const void* held_object() const
    {
        using MethodOwner = typename callable_traits<Method>::owner;
        const std::shared_ptr<Owner> object = weak_object.lock();
        return object ? static_cast<const MethodOwner*>(object.get()) : nullptr;
    }
    [[nodiscard]] ObjectSlotNode::Method held_method() const
    {
        return member_cast<ObjectSlotNode::Method>(weak_method);
    }
    std::weak_ptr<Owner> weak_object;
    Method weak_method;
};

template <class NodeType, class R, class... P>
R call_weak_method(SlotNode* slot, P... args)
{
    auto* bound = static_cast<NodeType*>(slot);
    // The method is copied and the object locked before the call, which may
    // free the node.
    if (auto object = bound->weak_object.lock()) {
        const auto method = bound->weak_method;
        return invoke_as<R>(method, object.get(), std::forward<P>(args)...);
    }
    decline(bound);
    bound->notify(false);
    return no_result<R>();
}

template <class T>
struct is_weak_or_shared : std::false_type {};
template <class T>
struct is_weak_or_shared<std::weak_ptr<T>> : std::true_type {};
template <class T>
struct is_weak_or_shared<std::shared_ptr<T>> : std::true_type {};

template <class T>
inline constexpr bool is_shared_ptr_v = false;
template <class T>
inline constexpr bool is_shared_ptr_v<std::shared_ptr<T>> = true;

template <class T>
constexpr bool is_trackable_v = std::is_convertible_v<std::remove_cv_t<T>*, Object*>;

template <class Signature, class Target>
struct slot_maker;

// Builds a slot node of the given signature around a function pointer, a
// callable, or a slot of another signature (through an adaptor).
template <class Signature, class Target>
Slot<Signature> make_slot(Target&& target)
{
    return slot_maker<Signature, std::decay_t<Target>>::make(std::forward<Target>(target));
}

template <class R, class... A, class Target>
struct slot_maker<R(A...), Target> {
    template <class T>
    static Slot<R(A...)> make(T&& target)
    {
        using Checked = std::conditional_t<is_function_pointer_v<Target>,
                                           std::remove_pointer_t<Target>, Target>;
        if constexpr (!slot_signature_fits_v<Checked, R(A...)>) {
            static_cast<void>(slot_signature_check<Checked, R(A...)>::value);
            return {};
        } else if (holds_nothing<Target>(target)) {
            return {};
        } else if constexpr (is_function_pointer_v<Target>) {
            using Function = std::remove_pointer_t<Target>;
            auto* node = new FuncSlotNode(to_untyped(&call_function<Function, R, arg_ref<A>...>),
                                          to_untyped(static_cast<Target>(target)));
            return Slot<R(A...)>(adopt, node);
        } else {
            auto* node = new CallableSlotNode<Target>(
                to_untyped(&call_held_callable<CallableSlotNode<Target>, R, arg_ref<A>...>),
                std::forward<T>(target));
            return Slot<R(A...)>(adopt, node);
        }
    }
};

// Calls the slot that an adaptor wraps, through that slot's own proxy type
// (Inner), converting the arguments and the result, and passes on its
// declining. The adaptor (whose bound values the arguments may refer to)
// and the wrapped slot are both held across the call.
template <class R, class Inner, class... Args>
R call_adapted(SlotNode* adaptor, Args&&... args)
{
    auto* adapted = node_of<SlotNode>(static_cast<AdaptorSlotNode*>(adaptor)->adapted_slot);
    if (!is_live(adapted)) {
        decline(adaptor);
        return no_result<R>();
    }
    SlotHold adaptor_hold(adaptor);
    SlotHold hold(adapted);
    auto* proxy = from_untyped<typename signature_traits<Inner>::proxy>(adapted->proxy);
    if constexpr (std::is_void_v<R>) {
        invoke_as<R>(proxy, adapted, std::forward<Args>(args)...);
    } else {
        R result = invoke_as<R>(proxy, adapted, std::forward<Args>(args)...);
        // A blocked signal declines only while it is blocked.
        adaptor->NodeBase::blocked = declined(adapted);
        return result;
    }
}

// retype: calls a slot of another, convertible signature.
template <class Inner, class R, class... P>
R call_retyped(SlotNode* adaptor, P... args)
{
    return call_adapted<R, Inner>(adaptor, std::forward<P>(args)...);
}

template <class Signature, class Inner>
struct retype_builder;

template <class R, class... A, class Inner>
struct retype_builder<R(A...), Inner> {
    static Slot<R(A...)> build(const Slot<Inner>& slot)
    {
        if (!slot.connected())
            return {};
        return Slot<R(A...)>(
            adopt,
            new AdaptorSlotNode(to_untyped(&call_retyped<Inner, R, arg_ref<A>...>), core(slot)));
    }
};

// A slot of another signature becomes one of this signature through a retype
// adaptor, which dies with the slot it wraps. It lives here, beside the
// other makers, so that the conversion means the same in every translation
// unit, whichever of the typed headers it includes.
template <class R, class... A, class Inner>
struct slot_maker<R(A...), Slot<Inner>> {
    static Slot<R(A...)> make(const Slot<Inner>& slot)
    {
        if constexpr (std::is_same_v<Inner, R(A...)>)
            return slot;
        else if constexpr (!slot_signature_fits_v<Inner, R(A...)>)
            return static_cast<void>(slot_signature_check<Inner, R(A...)>::value), Slot<R(A...)>();
        else
            return retype_builder<R(A...), Inner>::build(slot);
    }
};

template <class Owner, class Method, class Signature>
struct method_slot_builder;

template <class Owner, class Method, class R, class... A>
struct method_slot_builder<Owner, Method, R(A...)> {
    template <class Target>
    static Slot<R(A...)> build(Target* object, Method method)
    {
        auto* owner = const_cast<Owner*>(static_cast<const Owner*>(object));
        if constexpr (is_trackable_v<Target>) {
            NewNode<ObjectSlotNode> node(new ObjectSlotNode(
                to_untyped(&call_bound_method<ObjectSlotNode, Owner, Method, R, arg_ref<A>...>)));
            auto* trackable = const_cast<Object*>(static_cast<const Object*>(object));
            node->init(trackable, owner, member_cast<ObjectSlotNode::Method>(method));
            return Slot<R(A...)>(adopt, node.release());
        } else if constexpr (callable_traits<Method>::is_const) {
            auto* node = new BoundConstMethodSlotNode(to_untyped(
                &call_bound_method<BoundConstMethodSlotNode, Owner, Method, R, arg_ref<A>...>));
            node->init(member_cast<ConstMethodSlotNode::Method>(method));
            node->object = owner;
            return Slot<R(A...)>(adopt, node);
        } else {
            auto* node = new BoundMethodSlotNode(to_untyped(
                &call_bound_method<BoundMethodSlotNode, Owner, Method, R, arg_ref<A>...>));
            node->init(member_cast<MethodSlotNode::Method>(method));
            node->object = owner;
            return Slot<R(A...)>(adopt, node);
        }
    }

    template <class Pointee>
    static Slot<R(A...)> build_weak(std::weak_ptr<Pointee> object, Method method)
    {
        std::shared_ptr<Pointee> alive = object.lock();
        if (!alive)
            return {};
        using Node =
            std::conditional_t<is_trackable_v<Pointee>,
                               WeakMethodSlotNode<ObjectSlotNode, Pointee, Method>,
                               WithCallee<WeakMethodSlotNode<CalleeSlotNode, Pointee, Method>>>;
        NewNode<Node> node(new Node(to_untyped(&call_weak_method<Node, R, arg_ref<A>...>),
                                    std::move(object), method));
        // The object and method are kept as a method slot keeps them, for
        // disconnect(object, method) to find.
        if constexpr (is_trackable_v<Pointee>)
            node->init(const_cast<Object*>(static_cast<const Object*>(alive.get())),
                       const_cast<Owner*>(static_cast<const Owner*>(alive.get())),
                       member_cast<ObjectSlotNode::Method>(method));
        return Slot<R(A...)>(adopt, node.release());
    }
};

// A callable tied to an object owned by shared_ptr: it never extends the
// object's life, keeps it alive across each call, and dies the first time
// it finds the object expired (or with the object, if it is trackable).
template <class Base, class Pointee, class Callable>
struct WeakTrackedSlotNode : Base {
    template <class Target>
    WeakTrackedSlotNode(UntypedFunction proxy_function, std::weak_ptr<Pointee> object,
                        Target&& target)
        : Base(proxy_function), weak_object(std::move(object)),
          callable(std::forward<Target>(target))
    {}
    [[nodiscard]] const void* held_object() const { return weak_object.lock().get(); }
    static ObjectSlotNode::Method held_method() { return nullptr; }
    std::weak_ptr<Pointee> weak_object;
    Callable callable;
};

template <class NodeType, class R, class... P>
R call_weak_tracked(SlotNode* slot, P... args)
{
    auto* tracked = static_cast<NodeType*>(slot);
    if (auto object = tracked->weak_object.lock()) {
        // The callable lives in the node, which the call may let go of.
        SlotHold hold(slot);
        return invoke_as<R>(tracked->callable, std::forward<P>(args)...);
    }
    decline(tracked);
    tracked->notify(false);
    return no_result<R>();
}

template <class Signature, class Callable>
struct tracked_slot_builder;

template <class R, class... A, class Callable>
struct tracked_slot_builder<R(A...), Callable> {
    template <class Target, class T>
    static Slot<R(A...)> build(Target* object, T&& callable)
    {
        NewNode<TrackedSlotNode<Callable>> node(new TrackedSlotNode<Callable>(
            to_untyped(&call_held_callable<TrackedSlotNode<Callable>, R, arg_ref<A>...>),
            std::forward<T>(callable)));
        node->init(const_cast<Object*>(static_cast<const Object*>(object)), nullptr, nullptr);
        return Slot<R(A...)>(adopt, node.release());
    }

    template <class Pointee, class T>
    static Slot<R(A...)> build_weak(std::weak_ptr<Pointee> object, T&& callable)
    {
        std::shared_ptr<Pointee> alive = object.lock();
        if (!alive)
            return {};
        using Node =
            std::conditional_t<is_trackable_v<Pointee>,
                               WeakTrackedSlotNode<ObjectSlotNode, Pointee, Callable>,
                               WithCallee<WeakTrackedSlotNode<CalleeSlotNode, Pointee, Callable>>>;
        NewNode<Node> node(new Node(to_untyped(&call_weak_tracked<Node, R, arg_ref<A>...>),
                                    std::move(object), std::forward<T>(callable)));
        if constexpr (is_trackable_v<Pointee>)
            node->init(const_cast<Object*>(static_cast<const Object*>(alive.get())), nullptr,
                       nullptr);
        return Slot<R(A...)>(adopt, node.release());
    }
};

template <class Target>
using callable_signature_t =
    typename std::conditional_t<is_function_pointer_v<Target>,
                                callable_traits<std::decay_t<Target>>,
                                call_operator_traits<std::decay_t<Target>>>::signature;

template <class Target>
constexpr bool has_known_signature_v =
    is_function_pointer_v<Target> || call_operator_traits<std::decay_t<Target>>::known;

template <class Target>
auto* object_address(Target&& object)
{
    if constexpr (std::is_pointer_v<std::decay_t<Target>>)
        return object;
    else
        return std::addressof(object);
}

} // namespace detail

// A slot for a function or callable, with an explicit signature.
template <class Signature, class Target>
[[nodiscard]] Slot<Signature> slot(Target&& target)
{
    if constexpr (detail::is_signal_v<Target>)
        return detail::make_slot<Signature>(target.slot());
    else
        return detail::make_slot<Signature>(std::forward<Target>(target));
}

// A slot for a function pointer, a callable with one call operator, or a
// signal, of the target's own signature.
template <class Target>
[[nodiscard]] auto slot(Target&& target)
{
    using Decayed = std::decay_t<Target>;
    if constexpr (detail::is_slot_v<Decayed>) {
        return Decayed(std::forward<Target>(target));
    } else if constexpr (detail::is_signal_v<Decayed>) {
        return target.slot();
    } else if constexpr (std::is_member_pointer_v<Decayed>) {
        static_cast<void>(detail::method_without_object_check<Decayed>::value);
        return Slot<void()>();
    } else if constexpr (!detail::is_callable_kind<Decayed>()) {
        static_cast<void>(detail::not_callable_check<Decayed>::value);
        return Slot<void()>();
    } else if constexpr (!detail::has_known_signature_v<Target>) {
        static_assert(
            detail::always_false<Target>,
            "Zarn::slot: the signature of this callable cannot be deduced (a generic lambda "
            "or an overloaded call operator); name it, as in Zarn::slot<void(int)>(callable)");
        return Slot<void()>();
    } else {
        return detail::make_slot<detail::callable_signature_t<Target>>(
            std::forward<Target>(target));
    }
}

namespace detail {
// Whether the object that Target gives a slot outlives the call that makes
// it; says why not otherwise.
template <class Target>
constexpr bool object_outlives_call()
{
    using Decayed = std::decay_t<Target>;
    constexpr bool lasting = is_weak_or_shared<Decayed>::value || std::is_pointer_v<Decayed> ||
                             std::is_lvalue_reference_v<Target>;
    static_assert(lasting, "Zarn::slot: the object is a temporary, and the slot would call it "
                           "after it is gone; pass an object that outlives its connections");
    return lasting;
}

// Whether Method, a member-function pointer type, can be called on a
// Pointee; says why not otherwise.
template <class Method, class Pointee>
constexpr bool method_fits_object()
{
    using traits = callable_traits<Method>;
    constexpr bool owned = std::is_base_of_v<typename traits::owner, std::remove_cv_t<Pointee>>;
    constexpr bool callable = traits::is_const || !std::is_const_v<Pointee>;
    static_assert(owned, "Zarn::slot: the method must belong to the object's class or to one of "
                         "its bases");
    static_assert(!owned || callable,
                  "Zarn::slot: a non-const method cannot be called on a const object");
    return owned && callable;
}

// Whether Method on a Pointee takes a signature's arguments and gives its
// result; says why not otherwise.
template <class Method, class Pointee, class Signature>
struct method_takes_check;

template <class Method, class Pointee, class R, class... A>
struct method_takes_check<Method, Pointee, R(A...)>
    : std::is_invocable_r<R, Method, Pointee*, arg_ref<A>...> {};

template <class Method, class Pointee, class Signature>
constexpr bool method_takes()
{
    constexpr bool takes = method_takes_check<Method, Pointee, Signature>::value;
    static_assert(takes, "Zarn::slot<Signature>(object, method): the method's parameters cannot "
                         "take the signature's arguments, or its result does not convert to the "
                         "signature's result");
    return takes;
}

// Both, with one message for the first that fails.
template <class Method, class Pointee, class Signature>
constexpr bool fits_and_takes()
{
    if constexpr (method_fits_object<Method, Pointee>())
        return method_takes<Method, Pointee, Signature>();
    else
        return false;
}

} // namespace detail

namespace detail {
// A slot of the given signature for a method on an object (by reference,
// pointer or smart pointer), after the checks that name the first fault.
template <class Signature, class Target, class Method>
Slot<Signature> make_method_slot(Target&& object, Method method)
{
    static_assert(std::is_member_function_pointer_v<Method>,
                  "Zarn::slot(object, method): the method must be a pointer to a member function, "
                  "as in &Window::on_resize");
    if constexpr (std::is_member_function_pointer_v<Method>) {
        using traits = callable_traits<Method>;
        using Builder = method_slot_builder<typename traits::owner, Method, Signature>;
        using Decayed = std::decay_t<Target>;
        if constexpr (is_weak_or_shared<Decayed>::value) {
            static_assert(!is_shared_ptr_v<Decayed> || std::is_lvalue_reference_v<Target>,
                          "Zarn::slot: the std::shared_ptr is a temporary, and the slot holds the "
                          "object weakly: if that was its only owner, the object is gone and the "
                          "slot never calls it; pass a std::shared_ptr that lives on (an lvalue) "
                          "or a std::weak_ptr");
            using Pointee = typename Decayed::element_type;
            if constexpr (fits_and_takes<Method, Pointee, Signature>()) {
                if (!method)
                    return {};
                return Builder::build_weak(std::weak_ptr<Pointee>(object), method);
            } else {
                return {};
            }
        } else {
            static_cast<void>(object_outlives_call<Target>());
            auto* address = object_address(std::forward<Target>(object));
            using Pointee = std::remove_pointer_t<decltype(address)>;
            if constexpr (fits_and_takes<Method, Pointee, Signature>()) {
                if (!address || !method)
                    return {};
                return Builder::build(address, method);
            } else {
                return {};
            }
        }
    } else {
        return {};
    }
}
} // namespace detail

// A slot for a method. The object is given by reference or pointer; if its
// class derives from Zarn::Object the slot dies with it, otherwise the caller
// keeps it alive. Given a std::shared_ptr or std::weak_ptr, the slot holds the
// object weakly and dies once the object has expired.
template <class Target, class Method>
[[nodiscard]] auto slot(Target&& object, Method method)
{
    if constexpr (std::is_member_function_pointer_v<Method>)
        return detail::make_method_slot<typename detail::callable_traits<Method>::signature>(
            std::forward<Target>(object), method);
    else
        return detail::make_method_slot<void()>(std::forward<Target>(object), method);
}

// The same with the signature named: the method's parameters take its
// arguments and its result converts to its result. With m overloaded,
// slot<void(int)>(object, &T::m) picks the overload (overloads.h).
template <class Signature, class Target, class Method,
          class = std::enable_if_t<std::is_member_function_pointer_v<Method>>>
[[nodiscard]] Slot<Signature> slot(Target&& object, Method method)
{
    return detail::make_method_slot<Signature>(std::forward<Target>(object), method);
}

namespace detail {
// The node of a method known at compile time, on an object that the caller
// keeps alive: the node stores the object alone (pointer to const for a
// const object).
template <auto Method, class Stored>
struct ObjectPointerSlotNode final : CalleeSlotNode {
    ObjectPointerSlotNode(UntypedFunction proxy_function, Stored* target)
        : CalleeSlotNode(proxy_function), object(target)
    {}
    [[nodiscard]] const void* callee() const override { return object; }
    [[nodiscard]] ObjectSlotNode::Method called_method() const override
    {
        return member_cast<ObjectSlotNode::Method>(Method);
    }
    Stored* object;
};

// Calls Method, a constant, on the object that a node of type NodeType
// stores: a direct call. The object is read before the call, which may free
// the node.
template <auto Method, class NodeType, class Target, class R, class... P>
R call_method(SlotNode* slot, P... args)
{
    auto* const object = static_cast<Target*>(static_cast<NodeType*>(slot)->object);
    return invoke_as<R>(Method, object, std::forward<P>(args)...);
}

template <auto Method, class Target, class Signature>
struct method_fits;

template <auto Method, class Target, class R, class... A>
struct method_fits<Method, Target, R(A...)>
    : std::is_invocable_r<R, decltype(Method), Target*, arg_ref<A>...> {};

// The method of a compile-time method slot, as object-bound slots store
// it: for disconnect(object, method) to compare.
template <auto Method>
ObjectSlotNode::Method stored_method()
{
    return member_cast<ObjectSlotNode::Method>(Method);
}

template <auto Method, class Signature>
struct method_slot_parts;

template <auto Method, class R, class... A>
struct method_slot_parts<Method, R(A...)> {
    // Callee is the method's class, const for a const object.
    template <class Callee, class Pointee>
    static Slot<R(A...)> build(Pointee* object)
    {
        Callee* callee = object;
        if constexpr (is_trackable_v<Pointee>) {
            NewNode<KnownMethodSlotNode> node(new KnownMethodSlotNode(
                to_untyped(&call_method<Method, KnownMethodSlotNode, Callee, R, arg_ref<A>...>)));
            node->method_of = &stored_method<Method>;
            node->init(const_cast<Object*>(static_cast<const Object*>(object)),
                       const_cast<std::remove_const_t<Callee>*>(callee));
            return Slot<R(A...)>(adopt, node.release());
        } else {
            using Node = ObjectPointerSlotNode<
                Method, std::conditional_t<std::is_const_v<Callee>, const void, void>>;
            return Slot<R(A...)>(
                adopt,
                new Node(to_untyped(&call_method<Method, Node, Callee, R, arg_ref<A>...>), callee));
        }
    }
};

// What a slot's object argument points to: the object of a reference or
// pointer (const if it is), the element of a std::shared_ptr or weak_ptr.
template <class Target, class = void>
struct object_pointee {
    using type = std::remove_pointer_t<decltype(object_address(std::declval<Target>()))>;
};

template <class Target>
struct object_pointee<Target, std::enable_if_t<is_weak_or_shared<std::decay_t<Target>>::value>> {
    using type = typename std::decay_t<Target>::element_type;
};

// A slot of the given signature for the method Method on `object` (a
// reference, a pointer, or a std::shared_ptr or std::weak_ptr), which dies
// with its object as a slot(object, method) does.
template <auto Method, class Signature, class Target>
Slot<Signature> method_slot(Target&& object)
{
    using MethodType = decltype(Method);
    using Decayed = std::decay_t<Target>;
    if constexpr (!std::is_member_function_pointer_v<MethodType>) {
        static_assert(always_false<MethodType>,
                      "Zarn::slot<method>(object): the method must be a pointer to a member "
                      "function, as in Zarn::slot<&Window::on_resize>(window)");
        return {};
    } else {
        using traits = callable_traits<MethodType>;
        using Owner = typename traits::owner;
        using Pointee = typename object_pointee<Target>::type;
        using Callee = std::conditional_t<std::is_const_v<Pointee>, const Owner, Owner>;
        constexpr bool by_weak_pointer = is_weak_or_shared<Decayed>::value;
        // One message for the first fault only.
        constexpr bool lasting = object_outlives_call<Target>();
        constexpr bool fits_object = [] {
            if constexpr (lasting)
                return method_fits_object<MethodType, Pointee>();
            else
                return false;
        }();
        if constexpr (fits_object) {
            constexpr bool fits = method_fits<Method, Callee, Signature>::value;
            static_assert(fits,
                          "Zarn: the slot cannot be connected to this signal: its parameters "
                          "cannot take the signal's arguments, or its result does not convert "
                          "to the signal's result");
            if constexpr (!fits) {
                return {};
            } else if constexpr (by_weak_pointer) {
                // A weak node keeps the method beside the object anyway.
                using Builder = method_slot_builder<Owner, MethodType, Signature>;
                if (Method == nullptr)
                    return {};
                return Builder::build_weak(std::weak_ptr<Pointee>(object), Method);
            } else {
                Pointee* address = object_address(std::forward<Target>(object));
                if (!address || Method == nullptr)
                    return {};
                return method_slot_parts<Method, Signature>::template build<Callee>(address);
            }
        } else {
            return {};
        }
    }
}

} // namespace detail

// A slot for a method known at compile time: slot<&Window::on_resize>(window).
// It takes the object as slot(object, method) does, and dies with it in the
// same cases; its proxy calls the method directly rather than through a
// stored member-function pointer, and its node is smaller. The fastest form
// of a method slot.
template <auto Method, class Target>
[[nodiscard]] auto slot(Target&& object)
{
    if constexpr (!std::is_member_function_pointer_v<decltype(Method)>)
        return detail::method_slot<Method, void()>(std::forward<Target>(object));
    else
        return detail::method_slot<Method,
                                   typename detail::callable_traits<decltype(Method)>::signature>(
            std::forward<Target>(object));
}

namespace detail {
template <class Signature, class Target, class Callable>
Slot<Signature> track_object(Target&& object, Callable&& callable)
{
    using Decayed = std::decay_t<Target>;
    if constexpr (!std::is_pointer_v<Decayed> && !std::is_lvalue_reference_v<Target>) {
        static_assert(detail::always_false<Target>,
                      "Zarn::track: the object is a temporary, and the slot would die with it "
                      "before it is ever called; pass an object that outlives its connections");
        return {};
    } else {
        auto* address = detail::object_address(std::forward<Target>(object));
        static_assert(detail::is_trackable_v<std::remove_pointer_t<decltype(address)>>,
                      "Zarn::track: the object must derive from Zarn::Object");
        if (!address || detail::holds_nothing<std::decay_t<Callable>>(callable))
            return {};
        return detail::tracked_slot_builder<Signature, std::decay_t<Callable>>::build(
            address, std::forward<Callable>(callable));
    }
}
} // namespace detail

namespace detail {
// track(object, &T::m): the method slot, on an object that it tracks.
template <class Signature, class Target, class Method>
Slot<Signature> track_method(Target&& object, Method method)
{
    using Decayed = std::decay_t<Target>;
    if constexpr (is_weak_or_shared<Decayed>::value) {
        return make_method_slot<Signature>(std::forward<Target>(object), method);
    } else {
        static_assert(is_trackable_v<std::remove_pointer_t<Decayed>>,
                      "Zarn::track: the object must derive from Zarn::Object");
        if constexpr (is_trackable_v<std::remove_pointer_t<Decayed>>)
            return make_method_slot<Signature>(std::forward<Target>(object), method);
        else
            return {};
    }
}
} // namespace detail

// A callable that dies with a trackable object (by reference or pointer),
// with an explicit signature. Given a std::weak_ptr or a std::shared_ptr to
// any object, the slot holds it weakly and dies once it has expired. Given
// a method, it is slot<Signature>(object, method) on such an object.
template <class Signature, class Target, class Callable>
[[nodiscard]] Slot<Signature> track(Target&& object, Callable&& callable)
{
    using Decayed = std::decay_t<Target>;
    if constexpr (std::is_member_function_pointer_v<std::decay_t<Callable>>) {
        return detail::track_method<Signature>(std::forward<Target>(object), callable);
    } else if constexpr (detail::is_weak_or_shared<Decayed>::value) {
        static_assert(!detail::is_shared_ptr_v<Decayed> || std::is_lvalue_reference_v<Target>,
                      "Zarn::track: the std::shared_ptr is a temporary, and the slot holds the "
                      "object weakly: if that was its only owner, the object is gone and the "
                      "slot never calls it; pass a std::shared_ptr that lives on (an lvalue) or "
                      "a std::weak_ptr");
        using Pointee = typename Decayed::element_type;
        if (detail::holds_nothing<std::decay_t<Callable>>(callable))
            return {};
        return detail::tracked_slot_builder<Signature, std::decay_t<Callable>>::build_weak(
            std::weak_ptr<Pointee>(object), std::forward<Callable>(callable));
    } else {
        return detail::track_object<Signature>(std::forward<Target>(object),
                                               std::forward<Callable>(callable));
    }
}

// A callable that dies with a trackable object, of the callable's own
// signature.
template <class Target, class Callable>
[[nodiscard]] auto track(Target&& object, Callable&& callable)
{
    using Decayed = std::decay_t<Callable>;
    if constexpr (std::is_member_function_pointer_v<Decayed>) {
        return detail::track_method<typename detail::callable_traits<Decayed>::signature>(
            std::forward<Target>(object), callable);
    } else if constexpr (!detail::has_known_signature_v<Callable>) {
        static_assert(detail::always_false<Callable>,
                      "Zarn::track: the signature of this callable cannot be deduced (a generic "
                      "lambda or an overloaded call operator); name it, as in "
                      "Zarn::track<void(int)>(object, callable)");
        return Slot<void()>();
    } else {
        return track<detail::callable_signature_t<Callable>>(std::forward<Target>(object),
                                                             std::forward<Callable>(callable));
    }
}

} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
