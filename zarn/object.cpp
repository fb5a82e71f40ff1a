// The out-of-line members of trackable objects and their control blocks
// (object.h); the slots that join them are in slot.cpp.
#include "zarn/object.h"

#include "zarn/slot.h"

namespace Zarn {

Control_::Control_(const ObjectBase* tracked)
    : object(tracked), ref_count(0), control_count(1), managed(0)
{}

Control_::~Control_() = default;

Control_& Control_::operator=(const Control_& other) = default;

namespace {

// Both counts saturate. A count that reaches its field's maximum sticks there
// for good: it is raised and lowered no more, so it never wraps, and what it
// counts is never freed by counting (it leaks, rather than being freed while
// it still has holders). So at most limit - 1 of each are counted and given
// back; the limit-th sticks. These two tests are the only places where the
// counts meet their limits.
constexpr std::uint32_t ref_count_limit = 0x7FFF;
constexpr std::uint32_t control_count_limit = 0xFFFF;

inline bool ref_count_stuck(const Control_& block)
{
    return block.ref_count == ref_count_limit;
}

inline bool control_count_stuck(const Control_& block)
{
    return block.control_count == control_count_limit;
}

} // namespace

void Control_::cref()
{
    // The debug library stops the holder that would stick the count.
    ZARN_DEBUG_CHECK(control_count + 1u < control_count_limit,
                     "control block %p of object %p has %u holders, the most it counts",
                     static_cast<const void*>(this), static_cast<const void*>(object),
                     static_cast<unsigned>(control_count));
    if (control_count_stuck(*this))
        return;
    ++control_count;
}

void Control_::cunref()
{
    if (control_count_stuck(*this))
        return;
    control_count -= 1;
    if (control_count == 0)
        delete this;
}

void Control_::ref()
{
    // The debug library stops the reference that would stick the count.
    ZARN_DEBUG_CHECK(ref_count + 1u < ref_count_limit,
                     "object %p has %u references, the most its control block %p counts",
                     static_cast<const void*>(object), static_cast<unsigned>(ref_count),
                     static_cast<const void*>(this));
    if (ref_count_stuck(*this))
        return;
    ++ref_count;
    cref();
}

void Control_::unref()
{
    // A stuck count gives nothing back: the hold that came with the
    // reference stays too, so the block outlives every later unref.
    if (ref_count_stuck(*this))
        return;
    // The hold that came with this reference keeps the block alive while
    // the object's deletion runs destroy().
    // managed is dropped first: a reference taken and given back by the
    // dying object's own destructors must not delete it a second time.
    ZARN_DEBUG_CHECK(ref_count != 0,
                     "object %p given back a reference that was never taken (control block %p)",
                     static_cast<const void*>(object), static_cast<const void*>(this));
    ref_count -= 1;
    if (ref_count == 0 && managed && object) {
        managed = 0;
        delete object;
    }
    cunref();
}

void Control_::destroy()
{
    object = nullptr;
    managed = 0;
    detail::mark_bound_slots_dead(dependents);
    detail::notify_dependents(dependents, false);
    cunref();
}

void Control_::add_dependency(NodeBase* dependent)
{
    detail::add_dependency(dependents, dependent);
}

void Control_::remove_dependency(NodeBase* dependent)
{
    detail::remove_dependency(dependents, dependent);
}

static Control_* block_of(const ObjectBase& object)
{
    if (!object.control_block)
        object.control_block = new Control_(&object);
    return object.control_block;
}

#if defined(ZARN_DEBUG)
ObjectBase::ObjectBase()
{
    detail::debug_object_made(this);
}

ObjectBase::ObjectBase(const ObjectBase&)
{
    detail::debug_object_made(this);
}
#else
ObjectBase::ObjectBase() = default;

// A copy is a new object: it gets a control block of its own when it needs one.
ObjectBase::ObjectBase(const ObjectBase&) {}
#endif

// Assignment copies nothing: each object keeps its own control block.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
ObjectBase& ObjectBase::operator=(const ObjectBase&)
{
    return *this;
}

ObjectBase::~ObjectBase()
{
    ZARN_DEBUG_NOTE(debug_object_gone, this);
    if (control_block) {
        control_block->destroy();
        control_block = nullptr;
    }
}

Control_* ObjectBase::control()
{
    return block_of(*this);
}

void ObjectBase::reference() const
{
    block_of(*this)->ref();
}

void ObjectBase::unreference() const
{
    block_of(*this)->unref();
}

void ObjectBase::set_manage()
{
    block_of(*this)->managed = 1;
}

void ObjectBase::add_dependency(NodeBase* dependent)
{
    if (dependent)
        block_of(*this)->add_dependency(dependent);
}

void ObjectBase::remove_dependency(NodeBase* dependent)
{
    if (dependent)
        block_of(*this)->remove_dependency(dependent);
}

Object::Object() = default;

Object::Object(const Object& other) = default;

Object& Object::operator=(const Object&)
{
    return *this;
}

Object::~Object() = default;

} // namespace Zarn
