// A worker thread reports progress to the thread that owns the graph. The
// worker gets a Zarn::Poster for the job's progress signal and posts one
// closure with Zarn::Queue::post at the end; the owning thread runs both
// with dispatch_for. Halfway through, the progress view is closed: the
// posts that reach it afterwards do nothing, since its slot died with it.
#include <zarn/zarn.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct Job {
    Zarn::Signal<void(int)> progress;
    Zarn::Signal<void(const std::string&)> finished;
};

class ProgressView : public Zarn::Object {
public:
    void show(int percent)
    {
        last_shown = percent;
        std::printf("view: %3d%%\n", percent);
    }
    int last_shown = -1;
};

int main()
{
    Zarn::Queue ui; // drained by this thread, which owns everything below
    Job job;
    auto view = std::make_unique<ProgressView>();
    job.progress.connect(*view, &ProgressView::show); // dies with the view
    std::vector<int> logged;
    job.progress.connect([&logged](int percent) { logged.push_back(percent); });
    bool done = false;
    job.finished.connect([&done](const std::string& summary) {
        std::printf("finished: %s\n", summary.c_str());
        done = true;
    });

    // Made here, on the owning thread; copied into the worker.
    Zarn::Poster<void(int)> progress = ui.poster(job.progress);
    std::thread worker([progress, &ui, &job] {
        for (int percent = 0; percent <= 100; percent += 10) {
            progress(percent); // copies the int into the queue
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::string summary = "11 steps";
        // The other way: a closure, run on the owning thread. It names `job`,
        // which only that thread touches.
        ui.post([&job, summary] { job.finished(summary); });
    });

    int view_closed_at = -1;
    while (!done) {
        ui.dispatch_for(std::chrono::milliseconds(10));
        if (view && view->last_shown >= 50) {
            view_closed_at = view->last_shown;
            view.reset(); // the user closes the progress window mid-job
            std::printf("view closed\n");
        }
    }
    worker.join();

    const bool all_logged = logged.size() == 11 && logged.back() == 100;
    std::printf("logged %zu steps, view closed at %d%%\n", logged.size(), view_closed_at);
    return all_logged && view_closed_at >= 50 ? 0 : 1;
}
