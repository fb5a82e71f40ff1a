// Zarn::drive(queue, executor): a queue drained by standalone asio
// (libasio-dev), woken by posts from any thread.
#pragma once

#include "zarn/loops/drive.h"

#include <asio/execution_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Zarn {

namespace detail {

// What an asio drive shares with posting threads and with the handlers it
// has posted. `mutex` orders the wake-ups (posting threads) against the end
// of the Drive and of the execution context.
class AsioDriveCore {
public:
    virtual ~AsioDriveCore() = default;

    // The execution context is shutting down: nothing is posted to it from
    // here on.
    void context_gone() noexcept
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
        context_alive_ = false;
    }

protected:
    // Posting threads, and the loop: at most one drain handler is pending.
    template <class Post>
    void wake(Post&& post)
    {
        if (scheduled_.exchange(true, std::memory_order_seq_cst))
            return;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (armed_)
            post();
    }

    // The drain handler, as it starts, before it takes the posted calls. It
    // takes no lock: the loop's thread must not wait for a posting thread
    // that has just woken it.
    void woken() noexcept { scheduled_.store(false, std::memory_order_seq_cst); }

    // The Drive's end: returns whether the context is still there.
    bool disarm() noexcept
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
        return context_alive_;
    }

private:
    std::atomic<bool> scheduled_{false};
    std::mutex mutex_;
    bool armed_ = true;
    bool context_alive_ = true;
};

// One per execution context that has drives: its shutdown, at the start of
// the context's destruction, stops every drive from posting to it.
class AsioDriveService final : public asio::execution_context::service {
public:
    using key_type = AsioDriveService;
    static inline asio::execution_context::id id;

    explicit AsioDriveService(asio::execution_context& context)
        : asio::execution_context::service(context)
    {}

    void add(const std::shared_ptr<AsioDriveCore>& drive)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        drives_.erase(std::remove_if(drives_.begin(), drives_.end(),
                                     [](const auto& held) { return held.expired(); }),
                      drives_.end());
        drives_.push_back(drive);
    }

private:
    void shutdown() override
    {
        std::vector<std::weak_ptr<AsioDriveCore>> drives;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            drives.swap(drives_);
        }
        for (const auto& held : drives)
            if (const auto drive = held.lock())
                drive->context_gone();
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<AsioDriveCore>> drives_;
};

template <class Executor>
class AsioDrive final : public AsioDriveCore,
                        public std::enable_shared_from_this<AsioDrive<Executor>> {
public:
    AsioDrive(Queue& queue, Executor executor) : drain_(queue), executor_(std::move(executor)) {}

    void start(Queue& queue)
    {
        std::weak_ptr<AsioDrive> weak = this->shared_from_this();
        queue.on_post([weak] {
            if (const auto drive = weak.lock())
                drive->wake_loop();
        });
        // A first turn for what the queue holds already: calls, and the
        // queue's own bookkeeping, whose posts wake no one.
        wake_loop();
    }

    // The owning thread.
    void stop() noexcept
    {
        const bool context_alive = disarm();
        static_cast<void>(context_alive);
        if (Queue* queue = drain_.stop())
            queue->on_post({});
    }

private:
    void wake_loop()
    {
        wake([this] {
            asio::post(executor_, [drive = this->shared_from_this()] { drive->run(); });
        });
    }

    void run()
    {
        woken();
        drain_.drain([this] { wake_loop(); });
    }

    QueueDrain drain_;
    Executor executor_;
};

template <class Executor>
struct AsioEngine final : Drive::Engine {
    explicit AsioEngine(std::shared_ptr<AsioDrive<Executor>> held) : drive(std::move(held)) {}
    ~AsioEngine() override { drive->stop(); }
    std::shared_ptr<AsioDrive<Executor>> drive;
};

} // namespace detail

// Drains the queue on the executor while the Drive lives: a post that finds
// the queue empty posts one handler, which runs every call queued by then.
// Make it, and destroy it, on the queue's thread, which is the one that runs
// the executor's handlers (an io_context run by one thread, or a strand).
// Takes the queue's on_post callback. The pieces go in any order: after the
// Drive or the queue is gone, a handler still pending runs nothing; once the
// execution context is being destroyed, posts no longer reach it. A call that
// throws ends the handler with its exception (asio passes it out of run());
// the calls after it run in the next handler.
template <class Executor>
[[nodiscard]] Drive drive(Queue& queue, const Executor& executor)
{
    auto& context = asio::query(executor, asio::execution::context);
    auto drive = std::make_shared<detail::AsioDrive<Executor>>(queue, executor);
    asio::use_service<detail::AsioDriveService>(context).add(drive);
    drive->start(queue);
    return Drive(std::make_unique<detail::AsioEngine<Executor>>(std::move(drive)));
}

} // namespace Zarn
