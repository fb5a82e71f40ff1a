// The lower bound: a vector of plain function pointers, each with the object
// it is called on. An observer leaves in O(1) by moving the last entry into
// its place. The emission runs from the back so that a slot removing itself
// during the emission moves an entry that has already run: nothing is
// skipped or run twice. Only self-removal is safe during an emission.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

template <class... Args>
class RawSignal {
public:
    using Function = void (*)(void*, Args...);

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
        friend class RawSignal;
        RawSignal* signal_ = nullptr;
        std::size_t index_ = 0;
    };

    // The object pointer stored is the observer itself (or null, for a free
    // function that never leaves), so that the entry stays two pointers.
    template <class T, void (T::*Method)(Args...)>
    static void call_method(void* observer, Args... args)
    {
        (static_cast<T*>(static_cast<Observer*>(observer))->*Method)(args...);
    }

    RawSignal() = default;
    RawSignal(const RawSignal&) = delete;
    RawSignal& operator=(const RawSignal&) = delete;

    ~RawSignal()
    {
        for (const Entry& entry : entries_)
            if (entry.observer)
                static_cast<Observer*>(entry.observer)->signal_ = nullptr;
    }

    template <class T, void (T::*Method)(Args...)>
    void connect(T& object)
    {
        Observer& observer = object;
        observer.disconnect();
        observer.signal_ = this;
        observer.index_ = entries_.size();
        entries_.push_back({&call_method<T, Method>, &observer});
    }

    void connect(Function function) { entries_.push_back({function, nullptr}); }

    void emit(Args... args)
    {
        for (std::size_t i = entries_.size(); i-- > 0;) {
            const Entry entry = entries_[i];
            entry.function(entry.observer, args...);
        }
    }

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Function function;
        void* observer;
    };

    void remove(std::size_t index)
    {
        if (index + 1 != entries_.size()) {
            entries_[index] = entries_.back();
            static_cast<Observer*>(entries_[index].observer)->index_ = index;
        }
        entries_.pop_back();
    }

    std::vector<Entry> entries_;
};

} // namespace bench
