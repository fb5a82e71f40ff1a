// What is connected, in words and as a picture: the debug library's
// describe() and graph(). Declared only with ZARN_DEBUG, which programs
// built against libzarn_d have; a release build has none of it.
#pragma once

#include "zarn/typed/signals.h"

#if defined(ZARN_DEBUG) && ZARN_DETAIL_HAS_CXX17

#include <string>
#include <typeinfo>

namespace Zarn {
namespace detail {

ZARN_API std::string describe_signal(const SignalNode* node, const std::type_info* signature);

// The signal's node, if it has one, without making one.
struct SignalNodeOf : SignalBase {
    static const SignalNode* of(const SignalBase& signal)
    {
        SignalNode* SignalBase::*const field = &SignalNodeOf::signal_node;
        return signal.*field;
    }
};

} // namespace detail

namespace debug {

// The signal's connections in the order an emission calls them, one line
// each: its place, the kind of slot (function, method, callable, adaptor,
// signal) and its target, its state (blocked, group, broken, waiting to be
// taken out) and where it was connected.
template <class Signature, class Collector>
std::string describe(const Signal<Signature, Collector>& signal)
{
#if defined(__GXX_RTTI) || defined(_CPPRTTI)
    const std::type_info* signature = &typeid(Signature);
#else
    const std::type_info* signature = nullptr;
#endif
    return detail::describe_signal(detail::SignalNodeOf::of(core(signal)), signature);
}

// Every slot tied to the trackable object, with each connection to it in
// every signal (through adaptors too).
ZARN_API std::string describe(const ObjectBase& object);

// Every live signal, slot and trackable object, and the connections and
// ties between them, in Graphviz's DOT: `dot -Tpng` draws it.
ZARN_API std::string graph();

} // namespace debug
} // namespace Zarn

#endif
