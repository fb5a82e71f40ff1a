// A coroutine that awaits a button's `clicked`, then a model's `loaded`, in
// turn, instead of two slots and a state kept by hand. Needs C++20.
#include <zarn/coro.h>
#include <zarn/zarn.h>

#include <coroutine>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

// The smallest coroutine type: starts at once, and its frame is kept until
// the Task goes.
struct Task {
    struct promise_type {
        Task get_return_object()
        {
            return Task{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() { std::terminate(); }
    };
    explicit Task(std::coroutine_handle<promise_type> frame) : handle(frame) {}
    Task(Task&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task()
    {
        if (handle)
            handle.destroy();
    }
    std::coroutine_handle<promise_type> handle;
};

struct Button : Zarn::Object {
    Zarn::Signal<void()> clicked;
};

struct Model {
    Zarn::Signal<void(const std::string& text)> loaded;
    void load(const std::string& name) { loaded("contents of " + name); }
};

Task open_when_clicked(Button& button, Model& model, std::string& shown)
{
    // Empty once the button is gone: the window closed before the click.
    if (!co_await Zarn::next(button.clicked, button)) {
        shown = "closed";
        co_return;
    }
    std::printf("clicked: loading\n");
    auto text = co_await Zarn::next(model.loaded);
    shown = text ? *text : "nothing loaded";
    std::printf("loaded: %s\n", shown.c_str());
}

int main()
{
    Button button;
    Model model;
    std::string shown;
    Task session = open_when_clicked(button, model, shown);
    model.load("early.txt"); // nobody is waiting for it yet
    button.clicked.connect([&] { model.load("notes.txt"); });
    button.clicked();
    const bool ok = session.handle.done() && shown == "contents of notes.txt";
    std::printf("%s\n", ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}
