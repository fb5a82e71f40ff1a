// Zarn::drive(queue, uv_loop_t*): a queue drained by a libuv loop through a
// uv_async_t, woken by posts from any thread; and Zarn::drive(dispatcher,
// loop), a dispatcher updated once per turn of the loop.
#pragma once

#include "zarn/loops/drive.h"
#include "zarn/typed/dispatcher.h"

#include <uv.h>

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace Zarn {

namespace detail {

// A libuv handle in a block of its own: the block goes in the handle's close
// callback, on a later turn of the loop, or at once if the loop closed it.
template <class Handle, class Owner>
struct UvBlock {
    Handle handle{};
    Owner* owner = nullptr;

    static UvBlock* of(Handle* handle) { return static_cast<UvBlock*>(handle->data); }

    // The owning thread, once.
    static void end(UvBlock* block) noexcept
    {
        auto* handle = reinterpret_cast<uv_handle_t*>(&block->handle);
        block->owner = nullptr;
        if (uv_is_closing(handle))
            delete block; // closed by a walk of the loop before it closed
        else
            uv_close(handle,
                     [](uv_handle_t* closed) { delete of(reinterpret_cast<Handle*>(closed)); });
    }
};

class UvDrive final : public std::enable_shared_from_this<UvDrive> {
public:
    using Block = UvBlock<uv_async_t, UvDrive>;

    UvDrive(Queue& queue, uv_loop_t* loop) : drain_(queue), block_(new Block)
    {
        block_->owner = this;
        block_->handle.data = block_;
        if (const int failed = uv_async_init(loop, &block_->handle, &UvDrive::woken); failed != 0) {
            delete block_;
            throw std::runtime_error(std::string("Zarn::drive: uv_async_init: ") +
                                     uv_strerror(failed));
        }
        // The loop's run does not wait for posts alone.
        uv_unref(reinterpret_cast<uv_handle_t*>(&block_->handle));
    }
    UvDrive(const UvDrive&) = delete;
    UvDrive& operator=(const UvDrive&) = delete;
    ~UvDrive() = default;

    void watch(Queue& queue)
    {
        std::weak_ptr<UvDrive> weak = shared_from_this();
        queue.on_post([weak] {
            if (const auto drive = weak.lock())
                drive->wake();
        });
        // A first turn for what the queue holds already: calls, and the
        // queue's own bookkeeping, whose posts wake no one.
        wake();
    }

    // The owning thread.
    void stop() noexcept
    {
        Block* block = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            block = std::exchange(block_, nullptr);
        }
        if (Queue* queue = drain_.stop())
            queue->on_post({});
        Block::end(block);
    }

private:
    // Any thread; libuv folds the sends made before the callback runs.
    void wake() noexcept
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (block_)
            uv_async_send(&block_->handle);
    }

    static void woken(uv_async_t* handle) noexcept
    {
        UvDrive* drive = Block::of(handle)->owner;
        if (!drive)
            return;
        try {
            const std::shared_ptr<UvDrive> held = drive->shared_from_this();
            held->drain_.drain([&held] { held->wake(); });
        } catch (...) {
            std::terminate(); // nothing can carry it through libuv
        }
    }

    QueueDrain drain_;
    std::mutex mutex_;
    Block* block_;
};

struct UvEngine final : Drive::Engine {
    explicit UvEngine(std::shared_ptr<UvDrive> held) : drive(std::move(held)) {}
    ~UvEngine() override { drive->stop(); }
    std::shared_ptr<UvDrive> drive;
};

// A uv_check_t: it runs after each poll of the loop.
struct UvUpdate final : Drive::Engine {
    using Block = UvBlock<uv_check_t, Dispatcher>;

    UvUpdate(Dispatcher& dispatcher, uv_loop_t* loop) : block(new Block)
    {
        block->owner = &dispatcher;
        block->handle.data = block;
        uv_check_init(loop, &block->handle);
        uv_check_start(&block->handle, [](uv_check_t* handle) noexcept {
            try {
                if (Dispatcher* owner = Block::of(handle)->owner)
                    owner->update();
            } catch (...) {
                std::terminate();
            }
        });
        uv_unref(reinterpret_cast<uv_handle_t*>(&block->handle));
    }
    ~UvUpdate() override { Block::end(block); }

    Block* block;
};

} // namespace detail

// Drains the queue from a uv_async_t on the loop while the Drive lives. The
// handle does not keep the loop running by itself. Make it, and destroy it,
// on the thread that runs the loop, which is the queue's thread. Takes the
// queue's on_post callback. The Drive and the queue go in any order. The
// handle closes on the loop's next turn after the Drive goes; a loop closed
// first must have closed the Drive's handle, as libuv asks of every handle
// (uv_walk), and no post may come while it does so. A call must not throw:
// the exception cannot cross libuv, and ends the program.
[[nodiscard]] inline Drive drive(Queue& queue, uv_loop_t* loop)
{
    auto drive = std::make_shared<detail::UvDrive>(queue, loop);
    drive->watch(queue);
    return Drive(std::make_unique<detail::UvEngine>(std::move(drive)));
}

// Updates the dispatcher once per turn of the loop, after it polls, while
// the Drive lives; the dispatcher outlives the Drive. An update delivers the
// events enqueued before it (those its handlers enqueue wait a turn). The
// handle does not keep the loop running by itself.
[[nodiscard]] inline Drive drive(Dispatcher& dispatcher, uv_loop_t* loop)
{
    return Drive(std::make_unique<detail::UvUpdate>(dispatcher, loop));
}

} // namespace Zarn
