// Observable values: Zarn::Property<T>, bindings that keep a property
// computed from others, and PropertyBatch, which groups notifications.
//
// Evaluation is eager: a change re-runs the bindings that depend on it
// before set() returns, in an order where each one runs after everything it
// read, so each runs once per change and never sees a mix of old and new
// values. `changed` carries the new value and fires only when it differs, so
// a property that someone observes has to be computed at the change anyway,
// and reading stays a load. Observers hear a change only once every binding
// is up to date: the handlers of a round run after its evaluation.
#pragma once

#include "zarn/typed/signals.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn {

// Thrown by a bind() whose binding would read its own property, directly or
// through other bindings; the property stays as it was.
class BindingLoop : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

template <class T>
class Property;
class PropertyBatch;

namespace detail {

struct PropertyNode;

// What a binding read in its last run: its property depends on the source.
// Owned by the binding's property; listed by the source as a dependent.
struct PropertyEdge {
    PropertyNode* source;
    PropertyNode* target;
    std::size_t place_in_source = 0;         // in the source's dependents
    PropertyEdge* next_dependency = nullptr; // in the order of the last run's reads
    std::uint64_t seen_version = 0;          // the source's version the last run read
    std::uint64_t read_version = 0;          // the same, for the run under way
    bool used = false;                       // read by the run under way
    bool created = false;                    // made by the run under way
};

struct BindingBase {
    virtual ~BindingBase() = default;
};

template <class T>
struct BindingOf : BindingBase {
    virtual T compute() = 0;
};

template <class T, class F>
struct BindingFunction final : BindingOf<T> {
    explicit BindingFunction(F&& f) : function(std::move(f)) {}
    explicit BindingFunction(const F& f) : function(f) {}
    T compute() override { return function(); }
    F function;
};

// What the graph needs of a Property<T>, whose type it does not know.
struct PropertyOps {
    bool (*compute_and_store)(PropertyNode*, BindingBase*); // whether the value changed
    bool (*observed)(const PropertyNode*);
    void (*announce)(PropertyNode*); // emits `changed`
};

// A property's place in the graph, made the first time the property is
// bound, read by a binding, or has a notification queued. Counted: the
// property holds it, and so does each walk that must outlive user code.
struct PropertyNode {
    PropertyNode(void* property, const PropertyOps* property_ops)
        : owner(property), ops(property_ops)
    {}
    PropertyNode(const PropertyNode&) = delete;
    PropertyNode& operator=(const PropertyNode&) = delete;

