// The usage statistics reporter: every report kind's path and exact keys at the
// stand-in host, the codes, the install decision (with the version compared part by
// part), and reports with the host down.
#include "Corbelle/remote/KXReport.hpp"

#include "Corbelle/device/KXUtility_UDID.hpp"
#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/store/ZelUserConfig.hpp"

#include "SearchStandIn.hpp"
#include "base/UserDefaults.hpp"
#include "support/MainQueueRun.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace corbelle {
namespace {

using test::RecordedRequest;
using test::SearchStandIn;
using Members = std::map<std::string, std::string>;

// Members that every expected request carries. Device values come from the same helper calls at
// run time, so the comparison holds on any machine. Without a MAC address "mac" is expected as an
// empty text, not left out.
Members common() {
    return {{"cl", "Tiko_MACapp_main"},  {"ver", "1.0.1.1"},
            {"qudid", KXUtility_UDID::udid()}, {"mac", ZelDeviceInfo::macaddress().value_or("")},
            {"cid", "0"},                {"dev", ZelDeviceInfo::dev()}};
}

// Lays a report's own members over the six common ones, with the own value winning on an equal
// key. For example with({{"type", "first"}, {"result", "0"}}) holds eight entries. Tests compare
// the whole map, so a missing or an additional key fails just like a wrong value.
Members with(Members own) {
    Members all = common();
    for (auto& [k, v] : own) all[k] = v;
    return all;
}

// A reporter whose crash report finds no system version.
class NoSystemVersion : public KXReport {
public:
    using KXReport::KXReport;
    // With no version the crash report is expected to hold only "module" beside the common
    // members, so the expectation does not depend on the system running the test.
    std::optional<std::string> systemVersion() override { return std::nullopt; }
};

class report : public ::testing::Test {
protected:
    support::TempHome home_;
    SearchStandIn statistics_;
    SearchStandIn search_;
    HttpClient client_;
    // Builds fresh options on each call, so a test can add its own config. The client is passed as
    // a plain pointer to the fixture's member, which outlives any reporter made inside a test
    // body.
    KXReport::Options options() {
        KXReport::Options o;
        o.statisticsHost = statistics_.host();
        o.searchHost = search_.host();
        o.client = &client_;
        return o;
    }
};

TEST_F(report, every_kind_with_its_exact_keys) {
    NoSystemVersion r(options());
    using C = KXReportCommon;
    r.install(C::InstallType::FIRST, true);
    r.launch(false, 0);
    // The keyword holds a space, non-ASCII text and the query's own characters &, = and %. Sent
    // unescaped, the & would start a new key and the % an escape, so the value could not come back
    // unchanged.
    r.search("周 杰&x=1%", C::SearchFrom::RECOMMEND, 12, "in");
    // 4294967297 is 2^32 + 1: cut to 32 bits it would arrive as "1". EXIST travels as its code "3"
    // under "result".
    r.createTask(C::CreateTask::EXIST, "site", "m", "r", "ih1", 4294967297LL, "bt");
    // A negative size is passed on as "-5", neither clamped to zero nor left out.
    r.resClick("k", "site", "m", "r", "ih2", -5, "magnet");
    r.openTask("ih3", true, "mpv");
    r.player("ih4", "f.mkv", "mkv", "E1", "h264", "aac", "128", "bt", 99);
    r.stuck("ih5", "f.mkv", "mkv", "E2", "h264", "aac", "128", "bt", 100, "seek");
    // Five texts select the overload that has its own kind at /Tiko/report; the overload taking a
    // URL and params is the sending step.
    r.report("r", "ih6", "2", "text", "mail@example.invalid");
    r.crash(C::CrashModule::API);
    r.areaClickEvent("leftclick", "search");
    r.subtitle("f.srt", "7", "s", "8");

    // Twelve calls were made: eleven go to the statistics host and only the subtitle report goes
    // to the search host. Both counts are asserted first because searchHost[0] is indexed below.
    const auto stats = statistics_.waitForRecords(11);
    const auto searchHost = search_.waitForRecords(1);
    ASSERT_EQ(stats.size(), 11u);
    ASSERT_EQ(searchHost.size(), 1u);

    // Keyed by path, so the order in which requests arrive does not matter. Keys are compared as
    // spelled on the wire: the event kind uses "parm1", while search and play use "param1".
    const std::map<std::string, Members> expected = {
        {"/Tiko/install", with({{"type", "first"}, {"result", "0"}})},
        {"/Tiko/boot", with({{"btype", "0"}, {"result", "0"}})},
        {"/Tiko/search", with({{"kword", "周 杰&x=1%"}, {"from", "recommend"}, {"recount", "12"}, {"param1", "in"}})},
        {"/Tiko/addtask", with({{"result", "3"}, {"sitename", "site"}, {"mname", "m"}, {"rname", "r"},
                                {"ih", "ih1"}, {"size", "4294967297"}, {"ttype", "bt"}})},
        {"/Tiko/resclick", with({{"kword", "k"}, {"sitename", "site"}, {"mname", "m"}, {"rname", "r"},
                                 {"ih", "ih2"}, {"size", "-5"}, {"ttype", "magnet"}})},
        {"/Tiko/taskopen", with({{"ih", "ih3"}, {"type", "1"}, {"player", "mpv"}})},
        {"/Tiko/play", with({{"ih", "ih4"}, {"fname", "f.mkv"}, {"extname", "mkv"}, {"result", "E1"},
                             {"vcode", "h264"}, {"acode", "aac"}, {"abr", "128"}, {"param1", "bt"}, {"param2", "99"}})},
        {"/Tiko/stuck", with({{"ih", "ih5"}, {"fname", "f.mkv"}, {"extname", "mkv"}, {"result", "E2"},
                              {"vcode", "h264"}, {"acode", "aac"}, {"abr", "128"}, {"ttype", "bt"}, {"ctime", "100"},
                              {"otype", "seek"}})},
        {"/Tiko/report", with({{"rname", "r"}, {"ih", "ih6"}, {"retype", "2"}, {"recontent", "text"},
                               {"contactinfo", "mail@example.invalid"}})},
        {"/Tiko/crash", with({{"module", "K"}})},
        {"/Tiko/event", with({{"event", "leftclick"}, {"parm1", "search"}})},
    };
    std::map<std::string, Members> got;
    for (const RecordedRequest& rec : stats) {
        // The member map keeps one value per key, so a key sent twice would vanish from it.
        // Comparing its size with the raw query's size exposes the repeat.
        EXPECT_EQ(rec.query.size(), rec.members().size()) << "a key was repeated: " << rec.line;
        // A second report on one path would overwrite the first. It would still be noticed: with
        // eleven records and eleven expected paths, some other path would then be absent from the
        // map.
        got[rec.path] = rec.members();
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(searchHost[0].path, "/v2/btsync/subtitlereport");
    EXPECT_EQ(searchHost[0].members(), with({{"fname", "f.srt"}, {"fid", "7"}, {"sname", "s"}, {"sid", "8"}}));
}

// These texts are what the requests carry, for example "3" as "result" of /Tiko/addtask and "K" as
// "module" of /Tiko/crash. An enumerator may be renamed freely, but a changed text changes the
// data sent.
TEST(report_codes, wire_texts) {
    using C = KXReportCommon;
    EXPECT_EQ(C::code(C::InstallType::FIRST), "first");
    EXPECT_EQ(C::code(C::InstallType::REPLACE), "replace");
    EXPECT_EQ(C::code(C::InstallType::UPDATE), "update");
    EXPECT_EQ(C::code(C::InstallType::UNKNOWN), "unknown");
    EXPECT_EQ(C::code(C::SearchFrom::HISTORY), "history");
    EXPECT_EQ(C::code(C::SearchFrom::INPUT), "input");
    EXPECT_EQ(C::code(C::CreateTask::SUCCESS), "0");
    EXPECT_EQ(C::code(C::CreateTask::EXIST), "3");
    EXPECT_EQ(C::code(C::CrashModule::UI), "U");
    EXPECT_EQ(C::code(C::CrashModule::API), "K");
    EXPECT_EQ(C::code(C::CrashModule::PLAYER), "P");
}

// A reporter that keeps what it would send instead of sending it (report(url, params)
// is the one overridable sending step).
class Capturing : public KXReport {
public:
    using KXReport::KXReport;
    std::vector<std::pair<std::string, Params>> sent;
    // Nothing reaches a client here, so these reporters work with unreachable hosts. Declaring
    // this override hides the base class's other report overloads, which the using line below
    // brings back.
    void report(const std::string& url, const Params& params) override { sent.emplace_back(url, params); }
    using KXReport::report;
};

// A report goes out when no version is stored ("first") or the stored one is older ("update"). An
// equal or newer stored version sends nothing and stays as it is.
TEST(report_install, decision_table) {
    support::TempHome home;
    struct Row {
        std::optional<std::string> stored;
        std::string product;
        std::optional<std::string> type;  // the report sent, if any
    };
    const std::vector<Row> rows = {
        {std::nullopt, "1.0.1.1", "first"},  {"1.0.1.1", "1.0.1.1", std::nullopt},
        {"1.0.1.0", "1.0.1.1", "update"},    {"1.0.2", "1.0.1.1", std::nullopt},
        {"1.0.1.9", "1.0.1.10", "update"},   {"1.0.1.10", "1.0.1.9", std::nullopt},
        {"1.0.1", "1.0.1.1", "update"},      {"1.0.1.1b", "1.0.1.1a", std::nullopt},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.value_or("(none)") + " -> " + row.product);
        // Each row gets its own file, defaults-0.json, defaults-1.json and so on. With a shared
        // file the version saved by one row would be found by the next.
        platform::UserDefaults defaults(home.path() + "/defaults-" + std::to_string(n++) + ".json");
        ZelUserConfig config(defaults);
        // For a row without a stored version the key is not written at all, which is the state of
        // a first installation.
        if (row.stored) config.setString(ZelUserConfig::UserConfig::UserConfig_Install, *row.stored);
        KXReport::Options o;
        o.statisticsHost = "stats.invalid";
        o.searchHost = "search.invalid";
        o.config = &config;
        o.productVersion = row.product;
        Capturing r(o);
        r.install();
        if (row.type) {
            ASSERT_EQ(r.sent.size(), 1u);
            EXPECT_EQ(r.sent[0].first, "http://stats.invalid/Tiko/install");
            // std::get throws when the variant holds another type, so these two lines also fix the
            // types: "type" is a text and "result" a 64-bit integer.
            EXPECT_EQ(std::get<std::string>(r.sent[0].second.at("type")), *row.type);
            EXPECT_EQ(std::get<std::int64_t>(r.sent[0].second.at("result")), 0);
            // The product version is saved along with the report, so the next launch finds an
            // equal version and stays silent.
            EXPECT_EQ(config.findString(ZelUserConfig::UserConfig::UserConfig_Install), row.product);
        } else {
            EXPECT_TRUE(r.sent.empty());
            EXPECT_EQ(config.findString(ZelUserConfig::UserConfig::UserConfig_Install), *row.stored);
        }
    }
}

TEST(report_install, versions_compared_part_by_part) {
    EXPECT_LT(KXReport::compareVersions("1.0.1.9", "1.0.1.10"), 0);
    EXPECT_GT(KXReport::compareVersions("1.0.1.10", "1.0.1.2"), 0);
    // Leading zeros do not count, since 01 and 1 are the same number.
    EXPECT_EQ(KXReport::compareVersions("1.0.01.1", "1.0.1.1"), 0);
    // A version that runs out of parts is older than one that goes on, even when the next part is
    // 0.
    EXPECT_LT(KXReport::compareVersions("1.0.1", "1.0.1.0"), 0);
    EXPECT_LT(KXReport::compareVersions("1.0.1.1a", "1.0.1.1b"), 0);
    // The last part has far more digits than a 64-bit integer can hold, yet it must still compare
    // as the larger one instead of overflowing or throwing.
    EXPECT_GT(KXReport::compareVersions("1.0.1.99999999999999999999999", "1.0.1.9"), 0);
}

// A first launch sends "first" and the boot report; a second launch on the same HOME
// (the stored version read afresh from the file) sends only the boot report.
TEST_F(report, launches_on_one_home) {
    const std::string path = home_.path() + "/install-defaults.json";
    {
        platform::UserDefaults defaults(path);
        ZelUserConfig config(defaults);
        auto o = options();
        o.config = &config;
        KXReport r(o);
        r.install();
        r.launch(false, 0);
        // Requests travel asynchronously, so both are awaited while the reporter and its config
        // are still in scope.
        const auto got = statistics_.waitForRecords(2);
        ASSERT_EQ(got.size(), 2u);
        std::map<std::string, Members> byPath;
        for (const auto& rec : got) byPath[rec.path] = rec.members();
        EXPECT_EQ(byPath["/Tiko/install"], with({{"type", "first"}, {"result", "0"}}));
        EXPECT_EQ(byPath["/Tiko/boot"], with({{"btype", "0"}, {"result", "0"}}));
    }
    {
        platform::UserDefaults defaults(path);
        ZelUserConfig config(defaults);
        auto o = options();
        o.config = &config;
        // Capturing records calls directly, so the absence of a second install report can be
        // checked at once, without waiting for a request that should not come.
        Capturing again(o);
        again.install();
        again.launch(false, 0);
        ASSERT_EQ(again.sent.size(), 1u);
        EXPECT_EQ(again.sent[0].first, "http://" + statistics_.host() + "/Tiko/boot");
    }
}

// With the host down every report call returns at once; a host started again on the
// same port receives only what is sent after it came back.
TEST_F(report, host_down_then_back) {
    const int port = statistics_.port();
    statistics_.stop();
    KXReport r(options());
    // The calls only hand each request to the client: they return here with the main
    // queue, where the client reports a request's end, not yet driven at all.
    for (int i = 0; i < 20; ++i) r.areaClickEvent("old", std::to_string(i));
    r.crash(KXReportCommon::CrashModule::UI);
    // One more request on the same client, sent after them: once it ended in its
    // refusal, the earlier ones (refused the same way, at once) have ended too.
    bool probed = false;
    client_.get("http://127.0.0.1:" + std::to_string(port) + "/probe")
        ->response([&probed](const HttpReply& reply) {
            // The error proves that the host really was down while the earlier reports were sent.
            EXPECT_TRUE(reply.error.has_value());
            probed = true;
        });
    ASSERT_TRUE(support::driveMainQueue([&] { return probed; }));

    SearchStandIn back(port);
    ASSERT_EQ(back.port(), port);
    r.areaClickEvent("new", "1");
    const auto got = back.waitForRecords(1);
    ASSERT_EQ(got.size(), 1u);
    r.areaClickEvent("new", "2");
    const auto both = back.waitForRecords(2);
    ASSERT_EQ(both.size(), 2u);
    // A report kept back during the outage and sent later would show up here with the event "old".
    for (const auto& rec : both) EXPECT_EQ(rec.members().at("event"), "new") << rec.line;
}

TEST(report_shared, one_instance_when_raced) {
    support::TempHome home;
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so each thread writes only its own
    // slot and no lock is needed. The slots are read after all threads are joined.
    std::vector<KXReport*> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &KXReport::shareInstance(); });
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(seen[0]->BASEURL_LAUNCH, "http://statistics.velmora.invalid/Tiko/boot");
    EXPECT_EQ(seen[0]->BASEURL_SUBTITLE, "http://search.velmora.invalid/v2/btsync/subtitlereport");
    EXPECT_EQ(seen[0]->kParams().size(), 6u);
    // createDictionary is a copy.
    auto copy = seen[0]->createDictionary();
    copy["cl"] = std::string("changed");
    EXPECT_EQ(std::get<std::string>(seen[0]->kParams().at("cl")), "Tiko_MACapp_main");
}

}  // namespace
}  // namespace corbelle
