// Zarn::QueueFd: a file descriptor that becomes readable when a queue has
// calls to run, for a loop of the program's own built on epoll, poll or
// select. POSIX only; an eventfd on Linux, a pipe elsewhere.
#pragma once

#include "zarn/loops/drive.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

namespace Zarn {

namespace detail {

// The descriptors, shared with the queue's on_post callback: a posting
// thread that is still in the callback when the QueueFd goes writes to a
// descriptor that is still open.
class WakeFd {
public:
    WakeFd()
    {
#if defined(__linux__)
        read_end_ = write_end_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (read_end_ < 0)
            throw std::system_error(errno, std::generic_category(), "Zarn::QueueFd: eventfd");
#else
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::system_error(errno, std::generic_category(), "Zarn::QueueFd: pipe");
        read_end_ = ends[0];
        write_end_ = ends[1];
        for (int end : ends) {
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
            ::fcntl(end, F_SETFD, FD_CLOEXEC);
        }
#endif
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    ~WakeFd()
    {
        ::close(read_end_);
        if (write_end_ != read_end_)
            ::close(write_end_);
    }

    [[nodiscard]] int read_end() const noexcept
    {
        return read_end_;
    }

    // Any thread. A full pipe or counter is readable already.
    void signal() const noexcept
    {
#if defined(__linux__)
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(write_end_, &one, sizeof one);
#else
        const char one = 1;
        [[maybe_unused]] const auto written = ::write(write_end_, &one, 1);
#endif
    }

    void clear() const noexcept
    {
#if defined(__linux__)
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(read_end_, &count, sizeof count);
#else
        char drained[64];
        while (::read(read_end_, drained, sizeof drained) > 0) {
        }
#endif
    }

private:
    int read_end_ = -1;
    int write_end_ = -1;
};

} // namespace detail

// Owned by the queue's thread, which also destroys it (before or after the
// queue). While it lives it is the queue's on_post callback.
class QueueFd {
public:
    // Becomes the queue's on_post callback; the descriptor starts readable.
    explicit QueueFd(Queue& queue)
        : wake_(std::make_shared<detail::WakeFd>()),
          drain_(std::make_shared<detail::QueueDrain>(queue))
    {
        queue.on_post([wake = wake_] { wake->signal(); });
        // Readable at first, for what the queue holds already: calls, and the
        // queue's own bookkeeping, whose posts wake no one.
        wake_->signal();
    }
    QueueFd(const QueueFd&) = delete;
    QueueFd& operator=(const QueueFd&) = delete;

    ~QueueFd()
    {
        if (Queue* queue = drain_->stop())
            queue->on_post({});
    }

    // Readable while calls wait for dispatch(); give it to epoll, poll or
    // select. Stays open until the QueueFd goes.
    [[nodiscard]] int fd() const noexcept { return wake_->read_end(); }

    // Clears the readiness, then runs the queue's calls as Queue::dispatch
    // does and returns how many ran; 0 once the queue is gone. Calls that a
    // throw leaves queued keep the descriptor readable.
    std::size_t dispatch()
    {
        // A call may destroy this QueueFd: the drain and the descriptor stay
        // until the dispatch is over.
        const std::shared_ptr<detail::WakeFd> wake = wake_;
        const std::shared_ptr<detail::QueueDrain> drain = drain_;
        wake->clear();
        return drain->drain([&wake] { wake->signal(); });
    }

private:
    std::shared_ptr<detail::WakeFd> wake_;
    std::shared_ptr<detail::QueueDrain> drain_;
};

} // namespace Zarn
