// A chosen source on its way to a task: the panel on the search stand-in (torrent-cache
// lookups answered or refused there), a task list on a store of its own, and the real
// task creation entry whose framework and hand-over do nothing, its dialogs watched
// (DialogWatch).
#include "DialogWatch.hpp"
#include "PanelFixture.hpp"

#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelAddSuccessAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"

#include "Corbelle/store/KXDataBase.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"

#include "base/LogLine.hpp"
#include "base/UserDefaults.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace brivano::testing {
namespace {

using TaskPtr = std::shared_ptr<ZelTaskEntity>;
using MediaPtr = std::shared_ptr<corbelle::ZelSearchMediaEntity>;
using WebPtr = std::shared_ptr<corbelle::ZelWebSnifferEntity>;

constexpr const char* kBtCachePath = "/v2/btsync/torrentdownload";
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";
const std::string kMagnet = "magnet:?xt=urn:btih:" + kHash + "&dn=Earth 1080p&tr=http://127.0.0.1:6969/announce";
const std::string kCached = "http://cache.example/t/" + kHash + ".torrent";

platform::Clock::duration snifferDelay() {
    return std::chrono::duration_cast<platform::Clock::duration>(std::chrono::milliseconds(300));
}

std::string btAddressBody(const std::string& referurl, const std::string& cachurl) {
    return R"({"retcode":"200","retmsg":"ok","resources":[{"referurl":")" + referurl + R"(","cachurl":")" +
           cachurl + R"("}]})";
}

MediaPtr media(std::optional<std::string> type, std::optional<std::string> cacheurl = std::nullopt,
               std::optional<std::string> infohash = kHash) {
    auto m = std::make_shared<corbelle::ZelSearchMediaEntity>();
    m->type = std::move(type);
    m->name = "流浪地球 1080p";
    m->siteName = "影视站";
    m->referurl = kMagnet;
    m->infohash = std::move(infohash);
    m->cacheurl = std::move(cacheurl);
    m->code = "c7";
    m->size = "1234";
    return m;
}

WebPtr pageResource(const std::string& type, std::optional<std::string> referurl,
                    std::optional<std::string> infohash = kHash) {
    auto w = std::make_shared<corbelle::ZelWebSnifferEntity>();
    w->type = type;
    w->name = "found.mkv";
    w->referurl = std::move(referurl);
    w->infohash = std::move(infohash);
    return w;
}

class SnifferTasks : public SnifferPanelFixture {
protected:
    using Opened = brivano_test::DialogWatch::Opened;

    void SetUp() override {
        SnifferPanelFixture::SetUp();
        if (IsSkipped()) return;
        store = std::make_unique<corbelle::KXDataBase>(dir.file("tasks.sqlite"));
        tasks = std::make_unique<ZelTaskManager>(*store);
        tasks->loadAllTasks();
        watch = std::make_unique<brivano_test::DialogWatch>();
        entry = &watch->entry;
        entry->reporter = [r = reporter.get()]() -> corbelle::KXReport& { return *r; };
        creation = entry;
        taskList = tasks.get();
        auto searched = suggestion(std::string("media"));
        searched.isLoadPage = false; // no source request of its own
        panel->setMindEntity(searched);
    }
    void TearDown() override {
        panel.reset();
        watch.reset();
        tasks.reset();
        store.reset();
        SnifferPanelFixture::TearDown();
    }

    void closePanel() { watch->closePanel(); }
    std::vector<Opened> takeOpened() { return watch->takeOpened(); }
    static std::string dialogs(const std::vector<Opened>& list) { return brivano_test::DialogWatch::dialogs(list); }

    support::TempDir dir;
    std::unique_ptr<corbelle::KXDataBase> store;
    std::unique_ptr<ZelTaskManager> tasks;
    std::unique_ptr<brivano_test::DialogWatch> watch;
    ZelCreateTaskCommon* entry = nullptr;
};

