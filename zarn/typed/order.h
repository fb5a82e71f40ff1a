// A typed signal's node: the core's list with a contiguous copy of its order
// beside it, which emissions walk instead of the chain of connections. The
// list stays the truth; the copy is trusted only while it matches the list.
// None of it is for programs.
#pragma once

#include "zarn/typed/node_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#if ZARN_DETAIL_HAS_CXX17

namespace Zarn::detail {

#if defined(ZARN_DEBUG)
inline constexpr bool checks_uses = true;
#else
inline constexpr bool checks_uses = false;
#endif

// One connection of the order, with what a call through it needs, so that
// the calls of an emission do not wait on each other's loads. The slot and
// proxy are read once, when the entry is made: a connection keeps its slot
// until it dies, and its death sets `blocked` first, which the walk tests
// before it touches the slot.
struct OrderEntry {
    SignalConnectionNode* connection;
    SlotNode* slot;
    UntypedFunction proxy;
};

// The copy is kept in blocks of 32 entries that never move: small enough
// that glibc serves them from its small bins (a large request makes it
// consolidate its free lists, which slows the connects and destructions that
// follow), and grown only where a connection is added. An emission never
// allocates: a rebuild fits in the room that the connects reserved.
class OrderNode final : public SignalNode {
public:
    static constexpr std::uint32_t block_bits = 5;
    static constexpr std::uint32_t block_size = std::uint32_t{1} << block_bits;
    static constexpr std::uint32_t none = ~std::uint32_t{0};

    explicit OrderNode(UntypedFunction own_proxy) { proxy = own_proxy; }
    OrderNode(const OrderNode&) = delete;
    OrderNode& operator=(const OrderNode&) = delete;
    ~OrderNode() override = default;

    OrderEntry& at(std::uint32_t index)
    {
        return blocks_.data()[index >> block_bits][index & (block_size - 1)];
    }

    // Entries in use; 0 whenever the copy is not trusted, which ends the
    // array walk of a running emission at its next step.
    std::uint32_t size = 0;
    // The entries are exactly the list's connections, marked ones included,
    // in list order.
    bool trusted = true;
    // The entry whose slot the innermost array walk is calling: a removal
    // of that connection tells its place without a search.
    std::uint32_t calling = 0;

    // Room for one more entry; called before a connection is linked, so that
    // an allocation failure leaves both list and copy as they were.
    void reserve_one()
    {
        if (std::uint64_t{upper_} + 1 > blocks_.capacity())
            blocks_.grow();
    }

    // A connection linked by a connect: an addition at the end is appended
    // (also during an emission, which reaches it); any other place, such as
    // a connect_front or an insert inside a group, leaves the copy untrusted
    // until the next emission that starts with no other running rebuilds it.
    void added(SignalConnectionNode* connection)
    {
        ++upper_;
        forget_foreign_cleanup();
        forget_unnoted_marks();
        if (!trusted)
            return;
        if (connection != last || connection->prev != tail_) {
            invalidate();
            return;
        }
        SlotNode* const slot = connection->dest();
        at(size) = OrderEntry{connection, slot, slot->proxy};
        ++size;
        tail_ = connection;
    }

    // With no emission running the connection is unlinked here rather than
    // by the core's remove, which would test the emissions again; builds
    // with the debug checks go through the core's, which checks the use.
    void remove(SignalConnectionNode* connection) override
    {
        if (marks_)
            forget_foreign_cleanup();
        if (exec_count) {
            if (!connection->deferred) {
                ++marks_;
                const bool known =
                    trusted && calling < size && at(calling).connection == connection;
                const std::uint32_t place = known ? calling : 0;
                if (place < first_mark_)
                    first_mark_ = place;
            }
            SignalNode::remove(connection);
            return;
        }
        if (upper_)
            --upper_;
        if (trusted) {
            if (size && tail_ == connection)
                drop_last();
            else
                invalidate();
        }
        if constexpr (checks_uses) {
            leave_groups(connection);
            SignalNode::remove(connection);
        } else {
            take_out(connection);
        }
    }

    // At the start of every emission; only one that no other runs inside of
    // rebuilds an order that is not trusted.
    void refresh()
    {
        forget_foreign_cleanup();
        if (!trusted && exec_count == 1)
            rebuild();
    }

