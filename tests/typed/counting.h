// Instance counting for the typed tests: a value that reports how many of it
// are alive, and how often it was copied or moved, to a tally of its own.
#pragma once

#include <zarn/zarn.h>

#include <vector>

namespace zarn_test {

struct Tally {
    int live = 0;
    int copies = 0;
    int moves = 0;
};

class Counted {
public:
    explicit Counted(Tally& tally, int value = 0) : tally_(&tally), value_(value)
    {
        ++tally_->live;
    }
    Counted(const Counted& other) : tally_(other.tally_), value_(other.value_)
    {
        ++tally_->live;
        ++tally_->copies;
    }
    Counted(Counted&& other) noexcept : tally_(other.tally_), value_(other.value_)
    {
        ++tally_->live;
        ++tally_->moves;
    }
    Counted& operator=(const Counted& other)
    {
        value_ = other.value_;
        ++tally_->copies;
        return *this;
    }
    Counted& operator=(Counted&& other) noexcept
    {
        value_ = other.value_;
        ++tally_->moves;
        return *this;
    }
    ~Counted() { --tally_->live; }

    int value() const { return value_; }

private:
    Tally* tally_;
    int value_;
};

// A function object that records each call's argument and counts its own
// live instances through the Counted it carries.
struct Recorder {
    Recorder(Tally& tally, std::vector<int>& calls, int id) : marker(tally, id), log(&calls) {}
    void operator()(int) const { log->push_back(marker.value()); }

    Counted marker;
    std::vector<int>* log;
};

// A trackable object whose methods record which instance ran them.
struct Widget : Zarn::Object {
    Widget(std::vector<int>& calls, int id) : log(&calls), id(id) {}
    void record(int) { log->push_back(id); }
    void record_const(int) const { log->push_back(id); }
    int twice(int value) const { return 2 * value; }

    std::vector<int>* log;
    int id;
};

} // namespace zarn_test
