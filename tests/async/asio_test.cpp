// Zarn::drive(queue, executor) on an asio::io_context, under the tests
// every loop passes.
#include "zarn/loops/asio.h"

#include "loop_tests.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace {

using namespace std::chrono_literals;

// Adapter that gives the shared LoopDrive tests one io_context to run, with the drive attached by
// start() and handlers run through turn().
struct AsioKit {
    static constexpr const char* name = "Asio";
    static constexpr bool has_loop = true;
    static constexpr bool throws_out = true;
    static constexpr bool posts_after_loop_end = true;

    // The guard takes its executor from context, so context must stay declared before it.
    AsioKit() : context(std::make_unique<asio::io_context>(1)), guard(context->get_executor()) {}
    AsioKit(const AsioKit&) = delete;
    AsioKit& operator=(const AsioKit&) = delete;
    // Detaches the drive while the context still exists; if a test already called end_loop(), both
    // resets find nothing to do.
    ~AsioKit()
    {
        stop();
        end_loop();
    }

    void start(Zarn::Queue& queue) { drive = Zarn::drive(queue, context->get_executor()); }
    void stop() { drive.reset(); }
    void turn(std::chrono::milliseconds timeout)
    {
        if (!context) {
            std::this_thread::sleep_for(timeout);
            return;
        }
        // Runs at most one handler. The guard keeps an idle context from stopping, which would
        // make later calls return at once instead of waiting out the timeout.
        context->run_one_for(timeout);
    }
    void end_loop()
    {
        // The guard's release touches the context, so it has to come first.
        guard.reset();
        context.reset();
    }

    std::unique_ptr<asio::io_context> context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    Zarn::Drive drive;
};

TEST(AsioDrive, PostsOneHandlerForManyPosts)
{
    asio::io_context context(1);
    Zarn::Queue queue;
    Zarn::Drive drive = Zarn::drive(queue, context.get_executor());
    int ran = 0;
    for (int i = 0; i < 10; ++i)
        queue.post([&] { ++ran; });
    // poll() counts handlers, not tasks: ten posts queued beforehand give 1 here while ran reaches
    // 10.
    EXPECT_EQ(context.poll(), 1u); // handlers run
    EXPECT_EQ(ran, 10);
    EXPECT_TRUE(drive);
}

TEST(AsioDrive, DrainsOnAStrand)
{
    asio::io_context context(1);
    auto strand = asio::make_strand(context);
    Zarn::Queue queue;
    Zarn::Drive drive = Zarn::drive(queue, strand);
    bool on_strand = false;
    queue.post([&] { on_strand = strand.running_in_this_thread(); });
    context.run();
    EXPECT_TRUE(on_strand);
}

} // namespace

namespace zarn_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Loop, LoopDrive, AsioKit, KitName);
} // namespace zarn_test