    void* owner; // the Property<T>; null once it is destroyed
    const PropertyOps* ops;
    int references = 1;
    std::uint64_t version = 0; // counts the changes of the value
    BindingBase* binding = nullptr;
    PropertyEdge* dependencies = nullptr;
    // An array rather than a list: a change walks it, and the walk's loads
    // do not wait on each other.
    std::vector<PropertyEdge*> dependents;
    // The walk over dependents, which runs no user code.
    PropertyNode* search_parent = nullptr;
    std::size_t search_cursor = 0;
    std::uint64_t search_mark = 0;
    PropertyNode* next_in_wave = nullptr;
    std::uint64_t read_mark = 0;          // the run that read it last
    PropertyNode* next_pending = nullptr; // in the round's notifications
    bool dirty = false;                   // something it depends on changed; not re-run yet
    bool evaluating = false;              // its binding is running
    bool broken = false;                  // a source died while its binding ran
    bool pending = false;                 // its notification is queued
};

inline void hold(PropertyNode* node)
{
    ++node->references;
}

inline void release(PropertyNode* node)
{
    if (--node->references == 0)
        delete node;
}

class NodeHold {
public:
    explicit NodeHold(PropertyNode* node) : node_(node) { hold(node); }
    NodeHold(const NodeHold&) = delete;
    NodeHold& operator=(const NodeHold&) = delete;
    ~NodeHold() { release(node_); }

private:
    PropertyNode* node_;
};

// The binding running now on this thread, innermost first.
struct EvaluationFrame {
    PropertyNode* target;
    std::uint64_t id;
    PropertyEdge* last_matched; // the edge of the last read; the next read is expected after it
    EvaluationFrame* outer;
    bool closed_loop;
};

inline thread_local EvaluationFrame* evaluating_frame = nullptr;

// A round: the operation that changed something (a set, a bind, a batch)
// and the notifications it queued, delivered when the outermost one ends.
struct RoundState {
    int depth = 0;
    PropertyNode* first_pending = nullptr;
    PropertyNode* last_pending = nullptr;
    std::uint64_t counter = 0; // ids of runs and walks
};

inline thread_local RoundState round_state;

template <class T, class = void>
struct has_equality : std::false_type {};

template <class T>
struct has_equality<T, std::enable_if_t<std::is_convertible_v<
                           decltype(std::declval<const T&>() == std::declval<const T&>()), bool>>>
    : std::true_type {};

// Whether a new value is the same as the old: by == where the type has it;
// a type without == always counts as changed.
template <class T>
bool same_value(const T& held, const T& offered)
{
    if constexpr (has_equality<T>::value)
        return static_cast<bool>(held == offered);
    else
        return false;
}

inline void refuse_while_computing(const char* message)
{
    if (evaluating_frame)
        throw std::logic_error(message);
}

inline void unlink_from_source(PropertyEdge* edge)
{
    PropertyNode* source = edge->source;
    if (!source)
        return;
    PropertyEdge* last = source->dependents.back();
    last->place_in_source = edge->place_in_source;
    source->dependents[edge->place_in_source] = last;
    source->dependents.pop_back();
    if (source->dependents.empty())
        std::vector<PropertyEdge*>().swap(source->dependents); // read by nothing: holds nothing
    edge->source = nullptr;
}

// Frees the dependencies and then the binding (whose destructor is user
// code, run once the graph is consistent again).
inline void drop_binding(PropertyNode* node)
{
    PropertyEdge* edge = std::exchange(node->dependencies, nullptr);
    while (edge) {
        PropertyEdge* next = edge->next_dependency;
        unlink_from_source(edge);
        delete edge;
        edge = next;
    }
    node->broken = false;
    delete std::exchange(node->binding, nullptr);
}

// A source is destroyed: the bindings that read it keep their last value
// and lose their binding, which names the source and must not run again.
// One whose binding is running is dropped when the run ends.
inline void detach(PropertyNode* node)
{
    node->owner = nullptr;
    while (!node->dependents.empty()) {
        PropertyEdge* edge = node->dependents.back();
        PropertyNode* target = edge->target;
        if (target->evaluating) {
            unlink_from_source(edge);
            target->broken = true;
        } else {
            drop_binding(target);
        }
    }
    if (!node->evaluating)
        drop_binding(node);
    release(node);
}

// Whether `to` depends on `from`, through the bindings as they last ran.
inline bool reaches(PropertyNode* from, const PropertyNode* to)
{
    const std::uint64_t mark = ++round_state.counter;
    from->search_mark = mark;
    from->search_parent = nullptr;
    from->search_cursor = 0;
    PropertyNode* current = from;
    while (current) {
        if (current->search_cursor == current->dependents.size()) {
            current = current->search_parent;
            continue;
        }
        PropertyNode* next = current->dependents[current->search_cursor++]->target;
        if (next == to)
            return true;
        if (next->search_mark != mark) {
            next->search_mark = mark;
            next->search_parent = current;
            next->search_cursor = 0;
            current = next;
        }
    }
    return false;
}

// The edge of the running binding to the source: where the last run read
// it, else anywhere (then moved to the place of this read), else null.
inline PropertyEdge* find_dependency(EvaluationFrame& frame, const PropertyNode* source)
{
    PropertyEdge* const after = frame.last_matched;
    PropertyEdge* expected = after ? after->next_dependency : frame.target->dependencies;
    if (expected && expected->source == source)
        return expected;
    PropertyEdge* before = nullptr;
    for (PropertyEdge* edge = frame.target->dependencies; edge;
         before = edge, edge = edge->next_dependency) {
        if (edge->source != source)
            continue;
        if (edge->used)
            return edge;
        (before ? before->next_dependency : frame.target->dependencies) = edge->next_dependency;
        PropertyEdge*& slot = after ? after->next_dependency : frame.target->dependencies;
        edge->next_dependency = slot;
        slot = edge;
        return edge;
    }
    return nullptr;
}

inline void link_dependency(EvaluationFrame& frame, PropertyEdge* edge)
{
    PropertyNode* source = edge->source;
    edge->place_in_source = source->dependents.size();
    source->dependents.push_back(edge);
    PropertyEdge*& slot =
        frame.last_matched ? frame.last_matched->next_dependency : frame.target->dependencies;
    edge->next_dependency = slot;
    slot = edge;
}

inline void refresh(PropertyNode* node);

// A property read while a binding runs: it becomes one of the binding's
// dependencies, and is brought up to date first if it is behind.
inline void track_read(PropertyNode* source)
{
    EvaluationFrame& frame = *evaluating_frame;
    if (source == frame.target) {
        frame.closed_loop = true;
        throw BindingLoop("Zarn::Property: a binding reads its own property");
    }
    if (source->read_mark == frame.id)
        return;
    PropertyEdge* edge = find_dependency(frame, source);
    if (edge && edge->used)
        return;
    if (!edge) {
        if (reaches(frame.target, source)) {
            frame.closed_loop = true;
            throw BindingLoop("Zarn::Property: a binding reads a property that depends on it");
        }
        std::unique_ptr<PropertyEdge> made(new PropertyEdge{source, frame.target});
        made->created = true;
        link_dependency(frame, made.get());
        edge = made.release();
    }
    edge->used = true;
    frame.last_matched = edge;
    source->read_mark = frame.id;
    // Unreachable while the edges stay free of loops; refuses rather than
    // re-entering a running binding.
    if (source->evaluating) {
        frame.closed_loop = true;
        throw BindingLoop("Zarn::Property: a binding reads a property that depends on it");
    }
    if (source->dirty) {
        NodeHold hold(source);
        refresh(source);
    }
    edge->read_version = edge->source ? edge->source->version : 0;
}

// The end of a run: keeps what it read, in its order, and lets go of the
// rest; after a throw, keeps what the last completed run read instead.
inline void finish_run(PropertyNode* node, bool completed)
{
    const bool keep_all_dead = !node->owner;
    PropertyEdge** place = &node->dependencies;
    while (PropertyEdge* edge = *place) {
        const bool kept =
            !keep_all_dead && edge->source && (completed ? edge->used : !edge->created);
        if (!kept) {
            *place = edge->next_dependency;
            unlink_from_source(edge);
            delete edge;
            continue;
        }
        if (completed)
            edge->seen_version = edge->read_version;
        edge->used = false;
        edge->created = false;
        place = &edge->next_dependency;
    }
    if (keep_all_dead)
        delete std::exchange(node->binding, nullptr);
}

// Runs a binding for the node's property, tracking what it reads; returns
// whether the value changed. A throw leaves the value and the dependencies
// of the last completed run; `closed_loop` tells whether this run found a loop.
inline bool run_binding(PropertyNode* node, BindingBase* binding, bool& closed_loop)
{
    EvaluationFrame frame{node, ++round_state.counter, nullptr, evaluating_frame, false};
    node->evaluating = true;
    evaluating_frame = &frame;
    bool changed = false;
    try {
        changed = node->ops->compute_and_store(node, binding);
    } catch (...) {
        evaluating_frame = frame.outer;
        node->evaluating = false;
        closed_loop = frame.closed_loop;
        finish_run(node, false);
        throw;
    }
    evaluating_frame = frame.outer;
    node->evaluating = false;
    finish_run(node, true);
    return changed;
}

inline void enqueue(PropertyNode* node)
{
    if (node->pending || !node->owner || !node->ops->observed(node))
        return;
    node->pending = true;
    hold(node);
    RoundState& round = round_state;
    if (round.last_pending)
        round.last_pending->next_pending = node;
    else
        round.first_pending = node;
    round.last_pending = node;
}

inline void changed_by_binding(PropertyNode* node)
{
    ++node->version;
    enqueue(node);
}

// Brings a dirty node up to date: first what it read, then, if any of that
// changed, its binding. Clean afterwards, whatever is thrown.
inline void refresh(PropertyNode* node)
{
    struct Clean {
        PropertyNode* node;
        ~Clean() { node->dirty = false; }
    } clean{node};
    bool behind = false;
    for (PropertyEdge* edge = node->dependencies; edge; edge = edge->next_dependency) {
        PropertyNode* source = edge->source;
        if (!source)
            continue;
        if (source->dirty) {
            {
                NodeHold hold(source);
                refresh(source);
            }
            // What the source's binding did may have dropped this binding
            // and its edges.
            if (!node->owner || !node->binding)
                return;
        }
        behind = behind || (edge->source && edge->source->version != edge->seen_version);
    }
    if (!behind || !node->owner || !node->binding)
        return;
    bool closed_loop = false;
    bool changed = false;
    try {
        changed = run_binding(node, node->binding, closed_loop);
    } catch (...) {
        if (closed_loop || node->broken)
            drop_binding(node);
        throw;
    }
    if (node->broken)
        drop_binding(node);
    if (changed)
        changed_by_binding(node);
}

// The bindings that depend on a changed property, each run once after all
// it read. Marks them first (a walk that runs no user code), in an order
// where each comes after everything it depends on, then refreshes them. A
// throw from one binding does not stop the others; the first is rethrown.
inline void propagate(PropertyNode* changed)
{
    if (changed->dependents.empty())
        return;
    PropertyNode* order = nullptr;
    changed->search_parent = nullptr;
    changed->search_cursor = 0;
    PropertyNode* current = changed;
    while (current) {
        if (current->search_cursor < current->dependents.size()) {
            PropertyNode* target = current->dependents[current->search_cursor++]->target;
            if (!target->dirty && target->owner && !target->evaluating) {
                target->dirty = true;
                hold(target);
                if (target->dependents.empty()) { // finished at once
                    target->next_in_wave = order;
                    order = target;
                    continue;
                }
                target->search_parent = current;
                target->search_cursor = 0;
                current = target;
            }
            continue;
        }
        PropertyNode* parent = current->search_parent;
        if (current != changed) {
            current->next_in_wave = order;
            order = current;
        }
        current = parent;
    }
    std::exception_ptr first_error;
    while (PropertyNode* node = order) {
        order = node->next_in_wave;
        node->next_in_wave = nullptr;
        if (node->dirty) {
            try {
                refresh(node);
            } catch (...) {
                if (!first_error)
                    first_error = std::current_exception();
            }
        }
        release(node);
    }
    if (first_error)
        std::rethrow_exception(first_error);
}

// Delivers the queued notifications, oldest first; a handler's throw does
// not stop the others, and the first is kept for the caller.
inline void deliver(std::exception_ptr& first_error)
{
    RoundState& round = round_state;
    while (PropertyNode* node = round.first_pending) {
        round.first_pending = node->next_pending;
        if (!round.first_pending)
            round.last_pending = nullptr;
        node->next_pending = nullptr;
        node->pending = false;
        if (node->owner) {
            try {
                node->ops->announce(node);
            } catch (...) {
                if (!first_error)
                    first_error = std::current_exception();
            }
        }
        release(node);
    }
}

// Runs an operation as a round: the outermost one delivers what it and
// everything inside it queued, then rethrows the first error.
template <class Operation>
void in_round(Operation&& operation)
{
    RoundState& round = round_state;
    if (round.depth) {
        operation();
        return;
    }
    round.depth = 1;
    std::exception_ptr first_error;
    try {
        operation();
    } catch (...) {
        first_error = std::current_exception();
    }
    deliver(first_error);
    round.depth = 0;
    if (first_error)
        std::rethrow_exception(first_error);
}

} // namespace detail

