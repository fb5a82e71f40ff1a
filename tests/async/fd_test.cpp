// Zarn::QueueFd under the tests every loop passes, with poll() for a loop.
#include "zarn/loops/fd.h"

#include "loop_tests.h"

#include <memory>
#include <poll.h>

namespace {

using namespace std::chrono_literals;

struct FdKit {
    static constexpr const char* name = "Fd";
    static constexpr bool has_loop = false;
    static constexpr bool throws_out = true;
    static constexpr bool posts_after_loop_end = true;

    void start(Zarn::Queue& queue) { fd = std::make_unique<Zarn::QueueFd>(queue); }
    void stop() { fd.reset(); }
    void turn(std::chrono::milliseconds timeout)
    {
        if (!fd) {
            std::this_thread::sleep_for(timeout);
            return;
        }
        pollfd watched{fd->fd(), POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(timeout.count())) > 0)
            fd->dispatch();
    }
    void end_loop() {}

    std::unique_ptr<Zarn::QueueFd> fd;
};

bool readable(const Zarn::QueueFd& fd)
{
    pollfd watched{fd.fd(), POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
}

TEST(QueueFd, IsReadableExactlyWhileCallsWait)
{
    Zarn::Queue queue;
    queue.post([] {}); // before the QueueFd: readable from the start
    Zarn::QueueFd fd(queue);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(fd.dispatch(), 1u);
    EXPECT_FALSE(readable(fd));
    EXPECT_FALSE(readable(fd));
    queue.post([] {});
    queue.post([] {});
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(fd.dispatch(), 2u);
    EXPECT_FALSE(readable(fd));
    // A call that posts makes it readable again, for the next turn.
    queue.post([&] { queue.post([] {}); });
    EXPECT_EQ(fd.dispatch(), 1u);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(fd.dispatch(), 1u);
    EXPECT_FALSE(readable(fd));
}

TEST(QueueFd, IsReadableOnceAtFirstWhateverTheQueueHolds)
{
    Zarn::Queue queue;
    Zarn::QueueFd fd(queue);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(fd.dispatch(), 0u);
    EXPECT_FALSE(readable(fd));
}

// The release of a poster's slot, queued when its last poster goes, is the
// queue's own bookkeeping: a post behind it still finds the queue empty of
// calls and makes the descriptor readable.
TEST(QueueFd, WakesForAPostBehindAPostersRelease)
{
    Zarn::Queue queue;
    Zarn::Signal<void(int)> changed;
    Zarn::QueueFd fd(queue);
    fd.dispatch();
    {
        auto poster = queue.poster(changed);
    }
    queue.post([] {});
    EXPECT_TRUE(readable(fd));
}

// A call may destroy the QueueFd that dispatches it: the calls taken in
// that dispatch still run, and nothing touches the QueueFd afterwards.
TEST(QueueFd, ACallMayDestroyTheQueueFdThatRunsIt)
{
    Zarn::Queue queue;
    auto fd = std::make_unique<Zarn::QueueFd>(queue);
    int ran = 0;
    queue.post([&] {
        ++ran;
        fd.reset();
    });
    queue.post([&] { ++ran; });
    Zarn::QueueFd* const running = fd.get();
    EXPECT_EQ(running->dispatch(), 2u);
    EXPECT_EQ(ran, 2);
}

} // namespace

namespace zarn_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Loop, LoopDrive, FdKit, KitName);
} // namespace zarn_test
