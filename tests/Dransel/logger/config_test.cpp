// Settings by id: the key table, ids outside the table, numbers and text through the
// store and into "kxkernel.ini", and the watched-variable registry. Each test runs in
// a process of its own, as the store is one per process.
#include "libvelmora/logger/config.hpp"

#include "libvelmora/logger/config_imp.hpp"
#include "libvelmora/logger/profile.hpp"

#include "fresh_process.hpp"
#include "log_test_support.hpp"
#include "support/ReentryProbe.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <cwctype>

namespace {

namespace config = libvelmora::logger::config;
using libvelmora::logger::config_imp;
namespace fs = std::filesystem;

using log_test::documents;

TEST(ConfigNames, TableHoldsTheKeysById) {
    // The id is the index into the table. The checks at chosen places would catch an entry added
    // or dropped in between, which would shift every later id to a wrong key.
    EXPECT_STREQ(config::config_name[0], L"enable_broadcast_have");
    EXPECT_STREQ(config::config_name[config::lose_MiniReq_interval], L"lose_MiniReq_interval");
    EXPECT_STREQ(config::config_name[config::Report_Flux_Timeout], L"Report_Flux_Timeout");
    EXPECT_EQ(config::limit_task_rate_when_boot, 62);
    EXPECT_STREQ(config::config_name[92], L"ogin_retry_interval");
    EXPECT_STREQ(config::config_name[171], L"upload_log_priority");
    EXPECT_STREQ(config::config_name[189], L"force_check_web_token");
    EXPECT_STREQ(config::config_name[209], L"enable_upnp");
    EXPECT_STREQ(config::config_name[210], L"max_config_index");
    // Every key is spelled once, also without regard to letter case.
    std::set<std::wstring> lowered;
    // Runs up to and including 210, the last name checked above. insert().second is false for a
    // key already seen; two keys that differ only in case would be one and the same to a lookup
    // that ignores case.
    for (int id = 0; id <= 210; ++id) {
        std::wstring key = config::config_name[id];
        for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
        EXPECT_TRUE(lowered.insert(key).second) << id;
    }
}

TEST(ConfigById, IdsOutsideTheTableTouchNothing) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    std::atomic<int> watched{11};
    // 210 is the first id past the end, although the table holds a name there; the last valid one
    // is 209, enable_upnp.
    EXPECT_EQ(config::lvalue_of(210, 5, &watched), 5);
    EXPECT_EQ(config::lvalue_of(-1, 5, &watched), 5);
    // The default goes through the conversion to unsigned, so -1 comes back as 4294967295.
    EXPECT_EQ(config::ulvalue_of(250, -1), 4294967295u);
    std::wstring out = L"old";
    // The text read reports the bad id with -1 and still sets out to the default, so no old text
    // is left in it. A null default gives empty text.
    EXPECT_EQ(config::svalue_of(250, L"default", out), -1);
    EXPECT_EQ(out, L"default");
    EXPECT_EQ(config::svalue_of(-5, nullptr, out), -1);
    EXPECT_EQ(out, L"");
    EXPECT_EQ(config::lvalue(210, 1), -1);
    EXPECT_EQ(config::svalue(210, L"x"), -1);
    EXPECT_EQ(config::lvalue(-1, 1), -1);

    // Nothing reached the store: it has nothing to save, and no merge can reach the
    // variable through the out-of-range registrations.
    libvelmora::logger::profile::save_inifile();
    EXPECT_FALSE(fs::exists(documents() + "/kxkernel.ini"));
    fs::create_directories(documents());
    // max_config_index is the name at 210. Had the registration above been kept, this merge could
    // have written 3 into watched. Revision 2 is there to get past the revision check.
    support::writeFile(documents() + "/temp_config.ini",
                       "[common]\nrevision=2\nmax_config_index=3\n");
    config_imp::instance()->update_arg();
    EXPECT_EQ(watched.load(), 11);
}

