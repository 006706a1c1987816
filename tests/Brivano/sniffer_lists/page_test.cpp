// The sniffer's lists on the result page: the page opened for a search as the main
// screen opens it (scripted web views), its panel asking the search stand-in, whose
// media and page-sniff replies fill the lists; clicks, "显示更多", the wheel and the
// download buttons in the main window, the chosen source reaching the task creation
// dialogs (DialogWatch).
#include "DialogWatch.hpp"
#include "ResultPageFixture.hpp"

#include "Brivano/classes/UI/Search/Cells/ZelSnifferMoreCellView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultCellView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultDetailCellView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultGroupCellView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultDetailView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultView.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>
#include <utility>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;

constexpr const char* kMediaPath = "/v2/btsync/media";
constexpr const char* kSnifferPath = "/v2/btsync/sniffer";

// A media reply: one site per (name, number of sources), its sources "<name>-<i>".
std::string mediaReply(const std::vector<std::pair<std::string, int>>& sites) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& [name, sources] : sites) {
        Poco::JSON::Object::Ptr site = new Poco::JSON::Object;
        site->set("name", name);
        site->set("sitename", name + ".com");
        site->set("siteid", name);
        site->set("dlcount", std::to_string(sources));
        Poco::JSON::Array::Ptr dl = new Poco::JSON::Array;
        for (int i = 0; i < sources; ++i) {
            Poco::JSON::Object::Ptr r = new Poco::JSON::Object;
            r->set("name", name + "-" + std::to_string(i));
            r->set("type", "bt");
            r->set("infohash", std::string(40, char('a' + i)));
            r->set("cachurl", "http://127.0.0.1:8080/t/" + name + "-" + std::to_string(i) + ".torrent");
            dl->add(r);
        }
        site->set("dllist", dl);
        list->add(site);
    }
    return corbelle::test::okReply("medialist", list);
}

// A page-sniff reply: one resource per (type, link).
std::string sniffReply(const std::vector<std::pair<std::string, std::string>>& resources) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& [type, link] : resources) {
        Poco::JSON::Object::Ptr r = new Poco::JSON::Object;
        r->set("name", type + " resource");
        r->set("type", type);
        r->set("referurl", link);
        r->set("infohash", std::string(40, 'c'));
        list->add(r);
    }
    return corbelle::test::okReply("resources", list);
}

class SnifferListsOnPage : public ResultPageFixture {
protected:
    // The task creation entry the page's sniffer panel is handed: the test's own while it
    // sets one, else the shell's.
    ZelCreateTaskCommon* creation = nullptr;
    SnifferListsOnPage() {
        pageServices.sniffer.taskCreation = [this, shell = pageServices.sniffer.taskCreation]() -> ZelCreateTaskCommon& {
            return creation ? *creation : shell();
        };
    }
    ZelSnifferViewController& panel() { return *page->snifferViewController(); }
    ui::Window& window() { return mainWindow(); }
    ZelSnifferResultGroupCellView* group(long row) {
        return dynamic_cast<ZelSnifferResultGroupCellView*>(panel().resultView()->tableView()->viewAt(row, 0, true));
    }
};

