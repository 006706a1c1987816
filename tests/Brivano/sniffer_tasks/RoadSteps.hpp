// Steps of the application's road from a keyword to a download, shared by the road
// tests of the application with its real engine and the real browser view: the
// search stand-in's replies (a suggestion, one media site's magnet rows, the page
// sniff's rows, the torrent-cache lookup), the launch options that point the
// application's searches at the stand-ins, the keyword typed on the search home with
// its suggestion chosen up to the sniffer panel's rows of the page the web search
// leads to, and a sniffed row's task made through the new-task panel ("立即下载").
//
// Header-only; main thread.
#pragma once

#include "AppFixture.hpp"
#include "SearchBoxFixture.hpp"
#include "SearchStandIn.hpp"

#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultDetailCellView.hpp"
#include "Brivano/classes/UI/Search/ZelSearchResultViewController.hpp"
#include "Brivano/classes/UI/Search/ZelSearchViewController.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelAddSuccessAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelFolderTaskCellView.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "support/PythonStandIn.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <QLineEdit>
#include <QTest>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace brivano_test {

// One row the page sniff finds: a magnet (with its info-hash, and the address of its
// cached .torrent, when known) or a .torrent file's address ("bt").
struct SniffedRow {
    std::string name;
    std::string type;
    std::string referurl;
    std::string infohash;
    std::string cachurl;
};

// A request target with its percent escapes decoded.
inline std::string decodedTarget(const std::string& target) {
    std::string out;
    Poco::URI::decode(target, out);
    return out;
}

inline std::string searchReply(const std::string& listKey, Poco::JSON::Array::Ptr list) {
    Poco::JSON::Object top;
    top.set("retcode", "200");
    top.set("retmsg", "ok");
    top.set(listKey, list);
    return corbelle::printJson(corbelle::Json(top));
}

inline Poco::JSON::Object::Ptr jsonObject(std::initializer_list<std::pair<const char*, std::string>> members) {
    Poco::JSON::Object::Ptr o = new Poco::JSON::Object;
    for (const auto& [k, v] : members) o->set(k, v);
    return o;
}

// The search service's replies: `keyword` suggested for what is typed, one media site
// ("影视站") listing the magnet rows, the page sniff finding `rows`, the torrent-cache
// lookup answering the magnets' cached .torrent addresses.
inline void scriptSearch(corbelle::test::SearchStandIn& search, const std::string& keyword,
                         const std::vector<SniffedRow>& rows) {
    search.script(kCuewordPath, {{cuewordBody({keyword})}});
    Poco::JSON::Array::Ptr sites = new Poco::JSON::Array;
    Poco::JSON::Object::Ptr site = jsonObject({{"sitename", "影视站"}, {"siteid", "s1"}});
    Poco::JSON::Array::Ptr dl = new Poco::JSON::Array;
    Poco::JSON::Array::Ptr found = new Poco::JSON::Array;
    Poco::JSON::Array::Ptr cached = new Poco::JSON::Array;
    for (const auto& row : rows) {
        if (row.type == "magnet") {
            dl->add(jsonObject(
                {{"name", row.name}, {"type", row.type}, {"infohash", row.infohash}, {"referurl", row.referurl}}));
            found->add(jsonObject(
                {{"name", row.name}, {"type", row.type}, {"referurl", row.referurl}, {"infohash", row.infohash}}));
            if (!row.cachurl.empty()) cached->add(jsonObject({{"referurl", row.referurl}, {"cachurl", row.cachurl}}));
        } else {
            found->add(jsonObject({{"name", row.name}, {"type", row.type}, {"referurl", row.referurl}}));
        }
    }
    site->set("dllist", dl);
    sites->add(site);
    search.script("/v2/btsync/media", {{searchReply("medialist", sites)}});
    search.script("/v2/btsync/sniffer", {{searchReply("resources", found)}});
    search.script("/v2/btsync/torrentdownload", {{searchReply("resources", cached)}});
}

template <class Fixture>
class RoadSteps : public Fixture {
protected:
    using Fixture::click;
    using Fixture::runUntil;

    static void SetUpTestSuite() {
        if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }

    // The web search engine's pages ("sniffer_tasks_pages.py"), started; the page moves
    // on to the sniffed site once `go` exists.
    struct Pages {
        support::PythonStandIn server{"sniffer_tasks_pages.py"};
        std::string go = server.file("go");
        Pages() { server.start({go}); }
        std::string engine() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    };

    // Launch options with loopback peers allowed and the searches pointed at the
    // stand-ins.
    static LaunchOptions roadOptions(const corbelle::test::SearchStandIn& search, const Pages& pages) {
        LaunchOptions options;
        options.allowLoopbackPeers = true;
        options.defaults[corbelle::ZelSearchRequest::kHostKey] = platform::JsonValue(search.host());
        options.defaults[brivano::kWebSearchHostKey] = platform::JsonValue(pages.engine());
        options.defaults[brivano::kWebSearchMarkerKey] =
            platform::JsonValue("127.0.0.1:" + std::to_string(pages.server.port()));
        options.defaults[brivano::ZelSnifferViewController::kMagnetTorrentHostKey] = platform::JsonValue(search.host());
        return options;
    }

