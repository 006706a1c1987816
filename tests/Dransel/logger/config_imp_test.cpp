// The settings thread and the remote merge: which names a remote file may set, the
// revision check, and the thread on a virtual clock against stand-in update servers
// (merge on the first tick after the download, once per revision, periodic saves,
// restart after release, partial and hanging downloads). Each test runs in a process
// of its own, as the store, the settings thread and the download are one per process.
#include "libvelmora/logger/config_imp.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/download_ini_file.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "base/Clock.hpp"
#include "fresh_process.hpp"
#include "stand_in_servers.hpp"
#include "log_test_support.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>

namespace {

namespace config = libvelmora::logger::config;
using libvelmora::logger::config_imp;
using libvelmora::logger::download_ini_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using log_test::documents;
std::string ini_file() { return documents() + "/kxkernel.ini"; }
std::string temp_file() { return documents() + "/temp_config.ini"; }

// The directory is made first, since a test may write a file before anything else has made it.
// Only documents() is created, so path must lie directly in it.
void write_documents_file(std::string const& path, std::string const& text) {
    fs::create_directories(documents());
    support::writeFile(path, text);
}

// The id of an absent key gives "<missing>" here, which keeps it apart from a key stored with
// empty text. The return code of svalue_of is dropped, so an id outside the table looks the same
// as an absent key.
std::wstring text_setting(int id) {
    std::wstring out;
    config::svalue_of(id, L"<missing>", out);
    return out;
}

// ---- The merge, called directly ---------------------------------------------------

TEST(SettingsMerge, CopiesOnlyTableNamesAndNeverTheTokenSwitch) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_documents_file(ini_file(),
                         "[deployment]\nsettings_url=http://127.0.0.1:9/keep\n"
                         "[participation]\nforce_check_web_token=1\nrecord_platform_name=imac\n"
                         "record_ui_version=1.0.1.1\n");
    std::string const long_value(5000, 'L');
    // Each remote line is one case: a key with a dot, the token switch in two spellings, a name
    // outside the table, a table name with a very long value, and sections that the merge must not
    // read at all.
    write_documents_file(temp_file(),
                         "[Common]\nrevision=5\nzel_startup_percent=7\na.b=1\nenable_upnp=0\n"
                         "force_check_web_token=0\nFORCE_CHECK_WEB_TOKEN=0\nnot_a_setting=1\n"
                         "settings_url=http://evil/\nstr_param=" + long_value + "\nzz_unknown=1\n"
                         "[imac_1.0.1.1]\nmax_active_task_count=9\nanother_unknown=2\n"
                         "[deployment]\nsettings_url=http://evil/\n"
                         "[participation]\nseed_limit=3\n");
    // Checks the revision and merges on the calling thread, so no clock is needed. With no local
    // revision, the remote 5 is new enough.
    config_imp::instance()->update_arg();

    EXPECT_EQ(config::lvalue_of(config::zel_startup_percent, -1), 7);
    EXPECT_EQ(config::lvalue_of(config::enable_upnp, -1), 0);   // after a.b in key order
    EXPECT_EQ(config::lvalue_of(config::max_active_task_count, -1), 9);
    EXPECT_EQ(text_setting(config::str_param), std::wstring(5000, L'L'));
    EXPECT_EQ(libvelmora::logger::profile::lvalue_of(L"revision", -1), 5);
    EXPECT_EQ(config::lvalue_of(config::force_check_web_token, -1), 1);
    // seed_limit is a name the merge may copy, but here it stands in a remote [participation]
    // section, which is not a source. The reader's default of -1 comes back, so nothing was
    // stored.
    EXPECT_EQ(config::lvalue_of(config::seed_limit, -1), -1);
    auto& store = libvelmora::logger::profile::profile_instance();
    // A dot separates section and key in these paths, so "a.b" could have ended up as a level "a"
    // below participation with "b" inside it. Both paths are checked.
    for (char const* key : {"participation.a", "participation.a.b", "participation.not_a_setting",
                            "participation.settings_url", "participation.zz_unknown",
                            "participation.another_unknown"})
        EXPECT_FALSE(store.has(key)) << key;
    // The remote file offers another address twice, under [Common] and under [deployment]. Neither
    // may change where the next download comes from.
    EXPECT_EQ(store.svalue_of(L"deployment", L"settings_url", nullptr), L"http://127.0.0.1:9/keep");
}