TEST(ConfigById, WrittenSettingsReadBackAndSaveInTheFileLayout) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    EXPECT_EQ(config::lvalue(config::enable_upnp, 0), 0);
    EXPECT_EQ(config::svalue(config::record_ui_version, L"1.0.1.1"), 0);
    // This is 3000000000 - 4294967296, the same 32 bits read as signed. ulvalue_of gives back
    // 3000000000 and lvalue_of the negative number.
    EXPECT_EQ(config::lvalue(config::total_download_bytes2_high, -1294967296), 0);
    EXPECT_EQ(config::lvalue(config::lose_MiniReq_interval, 30), 0);

    EXPECT_EQ(config::lvalue_of(config::enable_upnp, 1), 0);
    EXPECT_EQ(config::ulvalue_of(config::total_download_bytes2_high, 0), 3000000000u);
    EXPECT_EQ(config::lvalue_of(config::total_download_bytes2_high, 0), -1294967296);
    std::wstring text;
    EXPECT_EQ(config::svalue_of(config::record_ui_version, L"", text), 0);
    EXPECT_EQ(text, L"1.0.1.1");
    // A valid id with nothing stored returns 0 and the default, here empty for null. The -1 is
    // kept for ids outside the table.
    EXPECT_EQ(config::svalue_of(config::record_platform_name, nullptr, text), 0);
    EXPECT_EQ(text, L"");
    EXPECT_EQ(config::lvalue_of(config::max_active_task_count, 48), 48);   // reader's default

    libvelmora::logger::profile::save_inifile();
    // Keys are saved in key order, not in the order written, and the large number in its signed
    // form. The two settings that were only read with a default do not appear, so reading stores
    // nothing.
    EXPECT_EQ(support::readFile(documents() + "/kxkernel.ini"),
              "[participation]\n"
              "enable_upnp=0\n"
              "lose_MiniReq_interval=30\n"
              "record_ui_version=1.0.1.1\n"
              "total_download_bytes2_high=-1294967296\n");
}

TEST(ConfigById, ReadsTheFileWrittenByAnEarlierRun) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    fs::create_directories(documents());
    // The file is in place before the first access to a setting. Its key is in capitals on
    // purpose, to show that reads by id find it in any letter case.
    support::writeFile(documents() + "/kxkernel.ini",
                       "[participation]\nLOSE_MINIREQ_INTERVAL=7\nrecord_mac_address=F0E1D2C3B4A5\n"
                       "total_upload_bytes2_low=-1\n");
    EXPECT_EQ(config::lvalue_of(config::lose_MiniReq_interval, 0), 7);
    EXPECT_EQ(config::ulvalue_of(config::total_upload_bytes2_low, 0), 4294967295u);
    std::wstring mac;
    config::svalue_of(config::record_mac_address, L"", mac);
    EXPECT_EQ(mac, L"F0E1D2C3B4A5");
}

TEST(ConfigById, LongTextRoundTripsWhole) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    std::wstring long_text(5000, L'a');
    // A blank near the start and a character outside ASCII further on: text cut at a space or
    // narrowed on the way would no longer compare equal.
    long_text[17] = L' ';
    long_text[4000] = L'\u00e9';
    EXPECT_EQ(config::svalue(config::str_param, long_text), 0);
    std::wstring out;
    EXPECT_EQ(config::svalue_of(config::str_param, nullptr, out), 0);
    EXPECT_EQ(out, long_text);
}

TEST(ConfigById, RefusedTextIsNotStored) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    // A UI version arrives from outside; line breaks in it must not add keys.
    EXPECT_EQ(config::svalue(config::record_ui_version, L"1.0\n[deployment]\nsettings_url=http://x/"), 0);
    std::wstring out;
    config::svalue_of(config::record_ui_version, L"none", out);
    // The default shows that the whole text was dropped; not even the "1.0" before the first line
    // break was kept.
    EXPECT_EQ(out, L"none");
    libvelmora::logger::profile::save_inifile();
    EXPECT_FALSE(fs::exists(documents() + "/kxkernel.ini"));
}

// A merge of "temp_config.ini" refreshes the watched variables.
class WatchedVariables : public ::testing::Test {
protected:
    // Merges on the calling thread, so results can be read as soon as it returns. The text needs a
    // revision above the stored one, or above 1 if none is stored; otherwise nothing is merged.
    // Call it only once the test has made its home directory.
    void merge(std::string const& remote) {
        fs::create_directories(documents());
        support::writeFile(documents() + "/temp_config.ini", remote);
        config_imp::instance()->update_arg();
    }
};