// Magnet sources: a cached address is used at once; otherwise the lookup's addresses
// (or the fallback after an error) reach the dialog 0.3 s after the answer.
TEST_F(SnifferTasks, MagnetMediaSourcesAndTheirLookup) {
    // With a cache URL: no lookup, the dialog at once.
    panel->handleSearchMediaEntity(media(std::string("magnet"), kCached));
    auto got = takeOpened();
    ASSERT_EQ(dialogs(got), "wait");
    EXPECT_EQ(got[0].task->cacheurl(), kMagnet);
    EXPECT_EQ(got[0].task->backup_url(), kCached);
    EXPECT_EQ(got[0].task->referurl(), kMagnet);
    EXPECT_TRUE(requestsOf(kBtCachePath).empty());

    // The lookup answers: its addresses, the dialog 0.3 s after the answer.
    standIn->script(kBtCachePath, {{btAddressBody("http://ref.example/page", kCached)}});
    panel->handleSearchMediaEntity(media(std::string("magnet")));
    waitForAnswers(1);
    const auto answered = platform::clock().now();
    advanceSeconds(0.29);
    EXPECT_EQ(dialogs(watch->opened), "");
    advanceSeconds(0.01);
    got = takeOpened();
    ASSERT_EQ(dialogs(got), "wait");
    EXPECT_EQ(got[0].at - answered, snifferDelay());
    EXPECT_EQ(got[0].task->cacheurl(), kMagnet);
    EXPECT_EQ(got[0].task->backup_url(), kCached);
    const auto asked = requestsOf(kBtCachePath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].members().at("ih"), kHash);

    // An error reply: the fallback address of the configured host, the magnet link its
    // one "magnet" value.
    platform::UserDefaults::standard().set(ZelSnifferViewController::kMagnetTorrentHostKey, standIn->host());
    standIn->script(kBtCachePath, {{kServerError}});
    panel->handleSearchMediaEntity(media(std::string("magnet")));
    waitForAnswers(2);
    advanceSeconds(0.29);
    EXPECT_EQ(dialogs(watch->opened), "");
    advanceSeconds(0.01);
    got = takeOpened();
    ASSERT_EQ(dialogs(got), "wait");
    const std::string fallback = got[0].task->backup_url().value_or("");
    EXPECT_EQ(fallback, ZelSnifferViewController::fallbackTorrentAddress(kMagnet));
    corbelle::HttpRequestOptions fetch;
    fetch.url = fallback;
    corbelle::HttpClient::perform(fetch);
    const auto dw = requestsOf("/dw");
    ASSERT_EQ(dw.size(), 1u);
    EXPECT_EQ(dw[0].query, (std::vector<std::pair<std::string, std::string>>{{"magnet", kMagnet}}));

    // Neither a cache URL nor an info-hash: nothing.
    panel->handleSearchMediaEntity(media(std::string("magnet"), std::nullopt, std::nullopt));
    advanceSeconds(1.0);
    EXPECT_EQ(dialogs(takeOpened()), "");
    EXPECT_EQ(requestsOf(kBtCachePath).size(), 2u);
}

// The dialog follows the lower-cased type; the magnet completion looks at the exact
// type only.
TEST_F(SnifferTasks, OtherMediaTypesChooseTheirDialog) {
    const struct {
        std::optional<std::string> type;
        std::optional<std::string> cacheurl;
        std::string dialog;
    } cases[] = {
        {"Magnet", "magnet:?xt=urn:btih:" + std::string(40, 'C'), "wait"},
        {"BT", kCached, "wait"},
        {"http", "http://files.example/a.mkv", "panel"},
        {"ftp", "ftp://files.example/a.mkv", "panel"},
        {"zel", "zel://abc", "panel"},
        {"ed2k", "ed2k://|file|a|1|h|/", ""},
        {std::nullopt, "http://files.example/a.mkv", ""},
    };
    for (const auto& c : cases) {
        panel->handleSearchMediaEntity(media(c.type, c.cacheurl));
        const auto got = takeOpened();
        ASSERT_EQ(dialogs(got), c.dialog) << c.type.value_or("(none)");
        if (!got.empty()) EXPECT_EQ(got[0].task->cacheurl(), c.cacheurl) << *c.type;
    }
    EXPECT_TRUE(requestsOf(kBtCachePath).empty());
}