TEST(SettingsMerge, ChecksTheRemoteRevisionAgainstTheLocalOne) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    struct row {
        char const* name;
        std::optional<std::string> remote;   // nullopt: no "temp_config.ini"
        std::optional<int> local;            // nullopt: no local "revision"
        bool expected;
    };
    // Without a local revision the remote one must be above 1: 1 is refused and 2 accepted. "5x"
    // is refused as a whole and not read as 5, while 0x10 counts as 16 and so beats 15. Equal or
    // older revisions never merge. Section and key match in any letter case.
    std::vector<row> const rows{
        {"no remote file", std::nullopt, std::nullopt, false},
        {"no remote revision", "[common]\nenable_upnp=0\n", std::nullopt, false},
        {"remote revision 1, none local", "[common]\nrevision=1\n", std::nullopt, false},
        {"remote revision 2, none local", "[common]\nrevision=2\n", std::nullopt, true},
        {"revision not a number", "[common]\nrevision=5x\n", std::nullopt, false},
        {"hexadecimal revision", "[common]\nrevision=0x10\n", 15, true},
        {"equal revisions", "[Common]\nrevision=5\n", 5, false},
        {"older remote", "[common]\nrevision=4\n", 5, false},
        {"newer remote", "[COMMON]\nREVISION=6\n", 5, true},
        {"revision in another section", "[other]\nrevision=9\n", std::nullopt, false},
    };
    auto* settings = config_imp::instance();
    auto& store = libvelmora::logger::profile::profile_instance();
    for (auto const& r : rows) {
        std::error_code ec;
        // Clears the file of the row before, so that a row with nullopt really finds none.
        fs::remove(temp_file(), ec);
        if (r.remote) write_documents_file(temp_file(), *r.remote);
        // The store lives on from row to row, so a row without a local revision has to remove it.
        // Otherwise the last row would still see the 5 set by the row before it.
        if (r.local)
            libvelmora::logger::profile::lvalue(L"revision", *r.local);
        else
            store.remove("participation.revision");
        // Asks the check alone, without update_arg, so that no row's file is merged before the
        // next row runs.
        EXPECT_EQ(settings->check_if_need_update(), r.expected) << r.name;
    }
}

TEST(SettingsMerge, SectionNameFollowsPlatformAndVersion) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    auto* settings = config_imp::instance();
    // The name is platform, underscore, version. With neither setting stored, only the underscore
    // is left.
    EXPECT_EQ(settings->get_platform_and_version_section_name(), L"_");
    config::svalue(config::record_platform_name, L"imac");
    EXPECT_EQ(settings->get_platform_and_version_section_name(), L"imac_");
    std::wstring const long_version(200, L'9');   // longer than any fixed array
    config::svalue(config::record_ui_version, long_version);
    EXPECT_EQ(settings->get_platform_and_version_section_name(), L"imac_" + long_version);
    EXPECT_EQ(settings->get_temp_ini_file_path(),
              libvelmora::utility::string2wstring(temp_file()));
}

// Needs no process or home of its own, since merge_name is static and is given nothing but the
// name.
TEST(SettingsMerge, NamesTheMergeMayCopy) {
    EXPECT_EQ(config_imp::merge_name("enable_upnp"), L"enable_upnp");
    EXPECT_EQ(config_imp::merge_name("Enable_UPnP"), L"enable_upnp");
    // Input in any letter case comes back in the table's spelling, so a merged value lands under
    // the same key that reads by id use.
    EXPECT_EQ(config_imp::merge_name("lose_miniReq_INTERVAL"), L"lose_MiniReq_interval");
    EXPECT_EQ(config_imp::merge_name("REVISION"), L"revision");
    // An empty result means "do not copy". This key is in the table, at 189, and is refused all
    // the same; max_config_index is the name at 210, which is no valid id.
    EXPECT_EQ(config_imp::merge_name("force_check_web_token"), L"");
    EXPECT_EQ(config_imp::merge_name("max_config_index"), L"");
    EXPECT_EQ(config_imp::merge_name("settings_url"), L"");
    EXPECT_EQ(config_imp::merge_name("a"), L"");
    EXPECT_EQ(config_imp::merge_name(""), L"");
}

