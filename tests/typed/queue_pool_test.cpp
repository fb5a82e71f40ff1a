// The pool of a queue's call blocks when two posting threads find its
// segment full at once. Segments are counted by replacing the global
// operator new of this executable; a hook lets a second thread post while
// the first one is making its segment.
#include <zarn/zarn.h>

#include "../support/replaced_new.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using Zarn::detail::call_segment_size;
using Zarn::detail::CallSegment;

std::atomic<long> segments_made{0};
// Run (once, taken by the first thread that makes a segment) before that
// segment is made.
std::function<void()> before_next_segment;
std::atomic<bool> hook_set{false};

} // namespace

void* replaced_new::allocate(std::size_t size, std::size_t alignment)
{
    if (alignment == call_segment_size) {
        if (hook_set.exchange(false))
            std::exchange(before_next_segment, nullptr)();
        ++segments_made;
    }
    return from_heap(size, alignment);
}

void replaced_new::deallocate(void* memory) noexcept
{
    std::free(memory);
}

namespace {

// Both threads make a segment; one becomes current and the other waits in
// the pool. None is left with blocks that no post will claim: the two hold
// every call until the pool needs a third.
TEST(QueuePool, TwoThreadsThatRefillThePoolAtOnceWasteNoSegment)
{
    constexpr int capacity = static_cast<int>(CallSegment::capacity);
    Zarn::Queue queue;
    int ran = 0;
    const auto post = [&] { queue.post([&ran] { ++ran; }); };
    for (int i = 0; i < capacity; ++i)
        post();
    ASSERT_EQ(segments_made.load(), 1);

    before_next_segment = [&] { std::thread(post).join(); };
    hook_set = true;
    post(); // makes a segment, while the other thread makes and fills one
    EXPECT_FALSE(hook_set.load());
    EXPECT_EQ(segments_made.load(), 3);
    for (int i = 2; i < 2 * capacity; ++i)
        post();
    EXPECT_EQ(segments_made.load(), 3);
    post();
    EXPECT_EQ(segments_made.load(), 4);

    EXPECT_EQ(queue.dispatch(), static_cast<std::size_t>(3 * capacity + 1));
    EXPECT_EQ(ran, 3 * capacity + 1);
}

} // namespace
