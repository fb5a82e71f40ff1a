// What the debug library says about the graph: describe() of a signal and of
// an object, graph() in DOT, where each connection was made, the nodes left
// at exit and a target connected twice. Descriptions are parsed back, so
// that addresses and the compiler's spelling of names do not matter.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if !defined(ZARN_DEBUG)
#error "the debug tests are built against the debug library only"
#endif

// The program's own functions and classes, named so that the debug library
// can read their names (with ENABLE_EXPORTS): not in an unnamed namespace.
namespace graph_test {

// Connected by address wherever a case needs a free function. It also sits in the unconnected slot
// of the graph test, so that test connects another function to keep its labels distinct.
void on_value(int) {}

// Derives from Zarn::Object, so slots made for it are tied to it and descriptions give its class
// name before the address. The overloads of pick() show that the signal's argument type selects
// one: a void(int) signal is expected to name pick(int).
struct Window : Zarn::Object {
    void show(int) {}
    virtual void repaint(int) {}
    void pick(int) {}
    void pick(const std::string&) {}
};

// Not a Zarn::Object, so a description has just an address for it ("on @@", with no class name).
// show() is const because the expected text includes the qualifier.
struct Plain {
    void show(int) const {}
};

// Connected in the graph test alone. id_of() fails when two labels match, and on_value is already
// in a second slot there, so the connected function needs a name of its own.
void handle_of_marker(int) {}

// Leaks a signal with one connection, made on this line:
constexpr int leak_line = __LINE__ + 3;
void leak_a_connection()
{
    (new Zarn::Signal<void(int)>)->connect([](int) {});
}

} // namespace graph_test

namespace {

using namespace graph_test;
using Signal = Zarn::Signal<void(int)>;

// One line of describe(signal): "  #3 kind target | state | ... | connected at file:line in f".
struct Line {
    // Counts from 1 in the order of emission, as the text after "#" does.
    int place = 0;
    std::string kind;
    std::string target;
    // The fields between the target and the place of connection, such as "blocked" or "group 7";
    // empty when there are none.
    std::vector<std::string> states;
    // Stays empty, with `line` 0, when the description gives an unknown place.
    std::string file;
    int line = 0;
    std::string function;
};

// Keeps empty pieces and gives at least one piece, so front() and back() of the result are valid
// even for an empty text. The separator must not be empty: find() would then return `from` each
// time and the loop would not end.
std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        // For the last piece `at` is npos; npos - from is still at least the length of what
        // remains, and substr() stops at the end of the text.
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos)
            return parts;
        from = at + separator.size();
    }
}

Line parse_line(const std::string& text)
{
    // The kind is a single word; all after the next space is the target, which may hold spaces
    // itself, as in "Window::show(int) on Window 0x1f".
    static const std::regex head(R"(^#([0-9]+) (\S+) (.*)$)");
    static const std::regex site(R"(^connected at (.*):([0-9]+) in (.*)$)");
    Line line;
    std::vector<std::string> fields = split(text, " | ");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(fields.front(), match, head)) << text;
    // A failed match leaves no groups, and std::stoi would throw on the empty string that match[1]
    // then gives. The line with its defaults lets the caller's own checks go on.
    if (match.empty())
        return line;
    line.place = std::stoi(match[1]);
    line.kind = match[2];
    line.target = match[3];
    const std::string last = fields.back();
    // Reuses `match`, so the three values from the head must have been copied out before this
    // call.
    if (std::regex_match(last, match, site)) {
        line.file = match[1];
        line.line = std::stoi(match[2]);
        line.function = match[3];
    } else {
        EXPECT_EQ(last, "connected at an unknown place") << text;
    }
    line.states.assign(fields.begin() + 1, fields.end() - 1);
    return line;
}

// The first line says what is described and how many connections it has; the indented lines below
// it are parsed one by one.
struct Description {
    std::string header;
    std::vector<Line> lines;
};

