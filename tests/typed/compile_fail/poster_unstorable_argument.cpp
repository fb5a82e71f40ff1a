// A poster cannot queue an argument that can be neither copied nor moved.
// expect-error: Zarn::Poster: cannot queue arguments of this type: an argument can be neither copied nor moved into the post
#include <zarn/zarn.h>

#include <mutex>

int main()
{
    Zarn::Queue queue;
    Zarn::Signal<void(const std::mutex&)> locked;
    auto poster = queue.poster(locked);
    (void)poster;
}