    // At the end of the outermost emission, before its guard goes: the
    // marked connections are taken out of list and copy together, visiting
    // the copy from the first marked entry on, and the core's pass over the
    // whole list is left with nothing to do. A connection marked without its
    // death (the core's own clear) is left to that pass, and the copy is
    // rebuilt afterwards.
    void settle()
    {
        const std::uint32_t from = first_mark_;
        marks_ = 0;
        first_mark_ = none;
        if (!deferred)
            return;
        if (!trusted) {
            groups_known_ = false; // the core's pass takes them out
            return;
        }
        std::uint32_t start = from;
        if (size && at(0).connection->deferred)
            start = 0;
        bool foreign = false;
        std::uint32_t kept = start;
        for (std::uint32_t index = start; index < size; ++index) {
            const OrderEntry entry = at(index);
            SignalConnectionNode* const connection = entry.connection;
            if (connection->deferred && connection->notified) {
                take_out(connection);
                continue;
            }
            foreign = foreign || connection->deferred;
            at(kept++) = entry;
        }
        if (start < size) {
            size = kept;
            tail_ = size ? at(size - 1).connection : nullptr;
        }
        upper_ = size;
        if (foreign) {
            invalidate();
            groups_known_ = false;
        } else {
            deferred = 0;
        }
    }

    void invalidate()
    {
        trusted = false;
        size = 0;
        tail_ = nullptr;
    }

    // Links a connection into a group of a grouped signal: an index of each
    // group's first and last connection finds its place in O(log groups)
    // instead of a walk over the list. While a clear sets the list aside the
    // list is walked, and the index is rebuilt from the list afterwards.
    ConnectionNode* link_in_group(const SlotBase& slot, int group, bool at_front)
    {
        if (setting_aside)
            return insert_in_group(slot, group, at_front);
        forget_unnoted_marks();
        SignalConnectionNode* const before = place_in_group(group, at_front);
        ConnectionNode* const made = insert_in_group_before(slot, group, before);
        if (made)
            grouped_added(static_cast<SignalConnectionNode*>(made), group, at_front);
        return made;
    }

    // Set while a clear has set the list aside (see SetAside).
    bool setting_aside = false;

    void forget_groups() { groups_known_ = false; }

private:
    void drop_last()
    {
        --size;
        tail_ = size ? at(size - 1).connection : nullptr;
    }

    struct GroupSpan {
        SignalConnectionNode* first;
        SignalConnectionNode* last;
    };

    SignalConnectionNode* place_in_group(int group, bool at_front)
    {
        // A list emptied by the core's own clear leaves the index behind.
        if (!groups_known_ || !first)
            index_groups();
        const auto found = groups_->lower_bound(group);
        if (found == groups_->end())
            return nullptr;
        if (found->first != group)
            return found->second.first;
        return at_front ? found->second.first : found->second.last->next;
    }

    void index_groups()
    {
        if (!groups_)
            groups_ = std::make_unique<std::map<int, GroupSpan>>();
        groups_->clear();
        // Marked connections are left out: they go when the emissions end, and
        // those that a clear set aside are out of order with what was
        // connected during the clear.
        for (SignalConnectionNode* connection = first; connection; connection = connection->next) {
            if (connection->deferred)
                continue;
            const auto placed = groups_->try_emplace(GroupConnectionNode::group_of(connection),
                                                     GroupSpan{connection, connection});
            placed.first->second.last = connection;
        }
        groups_known_ = true;
    }

    void grouped_added(SignalConnectionNode* connection, int group, bool at_front) noexcept
    {
        try {
            const auto placed = groups_->try_emplace(group, GroupSpan{connection, connection});
            if (!placed.second)
                (at_front ? placed.first->second.first : placed.first->second.last) = connection;
        } catch (...) {
            groups_known_ = false; // rebuilt at the next grouped connect
        }
    }

    // Before a connection leaves the list (its neighbours are still its own).
    void leave_groups(SignalConnectionNode* connection)
    {
        if (!groups_known_)
            return;
        const auto found = groups_->find(GroupConnectionNode::group_of(connection));
        if (found == groups_->end()) {
            groups_known_ = false;
            return;
        }
        GroupSpan& span = found->second;
        if (span.first == connection && span.last == connection)
            groups_->erase(found);
        else if (span.first == connection)
            span.first = connection->next;
        else if (span.last == connection)
            span.last = connection->prev;
    }

