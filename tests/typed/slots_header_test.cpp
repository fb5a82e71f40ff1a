// Includes the slots header and nothing else of the typed front end: a slot
// converted to another signature is the same retype adaptor here as where
// the adaptors header is included, and it dies with the slot it wraps.
#include <zarn/typed/slots.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

struct Widget : Zarn::Object {
    explicit Widget(std::vector<long>* calls) : calls(calls) {}
    void record(int value) { calls->push_back(value); }
    std::vector<long>* calls;
};

TEST(SlotsHeaderAlone, AConvertedTrackedSlotDiesWithItsObject)
{
    std::vector<long> calls;
    std::optional<Widget> widget(std::in_place, &calls);
    Zarn::Slot<void(int)> inner = Zarn::slot(*widget, &Widget::record);
    Zarn::Slot<void(long)> converted = inner;
    ASSERT_TRUE(converted.connected());
    converted(7L);
    EXPECT_EQ(calls, std::vector<long>{7});

    widget.reset();
    EXPECT_FALSE(inner.connected());
    EXPECT_FALSE(converted.connected()) << "the conversion does not keep the inner slot alive";
    converted(8L);
    EXPECT_EQ(calls, std::vector<long>{7});
}

TEST(SlotsHeaderAlone, AConversionIsAnAdaptorAroundTheSlotItself)
{
    std::vector<long> calls;
    Widget widget(&calls);
    Zarn::Slot<void(int)> inner = Zarn::slot(widget, &Widget::record);
    Zarn::Slot<void(long)> converted = inner;
    auto* adaptor = dynamic_cast<Zarn::AdaptorSlotNode*>(Zarn::core(converted).operator->());
    ASSERT_NE(adaptor, nullptr);
    EXPECT_EQ(adaptor->adapted_slot.impl(), Zarn::core(inner).operator->());
    EXPECT_EQ(Zarn::core(inner)->ref_count, 2) << "the handle's and the adaptor's";
    converted = {};
    EXPECT_EQ(Zarn::core(inner)->ref_count, 1);
}

} // namespace