// Links that do not fit their type open nothing and are logged without user info.
TEST_F(SnifferTasks, LinksThatDoNotFitTheirTypeOpenNothing) {
    platform::LogCapture log;
    const struct {
        std::string type;
        std::string cacheurl;
    } cases[] = {
        {"http", "ftp://user:secret@files.example/a"},
        {"http", "file:///etc/passwd"},
        {"ftp", "http://files.example/a"},
        {"BT", "javascript:alert(1)"},
        {"Magnet", "magnet:?xt=urn:sha1:abc"},
        {"Magnet", "magnet:?xt=urn:btih:" + std::string(39, 'a')},
        {"Magnet", "http://x/?magnet:?xt=urn:btih:" + kHash},
    };
    for (const auto& c : cases) {
        panel->handleSearchMediaEntity(media(c.type, c.cacheurl));
        EXPECT_EQ(dialogs(takeOpened()), "") << c.type << " " << c.cacheurl;
    }
    // One line a minute for the cause: the first case's.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].second.find("ftp://files.example/a"), std::string::npos) << lines[0].second;
    for (const auto& [module, text] : lines) {
        EXPECT_EQ(module, "sniffer");
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
    // A magnet whose lookup answers with an address that is not http keeps away too.
    standIn->script(kBtCachePath, {{btAddressBody("x", "file:///etc/passwd")}});
    panel->handleSearchMediaEntity(media(std::string("magnet")));
    waitForAnswers(1);
    advanceSeconds(0.3);
    EXPECT_EQ(dialogs(takeOpened()), "");
}

TEST_F(SnifferTasks, PageSniffedResources) {
    // A magnet without info-hash, and types the panel does not take: nothing.
    panel->webSnifferDownloadButtonDidSelected(pageResource("magnet", kMagnet, std::nullopt));
    panel->webSnifferDownloadButtonDidSelected(pageResource("BT", "http://files.example/a.torrent"));
    panel->webSnifferDownloadButtonDidSelected(pageResource("ed2k", "ed2k://|file|a|1|h|/"));
    advanceSeconds(1.0);
    EXPECT_EQ(dialogs(takeOpened()), "");
    EXPECT_TRUE(requestsOf(kBtCachePath).empty());

    // "http": the panel at once, the page's address as the task's.
    panel->webSnifferDownloadButtonDidSelected(pageResource("http", "http://files.example/a.mkv"));
    auto got = takeOpened();
    ASSERT_EQ(dialogs(got), "panel");
    EXPECT_EQ(got[0].task->cacheurl(), "http://files.example/a.mkv");
    EXPECT_EQ(got[0].siteName, "");

    // "bt": the wait dialog on an entity with only its address and "media"; the report
    // values empty but the keyword, which follows the panel's.
    const std::optional<std::string> keywords[] = {std::string("地球"), std::string(), std::nullopt};
    for (const auto& k : keywords) {
        panel->keyword = k;
        panel->webSnifferDownloadButtonDidSelected(pageResource("bt", "http://files.example/a.torrent"));
        got = takeOpened();
        ASSERT_EQ(dialogs(got), "wait");
        const TaskPtr& t = got[0].task;
        EXPECT_EQ(t->referurl(), "http://files.example/a.torrent");
        EXPECT_EQ(t->rtype(), "media");
        EXPECT_EQ(t->name(), "");
        EXPECT_EQ(t->type(), std::nullopt);
        EXPECT_EQ(t->infoHash(), std::nullopt);
        EXPECT_EQ(got[0].mname, "");
        EXPECT_EQ(got[0].siteName, "");
        EXPECT_EQ(got[0].keyword, k.value_or(""));
    }

    // A page magnet: the lookup's cached address, or the fallback after an error.
    panel->keyword = std::nullopt;
    standIn->script(kBtCachePath, {{btAddressBody("x", kCached)}, {kServerError}});
    panel->webSnifferDownloadButtonDidSelected(pageResource("magnet", kMagnet));
    waitForAnswers(1);
    advanceSeconds(0.3);
    panel->webSnifferDownloadButtonDidSelected(pageResource("magnet", kMagnet));
    waitForAnswers(2);
    advanceSeconds(0.3);
    got = takeOpened();
    ASSERT_EQ(dialogs(got), "wait,wait");
    EXPECT_EQ(got[0].task->cacheurl(), kMagnet);
    EXPECT_EQ(got[0].task->backup_url(), kCached);
    EXPECT_EQ(got[0].siteName, "");
    EXPECT_EQ(got[1].task->backup_url(), ZelSnifferViewController::fallbackTorrentAddress(kMagnet));
}

// A source the engine could not take for want of an info-hash opens no task dialog (it
// made a task row with an empty key that the engine refused): the panel refuses it,
// logs why and tells the user in the task-creation-failed alert. A torrent or magnet without one still opens the wait dialog, which takes the
// hash from the torrent.
TEST_F(SnifferTasks, SourcesWithoutAnInfoHashAreRefusedWithTheReason) {
    platform::LogCapture log;
    const struct {
        const char* what;
        std::function<void()> choose;
    } refused[] = {
        {"media http, none", [&] { panel->handleSearchMediaEntity(media(std::string("http"), "http://files.example/a.mkv", std::nullopt)); }},
        {"media http, empty", [&] { panel->handleSearchMediaEntity(media(std::string("http"), "http://files.example/a.mkv", std::string())); }},
        {"media ftp, none", [&] { panel->handleSearchMediaEntity(media(std::string("ftp"), "ftp://files.example/a.mkv", std::nullopt)); }},
        {"media magnet, empty", [&] { panel->handleSearchMediaEntity(media(std::string("magnet"), kCached, std::string())); }},
        {"page http, none", [&] { panel->webSnifferDownloadButtonDidSelected(pageResource("http", "http://files.example/b.mkv", std::nullopt)); }},
        {"software, no id", [&] {
             auto app = std::make_shared<corbelle::ZelSearchAppEntity>();
             app->name = "setup";
             app->type = "http";
             app->download_url = "https://soft.example/setup.exe";
             panel->handleSearchSoftEntity(app);
         }},
    };
    for (const auto& r : refused) {
        r.choose();
        // No task dialog; the alert says the task could not be made.
        const auto got = takeOpened();
        EXPECT_EQ(dialogs(got), "fail") << r.what;
        if (!got.empty()) EXPECT_EQ(got[0].text, "很遗憾,任务创建失败!") << r.what;
        EXPECT_EQ(platform::ui::Application::modalDepth(), 0) << r.what;
    }
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].first, "sniffer");
    EXPECT_NE(lines[0].second.find("no info-hash"), std::string::npos) << lines[0].second;
    EXPECT_NE(lines[0].second.find("http://files.example/a.mkv"), std::string::npos) << lines[0].second;
    EXPECT_TRUE(tasks->allTasks().empty());

    // A magnet with a cached torrent and no hash: the wait dialog, as before.
    panel->handleSearchMediaEntity(media(std::string("magnet"), kCached, std::nullopt));
    EXPECT_EQ(dialogs(takeOpened()), "wait");
}

