// Platform table, client type, version texts and the CPUID feature tests.
#include "libvelmora/utility/platform_info.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace utility = libvelmora::utility;

// Checks the platform table in both directions, the client type kept between calls, the version
// text in its narrow and wide forms, and the CPU feature flags against a direct CPUID query. The
// client type outlives the test that sets it, so that test ends by putting 136 back. The CPUID
// test is built for x86-64 alone.
TEST(PlatformTable, MapsIdsAndNamesBothWays) {
    const struct {
        int id;
        const char* name;
    } rows[] = {
        {136, "PC"},     {197, "iphone"}, {198, "ipad"}, {199, "aphone"}, {200, "apad"},
        {201, "wphone"}, {202, "wpad"},   {203, "tv"},   {204, "imac"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(utility::get_platform_id(row.name), row.id) << row.name;
        EXPECT_EQ(utility::get_platform_name(row.id), row.name) << row.id;
    }
}

TEST(PlatformTable, UnknownKeysGiveMinusOneOrEmpty) {
    for (const char* name : {"IMAC", "Imac", "", "pc", "PC ", " tv", "tvx"})
        EXPECT_EQ(utility::get_platform_id(name), -1) << '"' << name << '"';
    // The name has four characters: t, v, NUL and x. A lookup that stopped at the NUL would see
    // "tv" and give 203.
    EXPECT_EQ(utility::get_platform_id(std::string("tv\0x", 4)), -1);
    // 135, 137, 196 and 205 border the known ids 136 and 197 to 204, so a range check off by one
    // shows here.
    for (int id : {0, -1, 135, 137, 196, 205})
        EXPECT_EQ(utility::get_platform_name(id), "") << id;
}

TEST(ClientType, IsPcUntilSetThenKeepsTheLastValue) {
    EXPECT_EQ(utility::get_client_type(), 136);
    utility::set_client_type(199);
    EXPECT_EQ(utility::get_client_type(), 199);
    utility::set_client_type(204);
    EXPECT_EQ(utility::get_client_type(), 204);
    // The value would otherwise stay 199 or 204, and a repeated run in this process would fail its
    // first check.
    utility::set_client_type(136);
}

TEST(Version, AllFourFormsGiveTheSameText) {
    EXPECT_EQ(utility::versionA(), "2.0.0.37Beta");
    EXPECT_EQ(utility::versionmA(), "2.0.0.37Beta");
    EXPECT_EQ(utility::version(), L"2.0.0.37Beta");
    EXPECT_EQ(utility::versionm(), L"2.0.0.37Beta");
}

#if defined(__x86_64__)
TEST(Cpuid, LeafZeroNamesTheVendorAndFlagsMatchLeafOne) {
    std::uint32_t info[4] = {0, 0, 0, 0};
    utility::cpuid(info, 0);
    EXPECT_GE(info[0], 1u);  // highest leaf: every x86-64 processor has leaf 1
    // The vendor text is EBX, EDX, ECX: twelve printable characters.
    const std::uint32_t words[3] = {info[1], info[3], info[2]};
    std::string vendor(reinterpret_cast<const char*>(words), 12);
    for (char ch : vendor) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(ch))) << vendor;

    utility::cpuid(info, 1);
    // info holds EAX, EBX, ECX, EDX in that order; SSE4.2 is bit 20 of ECX in leaf 1.
    EXPECT_EQ(utility::supports_sse42(), ((info[2] >> 20) & 1) != 0);
    EXPECT_EQ(utility::supports_mmx(), ((info[2] >> 23) & 1) != 0);
    EXPECT_EQ(utility::sse42_support, utility::supports_sse42());
    EXPECT_EQ(utility::mmx_support, utility::supports_mmx());
}
#endif