TEST_F(SnifferListsOnPage, AMediaReplysSitesOpenByClicksAndHandThePanelTheirSources) {
    standIn().script(kMediaPath, {{mediaReply({{"Four", 4}, {"Five", 5}, {"Seven", 7}})}});
    open(mindEntry("sites"));
    EXPECT_EQ(pageInfoLoads(1), std::vector<std::string>{"sites"});
    ZelSnifferResultView* list = panel().resultView();
    ASSERT_TRUE(waitFor([&] { return !list->isHidden(); }));
    auto* table = list->tableView();
    ASSERT_EQ(table->numberOfRows(), 3);
    const auto sites = *list->dataSoureArray();
    for (long r = 0; r < 3; ++r) {
        auto* row = dynamic_cast<ZelSnifferResultCellView*>(table->viewAt(r, 0, true));
        ASSERT_NE(row, nullptr) << r;
        EXPECT_EQ(row->titleLabel()->stringValue(), *sites[std::size_t(r)]->name);
    }

    // The second site: a 297-point group of four sources and "显示更多" below it.
    click(*table->viewAt(1, 0, true));
    ASSERT_EQ(table->numberOfRows(), 4);
    EXPECT_EQ(table->rectOfRow(2).height, 297);
    ASSERT_NE(group(2), nullptr);
    ASSERT_EQ(group(2)->dataSoureArray()->size(), 4u);
    EXPECT_EQ(group(2)->tableView()->numberOfRows(), 5);
    auto* more = dynamic_cast<ZelSnifferMoreCellView*>(group(2)->tableView()->viewAt(4, 0, true));
    ASSERT_NE(more, nullptr);

    // "显示更多": 320 points with all five.
    click(*more->moreButton());
    ASSERT_EQ(table->numberOfRows(), 4);
    EXPECT_EQ(table->rectOfRow(2).height, 320);
    ASSERT_NE(group(2), nullptr);
    EXPECT_EQ(group(2)->dataSoureArray()->size(), 5u);
    EXPECT_EQ(group(2)->tableView()->numberOfRows(), 5);

    // The third site: its group below it, the second's closed.
    click(*table->viewAt(3, 0, true));
    ASSERT_EQ(table->numberOfRows(), 4);
    EXPECT_NE(dynamic_cast<ZelSnifferResultCellView*>(table->viewAt(2, 0, true)), nullptr);
    ASSERT_NE(group(3), nullptr);
    EXPECT_EQ(table->rectOfRow(3).height, 297);
    EXPECT_FALSE(sites[1]->isOpen);
    EXPECT_TRUE(sites[2]->isOpen);

    // All seven: the list is taller than its view now, and the wheel over the open
    // group scrolls the list, not the group's own table.
    click(*dynamic_cast<ZelSnifferMoreCellView*>(group(3)->tableView()->viewAt(4, 0, true))->moreButton());
    ASSERT_NE(group(3), nullptr);
    EXPECT_EQ(table->rectOfRow(3).height, 7 * 64);
    ASSERT_GT(3 * 62 + 7 * 64, list->scrollView()->frame().height);
    auto* source = group(3)->tableView()->viewAt(2, 0, true);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(list->scrollView()->scrollY(), 0);
    wheel(window(), centreOf(*source), -2);
    EXPECT_GT(list->scrollView()->scrollY(), 0);
    EXPECT_EQ(group(3)->scrollView()->scrollY(), 0);

    // A source's download button takes that very source of the site to the wait dialog.
    DialogWatch watch;
    creation = &watch.entry;
    auto* second = dynamic_cast<ZelSnifferResultDetailCellView*>(group(3)->tableView()->viewAt(1, 0, true));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->titleLable()->stringValue(), "Seven-1");
    click(*second->downloadImg());
    const auto opened = watch.takeOpened();
    creation = nullptr;
    ASSERT_EQ(DialogWatch::dialogs(opened), "wait");
    EXPECT_EQ(opened[0].task->name(), (*sites[2]->dllist)[1].name);
    EXPECT_EQ(opened[0].task->infoHash(), (*sites[2]->dllist)[1].infohash);
    EXPECT_EQ(opened[0].task->cacheurl(), "http://127.0.0.1:8080/t/Seven-1.torrent");
    EXPECT_EQ(opened[0].siteName, "Seven.com");
}

TEST_F(SnifferListsOnPage, APageSniffListsItsResourcesByLinkAndHandsThePanelTheEntity) {
    const std::vector<std::pair<std::string, std::string>> found{
        {"magnet", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=movie"},
        {"http", "http://127.0.0.1:8080/files/movie.mp4"},
        {"bt", "http://127.0.0.1:8080/t/movie.torrent"}};
    standIn().script(kSnifferPath, {{sniffReply(found)}});
    open(mindEntry("start"));
    web().receiveTitle("start_百度搜索");
    web().navigate(kOtherSite);
    web().receiveTitle("Other");
    EXPECT_EQ(sniffedURLs(1), std::vector<std::string>{kOtherSite});
    ZelSnifferResultDetailView* list = panel().snifferWebView();
    ASSERT_TRUE(waitFor([&] { return !list->isHidden(); }));
    ASSERT_EQ(list->tableView()->numberOfRows(), 3);
    auto row = [&](long r) {
        return dynamic_cast<ZelSnifferResultDetailCellView*>(list->tableView()->viewAt(r, 0, true));
    };
    for (long r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        ASSERT_NE(row(r), nullptr);
        EXPECT_EQ(row(r)->titleLable()->stringValue(), found[std::size_t(r)].second);
        EXPECT_EQ(row(r)->titleLable()->toolTip(), found[std::size_t(r)].second);
    }
    // The .torrent link's button: the wait dialog fetches that link.
    DialogWatch watch;
    creation = &watch.entry;
    click(*row(2)->downloadImg());
    const auto opened = watch.takeOpened();
    creation = nullptr;
    ASSERT_EQ(DialogWatch::dialogs(opened), "wait");
    EXPECT_EQ(opened[0].task->referurl(), (*list->dataSoureArray())[2]->referurl);
    EXPECT_EQ(opened[0].task->rtype(), std::optional<std::string>("media"));
}

}  // namespace
}  // namespace brivano_test
