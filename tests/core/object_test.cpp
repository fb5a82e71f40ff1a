// Trackable objects and their control block: the counts packed in one
// word, managed deletion, and the notification of dependents at death.
#include "test_nodes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zarn_test {
namespace {

using Zarn::Control_;
using Zarn::Object;
using Zarn::ObjectBase;

// offsetof is only sure to work on a standard-layout type, so this assertion carries the two below
// it.
static_assert(std::is_standard_layout_v<Control_>);
static_assert(offsetof(Control_, object) == 0);
static_assert(offsetof(Control_, dependents) == sizeof(void*));
#if defined(__x86_64__)
// On x86-64 this gives 2 * 8 + 8 = 24 bytes: the counter word takes 4, and 4 more are padding that
// keeps the size a multiple of the pointers' alignment.
static_assert(sizeof(Control_) == 2 * sizeof(void*) + 8,
              "two pointers and one 32-bit word, padded");
static_assert(sizeof(ObjectBase) == 2 * sizeof(void*), "vtable pointer and the block pointer");
#endif
// The virtual destructor is what lets an unreference made through ObjectBase run the most derived
// destructor, as ManagedObjectGoesWithItsLastReference checks.
static_assert(std::is_abstract_v<ObjectBase>);
static_assert(std::has_virtual_destructor_v<ObjectBase>);
static_assert(std::is_base_of_v<ObjectBase, Object>);

// The word right after the two pointers.
std::uint32_t counter_word(const Control_& block)
{
    // Bit-fields have no address and offsetof can't name them, so the word is copied out by its
    // byte offset. This holds only while the two pointers come first, which the assertions on
    // offsets above pin down.
    std::uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&block) + 2 * sizeof(void*),
                sizeof word);
    return word;
}

std::uint32_t packed(std::uint32_t ref_count, std::uint32_t control_count, std::uint32_t managed)
{
    // ref_count takes bits 0 to 14, control_count bits 15 to 30 and managed bit 31. For example,
    // packed(1, 2, 1) is 1 | 0x10000 | 0x80000000 = 0x80010001. Nothing is masked, so each
    // argument must fit its field or it spills into the next one.
    return ref_count | control_count << 15 | managed << 31;
}

// Checks each field by name and then the whole word, so a stray bit in a neighbouring field fails
// too. Adding 0u turns int and bool arguments into unsigned values, which match the fields' type.
// The arguments are expanded more than once and must have no side effects.
#define EXPECT_FIELDS(block, ref, control, manage)                                                 \
    do {                                                                                           \
        EXPECT_EQ((block).ref_count, (ref) + 0u);                                                  \
        EXPECT_EQ((block).control_count, (control) + 0u);                                          \
        EXPECT_EQ((block).managed, (manage) + 0u);                                                 \
        EXPECT_EQ(counter_word(block), packed(ref, control, manage));                              \
    } while (false)

TEST(ControlLayout, FieldsShareOneWordInDeclarationOrder)
{
    // A block can stand alone without an object. Its count of 1 is there from construction, which
    // is why the word reads 1 << 15 and not 0.
    Control_ block(nullptr);
    EXPECT_EQ(counter_word(block), 0x8000u) << "control_count 1 at bit 15";

    struct Case {
        std::uint32_t ref_count, control_count, managed;
    };
    // Each field is filled alone, then all together, then with mixed bits. The fifth case packs to
    // 0x1234 | 0x55E68000 | 0x80000000 = 0xD5E69234.
    const Case cases[] = {{0x7FFF, 0, 0},      {0, 0xFFFF, 0},      {0, 0, 1},
                          {0x7FFF, 0xFFFF, 1}, {0x1234, 0xABCD, 1}, {1, 1, 0}};
    for (const Case& c : cases) {
        block.ref_count = c.ref_count;
        block.control_count = c.control_count;
        block.managed = c.managed;
        EXPECT_FIELDS(block, c.ref_count, c.control_count, c.managed);
    }
}