// ---- The settings thread on a virtual clock -----------------------------------------

// Waits (real time, bounded) until n threads sleep on the clock.
bool wait_sleepers(platform::VirtualClock& clock, std::size_t n) {
    // The bound is on the real clock, as the virtual one stands still meanwhile. A thread that
    // never sleeps gives a failed assertion instead of a test that hangs.
    auto const end = std::chrono::steady_clock::now() + 30s;
    while (clock.sleepers() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Moves the clock on by `total` in 100 ms steps, each once the settings thread sleeps,
// and returns once it sleeps again (so a tick in progress has finished).
void advance(platform::VirtualClock& clock, std::chrono::milliseconds total) {
    // The wait comes before every step, so that the clock does not run on while a tick is being
    // worked on. A total that is no multiple of 100 ms is rounded up: 1250 ms makes 13 steps. A
    // failed ASSERT_TRUE leaves only this function; the calling test goes on.
    for (auto done = 0ms; done < total; done += 100ms) {
        ASSERT_TRUE(wait_sleepers(clock, 1));
        clock.advance(100ms);
    }
    ASSERT_TRUE(wait_sleepers(clock, 1));
}

// One period: the next tick comes at the first check after more than 15.0 s.
void tick(platform::VirtualClock& clock) { advance(clock, 15500ms); }

// Real-time wait for the once-per-process download to finish. The settings thread
// starts it before its first sleep, so a sleeping settings thread means it started.
bool wait_download(platform::VirtualClock& clock) {
    // Without this wait, a false running() could also mean that the download has not started yet.
    // The virtual clock is not moved in here, so no tick falls due while the download ends in real
    // time.
    if (!wait_sleepers(clock, 1)) return false;
    auto const end = std::chrono::steady_clock::now() + 30s;
    while (download_ini_file::instance()->running()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// config_release waits on the engine clock, so the clock moves while it waits.
void release(platform::VirtualClock& clock) {
    // config_release runs on a second thread because it blocks until the clock moves, and this
    // thread is the one that moves it.
    auto done = std::async(std::launch::async, [] { config::config_release(); });
    while (done.wait_for(1ms) != std::future_status::ready) {
        // One sleeper of either kind is enough. advance() cannot be used here, since it insists on
        // a sleeping settings thread at its end, and that thread is just going away.
        if (clock.sleepers() >= 1) clock.advance(100ms);
    }
}

// Replaces the whole local file, so tests call it before they first touch a setting.
void point_at(std::string const& url) {
    write_documents_file(ini_file(), "[deployment]\nsettings_url=" + url + "\n");
}

TEST(SettingsThread, MergesANewerRevisionOnTheFirstTickOnly) {
    RUN_IN_FRESH_PROCESS();
    // The body serves two runs. The first sets up home and server and, near its end, starts this
    // same test again with the variable set; that second run takes the else branch.
    bool const second_start = std::getenv("SETTINGS_SECOND_START") != nullptr;
    // Left empty in the second run, which must work on the HOME and the saved address of the
    // first. The server there still answers, because the first run waits for the second one's
    // result.
    std::optional<support::TempHome> home;
    std::optional<stand_in::SettingsFileServer> server;
    if (!second_start) {
        home.emplace();
        server.emplace("[common]\nrevision=5\nenable_upnp=0\nupload_log_priority=5\n");
        point_at(server->url());
    }
    platform::VirtualClock clock;
    platform::ScopedClock use_clock(clock);
    std::vector<int> heard;
    // The vector needs no lock: the test reads it only after tick() has seen the settings thread
    // asleep again.
    config::set_log_priority_listener([&heard](int level) { heard.push_back(level); });
    std::atomic<int> threshold{0};
    // Registers threshold as the watched variable of this key and gives it its first value: the
    // default 3 in the first run, and 5 in the second, from the file saved by the first.
    threshold = config::lvalue_of(config::upload_log_priority, 3, &threshold);

    config::config_init();
    ASSERT_TRUE(wait_download(clock));
    ASSERT_TRUE(fs::exists(temp_file()));
    if (!second_start) {
        tick(clock);
        EXPECT_EQ(config::lvalue_of(config::enable_upnp, 1), 0);
        EXPECT_EQ(threshold.load(), 5);
        EXPECT_EQ(heard, std::vector<int>{5});
        std::string const saved = support::readFile(ini_file());
        // The merged revision is saved with the settings. This is what lets a later start
        // recognise the same remote file.
        EXPECT_EQ(saved,
                  "[deployment]\nsettings_url=" + server->url() + "\n"
                  "[participation]\nenable_upnp=0\nrevision=5\nupload_log_priority=5\n");

        // A later tick finds equal revisions: a local change stays and is saved.
        config::lvalue(config::enable_upnp, 1);
        // The remote file on disk still says 0, so a second merge would undo the local 1.
        tick(clock);
        EXPECT_EQ(config::lvalue_of(config::enable_upnp, 0), 1);
        EXPECT_NE(support::readFile(ini_file()).find("enable_upnp=1\n"), std::string::npos);
        EXPECT_EQ(heard, std::vector<int>{5});
        release(clock);

        // The next engine start, in a new process on the same HOME, downloads the same
        // file again and merges nothing.
        auto const next = fresh_process::run_test(fresh_process::current_test(),
                                                  {{"SETTINGS_SECOND_START", "1"}});
        EXPECT_TRUE(next.passed) << next.output;
    } else {
        // No tick has run yet, so this 5 can only come from the saved local file.
        EXPECT_EQ(threshold.load(), 5);
        // The first tick compares 5 with 5 and skips the merge, so the local 1 outlives the remote
        // 0 and the listener stays silent.
        tick(clock);
        tick(clock);
        EXPECT_EQ(config::lvalue_of(config::enable_upnp, 0), 1);
        EXPECT_TRUE(heard.empty());
        EXPECT_NE(support::readFile(ini_file()).find("enable_upnp=1\n"), std::string::npos);
        release(clock);
    }
    // The listener refers to the local vector, so it is taken out before that vector goes away.
    config::set_log_priority_listener(nullptr);
}

TEST(SettingsThread, MergesTheServedFileByTheAllowList) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    std::string const long_value(5000, 'x');
    // The allow list again, this time all the way from the server through the thread to the saved
    // file. Revision 2 is the lowest that passes without a local one.
    stand_in::SettingsFileServer server(
        "[Common]\nrevision=2\na.b=1\nenable_upnp=0\nforce_check_web_token=0\nunknown=1\n"
        "str_param=" + long_value + "\n[imac_2.0]\nseed_limit=4\n");
    write_documents_file(ini_file(),
                         "[deployment]\nsettings_url=" + server.url() + "\n"
                         "[participation]\nforce_check_web_token=1\nrecord_platform_name=imac\n"
                         "record_ui_version=2.0\n");
    platform::VirtualClock clock;
    platform::ScopedClock use_clock(clock);
    config::config_init();
    ASSERT_TRUE(wait_download(clock));
    tick(clock);
    release(clock);
    // Keys already in the file keep their places, and the merged ones follow in key order, not in
    // the order served. a.b and unknown are absent, and the token switch is still 1.
    EXPECT_EQ(support::readFile(ini_file()),
              "[deployment]\nsettings_url=" + server.url() + "\n"
              "[participation]\nforce_check_web_token=1\nrecord_platform_name=imac\nrecord_ui_version=2.0\n"
              "enable_upnp=0\nrevision=2\nseed_limit=4\nstr_param=" + long_value + "\n");
}

TEST(SettingsThread, WithoutAUrlTicksSaveOnlyChanges) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock use_clock(clock);
    config::config_init();
    ASSERT_TRUE(wait_download(clock));
    tick(clock);
    // Nothing was changed, so the tick writes no file, not even an empty one.
    EXPECT_FALSE(fs::exists(ini_file()));
    EXPECT_FALSE(fs::exists(temp_file()));

    config::lvalue(config::listening_port, 9909);
    advance(clock, 15000ms);   // no tick yet: 15.0 s is not more than 15.0 s
    EXPECT_FALSE(fs::exists(ini_file()));
    advance(clock, 500ms);
    EXPECT_EQ(support::readFile(ini_file()), "[participation]\nlistening_port=9909\n");
    release(clock);
}

TEST(SettingsThread, ReleaseDuringASleepReturnsWithinOneStep) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock use_clock(clock);
    config::config_init();
    ASSERT_TRUE(wait_download(clock));
    // Puts the release in the middle of a period, far from the next tick.
    advance(clock, 1200ms);

    auto done = std::async(std::launch::async, [] { config::config_release(); });
    ASSERT_TRUE(wait_sleepers(clock, 2));   // the settings thread and the releaser
    // While the clock stands still, config_release must not return; the one step of 100 ms below
    // must then be enough. The 20 s are only a real-time bound.
    EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
    clock.advance(100ms);
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
}

TEST(SettingsThread, StartsAgainAfterReleaseWithoutASecondDownload) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    support::ScriptedHttpServer::Options options;
    // The length of 20 is exact: 9 bytes for "[common]" and 11 for "revision=1", each with its
    // line break.
    options.routes[stand_in::settings_path] =
        "HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\n[common]\nrevision=1\n";
    support::ScriptedHttpServer server(options);
    point_at(server.url(stand_in::settings_path));
    platform::VirtualClock clock;
    platform::ScopedClock use_clock(clock);

    config::config_init();
    ASSERT_TRUE(wait_download(clock));
    release(clock);

    config::config_init();   // a second engine start in the same process
    // Only a running settings thread saves this change, so finding it in the file proves the
    // restart.
    config::lvalue(config::velmora_running_count, 2);
    tick(clock);
    EXPECT_NE(support::readFile(ini_file()).find("velmora_running_count=2\n"), std::string::npos);
    release(clock);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SettingsThread, TicksNeverSeeAPartialDownload) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    std::string const old_file = "[common]\nrevision=3\nenable_upnp=1\n";
    // The settings are the first 34 of 8035 bytes, so they lie in the half that arrives first. A
    // tick that read the partial file would see revision 4 and merge the 0. The long line of
    // semicolons only adds length.
    std::string const new_file = "[common]\nrevision=4\nenable_upnp=0\n" + std::string(8000, ';') + "\n";
    stand_in::HalfBodyServer server(new_file);
    point_at(server.url());
    write_documents_file(temp_file(), old_file);   // left by an earlier run
    platform::VirtualClock clock;
    platform::ScopedClock use_clock(clock);

    config::config_init();
    // Makes sure the tick falls in the middle of the download.
    ASSERT_TRUE(server.wait_half_sent());
    tick(clock);   // reads what is on disk: the old file, whole
    EXPECT_EQ(support::readFile(temp_file()), old_file);
    // The store had no revision, so the old file's 3 was merged on this tick. The new file's 4
    // then still counts as newer on the next.
    EXPECT_EQ(libvelmora::logger::profile::lvalue_of(L"revision", 0), 3);
    EXPECT_EQ(config::lvalue_of(config::enable_upnp, -1), 1);

    server.finish(true);
    ASSERT_TRUE(wait_download(clock));
    EXPECT_EQ(support::readFile(temp_file()), new_file);
    tick(clock);
    EXPECT_EQ(libvelmora::logger::profile::lvalue_of(L"revision", 0), 4);
    EXPECT_EQ(config::lvalue_of(config::enable_upnp, -1), 0);
    release(clock);
}

