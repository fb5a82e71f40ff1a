// Each signal implementation under test behind the same small interface:
//   Subject                       a signal taking Rng&
//   Foo                           an observer whose handler adds one random number to `value`
//   LeavingFoo                    a Foo that counts its runs and, when `leaves`, disconnects
//                                 itself from inside the emission
//   connect(subject, foo)         connect foo's handler; the observer's destruction disconnects it
//                                 (Zarn twice: slot(foo, &Foo::handler), and connect<&Foo::handler>)
//   connect_leaving(subject, foo)
//   emit(subject, rng)
#pragma once

#include <cstdint>

#include "function_signal.h"
#include "raw_signal.h"

#if __has_include(<zarn/zarn.h>)
#include <zarn/zarn.h>
// Set only when the header can be found, so both Zarn peers drop out of a build without it. The
// NANO, SIGSLOT and BOOST macros are tested below but never set here, so they have to be defined
// before this header is included.
#define ZARN_BENCH_HAVE_ZARN 1
#endif

#if defined(ZARN_BENCH_HAVE_NANO)
#include <nano_signal_slot.hpp>
#endif

#if defined(ZARN_BENCH_HAVE_SIGSLOT)
#include <sigslot/signal.hpp>
#endif

#if defined(ZARN_BENCH_HAVE_BOOST)
#include <boost/signals2/dummy_mutex.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/signals2/signal_type.hpp>
#endif

namespace bench {

// A peer has no state of its own: it holds types, a name and static functions, so code templated
// on a peer needs no instance of it. The peers must keep the same member names and signatures to
// stay interchangeable.
template <class Rng>
struct RawPeer {
    static constexpr const char* name = "raw";
    using Subject = RawSignal<Rng&>;

    struct Foo : Subject::Observer {
        std::uint64_t value = 0;
        void handler(Rng& rng) { value += rng(); }
    };

    struct LeavingFoo : Foo {
        std::uint32_t runs = 0;
        bool leaves = false;
        void leaving_handler(Rng& rng)
        {
            this->value += rng();
            ++runs;
            // The number is added and the run counted before leaving, so the run that disconnects
            // is counted too. disconnect() comes from a base that depends on Rng, hence the this->
            // that lets the compiler find it.
            if (leaves)
                this->disconnect();
        }
    };

    static void connect(Subject& subject, Foo& foo)
    {
        subject.template connect<Foo, &Foo::handler>(foo);
    }
    static void connect_leaving(Subject& subject, LeavingFoo& foo)
    {
        // The method has to be named here: handler is not virtual, so a LeavingFoo given to
        // connect() would run the plain handler, count nothing and never leave.
        subject.template connect<LeavingFoo, &LeavingFoo::leaving_handler>(foo);
    }
    static void emit(Subject& subject, Rng& rng) { subject.emit(rng); }
};

template <class Rng>
struct FunctionPeer {
    static constexpr const char* name = "std_function";
    using Subject = FunctionSignal<Rng&>;

    struct Foo : Subject::Observer {
        std::uint64_t value = 0;
        void handler(Rng& rng) { value += rng(); }
    };

    struct LeavingFoo : Foo {
        std::uint32_t runs = 0;
        bool leaves = false;
        void leaving_handler(Rng& rng)
        {
            this->value += rng();
            ++runs;
            // Inside an emission FunctionSignal only records the index, because this very
            // std::function is still running. With three entries, if the one at index 1 leaves, it
            // stays in place until the outermost emit ends; then entry 2 moves to index 1 and the
            // vector shrinks to two.
            if (leaves)
                this->disconnect();
        }
    };

    static void connect(Subject& subject, Foo& foo)
    {
        // The lambda keeps a reference to foo, so foo is also passed as the owner: its Observer
        // base then removes the entry when foo is destroyed. An owner has one entry at most, since
        // connecting it again first disconnects the earlier one.
        subject.connect([&foo](Rng& rng) { foo.handler(rng); }, &foo);
    }
    static void connect_leaving(Subject& subject, LeavingFoo& foo)
    {
        subject.connect([&foo](Rng& rng) { foo.leaving_handler(rng); }, &foo);
    }
    // Every handler draws from the same generator, so the calling order decides who gets which
    // number. FunctionSignal runs from the back: with a connected before b, b takes the first
    // number and a the second.
    static void emit(Subject& subject, Rng& rng) { subject.emit(rng); }
};

#if defined(ZARN_BENCH_HAVE_ZARN)
template <class Rng>
struct ZarnPeer {
    static constexpr const char* name = "zarn";
    using Subject = Zarn::Signal<void(Rng&)>;

    struct Foo : Zarn::Object {
        std::uint64_t value = 0;
        void handler(Rng& rng) { value += rng(); }
    };

    struct LeavingFoo : Foo {
        std::uint32_t runs = 0;
        bool leaves = false;
        // Kept because the handler needs a handle to break its own connection; the plain Foo
        // stores none.
        Zarn::Connection connection;
        void leaving_handler(Rng& rng)
        {
            this->value += rng();
            ++runs;
            if (leaves)
                connection.disconnect();
        }
    };

    static void connect(Subject& subject, Foo& foo)
    {
        subject.connect(Zarn::slot(foo, &Foo::handler));
    }
    static void connect_leaving(Subject& subject, LeavingFoo& foo)
    {
        // The handle is stored only once connect returns, so this must be done before the first
        // emission in which foo is to leave. Connecting the same foo again replaces the handle,
        // and it can then leave only the newer connection.
        foo.connection = subject.connect(Zarn::slot(foo, &LeavingFoo::leaving_handler));
    }
    static void emit(Subject& subject, Rng& rng) { subject(rng); }
};

// The same observers, connected with the method known at compile time.
template <class Rng>
struct ZarnKnownMethodPeer : ZarnPeer<Rng> {
    // Hides the base's name, so the two ways of connecting can be told apart in results.
    static constexpr const char* name = "zarn_known";
    using typename ZarnPeer<Rng>::Subject;
    using typename ZarnPeer<Rng>::Foo;
    using typename ZarnPeer<Rng>::LeavingFoo;