// The report values on the creation entry, and the keyword a complete source supplies.
TEST_F(SnifferTasks, CreationObjectValues) {
    panel->keyword = std::string();
    panel->handleSearchMediaEntity(media(std::string("http"), "http://files.example/a.mkv"));
    auto got = takeOpened();
    ASSERT_EQ(dialogs(got), "panel");
    EXPECT_EQ(got[0].siteName, "影视站");
    EXPECT_EQ(got[0].mname, "流浪地球");
    EXPECT_EQ(got[0].keyword, "流浪地球");
    EXPECT_EQ(panel->keyword, std::string()) << "an empty keyword is kept";
    EXPECT_TRUE(entry->createComplete);

    // resClickReport fills an absent keyword only from a source with all four fields.
    const auto without = [](void (*drop)(corbelle::ZelSearchMediaEntity&)) {
        auto m = media(std::string("http"));
        drop(*m);
        return m;
    };
    const MediaPtr incomplete[] = {
        without([](corbelle::ZelSearchMediaEntity& m) { m.siteName.reset(); }),
        without([](corbelle::ZelSearchMediaEntity& m) { m.name.reset(); }),
        without([](corbelle::ZelSearchMediaEntity& m) { m.infohash.reset(); }),
        without([](corbelle::ZelSearchMediaEntity& m) { m.type.reset(); }),
    };
    for (const auto& m : incomplete) {
        panel->keyword = std::nullopt;
        panel->resClickReport(*m);
        EXPECT_EQ(panel->keyword, std::nullopt);
    }
    panel->resClickReport(*media(std::string("http")));
    EXPECT_EQ(panel->keyword, "流浪地球");
    panel->keyword = std::string("地球");
    panel->resClickReport(*media(std::string("http")));
    EXPECT_EQ(panel->keyword, "地球");

    // Without a suggestion: no media name, no rtype.
    panel->setMindEntity(std::nullopt);
    panel->keyword = std::nullopt;
    panel->handleSearchMediaEntity(media(std::string("http"), "http://files.example/a.mkv"));
    got = takeOpened();
    ASSERT_EQ(dialogs(got), "panel");
    EXPECT_EQ(got[0].mname, "");
    EXPECT_EQ(got[0].keyword, "");
    EXPECT_EQ(got[0].task->rtype(), std::nullopt);
}

