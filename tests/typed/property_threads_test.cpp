// Graphs of properties on several threads at once: what a binding reads is
// tracked per thread, so bindings running side by side never record each
// other's reads. Run under ThreadSanitizer by the tsan preset.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(PropertyThreads, GraphsOnSeveralThreadsTrackTheirOwnReads)
{
    constexpr int threads = 4;
    constexpr int changes = 20000;
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([t, &wrong] {
            Zarn::Property<int> source{0}, doubled, total;
            doubled.bind([&] { return source() * 2; });
            total.bind([&] { return doubled() + source(); });
            int heard = 0;
            total.changed.connect([&](const int& value) { heard = value; });
            for (int i = 1; i <= changes; ++i) {
                source.set(i);
                if (total() != 3 * i || heard != 3 * i)
                    ++wrong[t];
                if (i % 1000 == 0) { // rebinding: a first run on this thread
                    doubled.bind([&] { return source() * 2; });
                }
            }
        });
    }
    for (std::thread& thread : running)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}

} // namespace