// A value that tells when it changes, and that a binding can keep computed
// from other properties. Neither copied nor moved: bindings and observers
// refer to it by its address. Holds its value, the `changed` signal and one
// pointer; a property that no binding reads, with no binding and no
// observer, allocates nothing.
template <class T>
class Property {
    static_assert(std::is_object_v<T> && !std::is_const_v<T> && !std::is_array_v<T>,
                  "Zarn::Property<T>: T must be a value type (not a reference, const or an array)");

public:
    // The type of the value.
    using value_type = T;

    // Emitted with the new value after each change. Handlers run once every
    // binding is up to date, and may set, bind, unbind or destroy
    // properties (this one too); what they change is heard after them, in
    // the same round.
    Signal<void(const T&)> changed;

    template <class U = T, class = std::enable_if_t<std::is_default_constructible_v<U>>>
    Property() : value_()
    {}
    // A plain property holding initial (copied).
    explicit Property(const T& initial) : value_(initial) {}
    // A plain property holding initial (moved).
    explicit Property(T&& initial) : value_(std::move(initial)) {}

    // The compilers quote these lines when a copy or a move is attempted.
    Property(const Property&) = delete; // Zarn::Property cannot be copied: copy its value()
    Property& operator=(const Property&) = delete; // Zarn::Property cannot be copied: set(value())
    Property(Property&&) = delete; // Zarn::Property cannot be moved (referred to by address)
    Property& operator=(Property&&) = delete; // Zarn::Property cannot be moved