    // These static functions hide the base's, they do not override them: a caller must name this
    // type as its peer to get them. The observers and emit are inherited, so only the connecting
    // differs.
    static void connect(Subject& subject, Foo& foo)
    {
        subject.template connect<&Foo::handler>(foo);
    }
    static void connect_leaving(Subject& subject, LeavingFoo& foo)
    {
        foo.connection = subject.template connect<&LeavingFoo::leaving_handler>(foo);
    }
};
#endif

#if defined(ZARN_BENCH_HAVE_NANO)
// nano-signal-slot with its safe single-threaded policy: the observer base
// disconnects on destruction, and a slot may leave during an emission.
template <class Rng>
struct NanoPeer {
    static constexpr const char* name = "nano";
    using Subject = Nano::Signal<void(Rng&), Nano::ST_Policy_Safe>;

    struct Foo : Nano::Observer<Nano::ST_Policy_Safe> {
        std::uint64_t value = 0;
        void handler(Rng& rng) { value += rng(); }
    };

    struct LeavingFoo : Foo {
        std::uint32_t runs = 0;
        bool leaves = false;
        // Nano disconnects through the signal, so the observer has to know which one it is on.
        // Null until connect_leaving sets it.
        Subject* subject = nullptr;
        void leaving_handler(Rng& rng)
        {
            this->value += rng();
            ++runs;
            // The method named here must be the one connect_leaving connected, since the pair of
            // object and method identifies the slot.
            if (leaves)
                subject->template disconnect<&LeavingFoo::leaving_handler>(this);
        }
    };

    static void connect(Subject& subject, Foo& foo)
    {
        subject.template connect<&Foo::handler>(foo);
    }
    static void connect_leaving(Subject& subject, LeavingFoo& foo)
    {
        // Set before connecting, so the handler never runs with a null subject.
        foo.subject = &subject;
        subject.template connect<&LeavingFoo::leaving_handler>(foo);
    }
    static void emit(Subject& subject, Rng& rng) { subject.fire(rng); }
};
#endif

#if defined(ZARN_BENCH_HAVE_SIGSLOT)
// sigslot's signal (locking, copy on write) with its observer base, which
// disconnects on destruction; its README has the observer disconnect in its
// own destructor.
template <class Rng>
struct SigslotPeer {
    static constexpr const char* name = "sigslot";
    using Subject = sigslot::signal<Rng&>;

    struct Foo : sigslot::observer {
        std::uint64_t value = 0;
        // Declaring the deleted copy constructor suppresses the implicit default one, so it is
        // asked for here. Copies are ruled out because a connection refers to one particular
        // object's address.
        Foo() = default;
        Foo(const Foo&) = delete;
        Foo& operator=(const Foo&) = delete;
        // The body runs before value and the observer base are destroyed, so the slots are
        // detached while Foo's own members still exist.
        ~Foo() override { this->disconnect_all(); }
        void handler(Rng& rng) { value += rng(); }
    };

    struct LeavingFoo : Foo {
        std::uint32_t runs = 0;
        bool leaves = false;
        sigslot::connection connection;
        void leaving_handler(Rng& rng)
        {
            this->value += rng();
            ++runs;
            if (leaves)
                connection.disconnect();
        }
    };

    static void connect(Subject& subject, Foo& foo) { subject.connect(&Foo::handler, &foo); }
    static void connect_leaving(Subject& subject, LeavingFoo& foo)
    {
        foo.connection = subject.connect(&LeavingFoo::leaving_handler, &foo);
    }
    static void emit(Subject& subject, Rng& rng) { subject(rng); }
};
#endif

#if defined(ZARN_BENCH_HAVE_BOOST)
// The signal is built with dummy_mutex, whose lock and unlock do nothing, so a subject must stay
// on one thread. The sigslot peer, by contrast, pays for its locking.
template <class Rng>
struct BoostPeer {
    static constexpr const char* name = "boost";
    using Subject = typename boost::signals2::signal_type<
        void(Rng&), boost::signals2::keywords::mutex_type<boost::signals2::dummy_mutex>>::type;

    struct Foo {
        std::uint64_t value = 0;
        // A scoped_connection disconnects when destroyed, which stands in for the observer base
        // the other peers have. Assigning a new connection drops the old one, so a foo is
        // connected once at most. It also makes Foo impossible to copy.
        boost::signals2::scoped_connection connection;
        void handler(Rng& rng) { value += rng(); }
    };

    struct LeavingFoo : Foo {
        std::uint32_t runs = 0;
        bool leaves = false;
        void leaving_handler(Rng& rng)
        {
            this->value += rng();
            ++runs;
            // Uses the connection already held by Foo, so no second handle is needed here.
            if (leaves)
                this->connection.disconnect();
        }
    };

    static void connect(Subject& subject, Foo& foo)
    {
        foo.connection = subject.connect([&foo](Rng& rng) { foo.handler(rng); });
    }
    static void connect_leaving(Subject& subject, LeavingFoo& foo)
    {
        foo.connection = subject.connect([&foo](Rng& rng) { foo.leaving_handler(rng); });
    }
    static void emit(Subject& subject, Rng& rng) { subject(rng); }
};
#endif

} // namespace bench