// The block's own arithmetic stays within each field. A count at its
// field's maximum sticks there: raising or lowering it changes nothing, so it
// never wraps, and the other count moves on its own.
TEST(ControlLayout, CountsNeverDisturbEachOther)
{
#if defined(ZARN_DEBUG)
    GTEST_SKIP() << "the debug library stops at this misuse (tests/debug)";
#endif
    // managed sits directly above control_count, so both of its values are tried: a carry or
    // borrow out of the count would show as a flipped flag.
    for (std::uint32_t manage : {0u, 1u}) {
        SCOPED_TRACE(manage);
        Control_ block(nullptr);
        block.managed = manage;

        // A plain increment here would give 0x8000, which is the lowest bit of control_count. With
        // ref_count stuck, ref() and unref() leave control_count alone as well, so it stays 5.
        block.ref_count = 0x7FFF;
        block.control_count = 5;
        block.ref();
        EXPECT_FIELDS(block, 0x7FFF, 5, manage);
        block.unref();
        EXPECT_FIELDS(block, 0x7FFF, 5, manage);

        // Now the upper count is the one at its limit. cref() and cunref() change nothing, while
        // ref() and unref() still move ref_count from 7 to 8 and back.
        block.ref_count = 7;
        block.control_count = 0xFFFF;
        block.cref();
        EXPECT_FIELDS(block, 7, 0xFFFF, manage);
        block.cunref();
        EXPECT_FIELDS(block, 7, 0xFFFF, manage);
        block.ref();
        EXPECT_FIELDS(block, 8, 0xFFFF, manage);
        block.unref();
        EXPECT_FIELDS(block, 7, 0xFFFF, manage);

        block.managed = !manage;
        EXPECT_FIELDS(block, 7, 0xFFFF, !manage);
        block.control_count = 1;
        block.ref_count = 0;
        block.managed = 0;
    }
}

TEST(ControlLayout, AssignmentCopiesEveryMember)
{
    Control_ source(nullptr);
    Dependent dependent;
    source.add_dependency(&dependent);
    source.ref_count = 3;
    source.control_count = 9;
    source.managed = 1;
    // The dependent's address serves only as a non-null pointer that the assignment has to replace
    // with the source's null; the test never uses it as an object.
    Control_ target(reinterpret_cast<const ObjectBase*>(&dependent));
    target = source;
    EXPECT_EQ(target.object, nullptr);
    EXPECT_EQ(target.dependents, &dependent);
    EXPECT_EQ(counter_word(target), counter_word(source));
}

// A trackable object that counts itself and records, for its dependents,
// that its own destructor has run.
class Tracked : public Object {
public:
    static inline int live = 0;
    Tracked() { ++live; }
    // ObjectBase is a virtual base, so the most derived class constructs it. Without naming it
    // here, a copy would get a default-constructed ObjectBase instead of one built by its copy
    // constructor.
    Tracked(const Tracked& other) : ObjectBase(other), Object(other) { ++live; }
    // Assignment creates no object, so the defaulted operator rightly leaves the live count as it
    // is.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() override { --live; }
};

class Derived : public Tracked {
public:
    static inline int live = 0;
    Derived() { ++live; }
    ~Derived() override { --live; }
};

class ObjectTest : public LiveCheck<Tracked> {
protected:
    void SetUp() override
    {
        LiveCheck::SetUp();
        // Tests that count Tracked objects compare with this baseline instead of with zero.
        tracked_at_start = Tracked::live;
    }
    int tracked_at_start = 0;
};

TEST_F(ObjectTest, NewBlockCountsTheObjectsOwnHold)
{
    Tracked object;
    // The first call creates the block and later calls return the same one. The control count of 1
    // checked below is the object's own hold, given back when the object dies.
    Control_* block = object.control();
    EXPECT_EQ(object.control_block, block);
    EXPECT_EQ(block->object, &object);
    EXPECT_EQ(block->dependents, nullptr);
    EXPECT_FIELDS(*block, 0, 1, 0);
    EXPECT_EQ(object.control(), block) << "one block per object";
}

