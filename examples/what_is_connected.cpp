// The tour's first signals, described by the debug library: what each
// signal calls, what is tied to the window, and the whole graph in DOT
// (dot -Tpng draws it). Built against the release library it says where
// to look instead.
#include <zarn/zarn.h>

#include <cstdio>
#include <string>

struct Window : Zarn::Object {
    void on_resize(int, int) {}
};

struct Logger {
    void log(int, int) const {}
};

void free_function(int, int) {}

void print_one(int) {}

int main()
{
    Zarn::Signal<void(int, int)> resized;
    Logger logger;
    Window window;
    resized.connect(&free_function);
    resized.connect([](int, int) {});
    resized.connect(Zarn::slot(logger, &Logger::log));
    resized.connect_front([](int, int) {});
    resized.connect(window, &Window::on_resize);
    resized.connect(Zarn::track(window, [](int, int) {}));

    Zarn::Signal<void(int)> changed;
    Zarn::Connection connection = changed.connect(&print_one);
    connection.block();
    changed.connect(Zarn::hide<int>(Zarn::Slot<void()>([] {})));

#if defined(ZARN_DEBUG)
    std::fputs(Zarn::debug::describe(resized).c_str(), stdout);
    std::fputs(Zarn::debug::describe(changed).c_str(), stdout);
    std::fputs(Zarn::debug::describe(window).c_str(), stdout);
    std::fputs(Zarn::debug::graph().c_str(), stdout);
#else
    std::puts("build against the debug library (libzarn_d) to see the graph");
#endif
}