    // On the search home of the launched application: `typed` typed in its box, the
    // suggestion `keyword` chosen; the result page opens on the web search's page, the
    // panel's source search reports, the page moves on to the sniffed site, and the
    // panel shows `rows` sniffed rows. The result page, or null (the test failed).
    brivano::ZelSearchResultViewController* searchToSniffedRows(ZelMainViewController& screen, const QString& typed,
                                                                const std::string& keyword, Pages& pages,
                                                                std::size_t rows) {
        using namespace std::chrono_literals;
        auto& home = static_cast<brivano::ZelSearchViewController&>(*screen.searchVC);
        EXPECT_EQ(screen.currntViewController, &home);
        QLineEdit* editor = home.searchField()->textField()->editor();
        click(*home.searchField()->textField());
        QTest::keyClicks(editor, typed);
        EXPECT_TRUE(runUntil([&] { return !home.searchMindTable()->isHidden(); }, 60s));
        QTest::keyClick(editor, Qt::Key_Down);
        QTest::keyClick(editor, Qt::Key_Return);
        brivano::ZelSearchResultViewController* page = screen.searchResultViewController.get();
        if (!page) {
            ADD_FAILURE() << "no result page";
            return nullptr;
        }
        EXPECT_EQ(screen.currntViewController, page);
        EXPECT_EQ(page->mindEntity->name, std::optional<std::string>(keyword));
        const std::string address = brivano::webSearchAddress(keyword);
        EXPECT_EQ(page->urlStr(), std::optional<std::string>(address));
        if (page->snifferViewController()->view()->isHidden()) {
            ADD_FAILURE() << "the network probe answered unreachable";
            return nullptr;
        }
        brivano::ZelSnifferViewController& panel = *page->snifferViewController();

        // The panel's source search for the suggestion reports; then the page moves on.
        const std::string served = "127.0.0.1 " + address.substr(pages.engine().size()) + "\n";
        if (!runUntil([&] { return pages.server.log().find(served) != std::string::npos; }, 120s)) {
            ADD_FAILURE() << pages.server.log();
            return nullptr;
        }
        if (!runUntil(
                [&] {
                    for (const auto& t : this->statisticsTargets("/Tiko/search"))
                        if (decodedTarget(t).find("kword=" + keyword) != std::string::npos) return true;
                    return false;
                },
                120s)) {
            ADD_FAILURE() << ::testing::PrintToString(this->statisticsTargets("/Tiko/"));
            return nullptr;
        }
        std::ofstream(pages.go) << "go";
        if (!runUntil(
                [&] {
                    const auto& found = panel.snifferWebView()->dataSoureArray();
                    return !panel.snifferWebView()->isHidden() && found && found->size() == rows &&
                           pageRow(panel, long(rows) - 1);
                },
                180s)) {
            ADD_FAILURE() << pages.server.log();
            return nullptr;
        }
        EXPECT_EQ(panel.snifferURL().value_or("").rfind("http://127.0.0.4:", 0), 0u);
        return page;
    }

    // The cell of row `r` of the page-sniff list.
    static brivano::ZelSnifferResultDetailCellView* pageRow(brivano::ZelSnifferViewController& panel, long r) {
        return dynamic_cast<brivano::ZelSnifferResultDetailCellView*>(
            panel.snifferWebView()->tableView()->viewAt(r, 0, true));
    }
    // The toasts over the page.
    static std::vector<brivano::ZelAddSuccessAlert*> toasts(platform::ui::View& page) {
        std::vector<brivano::ZelAddSuccessAlert*> out;
        for (auto* v : page.subviews())
            if (auto* t = dynamic_cast<brivano::ZelAddSuccessAlert*>(v)) out.push_back(t);
        return out;
    }
    // Ticks the rows of the files the table left unticked (it chooses the video file).
    void tickEveryFile(brivano::ZelCreateTaskPanel& taskPanel) {
        const FileList seeds = taskPanel.taskEntity()->seed_list();
        if (seeds.size() < 2) return;
        for (std::size_t r = 0; r < seeds.size(); ++r) {
            const auto& chosen = taskPanel.folderList()->selecedFileArray;
            bool ticked = false;
            for (const auto& f : chosen) ticked = ticked || f->file_name() == seeds[r]->file_name();
            if (ticked) continue;
            auto* cell =
                dynamic_cast<brivano::ZelFolderTaskCellView*>(taskPanel.folderList()->tableView()->viewAt(long(r), 0));
            ASSERT_NE(cell, nullptr);
            click(*cell->selectedButton());
        }
        EXPECT_EQ(taskPanel.folderList()->selecedFileArray.size(), seeds.size());
    }
    // "立即下载" on the open panel with every file ticked; the toast shows and goes.
    // The panel's task, or null.
    std::shared_ptr<ZelTaskEntity> startFromThePanel(platform::ui::View& page, const std::string& log) {
        using namespace std::chrono_literals;
        brivano::ZelCreateTaskPanel* taskPanel = entry.taskPanel();
        EXPECT_NE(taskPanel, nullptr) << log;
        if (!taskPanel) return nullptr;
        const std::shared_ptr<ZelTaskEntity> task = taskPanel->taskEntity();
        tickEveryFile(*taskPanel);
        click(*taskPanel->downloadButton());
        EXPECT_EQ(entry.taskPanel(), nullptr) << "the panel closed";
        EXPECT_TRUE(runUntil([&] { return toasts(page).size() == 1; }, 60s));
        if (!toasts(page).empty()) EXPECT_EQ(toasts(page)[0]->leftTitle()->stringValue(), "下载任务创建成功");
        EXPECT_TRUE(runUntil([&] { return toasts(page).empty(); }, 60s)) << "the toast goes";
        return task;
    }
    // The same, then waits until the task finished.
    std::shared_ptr<ZelTaskEntity> downloadFromThePanel(platform::ui::View& page, const std::string& log) {
        const auto task = startFromThePanel(page, log);
        if (!task) return nullptr;
        EXPECT_TRUE(runUntil([&] { return task->downloadState() == DownloadTaskStateFinished; }))
            << "state " << task->downloadState() << "\n" << log;
        return task;
    }

    brivano::ZelCreateTaskCommon& entry = AppDelegate::taskCreation();
};

} // namespace brivano_test
