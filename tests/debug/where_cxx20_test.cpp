// Where a connection was made, in C++20: the place comes from
// std::source_location where the library has it.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WhereCxx20, TheConnectCallsPlaceAndFunction)
{
    Zarn::Signal<void(int)> signal;
    const int line = __LINE__ + 1;
    signal.connect([](int) {});
    const std::string text = Zarn::debug::describe(signal);
    const std::string place = "where_cxx20_test.cpp:" + std::to_string(line) + " in ";
    EXPECT_NE(text.find(place), std::string::npos) << text;
#if defined(__cpp_lib_source_location)
    // source_location names the whole function, as the compiler spells it.
    EXPECT_NE(text.find("TestBody()", text.find(place)), std::string::npos) << text;
#endif
}

} // namespace
