// Colour factories, the size text and the printLog line.
#include "Brivano/classes/UI/Common/ZelHelper.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace brivano;
using platform::ui::Color;

TEST(Colors, ComponentsOver255OpaqueAndUnclamped) {
    EXPECT_EQ(rgbColor(0, 0, 0), Color::black());
    EXPECT_EQ(rgbColor153(), rgbColor(153, 153, 153));
    EXPECT_DOUBLE_EQ(rgbColor153().red, 0.6);
    EXPECT_DOUBLE_EQ(rgbColor51().green, 0.2);
    EXPECT_EQ(rgbBlueColor(), (Color{0, 0.6, 1, 1}));
    EXPECT_DOUBLE_EQ(borderColor().blue, 0.9019607843137255);
    // The blue argument needs more than 32 bits, so narrowing it to a 32-bit int on the way in
    // would turn it into 0 and fail the check below. 510 / 255 gives 2.0 and -255 / 255 gives
    // -1.0, with no clamping.
    const Color wild = rgbColor(510, -255, 1LL << 40);
    EXPECT_DOUBLE_EQ(wild.red, 2.0);
    EXPECT_DOUBLE_EQ(wild.green, -1.0);
    EXPECT_DOUBLE_EQ(wild.blue, double(1LL << 40) / 255.0);
    EXPECT_EQ(wild.alpha, 1);
}

// A value moves to the next unit only above the limit: 1e6 stays "1000.0Kb" while 1000001 becomes
// "1.0M". G is the last unit, so 1e12 reads "1000.0G". -5 bytes is -0.005 Kb, which rounds to zero
// but keeps its sign.
TEST(ZelHelper, SizeTextDecimalUnitsStrictlyGreaterTests) {
    struct Case {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0.0Kb"},         {999, "1.0Kb"},        {1e6, "1000.0Kb"},    {1000001, "1.0M"},
        {1e9, "1000.0M"},     {1.5e9, "1.5G"},       {25600, "25.6Kb"},    {734003200, "734.0M"},
        {-5, "-0.0Kb"},       {1e12, "1000.0G"},
    };
    for (const auto& c : cases) EXPECT_EQ(ZelHelper::downloadSizeFormat(c.bytes), c.text) << c.bytes;
}

namespace {
int selectedAllButtonClicked() {
    // The printLog call must stay directly below this line, or the returned number no longer
    // matches the logged one.
    const int line = __LINE__ + 1;
    printLog(std::string("done"));
    return line;
}
} // namespace

TEST(ZelHelper, PrintLogTagsTheCallersFileFunctionAndLine) {
    ::testing::internal::CaptureStdout();
    const int line = selectedAllButtonClicked();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "helpers_test.selectedAllButtonClicked()[" + std::to_string(line) + "]:done\n");

    // Every occurrence of the extension word goes; values print as the screens'.
    EXPECT_EQ(printLogLine("/a/b/ZelFolderTableView.swift", "selectedAllButtonClicked()", 228, "x"),
              "ZelFolderTableView.selectedAllButtonClicked()[228]:x");
    // Removing both "cpp" leaves "core.", whose dot separates file and function; the return type,
    // scope and trailing const go too.
    EXPECT_EQ(printLogLine("src/cppcore.cpp", "void ns::C::f(int, double) const", 7, "v"), "core.f(int, double)[7]:v");
    // Without an extension there is no dot to separate the names, and a bare function name gains
    // "()".
    EXPECT_EQ(printLogLine("Makefile", "run", 1, ""), "Makefilerun()[1]:");
    EXPECT_EQ(print_detail::describe(std::optional<std::string>("a"), false), "Optional(\"a\")");
    EXPECT_EQ(print_detail::describe(std::optional<std::string>(), false), "nil");
    EXPECT_EQ(print_detail::describe(std::vector<int>{1, 2}, false), "[1, 2]");
    EXPECT_EQ(print_detail::describe(true, false), "true");
}
