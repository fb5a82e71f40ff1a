// A shared library built with hidden symbols: it numbers event types on its
// own, so its first type gets the number that the program gave to another.
#include <zarn/zarn.h>

namespace {

struct LibraryEvent {
    int value;
};

struct OtherLibraryEvent {
    long value;
    int scale;
};

} // namespace

extern "C" __attribute__((visibility("default"))) void library_subscribe(Zarn::Dispatcher& bus,
                                                                         int* sum)
{
    bus.on<LibraryEvent>([sum](const LibraryEvent& event) { *sum += event.value; });
}

extern "C" __attribute__((visibility("default"))) void library_publish(Zarn::Dispatcher& bus,
                                                                       int value)
{
    bus.publish(LibraryEvent{value});
    bus.enqueue(LibraryEvent{value * 10});
}

// Both of the library's types, each numbered like one of the program's.
extern "C" __attribute__((visibility("default"))) void
library_subscribe_both(Zarn::Dispatcher& bus, int* sum, long* other_sum)
{
    bus.on<LibraryEvent>([sum](const LibraryEvent& event) { *sum += event.value; });
    bus.on<OtherLibraryEvent>(
        [other_sum](const OtherLibraryEvent& event) { *other_sum += event.value * event.scale; });
}

extern "C" __attribute__((visibility("default"))) void library_publish_both(Zarn::Dispatcher& bus,
                                                                            int value, long other)
{
    bus.publish(LibraryEvent{value});
    bus.publish(OtherLibraryEvent{other, 2});
}
