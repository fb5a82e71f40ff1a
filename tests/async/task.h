// A minimal coroutine type for the tests: eager, owns its frame, counts the
// frames alive, and can be awaited by another Task.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

namespace zarn_test {

// The body of a Task runs inside the call that makes it, up to its first real suspension, and the
// frame then stays until the owning Task lets it go. A Task that awaits another leaves its own
// handle in that one's promise, and the awaited body's end jumps there. The count follows
// promises, so moved-from or emptied Tasks don't affect it.
inline int live_frames = 0;

struct Task {
    struct promise_type {
        promise_type() { ++live_frames; }
        ~promise_type() { --live_frames; }
        promise_type(const promise_type&) = delete;
        promise_type& operator=(const promise_type&) = delete;

        Task get_return_object()
        {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Suspending at the end keeps the finished frame for its owner to test and destroy;
        // running past would free it under the handle.
        auto final_suspend() noexcept
        {
            struct Continue {
                bool await_ready() noexcept { return false; }
                // Returning a handle passes control straight to the awaiter; with none, the no-op
                // handle returns to whoever resumed this body.
                std::coroutine_handle<>
                await_suspend(std::coroutine_handle<promise_type> self) noexcept
                {
                    if (auto next = self.promise().continuation)
                        return next;
                    return std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return Continue{};
        }
        void return_void() noexcept {}
        void unhandled_exception() { std::terminate(); }
        std::coroutine_handle<> continuation;
    };

    explicit Task(std::coroutine_handle<promise_type> frame) : handle(frame) {}
    Task(Task&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    Task& operator=(Task&& other) noexcept
    {
        // The temporary leaves with the old frame and destroys it; a self-move gets its own handle
        // back.
        Task(std::move(other)).swap(*this);
        return *this;
    }
    ~Task()
    {
        if (handle)
            handle.destroy();
    }
    void swap(Task& other) noexcept { std::swap(handle, other.handle); }

    [[nodiscard]] bool done() const { return handle && handle.done(); }
    // Destroys the frame where it stands.
    void destroy()
    {
        // Emptied first, so the destructor or a second call finds nothing to destroy.
        if (handle)
            std::exchange(handle, nullptr).destroy();
    }

    // Awaiting a Task resumes the awaiting coroutine when the Task ends.
    bool await_ready() const noexcept { return done(); }
    void await_suspend(std::coroutine_handle<> waiting) noexcept
    {
        // The awaited body is already under way, so nothing is resumed here.
        handle.promise().continuation = waiting;
    }
    void await_resume() const noexcept {}

    std::coroutine_handle<promise_type> handle;
};

} // namespace zarn_test
