// The debug library's view of the graph: a table of every live node and
// trackable object, where each connection was made, the descriptions and
// the DOT picture built from it, the report of what is left at exit, and
// the warning for a target connected twice. Built into libzarn_d only.
#if defined(ZARN_DEBUG)

#include "zarn/object.h"
#include "zarn/signal.h"
#include "zarn/typed/describe.h"
#include "zarn/typed/slots.h"
#include "zarn/typed/where.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <cxxabi.h>
#include <dlfcn.h>

namespace Zarn {
namespace {

// The pointers are kept as given and the strings are not copied, so they must stay valid for as
// long as a table entry can be printed. A null file reads as an unknown place and a null signature
// as an unknown signature.
struct Site {
    const char* file = nullptr;
    unsigned line = 0;
    const char* function = nullptr;
    const std::type_info* signature = nullptr;
};

// Depth counts the connect calls that are open inside one another on this thread. While it is
// above zero, site holds the place of the outermost one, which is the place reported for nodes
// made by the inner calls.
struct CurrentConnect {
    int depth = 0;
    Site site;
};

// Each thread has its own copy, so it is read and written without the table's mutex, and a connect
// on one thread cannot lend its place to nodes made on another.
thread_local CurrentConnect current_connect;

// The table's memory comes from malloc, not from operator new: a program
// that counts or fails its own allocations sees the same ones with the
// debug library as without it.
template <class T>
struct MallocAllocator {
    using value_type = T;
    MallocAllocator() = default;
    // The map rebinds the allocator to its own node and bucket types and constructs those from
    // this one, so the conversion must exist even though there is nothing to copy.
    template <class U>
    MallocAllocator(const MallocAllocator<U>&) noexcept
    {}
    T* allocate(std::size_t count)
    {
        // NOLINTNEXTLINE(bugprone-sizeof-expression): T is the map's node, pointers included
        if (void* block = std::malloc(count * sizeof(T)))
            return static_cast<T*>(block);
        // The standard containers expect a failed allocation to throw, not to return null. The
        // functions that insert into the table catch this and leave the entry out.
        throw std::bad_alloc();
    }
    void deallocate(T* block, std::size_t) noexcept { std::free(block); }
    template <class U>
    bool operator==(const MallocAllocator<U>&) const noexcept
    {
        // There is no state, so a block from one instance may be freed through another; both end
        // in the same malloc and free.
        return true;
    }
    template <class U>
    bool operator!=(const MallocAllocator<U>&) const noexcept
    {
        return false;
    }
};

template <class Key, class Value>
using MallocMap = std::unordered_map<Key, Value, std::hash<Key>, std::equal_to<Key>,
                                     MallocAllocator<std::pair<const Key, Value>>>;

// A signal is also a slot and enters the table as one; debug_signal_made then changes its role.
// Listing Role::slot therefore leaves signals out.
enum class Role { slot, signal, connection };

// The serial gives the order of creation, which the hash map itself does not keep. The site is
// where the outermost connect stood when the node was made, or empty if none was open.
struct Entry {
    Role role;
    Site site;
    std::uint64_t serial;
    // Signals only: the targets reported as connected twice.
    std::vector<std::string> reported;
};

// One mutex guards both maps and the counter. Nodes and objects draw serials from the same
// counter, so no two entries share a number. The mutex is not recursive: the entry points lock it,
// and the text helpers below them must not lock it again.
struct Table {
    std::mutex mutex;
    std::uint64_t next_serial = 0;
    MallocMap<const void*, Entry> nodes;
    MallocMap<const ObjectBase*, std::uint64_t> objects;
};

// Never destroyed: nodes may die while the program's statics go.
Table& table()
{
    // The table is built in raw static storage and reached through a plain pointer, so no
    // destructor is registered for it. The initialisation of the local static runs once even if
    // several threads arrive together.
    alignas(Table) static unsigned char storage[sizeof(Table)];
    static auto* const made = new (storage) Table;
    return *made;
}

// Outside any connect the result is an empty Site, which later prints as an unknown place.
Site site_now()
{
    return current_connect.depth > 0 ? current_connect.site : Site{};
}

// The key is the bare address. Entries are added through a SlotNode or ConnectionNode pointer and
// looked up or erased through SignalNode and NodeBase pointers, so these bases must share one
// address within a node.
void add_node(const void* node, Role role) noexcept
{
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    try {
        // An entry left at a reused address is replaced, not kept, so a new node cannot inherit
        // the site, role or reported targets of an older one. A serial lost to a failed insertion
        // does no harm, since serials are just compared for order.
        all.nodes.insert_or_assign(node, Entry{role, site_now(), all.next_serial++, {}});
    } catch (...) {
        // Without room the node goes unlisted; the program goes on.
    }
}

// Unset, empty and exactly "0" mean off; any other value means on, so "1" and "no" both switch the
// feature on.
bool requested(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value && std::strcmp(value, "0") != 0;
}

// ---- names ---------------------------------------------------------------

std::string demangled(const char* name)
{
    if (!name)
        return {};
    int status = 0;
    // The demangler returns a buffer from malloc that the caller owns. It is copied into the
    // result before being freed; on failure the mangled name is used instead and free receives
    // null, which it accepts.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && readable ? readable : name;
    std::free(readable);
    return result;
}

std::string type_name(const std::type_info& type)
{
    return demangled(type.name());
}

std::string address_text(const void* address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

// The name of the function at the address, where the platform can say it:
// the program's own functions need -rdynamic (CMake: ENABLE_EXPORTS).
std::string symbol_name(const void* address)
{
    // dladdr reports the nearest symbol at or below the address. Demanding that the symbol start
    // exactly there keeps a function without an exported name from being shown under its
    // neighbour's name.
    Dl_info info{};
    if (address && dladdr(address, &info) && info.dli_sname && info.dli_saddr == address)
        return demangled(info.dli_sname);
    return {};
}

std::string function_text(const void* address)
{
    std::string name = symbol_name(address);
    return name.empty() ? address_text(address) : name;
}

// The template arguments of `name` after `prefix` (which ends in '<'),
// split at the commas of the outer level.
std::vector<std::string> template_arguments(const std::string& name, const std::string& prefix)
{
    // With the prefix "A<", the name "A<int, B<x, y>>" gives "int" and "B<x, y>": the comma inside
    // B is met at depth 1 and kept. No match gives an empty list, while "A<>" gives one empty
    // string, so callers check the count before they index.
    std::vector<std::string> arguments;
    const std::size_t from = name.find(prefix);
    if (from == std::string::npos)
        return arguments;
    int depth = 0;
    std::string argument;
    for (std::size_t at = from + prefix.size(); at < name.size(); ++at) {
        const char c = name[at];
        // Tested before the depth changes, so a '>' that closes an inner bracket is met at depth 1
        // and becomes part of the argument, and the one met at depth 0 ends the list.
        if (depth == 0 && (c == ',' || c == '>')) {
            const std::size_t start = argument.find_first_not_of(' ');
            const std::size_t end = argument.find_last_not_of(' ');
            arguments.push_back(
                start == std::string::npos ? "" : argument.substr(start, end - start + 1));
            argument.clear();
            if (c == '>')
                break;
            continue;
        }
        if (c == '<' || c == '(' || c == '{' || c == '[')
            ++depth;
        else if (c == '>' || c == ')' || c == '}' || c == ']')
            --depth;
        argument += c;
    }
    return arguments;
}

bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The function that a pointer to a member function calls on the object, by
// the Itanium C++ ABI: a function's address, or one more than its offset in
// the object's virtual table (on ARM the mark is in the adjustment).
template <class Method>
const void* method_address(const Method& method, const void* object)
{
    // The copy below reads the member pointer as two machine words, which holds for the Itanium
    // layout; another layout stops the build here.
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    std::memcpy(words, &method, sizeof words);
#if defined(__arm__) || defined(__aarch64__)
    // Here the low bit of the second word marks a virtual method and the adjustment sits above it.
    // A virtual method with an adjustment of 8 bytes has 17 there: the bit is set, and 17 >> 1
    // gives 8.
    const bool is_virtual = (words[1] & 1) != 0;
    const std::intptr_t adjustment = static_cast<std::intptr_t>(words[1]) >> 1;
    const std::uintptr_t offset = words[0];
#else
    // Here the mark is in the first word. A value of 17 is odd, so the method is virtual and its
    // entry lies 16 bytes into the virtual table. For a method that is not virtual the offset
    // computed below has no meaning and is not used.
    const bool is_virtual = (words[0] & 1) != 0;
    const auto adjustment = static_cast<std::intptr_t>(words[1]);
    const std::uintptr_t offset = words[0] - 1;
#endif
    if (!is_virtual) // NOLINTNEXTLINE(performance-no-int-to-ptr): the ABI stores an address
        return reinterpret_cast<const void*>(words[0]);
    // A virtual method can be resolved only through a live object's table. Null is passed on, and
    // function_text then prints it as an address, not a name.
    if (!object)
        return nullptr;
    // The adjustment leads from the given object to the base part that the method belongs to, and
    // the pointer to the virtual table is the first word of that part. The object must still be
    // alive, as its memory is read here.
    const char* self = static_cast<const char*>(object) + adjustment;
    const char* virtual_table = *reinterpret_cast<const char* const*>(self);
    return *reinterpret_cast<const void* const*>(virtual_table + offset);
}

// The cast to void gives the start of the most derived object, wherever ObjectBase lies inside it.
// The graph builds its ids from this address, so a slot's edge and the object's own box meet at
// the same id.
const void* whole_object(const ObjectBase* object)
{
    return dynamic_cast<const void*>(object);
}

// A null pointer comes from a control block whose object is gone. Otherwise typeid reads the
// dynamic type, so the text names the derived class and not ObjectBase.
std::string object_text(const ObjectBase* object)
{
    if (!object)
        return "a destroyed object";
    return type_name(typeid(*object)) + " " + address_text(whole_object(object));
}

std::string signature_text(const std::type_info* signature)
{
    return signature ? type_name(*signature) : std::string("of unknown signature");
}

// ---- slots ---------------------------------------------------------------

struct Target {
    // One of "signal", "adaptor", "function", "method" or "callable". It is printed before the
    // text and also becomes part of the key.
    std::string kind;
    std::string text;
    // The trackable object the slot dies with, if any.
    const ObjectBase* object = nullptr;
    // The slot it adapts, for adaptors.
    const SlotNode* adapted = nullptr;
    // What makes two slots the same target, beyond being one node.
    std::string key;
};

// The two node types each carry their own control_block, so both are tried. Null means either that
// the slot tracks no object or that the object is already gone; callers cannot tell these apart.
const ObjectBase* tracked_object(const SlotNode* slot)
{
    const Control_* block = nullptr;
    if (const auto* bound = dynamic_cast<const ObjectSlotNode*>(slot))
        block = bound->control_block;
    else if (const auto* known = dynamic_cast<const KnownMethodSlotNode*>(slot))
        block = known->control_block;
    return block ? block->object : nullptr;
}

std::string signal_text(const SignalNode* signal);

// The callable of a slot that holds one, without the front end's wrappers.
std::string callable_text(std::string callable)
{
    static const char* const wrappers[][2] = {
        {"Zarn::detail::OnceCall<", " (once)"},
        {"Zarn::detail::ExtendedCall<", " (with its connection)"},
    };
    // The wrappers are peeled from the outside in, and the suffixes are added on the way back. A
    // OnceCall around an ExtendedCall around F reads "F (with its connection) (once)".
    for (const auto& wrapper : wrappers) {
        if (starts_with(callable, wrapper[0])) {
            const auto inner = template_arguments(callable, wrapper[0]);
            if (!inner.empty())
                return callable_text(inner.front()) + wrapper[1];
        }
    }
    if (starts_with(callable, "Zarn::detail::MethodCall<")) {
        const auto inner = template_arguments(callable, "Zarn::detail::MethodCall<");
        if (inner.size() == 2)
            return "a method of " + inner[0];
    }
    return callable;
}

// Recognises the node by its dynamic type, most telling case first. The order matters: a held
// callable can also be an ObjectSlotNode, so its type name is tested before that cast. It must run
// under the table's lock, because the text of a signal looks up its signature there.
Target describe_slot(const SlotNode* slot)
{
    Target target;
    const std::string type = type_name(typeid(*slot));
    target.object = tracked_object(slot);
    if (const auto* signal = dynamic_cast<const SignalNode*>(slot)) {
        target.kind = "signal";
        target.text = signal_text(signal);
    } else if (const auto* adaptor = dynamic_cast<const AdaptorSlotNode*>(slot)) {
        target.kind = "adaptor";
        target.adapted = detail::node_of<SlotNode>(adaptor->adapted_slot);
        if (target.adapted) {
            // An adaptor may adapt another adaptor, so the description recurses and the text grows
            // one "over" for each layer.
            const Target adapted = describe_slot(target.adapted);
            target.text = "over " + adapted.kind + " " + adapted.text;
        } else {
            target.text = "over nothing";
        }
        if (starts_with(type, "Zarn::detail::OnceAdaptorSlotNode"))
            target.text += " (once)";
    } else if (const auto* function = dynamic_cast<const FuncSlotNode*>(slot)) {
        const void* address = reinterpret_cast<const void*>(function->function);
        target.kind = "function";
        target.text = function_text(address);
        // Setting a key marks this kind of target as comparable between different nodes. Its
        // wording is replaced by kind and text at the end of the function, so what counts here is
        // that it is not empty.
        target.key = "function " + address_text(address);
    } else if (starts_with(type, "Zarn::detail::HeldCallableSlotNode<") ||
               starts_with(type, "Zarn::detail::WeakTrackedSlotNode<")) {
        const bool weak = starts_with(type, "Zarn::detail::WeakTrackedSlotNode<");
        const auto arguments =
            template_arguments(type, weak ? "Zarn::detail::WeakTrackedSlotNode<"
                                          : "Zarn::detail::HeldCallableSlotNode<");
        target.kind = "callable";
        // The callable is the last template argument of both node types. If the name cannot be
        // split, the whole type name stands in for it.
        target.text = callable_text(arguments.empty() ? type : arguments.back());
        if (weak && arguments.size() == 3)
            target.text += " tracking a std::weak_ptr<" + arguments[1] + ">";
        // A once method slot on a trackable object keeps the method too.
        const auto* bound = dynamic_cast<const ObjectSlotNode*>(slot);
        // The method replaces the callable's type in the text, but the key stays empty, so two
        // separate once slots for the same method do not count as one target.
        if (bound && bound->method) {
            const void* address = method_address(bound->method, bound->object);
            target.kind = "method";
            target.text = function_text(address) + " (once)";
        }
        if (target.object)
            target.text += " tracking " + object_text(target.object);
    } else if (const auto* bound = dynamic_cast<const ObjectSlotNode*>(slot)) {
        const void* address = method_address(bound->method, bound->object);
        target.kind = "method";
        target.text = function_text(address) + " on " + object_text(target.object);
        target.key = "method " + address_text(address) + " on " + address_text(bound->object);
    } else if (const auto* known = dynamic_cast<const KnownMethodSlotNode*>(slot)) {
        // Without a method_of function there is nothing to resolve, and the text falls back to
        // printing the null address.
        const void* address =
            known->method_of ? method_address(known->method_of(), known->object) : nullptr;
        target.kind = "method";
        target.text = function_text(address) + " on " + object_text(target.object);
        target.key = "method " + address_text(address) + " on " + address_text(known->object);
    } else if (typeid(*slot) == typeid(detail::BoundMethodSlotNode)) {
        // The test above compares the exact type, so the static cast is sound. A class derived
        // from BoundMethodSlotNode would not match and would go on to the later cases.
        const auto* bound = static_cast<const detail::BoundMethodSlotNode*>(slot);
        const void* address = method_address(bound->method, bound->object);
        target.kind = "method";
        target.text = function_text(address) + " on " + address_text(bound->object);
        target.key = "method " + address_text(address) + " on " + address_text(bound->object);
    } else if (typeid(*slot) == typeid(detail::BoundConstMethodSlotNode)) {
        const auto* bound = static_cast<const detail::BoundConstMethodSlotNode*>(slot);
        const void* address = method_address(bound->method, bound->object);
        target.kind = "method";
        target.text = function_text(address) + " on " + address_text(bound->object);
        target.key = "method " + address_text(address) + " on " + address_text(bound->object);
    } else if (starts_with(type_name(typeid(*slot)), "Zarn::detail::ObjectPointerSlotNode<")) {
        // One node type per method: the method is in the proxy's type,
        // call_method<&Class::method, ...>, and the node says its object.
        const void* object = static_cast<const detail::CalleeSlotNode*>(slot)->callee();
        const auto proxy = reinterpret_cast<const void*>(slot->proxy);
        // The proxy's demangled symbol holds the method as its first template argument. A
        // demangled "&(Foo::bar(int))" loses its '&' and then its outer parentheses and reads
        // "Foo::bar(int)". Where the symbol cannot be found, the proxy's address is shown instead.
        const auto arguments = template_arguments(symbol_name(proxy), "Zarn::detail::call_method<");
        std::string method = arguments.empty() ? address_text(proxy) : arguments[0];
        if (starts_with(method, "&"))
            method.erase(0, 1);
        if (starts_with(method, "(") && method.back() == ')')
            method = method.substr(1, method.size() - 2);
        target.kind = "method";
        target.text = method + " on " + address_text(object);
        target.key = "method " + address_text(proxy) + " on " + address_text(object);
    } else if (starts_with(type, "Zarn::detail::WeakMethodSlotNode<")) {
        // The node keeps a weak pointer, so the text names types taken from the template arguments
        // and no object address. The key stays empty: two such nodes are not matched with one
        // another.
        const auto arguments = template_arguments(type, "Zarn::detail::WeakMethodSlotNode<");
        target.kind = "method";
        target.text = (arguments.size() == 3 ? arguments[2] : type) + " on a std::weak_ptr<" +
                      (arguments.size() == 3 ? arguments[1] : "?") + ">";
    } else {
        target.kind = "callable";
        target.text = type;
    }
    // Functions and methods are the same target when they read the same: a
    // method known at compile time and one stored are then alike too.
    if (!target.key.empty())
        target.key = target.kind + " " + target.text;
    // Where the key is still empty, as for signals, adaptors and callables, the target is the same
    // only as its own node.
    return target;
}

// ---- signals and connections ----------------------------------------------

// Under the table's lock.
const Entry* entry_of(const void* node)
{
    // Takes no lock itself, since its callers hold the mutex already and a second lock on the same
    // thread would hang. The pointer stays good until the entry is erased, so it must not be used
    // once the lock is released.
    auto found = table().nodes.find(node);
    return found == table().nodes.end() ? nullptr : &found->second;
}

std::string signal_text(const SignalNode* signal)
{
    // A signal may have been made outside any connect and so lack a signature; a later connect or
    // description fills it in. Until then it prints as unknown.
    const Entry* entry = entry_of(signal);
    return signature_text(entry ? entry->site.signature : nullptr) + " " + address_text(signal);
}

std::string place_text(const Site& site)
{
    if (!site.file)
        return "an unknown place";
    std::string text = std::string(site.file) + ":" + std::to_string(site.line);
    if (site.function && *site.function)
        text += std::string(" in ") + site.function;
    return text;
}

std::string site_text(const Site& site)
{
    return "connected at " + place_text(site);
}

const Site& site_of(const void* node)
{
    // Gives callers something to refer to when the node is not in the table; its null file makes
    // them print an unknown place.
    static const Site none;
    const Entry* entry = entry_of(node);
    return entry ? entry->site : none;
}

// Once a signal has groups, every connection is in one: those made before
// without a group are in group 0.
bool has_groups(const SignalNode* signal)
{
    for (const SignalConnectionNode* connection = signal->first; connection;
         connection = connection->next) {
        if (dynamic_cast<const GroupConnectionNode*>(connection))
            return true;
    }
    return false;
}

std::vector<std::string> states_of(const SignalConnectionNode* connection)
{
    std::vector<std::string> states;
    // Broken wins over blocked, and a deferred connection is not called blocked even if its flag
    // is set; the waiting state further down is shown for it instead.
    if (connection->notified)
        states.emplace_back("broken");
    else if (connection->NodeBase::blocked && !connection->deferred)
        states.emplace_back("blocked");
    if (connection->parent && has_groups(connection->parent))
        states.push_back("group " + std::to_string(GroupConnectionNode::group_of(
                                        const_cast<SignalConnectionNode*>(connection))));
    if (connection->deferred)
        states.emplace_back("waiting to be taken out");
    return states;
}

// Counts from 1 by walking back to the head of the list, so a connection with two before it is #3.
// The number agrees with those in describe_signal and graph, which count forward over the same
// list.
int place_of(const SignalConnectionNode* connection)
{
    int place = 1;
    for (const SignalConnectionNode* before = connection->prev; before; before = before->prev)
        ++place;
    return place;
}

const SlotNode* slot_of(const SignalConnectionNode* connection)
{
    return detail::node_of<SlotNode>(connection->target_slot);
}

// "kind target | state | ... | connected at ..."
std::string connection_text(const SignalConnectionNode* connection)
{
    std::string text;
    if (const SlotNode* slot = slot_of(connection)) {
        const Target target = describe_slot(slot);
        text = target.kind + " " + target.text;
    } else {
        text = "no slot";
    }
    for (const std::string& state : states_of(connection))
        text += " | " + state;
    return text + " | " + site_text(site_of(connection));
}

// Quotes and backslashes are escaped, and a real line break becomes the two characters \n, which
// DOT shows as a new line in a label. Escaping the text afterwards would double those backslashes.
std::string dot_quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string short_site(const Site& site)
{
    if (!site.file)
        return {};
    const char* slash = std::strrchr(site.file, '/');
    return std::string(slash ? slash + 1 : site.file) + ":" + std::to_string(site.line);
}

// Called under the table's lock, after the connection has been linked, so the walk meets the new
// connection itself and must pass over it. It stops at the first match, which limits it to one
// warning for each new connection.
void report_duplicate(const SignalNode* signal, const SignalConnectionNode* connection)
{
    const SlotNode* slot = slot_of(connection);
    if (!slot)
        return;
    const Target target = describe_slot(slot);
    for (const SignalConnectionNode* other = signal->first; other; other = other->next) {
        // Connections that are broken or waiting to be taken out do not count: replacing one with
        // a new connection to the same target is no duplicate.
        if (other == connection || other->notified || other->deferred)
            continue;
        const SlotNode* other_slot = slot_of(other);
        if (!other_slot)
            continue;
        // The same slot node is a match without further work. Otherwise the keys must agree, and
        // an empty key is ruled out first, or any two callables without keys would look alike.
        const bool same = other_slot == slot ||
                          (!target.key.empty() && describe_slot(other_slot).key == target.key);
        if (!same)
            continue;
        auto found = table().nodes.find(signal);
        if (found == table().nodes.end())
            return;
        // A target without a key can match only by being the same node, so the node's address
        // identifies it in the list of reported targets.
        const std::string key = target.key.empty() ? address_text(slot) : target.key;
        std::vector<std::string>& reported = found->second.reported;
        if (std::find(reported.begin(), reported.end(), key) != reported.end())
            return;
        // Noted on the signal's entry, so a loop that connects the same target a hundred times to
        // one signal gives one warning. The same target on another signal is reported separately.
        reported.push_back(key);
        const std::string first = site_text(site_of(other));
        std::fprintf(stderr,
                     "Zarn: warning: %s %s connected twice to signal %s: %s, and before %s\n",
                     target.kind.c_str(), target.text.c_str(), signal_text(signal).c_str(),
                     site_text(site_of(connection)).c_str(), first.c_str());
        std::fflush(stderr);
        return;
    }
}

// Serves both maps. For nodes it filters by role; the object map holds bare serials, so there the
// role is ignored and callers pass any value. Sorting by serial makes the output follow creation
// order, not hash order.
template <class Map>
std::vector<typename Map::key_type> in_order_made(const Map& map, Role role)
{
    std::vector<std::pair<std::uint64_t, typename Map::key_type>> listed;
    for (const auto& [node, entry] : map) {
        // The choice must be made at compile time: for the object map the entry is a plain number,
        // and reading its role would not compile.
        if constexpr (std::is_same_v<typename Map::mapped_type, Entry>) {
            if (entry.role == role)
                listed.emplace_back(entry.serial, node);
        } else {
            listed.emplace_back(entry, node);
        }
    }
    std::sort(listed.begin(), listed.end());
    std::vector<typename Map::key_type> ordered;
    ordered.reserve(listed.size());
    for (const auto& item : listed)
        ordered.push_back(item.second);
    return ordered;
}

// Each connection to the slot, and through adaptors to it, one line each.
void describe_uses(const SlotNode* slot, const std::string& indent, std::string& out)
{
    // Follows the list of nodes that depend on the slot. The const_cast is needed to call link()
    // on a const node; the walk itself changes nothing.
    for (const NodeBase* dependent = slot->dependents; dependent;
         dependent = const_cast<NodeBase*>(dependent)->link()->next) {
        if (const auto* connection = dynamic_cast<const SignalConnectionNode*>(dependent)) {
            if (connection->parent) {
                out += indent + "in signal " + signal_text(connection->parent) + ": #" +
                       std::to_string(place_of(connection)) + " " + connection_text(connection) +
                       "\n";
            } else {
                out += indent + "in no signal: " + connection_text(connection) + "\n";
            }
        } else if (const auto* adaptor = dynamic_cast<const AdaptorSlotNode*>(dependent)) {
            const Target target = describe_slot(adaptor);
            out += indent + "through adaptor " + address_text(adaptor) + " " + target.text + "\n";
            // An adaptor is itself a slot with its own dependents, so the search goes on from it,
            // indented two spaces more, until it reaches the connections.
            describe_uses(adaptor, indent + "  ", out);
        } else {
            out += indent + "held by " + type_name(typeid(*dependent)) + " " +
                   address_text(dependent) + "\n";
        }
    }
}

void report_leaks()
{
    if (!requested("ZARN_DEBUG_LEAKS"))
        return;
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // The count takes in signals, slots, connections and objects alike, matching the four lists
    // below, so it equals the number of lines that follow.
    const std::size_t count = all.nodes.size() + all.objects.size();
    if (count == 0)
        return;
    std::string report = "Zarn: " + std::to_string(count) + " still alive at exit:\n";
    for (const void* node : in_order_made(all.nodes, Role::signal)) {
        // The address was stored through a SlotNode pointer, so this cast from void relies on the
        // signal and its slot base starting at the same address. The node may be read because an
        // entry is erased when its node is destroyed.
        const auto* signal = static_cast<const SignalNode*>(node);
        report += "Zarn:   signal " + signal_text(signal) + ", made at " +
                  place_text(site_of(signal)) + "\n";
    }
    for (const void* node : in_order_made(all.nodes, Role::slot)) {
        const auto* slot = static_cast<const SlotNode*>(node);
        const Target target = describe_slot(slot);
        report += "Zarn:   slot " + address_text(slot) + " (" + target.kind + " " + target.text +
                  "), made at " + place_text(site_of(slot)) + "\n";
    }
    for (const void* node : in_order_made(all.nodes, Role::connection)) {
        const auto* connection = static_cast<const ConnectionNode*>(node);
        // Connections of other types, and those no longer in a signal's list, have no parent to
        // name and are reported by their address and place alone.
        const auto* listed = dynamic_cast<const SignalConnectionNode*>(connection);
        report += "Zarn:   connection " + address_text(connection);
        if (listed && listed->parent)
            report += " in signal " + address_text(listed->parent);
        report += ", " + site_text(site_of(connection)) + "\n";
    }
    for (const ObjectBase* object : in_order_made(all.objects, Role::slot))
        report += "Zarn:   object " + object_text(object) + "\n";
    // The whole report is built first and written with one call, which keeps output from other
    // threads from landing between its lines.
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
}

// Runs when the library is unloaded, after the program's statics are gone.
__attribute__((destructor)) void report_leaks_at_exit()
{
    report_leaks();
}

} // namespace

namespace detail {

// Calls may nest, and only the step from depth 0 to 1 stores the place. If a connect at depth 1
// makes another connect, the inner call raises the depth to 2 and leaves the outer place as it
// was.
void enter_connect_site(const char* file, unsigned line, const char* function,
                        const std::type_info* signature) noexcept
{
    if (current_connect.depth++ == 0)
        current_connect.site = Site{file, line, function, signature};
}

// Must be paired with enter_connect_site on the same thread. Clearing the site at depth 0 also
// drops its pointers, so nothing made later is credited to a finished connect.
void leave_connect_site() noexcept
{
    if (--current_connect.depth == 0)
        current_connect.site = Site{};
}

void debug_slot_made(const SlotNode* slot) noexcept
{
    add_node(slot, Role::slot);
}

void debug_signal_made(const SignalNode* signal) noexcept
{
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // Expects debug_slot_made to have listed the node already and changes its role in place,
    // keeping its serial and site. If the node went unlisted for want of memory, it stays so;
    // nothing is allocated here.
    auto found = all.nodes.find(signal);
    if (found != all.nodes.end())
        found->second.role = Role::signal;
}

void debug_connection_made(const ConnectionNode* connection) noexcept
{
    add_node(connection, Role::connection);
}

void debug_node_gone(const NodeBase* node) noexcept
{
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // Erasing an address that is not listed does nothing, which covers nodes that could not be
    // recorded. This has to happen before the node's memory is released, as the descriptions read
    // the nodes through this table.
    all.nodes.erase(node);
}

void debug_connected(const SignalNode* signal, const SignalConnectionNode* connection) noexcept
{
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    auto found = all.nodes.find(signal);
    // Learns the signature from the connect now in progress if the signal was made without one.
    // This comes before the check of the environment because the descriptions and the graph need
    // it even when the warning is off.
    if (found != all.nodes.end() && !found->second.site.signature)
        found->second.site.signature = site_now().signature;
    if (!requested("ZARN_DEBUG_DUPLICATES"))
        return;
    // The function is noexcept and building the text can run out of memory, so an exception that
    // got out of here would end the program.
    try {
        report_duplicate(signal, connection);
    } catch (...) {
        // A warning that cannot be written is left out.
    }
}

void debug_object_made(const ObjectBase* object) noexcept
{
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    try {
        all.objects[object] = all.next_serial++;
    } catch (...) {
        // As for nodes: the object goes unlisted.
    }
}

void debug_object_gone(const ObjectBase* object) noexcept
{
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.objects.erase(object);
}

std::string describe_signal(const SignalNode* node, const std::type_info* signature)
{
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // A null node stands for a signal without any connection, and the signature passed in is then
    // all there is to print.
    if (!node)
        return "signal " + signature_text(signature) + ": no connections\n";
    auto found = all.nodes.find(node);
    // The caller knows the signature, so an entry that lacks it is completed here and later output
    // such as the graph can name it too.
    if (found != all.nodes.end() && !found->second.site.signature)
        found->second.site.signature = signature;
    // Counted in a walk of its own because the number belongs in the heading, ahead of the
    // connections.
    int count = 0;
    for (const SignalConnectionNode* connection = node->first; connection;
         connection = connection->next)
        ++count;
    std::string out = "signal " + signature_text(signature) + " " + address_text(node) + ": " +
                      std::to_string(count) + (count == 1 ? " connection" : " connections") +
                      (node->NodeBase::blocked ? ", blocked" : "") + "\n";
    int place = 0;
    for (const SignalConnectionNode* connection = node->first; connection;
         connection = connection->next)
        out += "  #" + std::to_string(++place) + " " + connection_text(connection) + "\n";
    return out;
}

} // namespace detail

namespace debug {

std::string describe(const ObjectBase& object)
{
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    std::vector<const SlotNode*> slots;
    // An object without a control block has no slots to list and is described with 0 slots.
    // Dependents of the block that are not slots are passed over.
    if (const Control_* block = object.control_block) {
        for (NodeBase* dependent = block->dependents; dependent;
             dependent = dependent->link()->next) {
            if (const auto* slot = dynamic_cast<const SlotNode*>(dependent))
                slots.push_back(slot);
        }
    }
    std::string out = "object " + object_text(&object) + ": " + std::to_string(slots.size()) +
                      (slots.size() == 1 ? " slot" : " slots") + "\n";
    for (const SlotNode* slot : slots) {
        const Target target = describe_slot(slot);
        out += "  slot " + address_text(slot) + " " + target.kind + " " + target.text + "\n";
        describe_uses(slot, "    ", out);
    }
    return out;
}

// Holds the table's lock throughout, so no node can leave the table while its address is being
// followed. Node statements go straight into the output and edges into a second string that is
// appended last.
std::string graph()
{
    Table& all = table();
    const std::lock_guard<std::mutex> lock(all.mutex);
    std::string out = "digraph zarn {\n"
                      "  rankdir=LR;\n"
                      "  node [shape=box, fontname=\"Helvetica\", fontsize=10];\n"
                      "  edge [fontname=\"Helvetica\", fontsize=9];\n";
    // The role is part of the id, so a slot and an object that happen to have the same address
    // remain two boxes. An edge finds its box only if both build the id from the same role and
    // address.
    const auto id_of = [](const char* role, const void* node) {
        return dot_quoted(std::string(role) + " " + address_text(node));
    };
    // A signal can be the target of another signal's connection. Its box is declared under the
    // "signal" role, so an edge using the "slot" role would make DOT draw a second, empty box.
    const auto slot_id = [&](const SlotNode* slot) {
        return dynamic_cast<const SignalNode*>(slot) ? id_of("signal", slot) : id_of("slot", slot);
    };
    std::string edges;
    for (const void* node : in_order_made(all.nodes, Role::signal)) {
        const auto* signal = static_cast<const SignalNode*>(node);
        const Entry* entry = entry_of(signal);
        out += "  " + id_of("signal", signal) + " [shape=ellipse, label=" +
               dot_quoted("signal\n" + signature_text(entry ? entry->site.signature : nullptr) +
                          "\n" + address_text(signal)) +
               (signal->NodeBase::blocked ? ", style=dashed" : "") + "];\n";
        int place = 0;
        for (const SignalConnectionNode* connection = signal->first; connection;
             connection = connection->next) {
            // Counted before the check for a missing slot, so a connection that is not drawn still
            // uses up its number and the labels agree with those that describe prints.
            ++place;
            const SlotNode* slot = slot_of(connection);
            if (!slot)
                continue;
            std::string label = "#" + std::to_string(place);
            for (const std::string& state : states_of(connection))
                label += " " + state;
            const std::string where = short_site(site_of(connection));
            if (!where.empty())
                label += "\n" + where;
            std::string style;
            // Gray for a connection on its way out takes precedence over the dashed line of a
            // blocked one.
            if (connection->deferred || connection->notified)
                style = ", color=gray, fontcolor=gray";
            else if (connection->NodeBase::blocked)
                style = ", style=dashed";
            edges += "  " + id_of("signal", signal) + " -> " + slot_id(slot) +
                     " [label=" + dot_quoted(label) + style + "];\n";
        }
    }
    // Signals were drawn above and carry their own role, so they do not appear again here.
    for (const void* node : in_order_made(all.nodes, Role::slot)) {
        const auto* slot = static_cast<const SlotNode*>(node);
        const Target target = describe_slot(slot);
        // An adaptor's label names itself only: its slot is drawn beside it.
        const std::string label = target.adapted ? target.kind : target.kind + "\n" + target.text;
        out += "  " + id_of("slot", slot) + " [label=" + dot_quoted(label) +
               (slot->notified ? ", color=gray, fontcolor=gray" : "") + "];\n";
        if (target.adapted)
            edges += "  " + id_of("slot", slot) + " -> " + slot_id(target.adapted) +
                     " [style=dotted, label=\"adapts\"];\n";
        // The object is null once it has been destroyed, so the edge is left out and none points
        // to a box that is not drawn.
        if (target.object)
            edges += "  " + id_of("slot", slot) + " -> " +
                     id_of("object", whole_object(target.object)) +
                     " [style=dashed, arrowhead=none, label=\"dies with\"];\n";
    }
    // The role argument has no effect for the object map; it is there because the function is
    // shared with the nodes.
    for (const ObjectBase* object : in_order_made(all.objects, Role::slot)) {
        out += "  " + id_of("object", whole_object(object)) + " [shape=component, label=" +
               dot_quoted("object\n" + type_name(typeid(*object)) + "\n" +
                          address_text(whole_object(object))) +
               "];\n";
    }
    return out + edges + "}\n";
}

} // namespace debug
} // namespace Zarn

#endif