TEST_F(ObjectTest, ReferenceAndUnreferenceOnAnUnmanagedObject)
{
    auto* object = new Tracked;
    const Tracked& view = *object;
    view.reference(); // const, and creates the block
    ASSERT_NE(object->control_block, nullptr);
    // One reference raises both counts: ref_count goes from 0 to 1, and control_count from the
    // object's own 1 to 2. Giving it back lowers both.
    EXPECT_FIELDS(*object->control_block, 1, 2, 0);
    view.unreference();
    EXPECT_FIELDS(*object->control_block, 0, 1, 0);
    EXPECT_EQ(Tracked::live, tracked_at_start + 1) << "never deleted unless managed";
    delete object;
}

TEST_F(ObjectTest, CopyAndAssignmentShareNothing)
{
    auto* source = new Tracked;
    source->reference();
    source->set_manage();
    Dependent dependent;
    source->add_dependency(&dependent);
    // At this point the block reads (1, 2, 1) and lists one dependent. None of that may travel
    // with a copy or an assignment, in either direction, since the counts and the list describe
    // this one object's holders.
    Control_* block = source->control_block;

    Tracked copy(*source);
    EXPECT_EQ(copy.control_block, nullptr);

    Tracked target;
    Control_* target_block = target.control();
    target = *source;
    EXPECT_EQ(target.control_block, target_block);
    EXPECT_EQ(source->control_block, block);
    EXPECT_FIELDS(*block, 1, 2, 1);
    EXPECT_FIELDS(*target_block, 0, 1, 0);
    EXPECT_EQ(block->dependents, &dependent);
    EXPECT_EQ(target_block->dependents, nullptr);
    *source = target;
    EXPECT_FIELDS(*block, 1, 2, 1);
    EXPECT_EQ(block->dependents, &dependent);

    source->unreference(); // managed: deleted, and its dependent told
    EXPECT_EQ(dependent.heard, std::vector<bool>{false});
}

TEST_F(ObjectTest, NullDependentsCreateNoBlock)
{
    Tracked object;
    // Null is turned away before a block is made, so these calls cost no allocation.
    object.add_dependency(nullptr);
    object.remove_dependency(nullptr);
    EXPECT_EQ(object.control_block, nullptr);
}

TEST_F(ObjectTest, LinklessNodesAreNotEntered)
{
    Tracked object;
    CountingSlot no_link;
    // Unlike null, a node without a link does get the object a block, which is why control_block
    // can be read on the next line; only the list stays empty.
    object.add_dependency(&no_link);
    EXPECT_EQ(object.control_block->dependents, nullptr);
    object.control_block->add_dependency(&no_link);
    EXPECT_EQ(object.control_block->dependents, nullptr);
}

TEST_F(ObjectTest, ObjectWithoutBlockDiesQuietly)
{
    auto* object = new Tracked;
    EXPECT_EQ(object->control_block, nullptr);
    delete object;
}

TEST_F(ObjectTest, SetManageAloneDeletesNothing)
{
    auto* object = new Tracked;
    object->set_manage();
    // Deletion is triggered by ref_count falling to 0, not by its being 0. The object therefore
    // survives here and goes only after the 0 to 1 to 0 round trip below.
    EXPECT_FIELDS(*object->control_block, 0, 1, 1);
    EXPECT_EQ(Tracked::live, tracked_at_start + 1);
    object->reference();
    object->unreference();
    EXPECT_EQ(Tracked::live, tracked_at_start);
}

// At the limits. 32766 references are counted and given back as any other;
// the 32767th sticks the count, and from then on no unreference frees the
// object: it is never deleted while it may have owners, and the block stays.
TEST_F(ObjectTest, ReferencesBelowTheLimitAreCountedAndGivenBack)
{
    auto* object = new Tracked;
    object->set_manage();
    // 0x7FFE is 32766, one short of the limit. control_count ends one higher, at 0x7FFF, because
    // it includes the object's own hold.
    for (int i = 0; i < 0x7FFE; ++i)
        object->reference();
    Control_* block = object->control_block;
    EXPECT_EQ(block->ref_count, 0x7FFEu);
    EXPECT_EQ(block->control_count, 0x7FFFu);
    for (int i = 0; i < 0x7FFE - 1; ++i)
        object->unreference();
    EXPECT_EQ(Tracked::live, tracked_at_start + 1);
    EXPECT_EQ(block->ref_count, 1u);
    // This frees the block along with the object, so the block pointer must not be read from here
    // on.
    object->unreference();
    EXPECT_EQ(Tracked::live, tracked_at_start) << "the last reference deletes it";
}