// Expects one connection to a line, each indented by two spaces. The deeper, nested text that
// describe() gives for an object does not have this form, and its test reads that text itself.
Description parse_description(const std::string& text)
{
    Description description;
    std::istringstream lines(text);
    std::getline(lines, description.header);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.compare(0, 2, "  "), 0) << line;
        description.lines.push_back(parse_line(line.substr(2)));
    }
    return description;
}

// A lambda's type, as GCC (main()::{lambda(int)#1}) and Clang (main()::$_0) name it.
#define LAMBDA "(\\{lambda\\([^)]*\\)#[0-9]+\\}|\\$_[0-9]+)"

// A regular expression with @@ for an address.
std::string pattern_text(const std::string& text)
{
    // Gives text rather than a compiled expression because the death test needs its pattern as a
    // string; pattern() compiles it for the other tests. For example, "Window @@$" becomes "Window
    // 0x[0-9a-f]+$".
    return std::regex_replace(text, std::regex("@@"), "0x[0-9a-f]+");
}

std::regex pattern(const std::string& text)
{
    return std::regex(pattern_text(text));
}

bool ends_with(const std::string& text, const std::string& end)
{
    // The length is compared first: with a shorter text the unsigned subtraction would wrap and
    // compare() would throw std::out_of_range.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The line, and the connection made on it.
int at_line(int line, const Zarn::Connection&)
{
    // Callers write __LINE__ and the connect call on one source line, so the number returned is
    // the one the library should have recorded. The handle may be a temporary that dies right
    // after; the connection stays, as the count of connections in the test confirms.
    return line;
}

// One set of signals and receivers for a case to connect. Members are destroyed in reverse order,
// so the receivers go before the signals; no test that uses a World emits from it.
struct World {
    Signal signal;
    Signal other;
    Window window;
    Plain plain;
    std::vector<Zarn::Connection> kept;
};

struct KindCase {
    const char* name;
    // Connects, and gives the line that the connect call is written on.
    std::function<int(World&)> connect;
    // Whether the connection goes before those made so far, which decides the order expected in
    // the description.
    bool at_front;
    const char* kind;
    // A regular expression that is searched for in the target, not matched against the whole of
    // it, so a case sets its own ^ and $ where it needs them; @@ stands for an address.
    const char* target;
};

// Runs all the cases on one signal, builds the expected order beside it, then compares the parsed
// description line by line. A new way to connect needs just a new entry in the table.
TEST(Describe, EachKindOfSlotInEmissionOrderWithWhereItWasConnected)
{
    const std::vector<KindCase> cases = {
        {"function", [](World& w) { return at_line(__LINE__, w.signal.connect(&on_value)); }, false,
         "function", "::on_value\\(int\\)$"},
        {"lambda", [](World& w) { return at_line(__LINE__, w.signal.connect([](int) {})); }, false,
         "callable", LAMBDA "$"},
        {"std::function",
         [](World& w) {
             // The wrapper's type hides the function inside it, so the expected kind is "callable"
             // with the type std::function, not "function" with the name of on_value.
             return at_line(__LINE__, w.signal.connect(std::function<void(int)>(&on_value)));
         },
         false, "callable", "^std::function<void ?\\(int\\)>$"},
        {"method",
         [](World& w) { return at_line(__LINE__, w.signal.connect(w.window, &Window::show)); },
         false, "method", "::Window::show\\(int\\) on .*Window @@$"},
        {"virtual method",
         [](World& w) { return at_line(__LINE__, w.signal.connect(w.window, &Window::repaint)); },
         false, "method", "::Window::repaint\\(int\\) on .*Window @@$"},
        {"overloaded method",
         [](World& w) { return at_line(__LINE__, w.signal.connect(w.window, &Window::pick)); },
         false, "method", "::Window::pick\\(int\\) on .*Window @@$"},
        {"method known at compile time",
         [](World& w) { return at_line(__LINE__, w.signal.connect<&Window::show>(w.window)); },
         false, "method", "::Window::show\\(int\\) on .*Window @@$"},
        {"method of a plain object",
         [](World& w) { return at_line(__LINE__, w.signal.connect(w.plain, &Plain::show)); }, false,
         "method", "::Plain::show\\(int\\) const on @@$"},
        {"compile-time method of a plain object",
         [](World& w) { return at_line(__LINE__, w.signal.connect<&Plain::show>(w.plain)); }, false,
         "method", "::Plain::show\\(int\\) const on @@$"},
        {"tracked lambda",
         [](World& w) {
             // The lambda does not mention the window; track() ties the two, and the description
             // adds "tracking" and the object.
             return at_line(__LINE__, w.signal.connect(Zarn::track(w.window, [](int) {})));
         },
         false, "callable", LAMBDA " tracking .*Window @@$"},
        {"adaptor",
         [](World& w) {
             // hide<int> drops the int, so a slot without arguments fits a void(int) signal. The
             // description names the adaptor first and then the callable it is over.
             return at_line(__LINE__, w.signal.connect(Zarn::hide<int>(Zarn::Slot<void()>([] {}))));
         },
         false, "adaptor", "^over callable .*" LAMBDA "$"},
        {"signal", [](World& w) { return at_line(__LINE__, w.signal.connect(w.other)); }, false,
         "signal", "^void ?\\(int\\) @@$"},
        {"connect_once",
         [](World& w) { return at_line(__LINE__, w.signal.connect_once([](int) {})); }, false,
         "callable", LAMBDA " \\(once\\)$"},
        {"connect_once of a method",
         [](World& w) { return at_line(__LINE__, w.signal.connect_once(w.window, &Window::show)); },
         false, "method", "::Window::show\\(int\\) \\(once\\) tracking .*Window @@$"},
        {"connect_extended",
         [](World& w) {
             // Named beforehand so that the connect call fits on one source line with __LINE__. It
             // takes its own connection before the signal's argument.
             auto extended = [](const Zarn::Connection&, int) {};
             return at_line(__LINE__, w.signal.connect_extended(extended));
         },
         false, "callable", "\\(with its connection\\)$"},
        {"connect_front",
         [](World& w) { return at_line(__LINE__, w.signal.connect_front(&on_value)); }, true,
         "function", "::on_value\\(int\\)$"},
        {"connect_front of a method",
         [](World& w) {
             return at_line(__LINE__, w.signal.connect_front(w.window, &Window::show));
         },
         true, "method", "::Window::show\\(int\\) on .*Window @@$"},
        {"connect_front of a compile-time method",
         [](World& w) {
             return at_line(__LINE__, w.signal.connect_front<&Window::show>(w.window));
         },
         true, "method", "::Window::show\\(int\\) on .*Window @@$"},
    };
    World world;
    std::vector<const KindCase*> order;
    std::vector<int> lines;
    // Keyed by the address of the case, which is stable because `cases` is const and does not
    // grow.
    std::map<const KindCase*, int> line_of;
    for (const KindCase& test : cases) {
        line_of[&test] = test.connect(world);
        // Each front connection goes before the earlier ones as well. The three front cases
        // therefore come out reversed: the compile-time method is #1, the method #2 and the
        // function #3, followed by the rest in table order.
        order.insert(test.at_front ? order.begin() : order.end(), &test);
    }
    const std::string text = Zarn::debug::describe(world.signal);
    const Description description = parse_description(text);
    EXPECT_TRUE(std::regex_match(
        description.header,
        pattern("signal void ?\\(int\\) @@: " + std::to_string(cases.size()) + " connections")))
        << description.header;
    // Stops the test on a mismatch, since the loop below indexes the parsed lines by the expected
    // order.
    ASSERT_EQ(description.lines.size(), cases.size()) << text;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const KindCase& test = *order[i];
        const Line& line = description.lines[i];
        SCOPED_TRACE(test.name);
        EXPECT_EQ(line.place, static_cast<int>(i + 1));
        EXPECT_EQ(line.kind, test.kind);
        EXPECT_TRUE(std::regex_search(line.target, pattern(test.target))) << line.target;
        // No connection here is in a named group, so not even "group 0" is expected. The next test
        // puts one into group 7 and then expects the group on the others too.
        EXPECT_TRUE(line.states.empty());
        EXPECT_TRUE(ends_with(line.file, "graph_test.cpp")) << line.file;
        EXPECT_EQ(line.line, line_of[&test]);
        // Each connect call is written inside a lambda of the table, so the enclosing function is
        // that lambda's operator().
        EXPECT_NE(line.function.find("operator()"), std::string::npos) << line.function;
    }
}

