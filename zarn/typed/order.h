// A typed signal's node: the core's list with a contiguous copy of its order
// beside it, which emissions walk instead of the chain of connections. The
// list stays the truth; the copy is trusted only while it matches the list.
// None of it is for programs.
#pragma once

#include "zarn/typed/node_calls.h"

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

// A run of the order's connections. The walk reads each connection's
// `blocked` flag before it touches the slot: a connection's death sets the
// flag first, and a connection removed during an emission stays alive until
// the outermost one ends, so an entry never names a connection that is gone
// while an emission can read it. Blocks are small enough (120 bytes with
// their links) that glibc keeps them in its fast bins, like the nodes
// themselves: freeing a signal's order neither merges chunks nor sorts the
// free lists that the next connects allocate from.
struct OrderBlock {
    static constexpr std::uint32_t room = 13;
    OrderBlock* next = nullptr;
    OrderBlock* prev = nullptr;
    SignalConnectionNode* entries[room];
};
static_assert(sizeof(OrderBlock) <= 120, "an order block stays in glibc's fast bins");

// The blocks are chained and neither move nor go before the node, so a walk
// keeps its block across the calls it makes. The order grows by a block in
// connect, never in an emission: a rebuild fits in the room that the
// connects reserved.
class OrderNode final : public SignalNode {
public:
    static constexpr std::uint32_t room = OrderBlock::room;
    static constexpr std::uint32_t none = ~std::uint32_t{0};

    explicit OrderNode(UntypedFunction own_proxy) { proxy = own_proxy; }
    OrderNode(const OrderNode&) = delete;
    OrderNode& operator=(const OrderNode&) = delete;
    ~OrderNode() override
    {
        while (OrderBlock* const block = first_block_) {
            first_block_ = block->next;
            delete block;
        }
    }

    [[nodiscard]] OrderBlock* first_block() const { return first_block_; }

    // Entries in use; 0 whenever the copy is not trusted, which ends the
    // array walk of a running emission at its next step.
    std::uint32_t size = 0;
    // The entries are exactly the list's connections, marked ones included,
    // in list order.
    bool trusted = true;
    // The entry whose slot the innermost array walk is calling, and its
    // block: a removal of that connection tells its place without a search.
    std::uint32_t calling = 0;
    OrderBlock* calling_block = nullptr;

    // Room for one more entry; called before a connection is linked, so that
    // an allocation failure leaves both list and copy as they were.
    void reserve_one()
    {
        if (std::uint64_t{upper_} + 1 > capacity_)
            grow();
    }

    // A connection linked by a connect: an addition at the end is appended
    // (also during an emission, which reaches it); any other place, such as
    // a connect_front or an insert inside a group, leaves the copy untrusted
    // until the next emission that starts with no other running rebuilds it.
    void added(SignalConnectionNode* connection)
    {
        ++upper_;
        if ((marks_ != 0) != (deferred != 0))
            forget_marks_out_of_step();
        if (!trusted)
            return;
        if (connection != last || connection->prev != tail_) {
            invalidate();
            return;
        }
        append(connection);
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
                const bool known = trusted && calling_block && calling < size &&
                                   calling_block->entries[calling % room] == connection;
                const std::uint32_t place = known ? calling : 0;
                if (place < first_mark_) {
                    first_mark_ = place;
                    first_mark_block_ = known ? calling_block : first_block_;
                }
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
        OrderBlock* start_block = first_mark_block_;
        if (size && first_block_->entries[0]->deferred) {
            start = 0;
            start_block = first_block_;
        }
        bool foreign = false;
        if (start < size) {
            // Read from the first marked entry on and write the kept ones
            // back from the same place; both cursors stay in locals across
            // the releases.
            OrderBlock* read_block = start_block;
            std::uint32_t read_offset = start % room;
            OrderBlock* write_block = start_block;
            std::uint32_t write_offset = read_offset;
            if (start == 0) {
                write_block = first_block_;
            } else if (read_offset == 0) {
                write_block = start_block->prev;
                write_offset = room;
            }
            const std::uint32_t end = size;
            std::uint32_t kept = start;
            for (std::uint32_t index = start; index < end; ++index) {
                SignalConnectionNode* const connection = read_block->entries[read_offset];
                if (++read_offset == room) {
                    read_block = read_block->next;
                    read_offset = 0;
                }
                if (connection->deferred) {
                    if (connection->notified) {
                        take_out(connection);
                        continue;
                    }
                    foreign = true;
                }
                if (write_offset == room) {
                    write_block = write_block->next;
                    write_offset = 0;
                }
                write_block->entries[write_offset++] = connection;
                ++kept;
            }
            append_block_ = write_block;
            append_offset_ = write_offset;
            size = kept;
            tail_ = size ? write_block->entries[write_offset - 1] : nullptr;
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
        seek_start();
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
    // The connection before the last is the list's: a trusted copy is the list.
    void drop_last()
    {
        --size;
        if (--append_offset_ == 0 && size) {
            append_block_ = append_block_->prev;
            append_offset_ = room;
        }
        tail_ = size ? tail_->prev : nullptr;
    }

    // The place of the next entry: after the last one, in the last one's
    // block (offset 1 to room), or the first block's start while empty.
    void seek_start()
    {
        append_block_ = first_block_;
        append_offset_ = 0;
    }

    // Within the room that reserve_one made.
    void append(SignalConnectionNode* connection)
    {
        if (append_offset_ == room) {
            append_block_ = append_block_->next;
            append_offset_ = 0;
        }
        append_block_->entries[append_offset_++] = connection;
        ++size;
    }

    void grow()
    {
        auto* const block = new OrderBlock;
        block->prev = last_block_;
        if (last_block_)
            last_block_->next = block;
        else
            first_block_ = block;
        last_block_ = block;
        capacity_ += room;
        if (!append_block_)
            append_block_ = block;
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
        if (marks_ && !deferred)
            forget_marks_out_of_step();
    }

    // Marks that no removal noted: the core's clear ran under a guard that
    // may not be an emission's, and that guard's end frees what copy and
    // index name.
    void forget_unnoted_marks()
    {
        if (deferred && !marks_)
            forget_marks_out_of_step();
    }

    // Either of the two above: the copy and the index are rebuilt.
    void forget_marks_out_of_step()
    {
        marks_ = 0;
        first_mark_ = none;
        invalidate();
        groups_known_ = false;
    }

    void rebuild()
    {
        seek_start();
        size = 0;
        for (SignalConnectionNode* connection = first; connection; connection = connection->next) {
            if (size == capacity_) {
                invalidate();
                return;
            }
            append(connection);
        }
        tail_ = last;
        upper_ = size;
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

    OrderBlock* first_block_ = nullptr;
    OrderBlock* last_block_ = nullptr;
    // Where the next entry goes (see seek).
    OrderBlock* append_block_ = nullptr;
    std::uint32_t append_offset_ = 0;
    std::uint64_t capacity_ = 0;
    // The connection of the last entry, null while there is none.
    SignalConnectionNode* tail_ = nullptr;
    // At least the list's length: connects add one, removals with no
    // emission running take one, a settle or rebuild sets it exactly.
    std::uint32_t upper_ = 0;
    std::uint32_t marks_ = 0;
    std::uint32_t first_mark_ = none;
    OrderBlock* first_mark_block_ = nullptr;
    // Made at a signal's first grouped connect; an ungrouped signal has none.
    std::unique_ptr<std::map<int, GroupSpan>> groups_;
    bool groups_known_ = false;
};

} // namespace Zarn::detail

#endif // ZARN_DETAIL_HAS_CXX17