TEST_F(ObjectTest, AReferenceCountAtItsLimitSticksAndNeverDeletes)
{
#if defined(ZARN_DEBUG)
    GTEST_SKIP() << "the debug library stops at the count that would stick (tests/debug)";
#endif
    auto* object = new Tracked;
    object->set_manage();
    // The 32767th reference brings ref_count to its maximum, with control_count at 32767 + 1 =
    // 0x8000. Later references and unreferences change neither count.
    for (int i = 0; i < 0x7FFF; ++i)
        object->reference();
    Control_* block = object->control_block;
    EXPECT_EQ(block->ref_count, 0x7FFFu);
    EXPECT_EQ(block->control_count, 0x8000u);
    // Formerly the 32768th reference wrapped the count to 0, and the next
    // unreference deleted the object under 32768 owners.
    for (int i = 0; i < 10; ++i)
        object->reference();
    // 65536 unreferences are far more than the 32777 references taken, so a count that still moved
    // would reach 0 and delete the object.
    for (int i = 0; i < 0x10000; ++i)
        object->unreference();
    EXPECT_EQ(Tracked::live, tracked_at_start + 1) << "never freed by counting";
    EXPECT_EQ(block->ref_count, 0x7FFFu);
    EXPECT_EQ(block->control_count, 0x8000u);
    EXPECT_EQ(block->managed, 1u);
    // Its owner may still destroy it; the stuck block outlives it.
    delete object;
    // Destroying the object gives back only its own hold, 0x8000 - 1 = 0x7FFF. The remaining holds
    // belong to the stuck count and can't be returned, so the test deletes the block by hand.
    EXPECT_EQ(block->object, nullptr);
    EXPECT_EQ(block->control_count, 0x7FFFu);
    delete block;
}

TEST_F(ObjectTest, AControlCountAtItsLimitSticksAndNeverFreesTheBlock)
{
#if defined(ZARN_DEBUG)
    GTEST_SKIP() << "the debug library stops at the count that would stick (tests/debug)";
#endif
    auto* block = new Control_(nullptr);
    // The constructor's 1 plus 0xFFFD calls makes 0xFFFE, the highest value that can still go down
    // again.
    for (int i = 0; i < 0xFFFD; ++i)
        block->cref();
    EXPECT_EQ(block->control_count, 0xFFFEu);
    block->cunref();
    EXPECT_EQ(block->control_count, 0xFFFDu) << "below the limit it counts both ways";
    block->cref();
    block->cref();
    EXPECT_EQ(block->control_count, 0xFFFFu);
    for (int i = 0; i < 0x10000; ++i)
        block->cunref();
    EXPECT_EQ(block->control_count, 0xFFFFu) << "never freed by counting";
    // The stuck control_count doesn't stop ref_count from moving. When it returns to 0 there is no
    // managed object to delete, and the block stays until the explicit delete.
    block->ref();
    EXPECT_EQ(block->ref_count, 1u);
    block->unref();
    EXPECT_EQ(block->ref_count, 0u);
    EXPECT_EQ(block->control_count, 0xFFFFu);
    delete block;
}