// Takes one description in the middle of an emission, when a disconnected slot is still in the
// list, and one after it, when that slot has been taken out.
TEST(Describe, StatesOfConnections)
{
    Zarn::Signal<void()> signal;
    // A signal without connections has no address in its header, so the exact text can be
    // compared.
    EXPECT_EQ(Zarn::debug::describe(signal), "signal void (): no connections\n");
    Zarn::Connection blocked = signal.connect([] {});
    blocked.block();
    // Connected second but listed last: connections without a group count as group 0 and come
    // before group 7.
    Zarn::Connection grouped = signal.connect(Zarn::group(7), [] {});
    Zarn::Connection broken = signal.connect([] {});
    Zarn::Connection plain = signal.connect([] {});
    std::string during;
    // Runs after `broken` in the same emission, and disconnects it from there. The list cannot
    // drop it until the emission ends, so the text taken here still has five lines. The text is
    // kept in `during` and parsed once the emission is over.
    Zarn::Connection describer = signal.connect([&] {
        broken.disconnect();
        during = Zarn::debug::describe(signal);
    });
    signal();
    // Inside the emission: the broken one waits to be taken out.
    const Description inside = parse_description(during);
    ASSERT_EQ(inside.lines.size(), 5u) << during;
    // In list order: blocked, broken, plain, describer, grouped. The group comes after "blocked"
    // or "broken", and the wait for removal after the group.
    const std::vector<std::vector<std::string>> states = {
        {"blocked", "group 0"},
        {"broken", "group 0", "waiting to be taken out"},
        {"group 0"},
        {"group 0"},
        {"group 7"},
    };
    for (std::size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(inside.lines[i].states, states[i]) << during;
    // Afterwards it is gone; a blocked signal says so.
    describer.disconnect();
    // Blocks the signal as a whole, which shows in the header rather than on the lines. With
    // `broken` and `describer` gone, three connections remain: blocked, plain and grouped.
    signal.block();
    const Description after = parse_description(Zarn::debug::describe(signal));
    EXPECT_TRUE(
        std::regex_match(after.header, pattern("signal void ?\\(\\) @@: 3 connections, blocked")))
        << after.header;
    ASSERT_EQ(after.lines.size(), 3u);
    EXPECT_EQ(after.lines[2].states, std::vector<std::string>{"group 7"});
}

// Follows an object's slots outwards: from a slot, through an adaptor if there is one, to the
// signal and the place in it.
TEST(Describe, AnObjectWithEverySlotTiedToIt)
{
    Signal first;
    Zarn::Signal<void(int, int)> second;
    Window window;
    Window other;
    first.connect(window, &Window::show);
    // Names the source line directly below, as `adapted_line` does, so nothing, not even a
    // comment, may come between such a constant and its connect call.
    const int tracked_line = __LINE__ + 1;
    second.connect(Zarn::track(window, [](int, int) {}));
    const int adapted_line = __LINE__ + 1;
    second.connect(Zarn::hide<int>(Zarn::slot(window, &Window::repaint)));
    // A slot of another object in the same signal; it must not be counted or listed for `window`.
    first.connect(other, &Window::show);

    const std::string text = Zarn::debug::describe(window);
    std::istringstream lines(text);
    std::string header;
    std::getline(lines, header);
    EXPECT_TRUE(std::regex_match(header, pattern("object .*Window @@: 3 slots"))) << text;
    std::vector<std::string> rest;
    for (std::string line; std::getline(lines, line);)
        rest.push_back(line);
    // Newest first, as the object's list holds them: each slot, then where it is used.
    ASSERT_EQ(rest.size(), 7u) << text;
    // Seven lines: three for the adapted method, which has a step through the adaptor, and two
    // each for the tracked lambda and the direct method. The adapted one is #2 in `second` because
    // the lambda was connected there first. The object is tied to the method slot inside the
    // adaptor, so the text starts at that slot and not at the adaptor.
    const std::vector<std::string> expected = {
        "  slot @@ method .*Window::repaint\\(int\\) on .*Window @@",
        "    through adaptor @@ over method .*Window::repaint\\(int\\) on .*Window @@",
        "      in signal void ?\\(int, int\\) @@: #2 adaptor over method .*graph_test.cpp:" +
            std::to_string(adapted_line) + " in .*",
        "  slot @@ callable .*" LAMBDA " tracking .*Window @@",
        "    in signal void ?\\(int, int\\) @@: #1 callable .*graph_test.cpp:" +
            std::to_string(tracked_line) + " in .*",
        "  slot @@ method .*Window::show\\(int\\) on .*Window @@",
        "    in signal void ?\\(int\\) @@: #1 method .*Window::show\\(int\\) .*",
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(rest[i], pattern(expected[i]))) << rest[i];

    // An object that nothing is connected to still gets its header, with a count of 0.
    Window alone;
    EXPECT_TRUE(
        std::regex_match(Zarn::debug::describe(alone), pattern("object .*Window @@: 0 slots\n")));
}

// graph() parsed back: node statements ("id" [attributes];) and edge
// statements ("from" -> "to" [attributes];).
struct Dot {
    // From a node's id to its label, with the label's escaped newlines turned into real ones.
    std::map<std::string, std::string> labels;
    struct Edge {
        std::string from;
        std::string to;
        // Kept as written beside the label, because the test also looks for a style in it.
        std::string attributes;
        std::string label;
    };
    std::vector<Edge> edges;
};

// Gives an empty string if there is no label. The expression steps over escaped characters, so an
// escaped quote does not end the label. For label="#1\na.cpp:3" the result is "#1", a real newline
// and "a.cpp:3"; escapes other than \n stay as they are.
std::string label_of(const std::string& attributes)
{
    static const std::regex label(R"re(label="((?:[^"\\]|\\.)*)")re");
    std::smatch match;
    if (!std::regex_search(attributes, match, label))
        return {};
    return std::regex_replace(match[1].str(), std::regex(R"(\\n)"), "\n");
}

// Reads one statement per line and fails on a line that is neither a node, an edge nor one of the
// known layout settings, so a new kind of statement in graph() has to be added here.
Dot parse_dot(const std::string& text)
{
    static const std::regex node(R"re(^  "([^"]+)" \[(.*)\];$)re");
    static const std::regex edge(R"re(^  "([^"]+)" -> "([^"]+)" \[(.*)\];$)re");
    Dot dot;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "digraph zarn {");
    std::smatch match;
    while (std::getline(lines, line) && line != "}") {
        if (std::regex_match(line, match, edge))
            dot.edges.push_back({match[1], match[2], match[3], label_of(match[3])});
        else if (std::regex_match(line, match, node))
            dot.labels[match[1]] = label_of(match[2]);
        else
            EXPECT_TRUE(
                std::regex_match(line, std::regex(R"(  (rankdir=LR|node \[.*\]|edge \[.*\]);)")))
                << line;
    }
    // Also fails when the text ends early, since the loop then stops without having read the
    // closing brace.
    EXPECT_EQ(line, "}");
    return dot;
}

// Finds a node by its label, which must match as a whole, and fails unless exactly one does. A dot
// in these expressions does not match a newline, so the pattern also fixes how many lines the
// label has.
std::string id_of(const Dot& dot, const std::string& label_pattern)
{
    std::string found;
    for (const auto& [id, label] : dot.labels) {
        if (std::regex_match(label, pattern(label_pattern))) {
            EXPECT_TRUE(found.empty()) << "two nodes labelled " << label_pattern;
            found = id;
        }
    }
    EXPECT_FALSE(found.empty()) << "no node labelled " << label_pattern;
    return found;
}

// Gives the first edge from one node to the other, or null. The pointer is into `dot.edges`, so it
// is valid while `dot` lives unchanged.
const Dot::Edge* edge_between(const Dot& dot, const std::string& from, const std::string& to)
{
    for (const Dot::Edge& edge : dot.edges) {
        if (edge.from == from && edge.to == to)
            return &edge;
    }
    return nullptr;
}

// Builds a small graph in an inner block, checks its nodes and edges, and compares the node count
// again once the block has destroyed them.
TEST(Graph, EverySignalSlotAndObjectWithTheirConnections)
{
    // Nodes may exist already in this process, so the counts below are relative to this one.
    const std::size_t before = parse_dot(Zarn::debug::graph()).labels.size();
    {
        Zarn::Signal<void(int)> changed;
        Zarn::Signal<void(int)> forwarded;
        Window window;
        const int function_line = __LINE__ + 1;
        changed.connect(&handle_of_marker);
        Zarn::Connection blocked = changed.connect(window, &Window::show);
        blocked.block();
        changed.connect(forwarded);
        forwarded.connect(Zarn::hide<int>(Zarn::Slot<void()>([] {})));
        // A slot that no signal uses still has to appear as a node.
        Zarn::Slot<void(int)> unconnected(&on_value);

        const std::string text = Zarn::debug::graph();
        const Dot dot = parse_dot(text);
        // Eight new nodes: two signals, the window, the function slot, the method slot, the
        // adaptor, the callable inside it and the unconnected slot. The connection from signal to
        // signal adds an edge but no node.
        EXPECT_EQ(dot.labels.size(), before + 8) << text;
        const std::string function = id_of(dot, "function\n.*handle_of_marker\\(int\\)");
        // Both signals have the same type and so fit the same label pattern, which id_of() would
        // reject. `changed` is found instead as the start of the edge to the function.
        std::string source;
        for (const Dot::Edge& edge : dot.edges) {
            if (edge.to == function)
                source = edge.from;
        }
        ASSERT_EQ(dot.labels.count(source), 1u) << text;
        EXPECT_TRUE(
            std::regex_match(dot.labels.at(source), pattern("signal\nvoid ?\\(int\\)\n@@")));
        // A node's name is its role and its address, as its label shows it.
        EXPECT_EQ(source, std::string("signal ") +
                              dot.labels.at(source).substr(dot.labels.at(source).rfind('\n') + 1));
        const std::string method = id_of(dot, "method\n.*Window::show\\(int\\) on .*Window @@");
        const std::string object = id_of(dot, "object\n.*Window\n@@");
        const std::string adaptor = id_of(dot, "adaptor");
        const std::string inner = id_of(dot, "callable\n.*" LAMBDA);
        // Called for its checks alone: the unconnected slot must have exactly one node.
        id_of(dot, "function\n.*on_value\\(int\\)");

        const Dot::Edge* first = edge_between(dot, source, function);
        ASSERT_NE(first, nullptr) << text;
        EXPECT_EQ(first->label, "#1\ngraph_test.cpp:" + std::to_string(function_line));
        const Dot::Edge* second = edge_between(dot, source, method);
        ASSERT_NE(second, nullptr) << text;
        // Just the first line of the label; the place of connection follows after the newline.
        EXPECT_EQ(second->label.substr(0, second->label.find('\n')), "#2 blocked");
        EXPECT_NE(second->attributes.find("style=dashed"), std::string::npos);
        const Dot::Edge* tie = edge_between(dot, method, object);
        ASSERT_NE(tie, nullptr) << text;
        EXPECT_EQ(tie->label, "dies with");
        // A signal connected to a signal points at the other signal itself.
        std::string target_signal;
        // `forwarded` cannot be told from `changed` by its label either, so it is found as the end
        // of the third connection's edge.
        for (const Dot::Edge& edge : dot.edges) {
            if (edge.from == source && edge.label.compare(0, 2, "#3") == 0)
                target_signal = edge.to;
        }
        ASSERT_EQ(dot.labels.count(target_signal), 1u) << text;
        EXPECT_TRUE(
            std::regex_match(dot.labels.at(target_signal), pattern("signal\nvoid ?\\(int\\)\n@@")));
        ASSERT_NE(edge_between(dot, target_signal, adaptor), nullptr) << text;
        const Dot::Edge* adapts = edge_between(dot, adaptor, inner);
        ASSERT_NE(adapts, nullptr) << text;
        EXPECT_EQ(adapts->label, "adapts");

        // Graphviz reads it.
        if (std::system("command -v dot > /dev/null 2>&1") == 0) {
            const std::string path = testing::TempDir() + "zarn_graph_test.dot";
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before dot reads it.
            std::ofstream(path) << text;
            EXPECT_EQ(std::system(("dot -Tcanon " + path + " > /dev/null").c_str()), 0) << text;
            std::remove(path.c_str());
        }
    }
    // The table forgets each node as it goes.
    EXPECT_EQ(parse_dot(Zarn::debug::graph()).labels.size(), before);
}

// The connect calls that the front end makes inside a connect do not
// replace the caller's place; a connection made by no connect call has none.
TEST(Describe, ConnectionsMadeOutsideAConnectCall)
{
    // Puts the slot into the signal's list through the core, past the front end's connect(), so no
    // place is recorded. parse_line() accepts the text for an unknown place and leaves `file`
    // empty.
    Signal signal;
    Zarn::Slot<void(int)> slot(&on_value);
    Zarn::core(signal).impl()->push_back(Zarn::core(slot));
    const Description description = parse_description(Zarn::debug::describe(signal));
    ASSERT_EQ(description.lines.size(), 1u);
    EXPECT_EQ(description.lines[0].kind, "function");
    EXPECT_TRUE(description.lines[0].file.empty());
}

// Each case makes two connections with the warnings switched on, and the table says whether they
// have the same target. After the table come the limit of one warning per signal and target, and
// the silence without the environment variable.
TEST(Duplicates, ATargetConnectedTwiceIsReportedOnceOnRequest)
{
    struct Case {
        const char* name;
        std::function<void(Signal&, Signal&, World&)> connect_twice;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"one function",
         [](Signal& s, Signal&, World&) {
             s.connect(&on_value);
             s.connect(&on_value);
         },
         true},
        {"one method of one object",
         [](Signal& s, Signal&, World& w) {
             s.connect(w.window, &Window::show);
             // A separate slot object, but the same method of the same object, so it counts as the
             // same target.
             s.connect(Zarn::slot(w.window, &Window::show));
         },
         true},
        {"a method stored and known at compile time",
         [](Signal& s, Signal&, World& w) {
             s.connect(w.plain, &Plain::show);
             // A method pointer stored at run time and one given as a template argument must
             // compare as the same target.
             s.connect<&Plain::show>(w.plain);
         },
         true},
        {"one slot",
         [](Signal& s, Signal&, World&) {
             Zarn::Slot<void(int)> slot([](int) {});
             s.connect(slot);
             s.connect(slot);
         },
         true},
        {"one signal",
         [](Signal& s, Signal& other, World&) {
             s.connect(other);
             s.connect(other);
         },
         true},
        {"two lambdas",
         [](Signal& s, Signal&, World&) {
             s.connect([](int) {});
             // Each lambda expression has a type of its own, so these differ although they are
             // written alike.
             s.connect([](int) {});
         },
         false},
        {"one method of two objects",
         [](Signal& s, Signal&, World& w) {
             // Dies when the lambda returns, after both connects have run, so the two objects
             // exist together and cannot share an address.
             Window second;
             s.connect(w.window, &Window::show);
             s.connect(second, &Window::show);
         },
         false},
        {"the first one disconnected",
         [](Signal& s, Signal&, World&) {
             // Broken before the second connect, so the function is connected just once at that
             // moment.
             s.connect(&on_value).disconnect();
             s.connect(&on_value);
         },
         false},
        {"one function on two signals",
         [](Signal& s, Signal& other, World&) {
             s.connect(&on_value);
             other.connect(&on_value);
         },
         false},
    };
    // Changes the environment of the whole process, so it is unset again before the last check.
    // The test relies on the library noticing both changes while it runs.
    ASSERT_EQ(setenv("ZARN_DEBUG_DUPLICATES", "1", 1), 0);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // New signals for each case, so that connections of an earlier one cannot count as
        // duplicates.
        World world;
        testing::internal::CaptureStderr();
        test.connect_twice(world.signal, world.other, world);
        const std::string warnings = testing::internal::GetCapturedStderr();
        if (test.warned) {
            // The newer connection's place comes first and the older one's after "and before". Any
            // line of this file is accepted for either.
            EXPECT_TRUE(std::regex_search(
                warnings, pattern("^Zarn: warning: \\S+ .* connected twice to signal void "
                                  "?\\(int\\) @@: connected at .*graph_test.cpp:[0-9]+ in .*, "
                                  "and before connected at .*graph_test.cpp:[0-9]+ in .*\n$")))
                << warnings;
        } else {
            EXPECT_EQ(warnings, "");
        }
    }
    // Once per signal and target, however often it is connected again.
    {
        Signal signal;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 4; ++i)
            signal.connect(&on_value);
        const std::string warnings = testing::internal::GetCapturedStderr();
        // Four connects repeat the target three times, yet one newline, and so one warning, is
        // expected.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    }
    ASSERT_EQ(unsetenv("ZARN_DEBUG_DUPLICATES"), 0);
    // A new signal has had no warning yet, so the silence below comes from the unset variable and
    // not from the limit of one warning.
    Signal signal;
    testing::internal::CaptureStderr();
    signal.connect(&on_value);
    signal.connect(&on_value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

class LeaksAtExit : public ::testing::Test {
protected:
    // In this style gtest starts the test program anew for the child instead of only forking, so
    // nodes of tests that ran before are not in the child's report.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Both children leak on purpose and end with std::exit, which runs the exit handlers but does not
// destroy local variables. That is why the objects that must not be reported sit in an inner
// block. The environment is changed inside the child and stays as it was in the parent.
TEST_F(LeaksAtExit, ReportedOnRequestWithWhereEachNodeWasMade)
{
    // `leak_line` is an offset of three lines from its own definition, so nothing may be inserted
    // between that definition and the connect call. The signal, its slot and the connection all
    // share this place.
    const std::string site =
        ".*graph_test.cpp:" + std::to_string(leak_line) + " in leak_a_connection";
    EXPECT_EXIT(
        {
            setenv("ZARN_DEBUG_LEAKS", "1", 1);
            leak_a_connection();
            {
                // What is destroyed before the end is not reported.
                Signal gone;
                gone.connect(&on_value);
                Window window;
                gone.connect(window, &Window::show);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        pattern_text("^Zarn: 3 still alive at exit:\n"
                     "Zarn:   signal void ?\\(int\\) @@, made at " +
                     site +
                     "\n"
                     "Zarn:   slot @@ \\(callable .*" LAMBDA "\\), made at " +
                     site +
                     "\n"
                     "Zarn:   connection @@ in signal @@, connected at " +
                     site + "\n$"));
    // Without the request, nothing.
    EXPECT_EXIT(
        {
            unsetenv("ZARN_DEBUG_LEAKS");
            (new Signal)->connect(&on_value);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

} // namespace
