// Emissions of each shape, compiled to assembly by check_library_calls.cmake
// to list the calls they make into the shared library. The functions checked
// are those whose names contain emit or call_signal.
#include <zarn/zarn.h>

#include <string>

void emit_void(const Zarn::Signal<void(int, const std::string&)>& signal)
{
    signal(1, "text");
}

int emit_last(const Zarn::Signal<int(int)>& signal)
{
    return signal(1);
}

bool emit_until_true(const Zarn::Signal<bool(int), Zarn::UntilTrue>& signal)
{
    return signal.emit(1);
}

// Instantiates the emission a signal makes when it is reached as a slot of
// another (call_signal); making the slot is not checked.
Zarn::Slot<void(int, const std::string&)>
as_slot(const Zarn::Signal<void(int, const std::string&)>& signal)
{
    return signal.slot();
}