TEST_F(SnifferTasks, TaskEntityFromASource) {
    auto m = media(std::string("magnet"), kCached);
    m->backup_url = "http://backup.example/t";
    TaskPtr t = panel->createTaskEntity(*m);
    EXPECT_EQ(t->infoHash(), kHash);
    EXPECT_EQ(t->type(), "magnet");
    EXPECT_EQ(t->rtype(), "media");
    EXPECT_EQ(t->cacheurl(), kMagnet);
    EXPECT_EQ(t->referurl(), kMagnet);
    EXPECT_EQ(t->backup_url(), "http://backup.example/t");
    EXPECT_EQ(t->code(), "c7");
    EXPECT_EQ(t->name(), "流浪地球 1080p");
    EXPECT_EQ(t->size(), 1234);
    EXPECT_FALSE(t->reBuildTask());

    // No backup: the cache URL; a size that is not a decimal integer: none.
    const struct {
        std::optional<std::string> size;
        std::int64_t bytes;
    } sizes[] = {{"1.5", 0}, {"12 ", 0}, {"-3", 0}, {"99999999999999999999", 0}, {std::nullopt, 0}, {"0", 0}};
    for (const auto& s : sizes) {
        auto h = media(std::string("http"), "http://files.example/a.mkv");
        h->size = s.size;
        t = panel->createTaskEntity(*h);
        EXPECT_EQ(t->cacheurl(), "http://files.example/a.mkv");
        EXPECT_EQ(t->backup_url(), "http://files.example/a.mkv");
        EXPECT_EQ(t->size(), s.bytes) << s.size.value_or("(none)");
    }
}

// A known task goes to the dialog again, marked for rebuilding; 40-hex-digit hashes
// match whatever their case, other ids only exactly.
TEST_F(SnifferTasks, KnownTasksAreReused) {
    auto known = std::make_shared<ZelTaskEntity>();
    known->setInfoHash(kHash);
    known->setType(std::string("magnet"));
    known->setName(std::string("stored name"));
    auto soft = std::make_shared<ZelTaskEntity>();
    soft->setInfoHash(std::string("soft-Id-7"));
    soft->setType(std::string("http"));
    tasks->addTask(known);
    tasks->addTask(soft);

    std::string upper = kHash;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& hash : {kHash, upper}) {
        panel->handleSearchMediaEntity(media(std::string("magnet"), kCached, hash));
        const auto got = takeOpened();
        ASSERT_EQ(dialogs(got), "wait");
        EXPECT_EQ(got[0].task, known) << hash;
        EXPECT_TRUE(known->reBuildTask());
        EXPECT_EQ(known->name(), "stored name");
        EXPECT_EQ(known->backup_url(), std::nullopt);
    }
    EXPECT_EQ(panel->isContainThisTaskInAllTask("soft-Id-7"), soft);
    EXPECT_EQ(panel->isContainThisTaskInAllTask("SOFT-ID-7"), nullptr);
    EXPECT_EQ(panel->isContainThisTaskInAllTask(std::string(40, 'e')), nullptr);
    // No info-hash: no test, a new entity.
    auto plain = media(std::string("http"), "http://files.example/a.mkv", std::nullopt);
    EXPECT_NE(panel->createTaskEntity(*plain), nullptr);
    EXPECT_FALSE(panel->createTaskEntity(*plain)->reBuildTask());
}

TEST(SnifferTaskTexts, SoftwareSizesInDecimalUnits) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"1.5GB", 1500000000},  {"300M", 300000000},        {"700mb", 700000000},
        {"2G", 2000000000},     {"0.3G", 300000000},        {"4.7gb", 4700000000},
        {"500KB", std::nullopt}, {"12.5 MB", std::nullopt}, {"", std::nullopt},
        {"G", std::nullopt},    {"99999999999GB", std::nullopt}, {"-1GB", std::nullopt},
        {"1e3M", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(ZelSnifferViewController::softSizeBytes(text), bytes) << text;
}

