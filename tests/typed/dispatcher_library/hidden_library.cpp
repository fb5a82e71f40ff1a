// A shared library built with hidden symbols: it numbers event types on its
// own, so its first type gets the number that the program gave to another.
#include <zarn/zarn.h>

namespace {

struct LibraryEvent {
    int value;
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
