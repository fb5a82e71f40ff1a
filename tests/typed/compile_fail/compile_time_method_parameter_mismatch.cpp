// A compile-time method whose parameters cannot take the signal's arguments.
// expect-error: the slot cannot be connected to this signal
// expect-error-count: 1
#include <zarn/zarn.h>

#include <string>

struct Window {
    void on_title(const std::string&) {}
};

int main()
{
    Window window;
    Zarn::Signal<void(int)> resized;
    resized.connect<&Window::on_title>(window);
}
