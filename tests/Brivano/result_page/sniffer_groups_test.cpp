// The sniffer panel's site groups on the result page, searched again and again as the
// user searches (the page's own search, a change to another tab and back between two
// searches, another title between two searches of the same one) against the search
// stand-in's media replies: a click on a site title shows its sources on every search,
// also on the site that was open when the next search came.
#include "ResultPageFixture.hpp"

#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultDetailCellView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultGroupCellView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultView.hpp"
#include "Brivano/classes/UI/Search/ZelSnifferViewController.hpp"

#include "SearchStandIn.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;

constexpr const char* kMediaPath = "/v2/btsync/media";

// The sites of every media reply and how many sources each has ("<site> <n>").
const std::vector<std::pair<std::string, int>> kSites = {{"甲站", 2}, {"乙站", 5}, {"丙站", 1}};

std::string mediaReply() {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& [name, count] : kSites) {
        Poco::JSON::Object::Ptr site = new Poco::JSON::Object;
        site->set("sitename", name);
        site->set("name", name);
        site->set("siteid", name);
        Poco::JSON::Array::Ptr sources = new Poco::JSON::Array;
        for (int i = 1; i <= count; ++i) {
            Poco::JSON::Object::Ptr source = new Poco::JSON::Object;
            source->set("name", name + " " + std::to_string(i));
            source->set("type", "magnet");
            source->set("infohash", std::string(40, 'a'));
            sources->add(source);
        }
        site->set("dllist", sources);
        list->add(site);
    }
    return corbelle::test::okReply("medialist", list);
}

// What a site's group shows: its sources' titles, and "显示更多" after them when present.
std::vector<std::string> expectedGroup(const std::string& site) {
    std::vector<std::string> out;
    for (const auto& [name, count] : kSites) {
        if (name != site) continue;
        for (int i = 1; i <= count && i <= 4; ++i) out.push_back(name + " " + std::to_string(i));
        if (count > 4) out.push_back("显示更多");
    }
    return out;
}

class ResultPageSnifferGroups : public ResultPageFixture {
protected:
    void SetUp() override {
        ResultPageFixture::SetUp();
        if (IsSkipped()) return;
        standIn().script(kMediaPath, {{mediaReply(), 200, 0, 0}});
    }

    ZelSnifferResultView& list() { return *page->snifferViewController()->resultView(); }

    std::size_t mediaRequests() {
        std::size_t n = 0;
        for (const auto& r : standIn().records())
            if (r.path == kMediaPath) ++n;
        return n;
    }

    // Runs a search (`search` starts it) and waits until the panel shows the sites of
    // the reply to its own media request.
    void searchAndWait(const std::function<void()>& search) {
        const std::size_t before = mediaRequests();
        search();
        // The panel asks two seconds after the search began.
        advance(std::chrono::seconds(2));
        ASSERT_TRUE(waitFor([&] {
            return mediaRequests() > before && !list().isHidden() && list().dataSoure.size() == kSites.size();
        })) << "media requests " << mediaRequests() << " (before " << before << "), rows " << list().dataSoure.size();
    }

    // Clicks the title of `site` in the panel and reads what shows below it: the
    // titles of the group's source rows and "显示更多" when its row is there.
    long rowOf(const std::string& site) {
        for (std::size_t r = 0; r < list().dataSoure.size(); ++r)
            if (const auto* s = std::get_if<ZelSearchMediaSiteEntityRef>(&list().dataSoure[r]); s && (*s)->name == site)
                return long(r);
        return -1;
    }
    std::vector<std::string> clickSite(const std::string& site) {
        long row = rowOf(site);
        EXPECT_GE(row, 0) << site << " is not listed";
        if (row < 0) return {};
        platform::ui::TableView& table = *list().tableView();
        click(*table.viewAt(row, 0, true));
        // Closing the group of a site above moves this one up.
        row = rowOf(site);
        std::vector<std::string> shown;
        if (row + 1 >= table.numberOfRows()) return shown;
        auto* group = dynamic_cast<ZelSnifferResultGroupCellView*>(table.viewAt(row + 1, 0, true));
        if (!group) return shown;
        EXPECT_FALSE(group->isHiddenOrHasHiddenAncestor());
        EXPECT_GT(table.rectOfRow(row + 1).height, 0);
        platform::ui::TableView& inner = *group->tableView();
        for (long r = 0; r < inner.numberOfRows(); ++r) {
            platform::ui::View* cell = inner.viewAt(r, 0, true);
            if (auto* source = dynamic_cast<ZelSnifferResultDetailCellView*>(cell))
                shown.push_back(source->titleLable()->stringValue());
            else if (cell)
                shown.push_back("显示更多");
        }
        return shown;
    }

    void sameTitleAgain(const std::string& title) { page->beginSearch(mindEntry(title), SearchFrom::INPUT); }
};

// Each round searches as its `way` says, then clicks a site title: its sources show.
// The site clicked is, more often than not, the one open when the search came.
TEST_F(ResultPageSnifferGroups, ASiteOpensOnEveryClickAfterAnyNumberOfSearches) {
    const std::string title = "流浪地球";
    open(mindEntry(title));
    struct Round {
        const char* way;
        std::function<void()> search;
        const char* site;
    };
    const Round rounds[] = {
        {"the first search", [] {}, "乙站"},
        {"the same title again", [&] { sameTitleAgain(title); }, "乙站"},
        {"the same title a third time", [&] { sameTitleAgain(title); }, "乙站"},
        {"another tab between",
         [&] {
             mainScreen().addCurrentViewController(mainScreen().searchVC.get());
             settle();
             mainScreen().addCurrentViewController(page.get());
             sameTitleAgain(title);
         },
         "乙站"},
        {"the last site, the same title", [&] { sameTitleAgain(title); }, "丙站"},
        {"the last site again", [&] { sameTitleAgain(title); }, "丙站"},
        {"another title", [&] { sameTitleAgain("三体"); }, "甲站"},
        {"the first title again", [&] { sameTitleAgain(title); }, "甲站"},
        {"and again", [&] { sameTitleAgain(title); }, "甲站"},
    };
    bool first = true;
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.way);
        if (first) {
            // The page opened above started the first search.
            advance(std::chrono::seconds(2));
            ASSERT_TRUE(waitFor([&] { return !list().isHidden() && list().dataSoure.size() == kSites.size(); }));
            first = false;
        } else {
            searchAndWait(round.search);
        }
        EXPECT_EQ(clickSite(round.site), expectedGroup(round.site));
    }
    // Within one search, every site opens in turn.
    for (const auto& [site, count] : kSites) EXPECT_EQ(clickSite(site), expectedGroup(site)) << site;
}

} // namespace
} // namespace brivano_test
