// User configuration: the text forms written and read, the closed key set, the user
// defaults as the one place values live, and subclasses replacing the text layer.
#include "Corbelle/store/ZelUserConfig.hpp"

#include "base/UserDefaults.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

using corbelle::ZelUserConfig;
using Key = ZelUserConfig::UserConfig;

namespace {

// A compile-time constant, so the key type has to stay usable in constant expressions.
constexpr Key kInstall = Key::UserConfig_Install;

// Checks a configuration that keeps its values as text. A typed write turns the value into text
// and passes it to setString; a typed read takes the text from findString and parses it with
// intOfText, doubleOfText, floatOfText or boolOfText. The tests take these steps separately and
// then together, with the user defaults underneath. The member order matters: the defaults need
// the folder for their file, and the configuration needs the defaults.
class ZelUserConfigTest : public ::testing::Test {
protected:
    support::TempDir dir;
    platform::UserDefaults defaults{dir.file("defaults.json")};
    ZelUserConfig config{defaults};
};

} // namespace

TEST(ZelUserConfigKey, RawValuesAndDefaults) {
    EXPECT_EQ(kInstall.rawValue(), "UserConfig_Install_version");
    EXPECT_EQ(kInstall.defaultValue(), "0");
    EXPECT_EQ(Key::fromRawValue("UserConfig_Install_version"), kInstall);
    // Lookup takes the whole raw value exactly: a shortened name, other letter case and the empty
    // string find no key.
    EXPECT_FALSE(Key::fromRawValue("UserConfig_Install"));
    EXPECT_FALSE(Key::fromRawValue("userconfig_install_version"));
    EXPECT_FALSE(Key::fromRawValue(""));
    std::unordered_set<Key> set{kInstall, kInstall};
    // Two equal keys collapse into one element, which needs the hash and the equality of the key
    // type to agree.
    EXPECT_EQ(set.size(), 1u);
}

TEST_F(ZelUserConfigTest, AFreshUserReadsZero) {
    EXPECT_EQ(config.findString(kInstall), "0");
    EXPECT_EQ(config.findInt(kInstall), 0);
    EXPECT_EQ(config.findDouble(kInstall), 0.0);
    EXPECT_EQ(config.findFloat(kInstall), 0.0f);
    EXPECT_FALSE(config.findBool(kInstall));
    // A value of another type under the key is no text: it reads as "0" too.
    defaults.set(kInstall.rawValue(), 42);
    EXPECT_EQ(config.findString(kInstall), "0");
}

TEST_F(ZelUserConfigTest, TypedWritesStoreTheirTextForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::function<void()> write;
        const char* stored;
    };
    // Doubles are written with up to 15 significant digits and floats with up to 6, in the style
    // of printf's %g. So 123456789012345 stays in full, while the 16 digits of 1234567890123456
    // are rounded and get an exponent. Text that would look like an integer gains ".0", as 2
    // becomes "2.0"; text with an exponent, such as "1e+20", does not.
    const std::vector<Case> cases = {
        {[&] { config.setInt(kInstall, -42); }, "-42"},
        {[&] { config.setInt(kInstall, std::numeric_limits<std::int64_t>::min()); }, "-9223372036854775808"},
        {[&] { config.setDouble(kInstall, 2); }, "2.0"},
        {[&] { config.setDouble(kInstall, 0.1); }, "0.1"},
        {[&] { config.setDouble(kInstall, -3); }, "-3.0"},
        {[&] { config.setDouble(kInstall, 1e20); }, "1e+20"},
        {[&] { config.setDouble(kInstall, 123456789012345.0); }, "123456789012345.0"},
        {[&] { config.setDouble(kInstall, 1234567890123456.0); }, "1.23456789012346e+15"},
        {[&] { config.setDouble(kInstall, 0.0001); }, "0.0001"},
        {[&] { config.setDouble(kInstall, 0.00001); }, "1e-05"},
        {[&] { config.setDouble(kInstall, inf); }, "inf"},
        {[&] { config.setDouble(kInstall, -inf); }, "-inf"},
        {[&] { config.setDouble(kInstall, nan); }, "nan"},
        {[&] { config.setFloat(kInstall, 0.1f); }, "0.1"},
        {[&] { config.setFloat(kInstall, 3.0f); }, "3.0"},
        {[&] { config.setFloat(kInstall, 1234567.0f); }, "1.23457e+06"},
        {[&] { config.setBool(kInstall, true); }, "true"},
        {[&] { config.setBool(kInstall, false); }, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The cases share one key, so a write must replace what the previous case left there.
        c.write();
        EXPECT_EQ(defaults.string(kInstall.rawValue()), c.stored);
    }
}

