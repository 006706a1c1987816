// The stored tuner list in setting 64: the exact text and check code, refusals, the
// parse of stored texts (good, damaged, short, oversized), and the round trip of the
// highest address.
#include "libvelmora/p2m/tuner_ini_profile.hpp"

#include "libvelmora/logger/config.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

using namespace libvelmora;
using p2m::tuner_ini_profile;
namespace config = logger::config;

namespace {

// Addresses as utility::string2ip gives them (octets in network order in memory).
std::uint32_t net_ip(char const* dotted) { return inet_addr(dotted); }

std::wstring stored() {
    std::wstring out;
    config::svalue_of(config::tuner, L"", out);
    return out;
}

// A fresh profile over a fresh settings home with setting 64 set to `text`.
class profile_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        tuner_ini_profile::release();
        config::svalue(config::tuner, L"");
    }
    void TearDown() override { tuner_ini_profile::release(); }
    support::TempHome home_;
};

using TunerIniProfile = profile_fixture;

}  // namespace

TEST_F(TunerIniProfile, RecordsExactTextAndRefusesRepeatsAndAnEleventh) {
    auto* p = tuner_ini_profile::instance();
    EXPECT_TRUE(p->record_tuner_ip(net_ip("1.2.3.4"), 8080));
    EXPECT_EQ(stored(), L"1 67305985 8080&50");
    EXPECT_FALSE(p->record_tuner_ip(net_ip("1.2.3.4"), 8080));
    EXPECT_EQ(stored(), L"1 67305985 8080&50");
    EXPECT_TRUE(p->is_turner_ip_recorded(net_ip("1.2.3.4"), 8080));
    EXPECT_FALSE(p->is_turner_ip_recorded(net_ip("1.2.3.4"), 8000));
    EXPECT_TRUE(p->record_tuner_ip(net_ip("10.0.0.1"), 8000));
    EXPECT_EQ(stored(), L"2 67305985 8080 16777226 8000&63");
    for (int i = 3; i <= 10; ++i) EXPECT_TRUE(p->record_tuner_ip(net_ip("10.0.0.2"), static_cast<std::uint16_t>(i)));
    const std::wstring ten = stored();
    EXPECT_FALSE(p->record_tuner_ip(net_ip("10.0.0.3"), 1));
    EXPECT_EQ(stored(), ten);
    std::vector<tuner_ini_profile::tuner> got;
    ASSERT_TRUE(p->get_record_tuner(got));
    EXPECT_EQ(got.size(), 10u);
}

// A run that records replaces what an earlier run stored.
TEST_F(TunerIniProfile, RecordingReplacesTheStoredList) {
    config::svalue(config::tuner, L"2 67305985 8080 16777226 8000&63");
    EXPECT_TRUE(tuner_ini_profile::instance()->record_tuner_ip(net_ip("10.0.0.1"), 8000));
    EXPECT_EQ(stored(), L"1 16777226 8000&63");
}

TEST_F(TunerIniProfile, StoredTexts) {
    struct row {
        std::wstring text;
        bool check, loads;
        std::vector<tuner_ini_profile::tuner> list;
    };
    const std::vector<row> rows{
        {L"1 67305985 8080&50", true, true, {{net_ip("1.2.3.4"), 8080}}},
        {L"2 67305985 8080 16777226 8000&63", true, true, {{net_ip("1.2.3.4"), 8080}, {net_ip("10.0.0.1"), 8000}}},
        {L"1 67305985 8080&51", false, false, {}},
        {L"1 67305985 8080", false, false, {}},
        {L"", false, false, {}},
        {L"2 67305985 8080&49", true, false, {}},       // the second entry is missing
        {L"1  67305985 8080&18", true, false, {}},      // doubled space
        {L"1 0 8080&1", true, false, {}},              // zero address
        {L"1 67305985 65536&1", true, false, {}},      // port 0 once cut to 16 bits
        {L"1 4294967295 1&13", true, true, {{net_ip("255.255.255.255"), 1}}},
        {L"1 67305985 73616&7", true, true, {{net_ip("1.2.3.4"), 8080}}},  // 73616 keeps 16 bits: 8080
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.text.begin(), r.text.end()));
        EXPECT_EQ(tuner_ini_profile::check_code(r.text), r.check);
        config::svalue(config::tuner, r.text);
        std::vector<tuner_ini_profile::tuner> got;
        EXPECT_EQ(tuner_ini_profile::load_tuner_info(got), r.loads ? 0 : -1);
        EXPECT_EQ(got, r.list);
        tuner_ini_profile::release();
        std::vector<tuner_ini_profile::tuner> out{{1, 1}};
        EXPECT_EQ(tuner_ini_profile::instance()->get_record_tuner(out), r.loads);
        if (r.loads) EXPECT_EQ(out, r.list);
    }
}

// The highest address survives writing and reading back; a hand-edited text over 4096
// characters is refused even with a valid check code.
TEST_F(TunerIniProfile, HighestAddressRoundTripAndOversizedText) {
    EXPECT_TRUE(tuner_ini_profile::instance()->record_tuner_ip(net_ip("255.255.255.255"), 65535));
    tuner_ini_profile::release();
    std::vector<tuner_ini_profile::tuner> got;
    ASSERT_TRUE(tuner_ini_profile::instance()->get_record_tuner(got));
    EXPECT_EQ(got, (std::vector<tuner_ini_profile::tuner>{{net_ip("255.255.255.255"), 65535}}));

    std::string text = "1 67305985 8080" + std::string(4100, ' ');
    tuner_ini_profile::add_code(text);
    const std::wstring wide(text.begin(), text.end());
    ASSERT_TRUE(tuner_ini_profile::check_code(wide));
    config::svalue(config::tuner, wide);
    EXPECT_EQ(tuner_ini_profile::load_tuner_info(got), -1);
}
