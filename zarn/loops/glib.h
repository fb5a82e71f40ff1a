// Zarn::drive(queue, GMainContext*): a queue drained by a GLib main context
// through a GSource of its own, woken by posts from any thread.
#pragma once

#include "zarn/loops/drive.h"

#include <glib.h>

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace Zarn {

namespace detail {

class GlibDrive final : public std::enable_shared_from_this<GlibDrive> {
public:
    GlibDrive(Queue& queue, GMainContext* context) : drain_(queue) { start(queue, context); }
    GlibDrive(const GlibDrive&) = delete;
    GlibDrive& operator=(const GlibDrive&) = delete;

    ~GlibDrive()
    {
        if (context_)
            g_main_context_unref(context_);
    }

    void watch(Queue& queue)
    {
        std::weak_ptr<GlibDrive> weak = shared_from_this();
        queue.on_post([weak] {
            if (const auto drive = weak.lock())
                drive->wake();
        });
        // A first turn for what the queue holds already: calls, and the
        // queue's own bookkeeping, whose posts wake no one.
        wake();
    }

    // The owning thread: the source leaves the context, and nothing posted
    // from here on wakes it.
    void stop() noexcept
    {
        GSource* source = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            source = std::exchange(source_, nullptr);
        }
        if (Queue* queue = drain_.stop())
            queue->on_post({});
        if (source) {
            static_cast<Source*>(static_cast<void*>(source))->drive = nullptr;
            g_source_destroy(source);
            g_source_unref(source);
        }
    }

private:
    struct Source {
        GSource base;
        GlibDrive* drive;
    };

    void start(Queue& /*queue*/, GMainContext* context)
    {
        static GSourceFuncs functions = {
            nullptr, // prepare: the ready time says when to dispatch
            nullptr, // check
            &GlibDrive::dispatch_source,
            nullptr, // finalize
            nullptr,
            nullptr,
        };
        context_ =
            context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default());
        GSource* source = g_source_new(&functions, sizeof(Source));
        static_cast<Source*>(static_cast<void*>(source))->drive = this;
        g_source_set_name(source, "Zarn::Queue");
        g_source_set_ready_time(source, -1);
        source_ = source;
        g_source_attach(source, context_);
    }

    // Any thread.
    void wake() noexcept
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (source_)
            g_source_set_ready_time(source_, 0);
    }

    static gboolean dispatch_source(GSource* source, GSourceFunc, gpointer) noexcept
    {
        GlibDrive* drive = static_cast<Source*>(static_cast<void*>(source))->drive;
        if (!drive)
            return G_SOURCE_REMOVE;
        g_source_set_ready_time(source, -1);
        try {
            const std::shared_ptr<GlibDrive> held = drive->shared_from_this();
            held->drain_.drain([&held] { held->wake(); });
        } catch (...) {
            std::terminate(); // nothing can carry it through GLib
        }
        return G_SOURCE_CONTINUE;
    }

    QueueDrain drain_;
    GMainContext* context_ = nullptr;
    std::mutex mutex_;
    GSource* source_ = nullptr;
};

struct GlibEngine final : Drive::Engine {
    explicit GlibEngine(std::shared_ptr<GlibDrive> held) : drive(std::move(held)) {}
    ~GlibEngine() override { drive->stop(); }
    std::shared_ptr<GlibDrive> drive;
};

} // namespace detail

// Drains the queue from a GSource attached to the context (the default
// context for null) while the Drive lives; the Drive holds a reference to the
// context. Make it, and destroy it, on the thread that runs the context, which
// is the queue's thread. Takes the queue's on_post callback. The Drive and the
// queue go in any order; after either, the source runs nothing. A call must
// not throw: the exception cannot cross GLib, and ends the program.
[[nodiscard]] inline Drive drive(Queue& queue, GMainContext* context)
{
    auto drive = std::make_shared<detail::GlibDrive>(queue, context);
    drive->watch(queue);
    return Drive(std::make_unique<detail::GlibEngine>(std::move(drive)));
}

} // namespace Zarn