// The walk-through of a managed object with two references and one
// dependent, as (ref_count, control_count).
TEST_F(ObjectTest, ManagedObjectGoesWithItsLastReference)
{
    auto* object = new Derived;
    const ObjectBase& base = *object;
    Control_* block = object->control();
    EXPECT_FIELDS(*block, 0, 1, 0);
    base.reference();
    base.reference();
    EXPECT_FIELDS(*block, 2, 3, 0);
    object->set_manage();

    Dependent dependent;
    object->add_dependency(&dependent);
    struct Seen {
        bool heard = false;
        const ObjectBase* object = nullptr;
        // The starting values 9 and -1 differ from the expected results, so a field the callback
        // never filled in can't pass. The object pointer starts as null, the value expected, and
        // relies on the heard flag instead.
        std::uint32_t ref_count = 9, control_count = 9, managed = 9;
        int derived_live = -1;
    } seen;
    // The values are copied during the notification because the block is freed before the last
    // unreference returns; afterwards only this record may be read.
    dependent.on_notify = [&](bool) {
        seen.heard = true;
        seen.object = block->object;
        seen.ref_count = block->ref_count;
        seen.control_count = block->control_count;
        seen.managed = block->managed;
        seen.derived_live = Derived::live;
        block->remove_dependency(&dependent); // as an object-bound slot does
    };

    base.unreference();
    EXPECT_FIELDS(*block, 1, 2, 1);
    EXPECT_FALSE(seen.heard);
    EXPECT_EQ(Derived::live, 1);

    // The counts go from (1, 2) to (0, 2) before the object is deleted. The two control holds seen
    // by the dependent are the object's own and that of the reference being dropped, and they keep
    // the block alive through the walk.
    base.unreference(); // through the base: the most derived destructor runs
    EXPECT_EQ(Derived::live, 0);
    EXPECT_TRUE(seen.heard);
    EXPECT_EQ(dependent.heard, std::vector<bool>{false});
    EXPECT_EQ(seen.object, nullptr);
    EXPECT_EQ(seen.ref_count, 0u);
    EXPECT_EQ(seen.control_count, 2u) << "the block is whole while its dependents hear";
    EXPECT_EQ(seen.managed, 0u);
    EXPECT_EQ(seen.derived_live, 0) << "dependents hear after every derived destructor";
}

// A managed object whose destructor takes and gives back a reference of
// its own is deleted once.
TEST_F(ObjectTest, ManagedObjectReferencedByItsOwnDestructorIsDeletedOnce)
{
    struct SelfReferencing : Tracked {
        ~SelfReferencing() override
        {
            // Inside the delete, this pair takes ref_count from 0 to 1 and back to 0, the same
            // fall that started the deletion. Acting on it again would re-enter this destructor.
            reference();
            unreference();
        }
    };
    auto* object = new SelfReferencing;
    object->set_manage();
    object->reference();
    object->unreference();
    EXPECT_EQ(Tracked::live, tracked_at_start);
}

TEST_F(ObjectTest, DependentsHearNewestFirstAndMayLeaveAsTheyHear)
{
    auto* object = new Tracked;
    std::vector<int> order;
    Dependent a(1, &order), b(2, &order), c(3, &order);
    Control_* block = object->control();
    for (Dependent* d : {&a, &b, &c}) {
        object->add_dependency(d);
        // block and d are captured by value, as d changes with each turn of the loop while the
        // callbacks run later.
        d->on_notify = [block, d](bool) { block->remove_dependency(d); };
    }
    b.on_notify = nullptr; // one stays in the list: the walk empties it anyway
    // This extra hold makes the block readable after the object's death: (0, 1) becomes (0, 2),
    // the delete brings it back to (0, 1), and the cunref() at the end frees it.
    block->cref();
    delete object;
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    for (Dependent* d : {&a, &b, &c})
        EXPECT_EQ(d->heard, std::vector<bool>{false});
    EXPECT_EQ(block->dependents, nullptr);
    EXPECT_EQ(block->object, nullptr);
    EXPECT_FIELDS(*block, 0, 1, 0);
    block->cunref();
}

