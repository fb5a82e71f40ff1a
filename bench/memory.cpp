// Counts the calls to operator new and the bytes asked for, for each signal
// implementation in peers.h: an empty signal, one connection, connections on
// average (with the heap bytes they take: the allocator's blocks with their
// headers), an emission and an emission that a slot re-enters. Prints a
// Markdown table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>

#include "peers.h"
#include "../tests/support/replaced_new.h"

namespace {

// Holds running totals or, from Measure::taken(), the difference between two readings. The fields
// are filled by position there, so their order must match that list.
struct Counts {
    std::size_t allocations = 0;
    std::size_t bytes = 0;
    std::size_t deallocations = 0;
    std::size_t heap_bytes = 0; // the blocks' usable sizes plus one header word each
};

// These totals only grow and are never reset. Each figure is a difference between two readings, so
// whatever ran earlier cancels out.
Counts counts;

} // namespace

// A request is counted before it is tried, so a failed one still adds to allocations and bytes,
// though not to heap_bytes.
void* replaced_new::allocate(std::size_t size, std::size_t alignment)
{
    ++counts.allocations;
    counts.bytes += size;
    void* memory = from_heap(size, alignment);
    // Without this test a failed request would still add one header word.
    if (memory)
        counts.heap_bytes += malloc_usable_size(memory) + sizeof(std::size_t);
    return memory;
}

void replaced_new::deallocate(void* memory) noexcept
{
    // Deleting null releases no block, so it must not count as a deallocation; std::free accepts
    // null anyway.
    if (memory)
        ++counts.deallocations;
    std::free(memory);
}

namespace bench {
namespace {

// A generator whose first draw in an emission emits the same signal once
// more, so that the handlers themselves re-enter the emission.
struct ReenteringRng {
    using result_type = std::uint64_t;

    // The signal type is itself built from this generator type, so the signal is passed as void*
    // and the function behind the pointer casts it back.
    void (*reemit)(void* signal, ReenteringRng& rng) = nullptr;
    void* signal = nullptr;
    bool armed = false;

