// A signal cannot give one move-only value to each of its slots.
// expect-error: Zarn::Signal: a parameter that cannot be copied
// expect-error: take it by && (the first slot that takes it by value moves it away) or by const&
// expect-regex: by_value_parameter_check<1, std::unique_ptr<Job
// expect-error-count: 1
#include <zarn/zarn.h>

#include <memory>

struct Job {};

int main()
{
    Zarn::Signal<void(int, std::unique_ptr<Job>)> queued;
    queued.connect([](int, std::unique_ptr<Job>) {});
    queued(1, std::make_unique<Job>());
}