    // Bindings that read it keep their last value and become plain
    // properties; its own binding ends.
    ~Property()
    {
        if (node_)
            detail::detach(node_);
    }

    // The value. Inside a running binding, also records that the binding
    // depends on it.
    const T& value() const
    {
        if (detail::evaluating_frame)
            detail::track_read(node());
        return value_;
    }

    // The same as value().
    const T& operator()() const { return value(); }

    // Removes the binding, if any; then, if the value differs (always, for
    // a type without ==), stores it, brings the bindings that read it up to
    // date and notifies. Throws std::logic_error if called by a running
    // binding on a property that is bound or that bindings read.
    void set(const T& value) { assign(value); }
    void set(T&& value) { assign(std::move(value)); }

    // Keeps the property computed by the binding, a callable with no
    // parameters whose result converts to T: runs it now, and again each time
    // a property it read in its last run changes. Replaces any binding. If
    // the binding would read this property, directly or through others,
    // throws BindingLoop; if it throws, so does bind(); either way the
    // property keeps its value and former binding.
    template <class F>
    void bind(F&& binding)
    {
        using Function = std::decay_t<F>;
        constexpr bool callable = std::is_invocable_v<Function&>;
        static_assert(callable,
                      "Zarn::Property::bind: the binding must be callable with no arguments");
        if constexpr (callable) {
            constexpr bool converts = std::is_convertible_v<std::invoke_result_t<Function&>, T>;
            static_assert(converts, "Zarn::Property::bind: the binding's result must convert to "
                                    "the property's type");
            if constexpr (converts)
                bind_checked<Function>(std::forward<F>(binding));
        }
    }