    std::uint64_t operator()()
    {
        // The flag is cleared before emitting again. Otherwise the first draw of the inner
        // emission would emit once more, without end. With 1024 slots, one armed emission runs
        // 1024 inner handlers and 1024 outer ones, 2048 in all.
        if (armed) {
            armed = false;
            reemit(signal, *this);
        }
        return 1;
    }
};

constexpr std::size_t kConnections = 1024;

struct Measure {
    // The snapshot is taken when the object is constructed, so the place of its declaration
    // decides what is measured.
    Counts before = counts;
    Counts taken() const
    {
        return {counts.allocations - before.allocations, counts.bytes - before.bytes,
                counts.deallocations - before.deallocations,
                counts.heap_bytes - before.heap_bytes};
    }
};

std::string cell(std::size_t allocations, std::size_t bytes, std::size_t per = 1)
{
    char text[64];
    if (per == 1)
        std::snprintf(text, sizeof text, "%zu (%zu B)", allocations, bytes);
    else
        std::snprintf(text, sizeof text, "%.2f (%.1f B)", double(allocations) / double(per),
                      double(bytes) / double(per));
    return text;
}

template <class Peer>
void measure(const char* title)
{
    using Subject = typename Peer::Subject;
    using Foo = typename Peer::Foo;
    ReenteringRng rng;

    Counts empty;
    {
        // Declared before the signal so that its constructor is counted; the reading is taken
        // before its destructor runs.
        Measure m;
        Subject subject;
        empty = m.taken();
    }

    Counts first;
    {
        Subject subject;
        Foo foo;
        // Starts after the signal and the object exist, so only the connection itself is counted.
        Measure m;
        Peer::connect(subject, foo);
        first = m.taken();
    }

    Counts connections, emission, reentrant, destruction;
    {
        Subject subject;
        // Allocated ahead of the measured blocks and declared after the signal, so the Foos go
        // first and disconnect from a signal that still exists.
        std::unique_ptr<Foo[]> foos(new Foo[kConnections]);
        {
            // The mean spreads a growing array over all connections. For the raw peer, if the
            // vector doubles from 1 to 1024 entries of 16 bytes, that is 11 allocations and 32752
            // bytes, printed as "0.01 (32.0 B)". Outgrown blocks that were freed stay in the heap
            // bytes too, since deallocate subtracts nothing.
            Measure m;
            for (std::size_t i = 0; i < kConnections; ++i)
                Peer::connect(subject, foos[i]);
            connections = m.taken();
        }
        // An unmeasured emission first, so that anything allocated only by the first emission
        // stays out of the next figure.
        Peer::emit(subject, rng);
        {
            Measure m;
            Peer::emit(subject, rng);
            emission = m.taken();
        }
        // Captures nothing, so it converts to the plain function pointer; Subject is known here,
        // which makes the cast back from void* possible.
        rng.reemit = [](void* signal, ReenteringRng& r) {
            Peer::emit(*static_cast<Subject*>(signal), r);
        };
        rng.signal = &subject;
        rng.armed = true;
        {
            Measure m;
            Peer::emit(subject, rng);
            reentrant = m.taken();
        }
        {
            // Counts blocks freed by the Foos' destructors. The raw signal only pops entries and
            // keeps its vector's capacity, so it frees nothing here.
            Measure m;
            for (std::size_t i = 0; i < kConnections; ++i)
                foos[i].~Foo();
            destruction = m.taken();
            // delete[] will destroy every element again when foos goes out of scope, so each place
            // needs a live object. This comes after the reading so that it is not counted.
            for (std::size_t i = 0; i < kConnections; ++i)
                ::new (static_cast<void*>(&foos[i])) Foo();
        }
    }

    // The nine values follow the column order of the header that main prints. The strings from
    // cell() live until the whole call ends, so their c_str() pointers stay valid.
    std::printf("| %s | %zu | %s | %s | %s | %.1f | %s | %s | %.2f |\n", title, sizeof(Subject),
                cell(empty.allocations, empty.bytes).c_str(),
                cell(first.allocations, first.bytes).c_str(),
                cell(connections.allocations, connections.bytes, kConnections).c_str(),
                double(connections.heap_bytes) / double(kConnections),
                cell(emission.allocations, emission.bytes).c_str(),
                cell(reentrant.allocations, reentrant.bytes).c_str(),
                double(destruction.deallocations) / double(kConnections));
}

#if defined(ZARN_BENCH_HAVE_ZARN)
// The connections of one tracked object after its first: its control block
// exists already.
void measure_zarn_tracked_object()
{
    using Peer = ZarnPeer<ReenteringRng>;
    typename Peer::Subject first, second;
    typename Peer::Foo foo;
    // Two unmeasured connections: the first one of the object, then the first one of the second
    // signal. The loop then connects the same object to that signal 1024 more times.
    Peer::connect(first, foo);
    Peer::connect(second, foo);
    Measure m;
    for (std::size_t i = 0; i < kConnections; ++i)
        Peer::connect(second, foo);
    const Counts taken = m.taken();
    std::printf(
        "\nZarn, further connections of an object that is connected already: %s per connection.\n",
        cell(taken.allocations, taken.bytes, kConnections).c_str());
}

// Objects that the caller keeps alive (not trackable): the compile-time
// method slot keeps no member-function pointer.
struct PlainFoo {
    std::uint64_t value = 0;
    void handler(ReenteringRng& rng) { value += rng(); }
};

void measure_zarn_plain_object()
{
    Zarn::Signal<void(ReenteringRng&)> subject;
    std::unique_ptr<PlainFoo[]> foos(new PlainFoo[kConnections]);
    // One connection outside the measurement keeps the cost of the signal's first connection out
    // of the figures.
    subject.connect(foos[0], &PlainFoo::handler);
    Measure stored;
    for (std::size_t i = 0; i < kConnections; ++i)
        subject.connect(foos[i], &PlainFoo::handler);
    const Counts by_pointer = stored.taken();
    // Continues on the same signal, which already holds 1025 connections: the first one and the
    // 1024 just measured.
    Measure known;
    for (std::size_t i = 0; i < kConnections; ++i)
        subject.connect<&PlainFoo::handler>(foos[i]);
    const Counts by_template = known.taken();
    std::printf("\nZarn, connections to a plain object (heap bytes in brackets): "
                "slot(obj, &T::m) %s [%.1f B], slot<&T::m>(obj) %s [%.1f B] per connection.\n",
                cell(by_pointer.allocations, by_pointer.bytes, kConnections).c_str(),
                double(by_pointer.heap_bytes) / double(kConnections),
                cell(by_template.allocations, by_template.bytes, kConnections).c_str(),
                double(by_template.heap_bytes) / double(kConnections));
}
#endif

} // namespace
} // namespace bench

int main()
{
    using namespace bench;
    std::printf(
        "| implementation | sizeof(signal) | empty signal | first connection (fresh signal and "
        "object) | per connection (mean of %zu) | heap bytes per connection | per emission over "
        "%zu slots | per reentrant emission | deallocations per connected object destroyed |\n",
        kConnections, kConnections);
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    measure<RawPeer<ReenteringRng>>("raw");
    measure<FunctionPeer<ReenteringRng>>("std::function");
#if defined(ZARN_BENCH_HAVE_ZARN)
    measure<ZarnPeer<ReenteringRng>>("Zarn, slot(obj, &T::m)");
    measure<ZarnKnownMethodPeer<ReenteringRng>>("Zarn, slot<&T::m>(obj)");
#endif
#if defined(ZARN_BENCH_HAVE_BOOST)
    measure<BoostPeer<ReenteringRng>>("Boost.Signals2");
#endif
#if defined(ZARN_BENCH_HAVE_ZARN)
    // These print paragraphs that begin with an empty line, which ends the Markdown table, so they
    // must come after the last measure() row.
    measure_zarn_tracked_object();
    measure_zarn_plain_object();
#endif
    std::printf(
        "\nCells: allocations (bytes requested). Heap bytes: the usable size of each block that "
        "the C library hands out, plus its one-word header. Reentrant: one slot emits the same signal again "
        "during the emission; the count covers both emissions.\n");
    return 0;
}