TEST_F(WatchedVariables, FirstRegistrationOfAKeyIsRefreshed) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    first = config::lvalue_of(config::zel_startup_percent, 10, &first);
    // The key already has its variable, so this second one only gets the value returned, here its
    // own default of 20.
    second = config::lvalue_of(config::zel_startup_percent, 20, &second);
    EXPECT_EQ(first.load(), 10);
    EXPECT_EQ(second.load(), 20);

    merge("[common]\nrevision=2\nzel_startup_percent=42\n");
    EXPECT_EQ(first.load(), 42);
    // The store holds 42 by now, but the second variable was never refreshed. It gets the new
    // value only by reading again, as the last check shows.
    EXPECT_EQ(second.load(), 20);
    EXPECT_EQ(config::lvalue_of(config::zel_startup_percent, 10, &first), 42);
    EXPECT_EQ(config::lvalue_of(config::zel_startup_percent, 20, &second), 42);
}

TEST_F(WatchedVariables, MissingKeyKeepsTheVariable) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    std::atomic<int> seed{0};
    // 77 is only the reader's default and does not enter the store. A merge without this key
    // therefore has no value to write into the variable.
    seed = config::lvalue_of(config::seed_limit, 77, &seed);
    merge("[common]\nrevision=2\nzel_startup_percent=42\n");
    EXPECT_EQ(seed.load(), 77);
    EXPECT_EQ(config::lvalue_of(config::seed_limit, -1), -1);   // still not in the store
}

TEST_F(WatchedVariables, NewLogPriorityReachesTheListener) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    std::vector<int> heard;
    config::set_log_priority_listener([&heard](int level) { heard.push_back(level); });
    std::atomic<int> threshold{0};
    threshold = config::lvalue_of(config::upload_log_priority, 3, &threshold);
    EXPECT_EQ(threshold.load(), 3);

    merge("[common]\nrevision=2\nupload_log_priority=5\n");
    EXPECT_EQ(threshold.load(), 5);
    EXPECT_EQ(heard, std::vector<int>{5});

    // The same revision again merges nothing and tells nobody.
    merge("[common]\nrevision=2\nupload_log_priority=6\n");
    EXPECT_EQ(threshold.load(), 5);
    EXPECT_EQ(heard, std::vector<int>{5});
    config::set_log_priority_listener(nullptr);
}

// The listener is called with no lock of the settings held: from its call another
// thread may register a watched variable at once; and once the listener is replaced,
// the old one is not called any more.
TEST_F(WatchedVariables, ListenerIsCalledWithoutTheSettingsLock) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    support::ReentryProbe probe;
    std::atomic<int> threshold{0};
    std::atomic<int> seed{0};
    std::vector<int> heard;
    // The other thread registers a variable while this call is still going on. If the settings
    // lock were held around the listener, that thread would have to wait and the probe would not
    // report it as finished in time.
    config::set_log_priority_listener([&](int level) {
        heard.push_back(level);
        probe.reenter([&] { seed = config::lvalue_of(config::seed_limit, 77, &seed); });
    });
    threshold = config::lvalue_of(config::upload_log_priority, 3, &threshold);
    merge("[common]\nrevision=2\nupload_log_priority=5\n");
    // Comes before the checks, since seed is set by the probe's other thread.
    probe.finish();
    EXPECT_EQ(heard, std::vector<int>{5});
    EXPECT_EQ(probe.finished_in_time(), 1) << "the other thread waited for the listener's call";
    EXPECT_EQ(seed.load(), 77);
    config::set_log_priority_listener(nullptr);
    // Needs revision 3, because an equal one would merge nothing and the silence of the old
    // listener would prove nothing. The threshold of 6 shows that the merge did take place.
    merge("[common]\nrevision=3\nupload_log_priority=6\n");
    EXPECT_EQ(threshold.load(), 6);
    EXPECT_EQ(heard, std::vector<int>{5});
}

}  // namespace
