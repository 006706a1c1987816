// The lenient reply readers: integers written as text (blanks, a sign, digits, then
// anything), saturating at the 64-bit limits.
#include "DownloadSerivce/KernelJson.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kernel_json_test {

TEST(KernelJson, IntegersReadFromText) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        char const* text;
        std::int64_t value;
    };
    Case const cases[] = {
        {" 12", 12},         {"\t\n-3x", -3},  {"+7", 7},    {"abc", 0}, {"", 0}, {"-", 0},
        {"9223372036854775807", max},          {"99999999999999999999", max},
        {"-9223372036854775808", min},         {"-99999999999999999999", min},
    };
    for (auto const& c : cases) {
        Poco::JSON::Object object;
        object.set("n", std::string(c.text));
        EXPECT_EQ(kernel_json::integerOf(object, "n"), c.value) << '"' << c.text << '"';
    }
}

}  // namespace kernel_json_test