// A dependent whose notification removes or deletes a later one: the
// later one never hears, and nothing freed is read.
TEST_F(ObjectTest, DependentThatRemovesOrDeletesAnotherDuringTheWalk)
{
    for (bool delete_it : {false, true}) {
        SCOPED_TRACE(delete_it);
        auto* object = new Tracked;
        std::vector<int> order;
        Dependent oldest(1, &order);
        auto* middle = new Dependent(2, &order);
        Dependent newest(3, &order);
        Control_* block = object->control();
        object->add_dependency(&oldest);
        object->add_dependency(middle);
        object->add_dependency(&newest);
        // middle is captured by value because the other callback sets the variable to null. The
        // check on notified keeps the destructor from unlinking a node that the walk has already
        // told.
        middle->on_destroy = [block, middle] {
            if (!middle->notified)
                block->remove_dependency(middle);
        };
        newest.on_notify = [&](bool) {
            if (delete_it) {
                delete middle;
                middle = nullptr;
            } else {
                block->remove_dependency(middle);
                // middle is out of the list but was never notified, so its destroy callback would
                // still call the block. By the final delete the block has been freed with the
                // object, hence the callback is dropped here.
                middle->on_destroy = nullptr;
            }
        };
        delete object;
        EXPECT_EQ(order, (std::vector<int>{3, 1}));
        // When the callback has already deleted middle, the pointer is null and this does nothing.
        delete middle;
    }
}

TEST_F(ObjectTest, BlockOutlivesAnObjectWithReferences)
{
    auto* object = new Tracked;
    object->reference();
    object->reference();
    object->set_manage();
    Dependent dependent;
    object->add_dependency(&dependent);
    // The block is at (2, 3, 1) here. The object's death takes away its own hold and the managed
    // flag, leaving (2, 2, 0), and each later unref() lowers both counts until the block frees
    // itself.
    Control_* block = object->control_block;

    delete object; // its owner destroys it, references or not
    EXPECT_EQ(block->object, nullptr);
    EXPECT_EQ(block->managed, 0u);
    EXPECT_EQ(block->dependents, nullptr);
    EXPECT_FIELDS(*block, 2, 2, 0);
    EXPECT_EQ(dependent.heard, std::vector<bool>{false});
    block->unref(); // the object is gone: nothing to delete
    EXPECT_FIELDS(*block, 1, 1, 0);
    block->unref(); // the last hold frees the block
}

// However the object got its block, the block is freed once the object
// and every other holder are gone (ASan reports what is left).
TEST_F(ObjectTest, BlockIsFreedWithItsLastHolder)
{
    // The cases differ in who gives up the last control hold: the object, a reference, the managed
    // deletion, or a plain cref() holder. The bodies assert nothing themselves, so a leak shows
    // only under a leak checker.
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {
        {"object only",
         [] {
             auto* object = new Tracked;
             object->control();
             delete object;
         }},
        {"object, then its last reference",
         [] {
             auto* object = new Tracked;
             object->reference();
             // The pointer has to be taken while the object lives. The counts then run from (1, 2)
             // to (1, 1) at the delete and to (0, 0) at unref().
             Control_* block = object->control_block;
             delete object;
             block->unref();
         }},
        {"last reference of a managed object",
         [] {
             auto* object = new Tracked;
             object->set_manage();
             object->reference();
             object->unreference();
         }},
        {"extra holder outlasts the object",
         [] {
             auto* object = new Tracked;
             Control_* block = object->control();
             block->cref();
             delete object;
             block->cunref();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// A class that reaches Object along two paths still has one block.
TEST_F(ObjectTest, OneBlockThroughEveryPath)
{
    // Virtual inheritance gives Both a single Object part, and so a single control_block pointer.
    // With plain inheritance each path would hold its own pointer and count separately.
    struct Left : virtual Object {};
    struct Right : virtual Object {};
    struct Both : Left, Right {};
    Both both;
    Left& left = both;
    Right& right = both;
    left.reference();
    EXPECT_EQ(right.control_block, left.control_block);
    EXPECT_EQ(right.control(), left.control());
    EXPECT_EQ(both.control_block->ref_count, 1u);
    // The count falls to 0, but the object is unmanaged, so nothing tries to delete this local
    // variable.
    right.unreference();
}

} // namespace
} // namespace zarn_test
