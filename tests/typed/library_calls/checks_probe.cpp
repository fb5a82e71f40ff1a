// The operations whose code a release build must keep free of the debug
// library's checks: emission, connecting, handle copies and releases.
// Compiled to assembly by check_no_checks.cmake with and without ZARN_DEBUG.
#include <zarn/zarn.h>

struct Window : Zarn::Object {
    void resize(int) {}
};

void emit(const Zarn::Signal<void(int)>& signal)
{
    signal(1);
}

int emit_last(const Zarn::Signal<int(int)>& signal)
{
    return signal(1);
}

Zarn::Connection connect_callable(Zarn::Signal<void(int)>& signal, int* total)
{
    return signal.connect([total](int value) { *total += value; });
}

Zarn::Connection connect_method(Zarn::Signal<void(int)>& signal, Window& window)
{
    return signal.connect(window, &Window::resize);
}

Zarn::Slot<void(int)> copy_slot(const Zarn::Slot<void(int)>& slot)
{
    return slot;
}

void assign_slot(Zarn::Slot<void(int)>& to, const Zarn::Slot<void(int)>& from)
{
    to = from;
}

void call_slot(const Zarn::Slot<void(int)>& slot)
{
    slot(1);
}

void take_and_release(Zarn::NodeBase* node)
{
    node->reference();
    node->unreference();
}

#if !defined(ZARN_DEBUG)
// Without ZARN_DEBUG the connect calls take no parameter beyond their own:
// each has exactly the type it has always had.
using IntSignal = Zarn::Signal<void(int)>;
using FunctionPointer = void (*)(int);
static_assert(static_cast<Zarn::Connection (IntSignal::*)(FunctionPointer&&)>(
                  &IntSignal::connect<FunctionPointer>) != nullptr);
static_assert(static_cast<Zarn::Connection (IntSignal::*)(FunctionPointer&&)>(
                  &IntSignal::connect_front<FunctionPointer>) != nullptr);
static_assert(static_cast<Zarn::Connection (IntSignal::*)(FunctionPointer&&)>(
                  &IntSignal::connect_once<FunctionPointer>) != nullptr);
static_assert(static_cast<Zarn::Connection (IntSignal::*)(Zarn::Group, FunctionPointer&&)>(
                  &IntSignal::connect<FunctionPointer>) != nullptr);
static_assert(static_cast<Zarn::Connection (IntSignal::*)(Window&, void (Window::*)(int))>(
                  &IntSignal::connect<Window&, void (Window::*)(int)>) != nullptr);
#endif
