// Zarn::drive(queue, uv_loop_t*) under the tests every loop passes, and a
// dispatcher updated once per turn of a loop.
#include "zarn/loops/libuv.h"

#include "loop_tests.h"

namespace {

using namespace std::chrono_literals;

struct UvKit {
    static constexpr const char* name = "Uv";
    static constexpr bool has_loop = true;
    static constexpr bool throws_out = false;
    // A loop closes only once its handles are closed: nothing may post while
    // a walk closes the drive's.
    static constexpr bool posts_after_loop_end = false;

    UvKit()
    {
        uv_loop_init(loop);
        uv_timer_init(loop, &deadline);
    }
    UvKit(const UvKit&) = delete;
    UvKit& operator=(const UvKit&) = delete;
    ~UvKit()
    {
        stop();
        end_loop();
    }

    void start(Zarn::Queue& queue) { drive = Zarn::drive(queue, loop); }
    void stop() { drive.reset(); }
    void turn(std::chrono::milliseconds timeout)
    {
        if (!loop) {
            std::this_thread::sleep_for(timeout);
            return;
        }
        uv_timer_start(
            &deadline, [](uv_timer_t*) {}, static_cast<uint64_t>(timeout.count()), 0);
        uv_run(loop, UV_RUN_ONCE);
        uv_timer_stop(&deadline);
    }
    // Closes every handle (the drive's too, if it is still there), then the loop.
    void end_loop()
    {
        if (!loop)
            return;
        uv_walk(
            loop,
            [](uv_handle_t* handle, void*) {
                if (!uv_is_closing(handle))
                    uv_close(handle, nullptr);
            },
            nullptr);
        uv_run(loop, UV_RUN_DEFAULT);
        EXPECT_EQ(uv_loop_close(loop), 0);
        delete std::exchange(loop, nullptr);
    }

    uv_loop_t* loop = new uv_loop_t;
    uv_timer_t deadline{};
    Zarn::Drive drive;
};

TEST(UvDispatcherDrive, UpdatesOncePerTurnWhileItLives)
{
    UvKit kit;
    Zarn::Dispatcher dispatcher;
    std::vector<int> heard;
    dispatcher.on<int>([&](const int& event) {
        heard.push_back(event);
        if (event == 1)
            dispatcher.enqueue(2); // waits for the next turn
    });
    Zarn::Drive drive = Zarn::drive(dispatcher, kit.loop);
    dispatcher.enqueue(1);
    kit.turn(1ms);
    EXPECT_EQ(heard, (std::vector<int>{1}));
    kit.turn(1ms);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    drive.reset();
    dispatcher.enqueue(3);
    kit.turn(1ms);
    kit.turn(1ms);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
}

} // namespace

namespace zarn_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Loop, LoopDrive, UvKit, KitName);
} // namespace zarn_test