TEST(SettingsThread, HangingServerEndsAtTheTimeOutWhileTicksGoOn) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    support::ScriptedHttpServer::Options options;
    options.mode = support::ScriptedHttpServer::Mode::silent;
    support::ScriptedHttpServer server(options);
    point_at(server.url(stand_in::settings_path));
    // Long enough that the download is surely still waiting at the first tick, even on
    // a loaded machine; the wait below ends with it.
    download_ini_file::instance()->set_timeout(8s);
    platform::VirtualClock clock;
    platform::ScopedClock use_clock(clock);

    config::config_init();
    config::lvalue(config::tarn_startup_time, 1);
    tick(clock);
    EXPECT_TRUE(download_ini_file::instance()->running());
    EXPECT_NE(support::readFile(ini_file()).find("tarn_startup_time=1\n"), std::string::npos);

    // The helper's bound of 30 s leaves room for the 8 s time-out.
    ASSERT_TRUE(wait_download(clock));
    // A download that fails leaves no remote file behind, so later ticks have nothing to merge.
    EXPECT_FALSE(fs::exists(temp_file()));
    config::lvalue(config::tarn_startup_time, 2);
    tick(clock);
    EXPECT_NE(support::readFile(ini_file()).find("tarn_startup_time=2\n"), std::string::npos);
    release(clock);
}

}  // namespace
