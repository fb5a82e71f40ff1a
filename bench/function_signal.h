// A vector of std::function, the container most programs start with. An
// observer leaves in O(1) by moving the last entry into its place; a parallel
// vector of owners keeps the moved entry's owner told of its new index. The
// std::function that is running cannot be overwritten, so a removal during an
// emission waits until the emission ends. As with the raw vector, the
// emission runs from the back and only self-removal is safe during it.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

template <class... Args>
class FunctionSignal {
public:
    using Function = std::function<void(Args...)>;

    class Observer {
    public:
        Observer() = default;
        Observer(const Observer&) = delete;
        Observer& operator=(const Observer&) = delete;
        ~Observer() { disconnect(); }

        void disconnect()
        {
            if (signal_) {
                signal_->remove(index_);
                signal_ = nullptr;
            }
        }

    private:
        friend class FunctionSignal;
        FunctionSignal* signal_ = nullptr;
        std::size_t index_ = 0;
    };

    FunctionSignal() = default;
    FunctionSignal(const FunctionSignal&) = delete;
    FunctionSignal& operator=(const FunctionSignal&) = delete;

    ~FunctionSignal()
    {
        for (Observer* owner : owners_)
            if (owner)
                owner->signal_ = nullptr;
    }

    void connect(Function function, Observer* owner = nullptr)
    {
        if (owner) {
            owner->disconnect();
            owner->signal_ = this;
            owner->index_ = functions_.size();
        }
        functions_.push_back(std::move(function));
        owners_.push_back(owner);
    }

    void emit(Args... args)
    {
        ++emitting_;
        for (std::size_t i = functions_.size(); i-- > 0;)
            functions_[i](args...);
        if (--emitting_ == 0 && !leaving_.empty())
            remove_leaving();
    }

private:
    void remove(std::size_t index)
    {
        if (emitting_) {
            leaving_.push_back(index);
            return;
        }
        if (index + 1 != functions_.size()) {
            functions_[index] = std::move(functions_.back());
            owners_[index] = owners_.back();
            if (owners_[index])
                owners_[index]->index_ = index;
        }
        functions_.pop_back();
        owners_.pop_back();
    }

    // Indices were recorded from the back, highest first, so every entry moved
    // into a hole comes from past all the holes still to fill.
    void remove_leaving()
    {
        for (std::size_t index : leaving_)
            remove(index);
        leaving_.clear();
    }

    std::vector<Function> functions_;
    std::vector<Observer*> owners_;
    std::vector<std::size_t> leaving_;
    int emitting_ = 0;
};

} // namespace bench
