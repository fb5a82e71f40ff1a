// Emissions of each shape, compiled to assembly by check_library_calls.cmake
// to list the calls they make into the shared library. The functions checked
// are those whose names contain emit or call_signal.
#include <zarn/zarn.h>

#include <string>
#include <utility>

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

// The proxies of function and method slots, the compile-time form included,
// call nothing in the library: they are checked as emissions are.
struct Window : Zarn::Object {
    void on_resize(int, const std::string&) {}
};

struct PlainWindow {
    void on_resize(int, const std::string&) {}
    void on_resize_const(int, const std::string&) const {}
};

void resize(int, const std::string&) {}

void connect_methods(Zarn::Signal<void(int, const std::string&)>& signal, Window& window,
                     PlainWindow& plain)
{
    signal.connect(&resize);
    signal.connect(window, &Window::on_resize);
    signal.connect(plain, &PlainWindow::on_resize);
    signal.connect(std::as_const(plain), &PlainWindow::on_resize_const);
    signal.connect<&Window::on_resize>(window);
    signal.connect<&PlainWindow::on_resize>(plain);
    signal.connect<&PlainWindow::on_resize_const>(std::as_const(plain));
}
