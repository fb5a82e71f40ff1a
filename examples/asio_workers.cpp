// A pool of worker threads reports progress into an asio loop. The loop's
// thread owns the graph: the job's signals, the view connected to them, and
// the queue that Zarn::drive() drains on the loop. The workers hold only
// Posters, which copy each report into the queue; a post that finds the
// queue empty wakes the loop.
#include <zarn/loops/asio.h>
#include <zarn/zarn.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <thread>
#include <vector>

struct Job {
    Zarn::Signal<void(int worker, int done)> progress;
    Zarn::Signal<void(int worker)> finished;
};

int main()
{
    constexpr int workers = 4;
    constexpr int steps = 250;

    asio::io_context loop(1);
    auto keep_running = asio::make_work_guard(loop);
    Zarn::Queue queue;
    Zarn::Drive drive = Zarn::drive(queue, loop.get_executor());

    Job job;
    std::vector<int> shown(workers, 0);
    int finished = 0;
    bool in_order = true;
    job.progress.connect([&](int worker, int done) {
        in_order = in_order && done == shown[worker] + 1; // each worker's posts keep their order
        shown[worker] = done;
        if (done % 100 == 0)
            std::printf("worker %d: %d/%d\n", worker, done, steps);
    });
    job.finished.connect([&](int worker) {
        std::printf("worker %d finished\n", worker);
        if (++finished == workers)
            keep_running.reset(); // run() returns once the queue is drained
    });

    std::vector<std::thread> pool;
    for (int worker = 0; worker < workers; ++worker) {
        pool.emplace_back(
            [worker, report = queue.poster(job.progress), done = queue.poster(job.finished)] {
                for (int step = 1; step <= steps; ++step)
                    report(worker, step);
                done(worker);
            });
    }
    loop.run();
    for (auto& thread : pool)
        thread.join();

    bool all_shown = true;
    for (int count : shown)
        all_shown = all_shown && count == steps;
    std::printf("%s\n", all_shown && in_order ? "all progress shown, in order" : "progress lost");
    return all_shown && in_order ? 0 : 1;
}