TEST(ZelUserConfigText, ReadingsFollowTheLeadingNumberRules) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::int64_t integer;
        double real;
        bool truth;
    };
    // Numbers are read from the front: white space, one optional sign, then as much as forms a
    // decimal number. Integers stop at a point or exponent, so "1e+20" gives 1 but 1e20 as a
    // double, and out-of-range integers stay at the nearest limit. An unfinished exponent is
    // dropped, so "1e+" reads as 1. Truth is judged from the text, not the double: "0.1" is false
    // because only a zero stands before the point, while "1e-400" is true although its double is
    // 0.
    const std::vector<Case> cases = {
        {"-42", -42, -42.0, true},
        {"2.0", 2, 2.0, true},
        {"0.1", 0, 0.1, false},
        {"1e+20", 1, 1e20, true},
        {"inf", 0, 0.0, false},
        {"-inf", 0, 0.0, false},
        {"nan", 0, 0.0, false},
        {"  +12abc", 12, 12.0, true},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0, true},
        {"9223372036854775808", std::numeric_limits<std::int64_t>::max(), 9223372036854775808.0, true},
        {"-9223372036854775809", std::numeric_limits<std::int64_t>::min(), -9223372036854775809.0, true},
        {"1.0.1.1", 1, 1.0, true},
        {"", 0, 0.0, false},
        {"00", 0, 0.0, false},
        {"+0001", 1, 1.0, true},
        {"yes", 0, 0.0, true},
        {"Yes", 0, 0.0, true},
        {"true", 0, 0.0, true},
        {"TRUE", 0, 0.0, true},
        {"false", 0, 0.0, false},
        {"0", 0, 0.0, false},
        {"-0", 0, -0.0, false},
        {"\t\n 7", 7, 7.0, true},
        {".5", 0, 0.5, false},
        {"5.", 5, 5.0, true},
        {"1e", 1, 1.0, true},
        {"1e+", 1, 1.0, true},
        {"2E3x", 2, 2000.0, true},
        {"0x10", 0, 0.0, false},
        {"1e400", 1, inf, true},
        {"-1e400", -1, -inf, true},
        {"1e-400", 1, 0.0, true},
        {"0.000e999999999999", 0, 0.0, false},
        {"- 1", 0, 0.0, false},
        {"+-1", 0, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(ZelUserConfig::intOfText(c.text), c.integer);
        const double real = ZelUserConfig::doubleOfText(c.text);
        EXPECT_EQ(real, c.real);
        // 0.0 and -0.0 compare equal, so the sign is checked separately; "-0" has to read as
        // negative zero.
        EXPECT_EQ(std::signbit(real), std::signbit(c.real));
        EXPECT_EQ(ZelUserConfig::boolOfText(c.text), c.truth);
    }
    // At the edges of each type's range the readings round as the C library does.
    for (const char* edge : {"3.4028235e38", "3.4028235677973366e38", "3.4028236e38", "1.17549435e-38", "1e-45",
                             "7e-46", "2e-324", "3e-324", "4.9e-324", "1.7976931348623158e308",
                             "1.7976931348623159e308", "-1e-400", "123456789012345678901234567890"}) {
        SCOPED_TRACE(edge);
        // These sit on both sides of rounding limits: "2e-324" becomes 0 and "3e-324" the smallest
        // subnormal, while "1.7976931348623159e308" is already infinity.
        EXPECT_EQ(ZelUserConfig::doubleOfText(edge), std::strtod(edge, nullptr));
        // The float must be rounded straight from the text. "3.4028235677973366e38" lies just
        // below the midpoint between the largest float and 2^128, so it reads as the largest
        // float; rounding to double first lands on the midpoint, and narrowing that gives
        // infinity.
        EXPECT_EQ(ZelUserConfig::floatOfText(edge), std::strtof(edge, nullptr));
    }
    EXPECT_EQ(ZelUserConfig::floatOfText("0.1"), 0.1f);
    EXPECT_EQ(ZelUserConfig::floatOfText("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ZelUserConfig::floatOfText("1e-50"), 0.0f);
    EXPECT_EQ(ZelUserConfig::floatOfText("3.4028234e38"), std::numeric_limits<float>::max());
}

TEST_F(ZelUserConfigTest, ValuesReadBackAndSurviveANewProcessView) {
    config.setInt(kInstall, -42);
    EXPECT_EQ(config.findInt(kInstall), -42);
    config.setDouble(kInstall, 2);
    EXPECT_EQ(config.findDouble(kInstall), 2.0);
    config.setFloat(kInstall, 0.1f);
    EXPECT_EQ(config.findFloat(kInstall), 0.1f);
    config.setDouble(kInstall, std::numeric_limits<double>::infinity());
    EXPECT_EQ(config.findDouble(kInstall), 0.0); // "inf" is not a decimal number
    config.setBool(kInstall, true);
    EXPECT_TRUE(config.findBool(kInstall));
    config.setString(kInstall, "1.0.1.1");
    EXPECT_EQ(config.findInt(kInstall), 1);
    EXPECT_TRUE(config.findBool(kInstall));

    // Another defaults object on the same file sees the stored text, as the next run does.
    platform::UserDefaults reloaded(defaults.path());
    ZelUserConfig again(reloaded);
    EXPECT_EQ(again.findString(kInstall), "1.0.1.1");
}

namespace {

// A subclass that keeps texts itself: the typed operations must go through it.
class MemoryConfig : public ZelUserConfig {
public:
    using ZelUserConfig::ZelUserConfig;
    // Ignores the key and returns the one text held here, counting the call so the test can tell
    // how often the typed reads ask for it.
    std::string findString(UserConfig) override {
        ++reads;
        return text;
    }
    void setString(UserConfig, const std::string& value) override {
        ++writes;
        text = value;
    }
    // Starts as "7", which the defaults do not hold, so a read that bypassed the override would
    // give 0.
    std::string text = "7";
    int reads = 0, writes = 0;
};

} // namespace

TEST_F(ZelUserConfigTest, TypedOperationsGoThroughTheTextLayerOfASubclass) {
    MemoryConfig memory(defaults);
    EXPECT_EQ(memory.findInt(kInstall), 7);
    EXPECT_TRUE(memory.findBool(kInstall));
    memory.setDouble(kInstall, 2.5);
    EXPECT_EQ(memory.text, "2.5");
    EXPECT_EQ(memory.findFloat(kInstall), 2.5f);
    memory.setBool(kInstall, false);
    memory.setInt(kInstall, 3);
    // Three typed reads (int, bool, float) and three typed writes (double, bool, int) must make
    // one text call apiece. A typed write that first read the old value, or a read that asked
    // twice, would break these counts.
    EXPECT_EQ(memory.reads, 3);
    EXPECT_EQ(memory.writes, 3);
    EXPECT_FALSE(defaults.object(kInstall.rawValue())); // the defaults were never touched
}

TEST(ZelUserConfigShared, SharedInstanceIsOneObject) {
    support::TempHome home;
    // Compares addresses, because two separate objects over the same defaults would read the same
    // values and look alike.
    EXPECT_EQ(&ZelUserConfig::shareInstance(), &ZelUserConfig::shareInstance());
}
