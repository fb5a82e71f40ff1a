// Zarn::drive(queue, GMainContext*) under the tests every loop passes.
#include "zarn/loops/glib.h"

#include "loop_tests.h"

namespace {

using namespace std::chrono_literals;

// Adapts a private GMainContext to the shared loop tests: start() drives a queue on it, turn()
// runs one blocking iteration under a time limit, and end_loop() gives up the kit's reference.
struct GlibKit {
    static constexpr const char* name = "Glib";
    static constexpr bool has_loop = true;
    static constexpr bool throws_out = false;
    static constexpr bool posts_after_loop_end = true;

    GlibKit() = default;
    GlibKit(const GlibKit&) = delete;
    GlibKit& operator=(const GlibKit&) = delete;
    ~GlibKit()
    {
        stop();
        end_loop();
    }

    void start(Zarn::Queue& queue) { drive = Zarn::drive(queue, context); }
    void stop() { drive.reset(); }
    void turn(std::chrono::milliseconds timeout)
    {
        if (!context) {
            std::this_thread::sleep_for(timeout);
            return;
        }
        GSource* deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
        g_source_set_callback(
            deadline, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(deadline, context);
        // Blocks until a source is ready; the timeout source ends the wait if nothing else does.
        g_main_context_iteration(context, TRUE);
        // Still attached if other work ended the iteration first; left there, it would cut a later
        // turn short.
        g_source_destroy(deadline);
        g_source_unref(deadline);
    }
    // The drive's reference keeps the context until the drive goes.
    void end_loop()
    {
        // Nulling the pointer lets the destructor call this again after a test has.
        if (context)
            g_main_context_unref(std::exchange(context, nullptr));
    }

    GMainContext* context = g_main_context_new();
    Zarn::Drive drive;
};

} // namespace

namespace zarn_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Loop, LoopDrive, GlibKit, KitName);
} // namespace zarn_test