    // Marks noted, but the signal's `deferred` flag is clear: the end of a
    // guard that was not an emission's took them out (the core's cleanup
    // clears the flag), so the copy may name connections that are gone.
    // Exact at any depth: while marks wait, the flag stays set.
    void forget_foreign_cleanup()
    {
        if (marks_ && !deferred) {
            marks_ = 0;
            first_mark_ = none;
            invalidate();
            groups_known_ = false;
        }
    }

    // Marks that no removal noted: the core's clear ran under a guard that
    // may not be an emission's, and that guard's end frees what copy and
    // index name.
    void forget_unnoted_marks()
    {
        if (deferred && !marks_) {
            invalidate();
            groups_known_ = false;
        }
    }

    void rebuild()
    {
        std::uint32_t count = 0;
        for (SignalConnectionNode* connection = first; connection; connection = connection->next) {
            if (count == blocks_.capacity())
                return;
            SlotNode* const slot = connection->dest();
            at(count++) = OrderEntry{connection, slot, slot ? slot->proxy : nullptr};
        }
        size = count;
        tail_ = count ? at(count - 1).connection : nullptr;
        upper_ = count;
        trusted = true;
    }

    // As the core's cleanup takes out a marked connection; it is dead, so
    // letting it go runs no code of the program's.
    void take_out(SignalConnectionNode* connection)
    {
        leave_groups(connection);
        if (connection->prev)
            connection->prev->next = connection->next;
        else
            first = connection->next;
        if (connection->next)
            connection->next->prev = connection->prev;
        else
            last = connection->prev;
        connection->parent = nullptr;
        connection->unreference();
    }

    // The blocks' addresses: the first few in the node itself, so that a
    // signal's first connect allocates one block and nothing else. The
    // first block starts at 4 entries and doubles up to 32, so that a
    // signal with few connections keeps a small order; an emission that
    // is running reads each entry through at(), never across a call.
    class Blocks {
    public:
        Blocks() = default;
        Blocks(const Blocks&) = delete;
        Blocks& operator=(const Blocks&) = delete;
        ~Blocks()
        {
            for (std::uint32_t index = 0; index < count_; ++index)
                delete[] blocks_[index];
            if (blocks_ != inline_)
                delete[] blocks_;
        }
        [[nodiscard]] OrderEntry* const* data() const { return blocks_; }
        [[nodiscard]] std::uint64_t capacity() const { return capacity_; }
        void grow()
        {
            if (count_ == 1 && first_room_ < block_size) {
                const std::uint32_t room = first_room_ * 2;
                auto* const wider = new OrderEntry[room];
                std::copy(blocks_[0], blocks_[0] + first_room_, wider);
                delete[] blocks_[0];
                blocks_[0] = wider;
                first_room_ = room;
                capacity_ = room;
                return;
            }
            const std::uint32_t room = count_ == 0 ? first_block : block_size;
            std::unique_ptr<OrderEntry[]> block(new OrderEntry[room]);
            if (count_ == room_) {
                auto* const wider = new OrderEntry*[std::size_t{room_} * 2];
                std::copy(blocks_, blocks_ + count_, wider);
                if (blocks_ != inline_)
                    delete[] blocks_;
                blocks_ = wider;
                room_ *= 2;
            }
            blocks_[count_++] = block.release();
            if (count_ == 1)
                first_room_ = room;
            capacity_ = count_ == 1 ? first_room_ : std::uint64_t{count_} << block_bits;
        }

    private:
        static constexpr std::uint32_t first_block = 4;
        static constexpr std::uint32_t inline_room = 4;
        OrderEntry* inline_[inline_room] = {};
        OrderEntry** blocks_ = inline_;
        std::uint32_t count_ = 0;
        std::uint32_t room_ = inline_room;
        std::uint32_t first_room_ = 0;
        std::uint64_t capacity_ = 0;
    };

    Blocks blocks_;
    // The connection of the last entry, null while there is none.
    SignalConnectionNode* tail_ = nullptr;
    // At least the list's length: connects add one, removals with no
    // emission running take one, a settle or rebuild sets it exactly.
    std::uint32_t upper_ = 0;
    std::uint32_t marks_ = 0;
    std::uint32_t first_mark_ = none;
    // Made at a signal's first grouped connect; an ungrouped signal has none.
    std::unique_ptr<std::map<int, GroupSpan>> groups_;
    bool groups_known_ = false;
};

} // namespace Zarn::detail

#endif // ZARN_DETAIL_HAS_CXX17