TEST(SnifferTaskTexts, LinksWithoutUserInfo) {
    EXPECT_EQ(addressForLog("ftp://u:p@h.example:21/a@b"), "ftp://h.example:21/a@b");
    EXPECT_EQ(addressForLog("http://h.example/x"), "http://h.example/x");
    EXPECT_EQ(addressForLog(kMagnet), kMagnet);
}

// A software source becomes a media entity: its id the info-hash, its download URL the
// task's, its size in bytes.
TEST_F(SnifferTasks, SoftwareSourceToTask) {
    auto app = std::make_shared<corbelle::ZelSearchAppEntity>();
    app->name = "迅雷极速版";
    app->siteName = "华军软件园";
    app->id = "soft-Id-7";
    app->type = "http";
    app->refer_url = "http://soft.example/page";
    app->download_url = "https://soft.example/setup.exe";
    app->size = "12.5MB";
    panel->appResultView()->downloadAction(app);
    auto got = takeOpened();
    ASSERT_EQ(dialogs(got), "panel");
    const TaskPtr& t = got[0].task;
    EXPECT_EQ(t->infoHash(), "soft-Id-7");
    EXPECT_EQ(t->cacheurl(), "https://soft.example/setup.exe");
    EXPECT_EQ(t->referurl(), "http://soft.example/page");
    EXPECT_EQ(t->name(), "迅雷极速版");
    EXPECT_EQ(t->size(), 12500000);
    EXPECT_EQ(got[0].siteName, "华军软件园");

    app->size = "12.5 MB";
    panel->handleSearchSoftEntity(app);
    got = takeOpened();
    ASSERT_EQ(dialogs(got), "panel");
    EXPECT_EQ(got[0].task->size(), 0);
}

// The lists hand a chosen source to the panel, which takes it to a dialog.
TEST_F(SnifferTasks, ListsHandTheirSourcesToThePanel) {
    panel->resultView()->downloadAction(media(std::string("http"), "http://files.example/a.mkv"));
    auto got = takeOpened();
    ASSERT_EQ(dialogs(got), "panel");
    EXPECT_EQ(got[0].task->cacheurl(), "http://files.example/a.mkv");
    panel->snifferWebView()->delegate.lock()->webSnifferDownloadButtonDidSelected(
        pageResource("http", "http://files.example/b.mkv"));
    got = takeOpened();
    ASSERT_EQ(dialogs(got), "panel");
    EXPECT_EQ(got[0].task->cacheurl(), "http://files.example/b.mkv");
}

// The toast: 150 x 30 over the page, gone 2 s later; none without a superview, none
// once the panel is gone.
TEST_F(SnifferTasks, ToastOverThePage) {
    panel->handleSearchMediaEntity(media(std::string("http"), "http://files.example/a.mkv"));
    closePanel();
    ASSERT_TRUE(entry->createComplete);
    platform::ui::View* page = panel->view()->superview();
    ASSERT_NE(page, nullptr);
    const auto toasts = [&] {
        std::vector<ZelAddSuccessAlert*> out;
        for (auto* v : page->subviews())
            if (auto* t = dynamic_cast<ZelAddSuccessAlert*>(v)) out.push_back(t);
        return out;
    };
    entry->createComplete();
    settle();
    ASSERT_EQ(toasts().size(), 1u);
    const auto f = toasts()[0]->frame();
    EXPECT_EQ(f.x, 369);
    EXPECT_EQ(f.width, 150);
    EXPECT_EQ(f.height, 30);
    EXPECT_EQ(f.y, (panel->view()->frame().height - 30) / 2 - 30);
    EXPECT_TRUE(matchesGolden(host->window, "tests/Brivano/sniffer_panel/golden/toast.png"));
    advanceSeconds(1.99);
    EXPECT_EQ(toasts().size(), 1u);
    advanceSeconds(0.01);
    EXPECT_TRUE(toasts().empty());

    panel->view()->removeFromSuperview();
    entry->createComplete();
    settle();
    EXPECT_TRUE(toasts().empty());
    host->add(panel->view());
    const auto complete = entry->createComplete;
    panel.reset();
    complete();
    settle();
    EXPECT_TRUE(toasts().empty());
}

} // namespace
} // namespace brivano::testing