    // Whether a binding keeps it computed.
    [[nodiscard]] bool bound() const noexcept { return node_ && node_->binding; }

    // Drops the binding; the value stays.
    void unbind()
    {
        if (!bound())
            return;
        detail::refuse_while_computing(
            "Zarn::Property::unbind: a running binding may not unbind a property");
        detail::drop_binding(node_);
    }

private:
    template <class Function, class F>
    void bind_checked(F&& binding)
    {
        detail::refuse_while_computing(
            "Zarn::Property::bind: a running binding may not bind a property");
        install(std::make_unique<detail::BindingFunction<T, Function>>(std::forward<F>(binding)));
    }

    template <class V>
    void assign(V&& value)
    {
        if (node_) {
            assign_in_graph(std::forward<V>(value));
            return;
        }
        if (detail::same_value(value_, static_cast<const T&>(value)))
            return;
        value_ = std::forward<V>(value);
        if (!changed.empty())
            announce_change();
    }

    // A plain property with observers: notified at once, unless a round is
    // under way, which then delivers it.
    void announce_change()
    {
        if (detail::round_state.depth) {
            detail::enqueue(node());
            return;
        }
        detail::in_round([this] { changed.emit(value_); });
    }

    template <class V>
    void assign_in_graph(V&& value)
    {
        detail::PropertyNode* const graph = node_;
        if (graph->binding || !graph->dependents.empty())
            detail::refuse_while_computing("Zarn::Property::set: a running binding may not set "
                                           "a property that is bound or that bindings read");
        if (graph->binding)
            detail::drop_binding(graph);
        if (detail::same_value(value_, static_cast<const T&>(value)))
            return;
        value_ = std::forward<V>(value);
        ++graph->version;
        if (graph->dependents.empty() && changed.empty())
            return;
        detail::in_round([graph] {
            detail::NodeHold hold(graph);
            detail::enqueue(graph);
            detail::propagate(graph);
        });
    }

