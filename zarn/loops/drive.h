// Zarn::Drive, the handle that keeps a queue drained by an event loop, and
// what the loop integrations share: watching the queue's end and draining it
// from the loop. Included by zarn/loops/asio.h, glib.h and libuv.h.
#pragma once

#include "zarn/typed/queue.h"

#include <memory>
#include <utility>

namespace Zarn {

namespace detail {

// Tells, on the queue's thread, whether the queue is still there: the slot of
// a poster it holds is let go when the queue is destroyed, and marks it gone.
class QueueWatch {
public:
    explicit QueueWatch(Queue& queue)
        : queue_(&queue), alive_(std::make_shared<bool>(true)),
          poster_(queue.poster<void()>(Marker(alive_)))
    {}
    QueueWatch(const QueueWatch&) = delete;
    QueueWatch& operator=(const QueueWatch&) = delete;
    ~QueueWatch() = default;

    // The queue, or null once it is gone.
    [[nodiscard]] Queue* queue() const noexcept { return *alive_ ? queue_ : nullptr; }

private:
    class Marker {
    public:
        explicit Marker(std::shared_ptr<bool> alive) noexcept : alive_(std::move(alive)) {}
        Marker(Marker&&) noexcept = default;
        Marker(const Marker&) = delete;
        Marker& operator=(const Marker&) = delete;
        Marker& operator=(Marker&&) = delete;
        ~Marker()
        {
            if (alive_)
                *alive_ = false;
        }
        void operator()() const noexcept {}

    private:
        std::shared_ptr<bool> alive_;
    };

    Queue* queue_;
    std::shared_ptr<bool> alive_;
    Poster<void()> poster_;
};

// Runs a queue's calls from a loop, on the queue's thread. `wake` asks the
// loop for another turn; drain() asks for one itself when calls are left
// (a call threw, or a nested dispatch left some), since no post will.
class QueueDrain {
public:
    explicit QueueDrain(Queue& queue) : watch_(queue) {}

    // The Drive is going: no call runs from here on. Returns the queue if
    // it is still there.
    Queue* stop() noexcept
    {
        stopped_ = true;
        return watch_.queue();
    }

    [[nodiscard]] Queue* queue() const noexcept { return stopped_ ? nullptr : watch_.queue(); }

    // The caller holds a share of the object that owns this drain: a call
    // may destroy the Drive or the queue.
    template <class Wake>
    std::size_t drain(Wake&& wake)
    {
        Queue* queue = this->queue();
        if (!queue)
            return 0;
        struct Rewake {
            QueueDrain* drain;
            Wake& wake;
            ~Rewake()
            {
                if (Queue* left = drain->queue(); left && left->pending() != 0)
                    wake();
            }
        } rewake{this, wake};
        return queue->dispatch();
    }

private:
    QueueWatch watch_;
    bool stopped_ = false;
};

} // namespace detail

// Keeps a queue drained by an event loop until it is destroyed or reset; made
// by Zarn::drive() (zarn/loops/asio.h, glib.h, libuv.h). Move-only. Destroy it
// on the loop's thread, before or after the queue and the loop.
class Drive {
public:
    // What a drive runs on its loop; each loop's header has its own.
    struct Engine {
        Engine() = default;
        Engine(const Engine&) = delete;
        Engine& operator=(const Engine&) = delete;
        virtual ~Engine() = default;
    };

    // Drives nothing.
    Drive() = default;
    // Takes the engine that drains a queue on a loop (what drive() makes).
    explicit Drive(std::unique_ptr<Engine> engine) noexcept : engine_(std::move(engine)) {}

    // Whether it drives anything.
    explicit operator bool() const noexcept { return engine_ != nullptr; }

    // Stops driving now.
    void reset() noexcept { engine_.reset(); }

private:
    std::unique_ptr<Engine> engine_;
};

} // namespace Zarn