    void install(std::unique_ptr<detail::BindingOf<T>> made)
    {
        detail::PropertyNode* const graph = node();
        detail::in_round([&] {
            detail::NodeHold hold(graph);
            bool closed_loop = false;
            const bool changed_value = detail::run_binding(graph, made.get(), closed_loop);
            if (!graph->owner)
                return;
            // A source destroyed during the first run leaves it unbound.
            if (graph->broken) {
                detail::drop_binding(graph);
            } else {
                detail::BindingBase* former = std::exchange(graph->binding, made.release());
                delete former;
            }
            if (changed_value) {
                detail::changed_by_binding(graph);
                detail::propagate(graph);
            }
        });
    }

    detail::PropertyNode* node() const
    {
        if (!node_)
            node_ = new detail::PropertyNode(const_cast<Property*>(this), &ops);
        return node_;
    }

    static bool compute_and_store(detail::PropertyNode* graph, detail::BindingBase* binding)
    {
        T computed = static_cast<detail::BindingOf<T>*>(binding)->compute();
        if (!graph->owner)
            return false;
        auto* self = static_cast<Property*>(graph->owner);
        if (detail::same_value(self->value_, computed))
            return false;
        self->value_ = std::move(computed);
        return true;
    }

    static bool observed(const detail::PropertyNode* graph)
    {
        return !static_cast<const Property*>(graph->owner)->changed.empty();
    }

    static void announce(detail::PropertyNode* graph)
    {
        auto* self = static_cast<Property*>(graph->owner);
        self->changed.emit(self->value_);
    }

    static constexpr detail::PropertyOps ops{&Property::compute_and_store, &Property::observed,
                                             &Property::announce};

    T value_;
    mutable detail::PropertyNode* node_ = nullptr;
};

// A scope whose changes are heard together: the set()s and bind()s inside it
// bring bindings up to date at once, as always, and its end delivers one
// round of notifications, in which each changed property is heard once, with
// its value at the end (also when it changed back). Scopes nest; the
// outermost delivers, and inside a handler the running round does. The end
// rethrows the first exception of a handler, unless an exception is already
// leaving the scope.
class PropertyBatch {
public:
    PropertyBatch()
        : outermost_(detail::round_state.depth == 0), uncaught_(std::uncaught_exceptions())
    {
        ++detail::round_state.depth;
    }
    PropertyBatch(const PropertyBatch&) = delete;
    PropertyBatch& operator=(const PropertyBatch&) = delete;

    ~PropertyBatch() noexcept(false)
    {
        detail::RoundState& round = detail::round_state;
        if (!outermost_) {
            --round.depth;
            return;
        }
        std::exception_ptr first_error;
        detail::deliver(first_error);
        round.depth = 0;
        if (first_error && std::uncaught_exceptions() == uncaught_)
            std::rethrow_exception(first_error);
    }

private:
    bool outermost_;
    int uncaught_;
};

} // namespace Zarn

#endif // ZARN_DETAIL_HAS_CXX17
