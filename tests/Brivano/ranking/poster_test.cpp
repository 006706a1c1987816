// The poster table: rows of the entries, items shown and hidden, reuse, clicks handed
// to the page, and posters fetched from nginx (generated PNGs) and from the search
// stand-in (short and long bodies), the stale reply that comes after the item moved on,
// the whole flow from the block list to a click, and the poster rows' golden.
#include "PosterServer.hpp"
#include "RankingFixture.hpp"

#include "Corbelle/remote/HttpClient.hpp"

#include "base/MainQueue.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace brivano_test {
namespace {

using platform::ui::Image;

// Fixture for the poster table. Each test builds a table over entries of its own, then waits for
// `handled` to reach the number of posters it expects before looking at pictures. The count, the
// client and the services record are shared by all the tables one test makes, so the expected
// numbers add up across them.
class RankingPosters : public RankingFixture {
protected:
    void SetUp() override {
        RankingFixture::SetUp();
        // A skip in the base set-up only ends that function, so it has to be checked again here
        // before the rest is built.
        if (IsSkipped()) return;
        // Poster replies go through a client of the test's own that counts them as they
        // are handled on the main queue.
        client = std::make_unique<corbelle::HttpClient>([this](std::function<void()> done) {
            platform::mainQueue().async([this, done = std::move(done)] {
                done();
                // Counted after done() has run, so a test that sees the new number also sees what
                // the reply did to its item.
                ++handled;
            });
        });
        // The record holds a bare pointer to the client, which the fixture owns. It must be filled
        // in before table() runs, since the table takes the record when it is constructed.
        rankingServices.httpClient = [c = client.get()]() -> corbelle::HttpClient& { return *c; };
    }
    void TearDown() override {
        // No fetch may go through the record after this, as its callable still points at this
        // client.
        client.reset();
        RankingFixture::TearDown();
    }

    // A table of `n` entries without posters (poster "" sends nothing), or with the
    // posters given.
    ZelRankingMediaTableView* table(std::vector<std::string> posters, platform::ui::Rect frame = {0, 0, 957, 500}) {
        auto* t = new ZelRankingMediaTableView(frame, rankingServices);
        auto data = std::make_shared<rankingContentListData>();
        // The list is optional; emplacing it makes zero posters mean an empty list rather than an
        // absent one.
        data->list.emplace();
        for (std::size_t i = 0; i < posters.size(); ++i) {
            auto e = std::make_shared<rankingContentListItem>();
            e->content_id = "id" + std::to_string(i);
            e->code = "code" + std::to_string(i);
            e->rtype = "douban_media";
            e->name = "片名" + std::to_string(i);
            // Only even entries get a date, so an odd one such as 15 can show that a missing field
            // stays missing.
            if (i % 2 == 0) e->release_date = "2019";
            e->area = "cn";
            e->poster = posters[i];
            data->list->push_back(e);
        }
        t->contentData = data;
        t->controller = page;
        host(t);
        t->reload();
        settle();
        return t;
    }
    static std::vector<std::string> noPosters(int n) { return std::vector<std::string>(std::size_t(n), ""); }

    // Gives null when that place holds no poster row, and callers use the result directly, so `r`
    // has to be a row that exists.
    static ZelRankingMediaCellView* row(ZelRankingMediaTableView* t, long r) {
        return dynamic_cast<ZelRankingMediaCellView*>(t->tableView()->viewAt(r, 0, true));
    }
    // Hidden items keep their place as "-", so a position in the result is also the item's
    // position in the row.
    static std::vector<std::string> shown(ZelRankingMediaCellView* cell) {
        std::vector<std::string> out;
        for (auto* item : cell->posterViewArray())
            out.push_back(item->isHidden() ? "-" : item->nameLabel()->stringValue());
        return out;
    }

    // The colours the window shows at the centres of the item's poster quadrants.
    std::vector<QColor> quadrants(platform::ui::Window& window, ZelRankingMediaItemView* item) {
        const QImage shot = AppFixture::shot(window);
        const auto r = item->posterImgView()->convertRect(item->posterImgView()->bounds(), nullptr);
        // Window coordinates count up from the bottom while the screenshot's rows count down from
        // the top. With content 500 high and a poster at y 300, 189 high, the top is 500 - 489 =
        // 11, and the samples fall on rows 58 and 152.
        const double top = window.contentView()->frame().height - (r.y + r.height);
        std::vector<QColor> out;
        // The outer loop goes down and the inner one across, which gives the order top left, top
        // right, bottom left, bottom right that showsPoster() relies on.
        for (double fy : {0.25, 0.75})
            for (double fx : {0.25, 0.75})
                out.push_back(shot.pixelColor(int(r.x + r.width * fx), int(top + r.height * fy)));
        return out;
    }
    // Only the top left colour differs between posters; the other three are fixed. Matching all
    // four shows both whose poster it is and that the whole picture is there, neither cropped nor
    // flipped.
    bool showsPoster(platform::ui::Window& window, ZelRankingMediaItemView* item, QColor tl) {
        const auto q = quadrants(window, item);
        return near(q[0], tl) && near(q[1], QColor(0, 200, 0)) && near(q[2], QColor(0, 0, 220)) &&
               near(q[3], QColor(230, 230, 0));
    }
    // Compares pixels, so an item whose image is null does not count as showing the placeholder.
    static bool placeholderShown(ZelRankingMediaItemView* item) {
        return item->posterImgView()->image().pixels() == Image::named("ic_poster_bg").pixels();
    }

    std::unique_ptr<corbelle::HttpClient> client;
    // Starts at zero for each test, because the framework makes a new fixture object every time.
    std::atomic<int> handled{0};
};

TEST_F(RankingPosters, RowsOfSix) {
    // Entries divided by six, rounded up: 6 still fit one row, 7 need a second, 13 a third.
    for (const auto& [n, rows] : std::vector<std::pair<int, long>>{{0, 0}, {1, 1}, {6, 1}, {7, 2}, {12, 2}, {13, 3}}) {
        auto* t = table(noPosters(n));
        EXPECT_EQ(t->tableView()->numberOfRows(), rows) << n << " entries";
        for (long r = 0; r < rows; ++r) EXPECT_EQ(t->tableView()->rectOfRow(r).height, 243);
    }
    auto* t = table(noPosters(7));
    EXPECT_EQ(shown(row(t, 1)), (std::vector<std::string>{"片名6", "-", "-", "-", "-", "-"}));
    EXPECT_EQ(handled, 0) << "entries without a poster send nothing";
    EXPECT_TRUE(placeholderShown(row(t, 1)->posterViewArray()[0]));
}

TEST_F(RankingPosters, RowGeometry) {
    auto* cell = row(table(noPosters(6)), 0);
    ASSERT_EQ(cell->posterViewArray().size(), 6u);
    EXPECT_EQ(cell->frame().width, 906);
    for (std::size_t i = 0; i < 6; ++i) {
        auto* item = cell->posterViewArray()[i];
        EXPECT_EQ(item->index, long(i));
        // A step of 154 is the item's 134 plus a gap of 20. The sixth item starts at 770 and ends
        // at 904, inside the row's 906.
        EXPECT_EQ(item->frame().x, 154.0 * double(i));
        EXPECT_EQ(item->frame().width, 134);
        EXPECT_EQ(item->frame().height, 239);
        EXPECT_EQ(item->posterImgView()->frame().height, 189);
        EXPECT_EQ(item->posterImgView()->imageScaling(), platform::ui::ImageScaling::AxesIndependently);
        // The name starts 8 past the poster's height of 189 and ends at 233, within the item's
        // 239.
        EXPECT_EQ(item->nameLabel()->frame().y, 197);
        EXPECT_EQ(item->nameLabel()->frame().height, 36);
        EXPECT_EQ(item->nameLabel()->toolTip(), "片名" + std::to_string(i));
        // The name is under the picture in the window.
        const auto picture = item->posterImgView()->convertRect(item->posterImgView()->bounds(), nullptr);
        const auto name = item->nameLabel()->convertRect(item->nameLabel()->bounds(), nullptr);
        // Window y grows upwards, so the name's upper edge must be lower than the picture's bottom
        // edge.
        EXPECT_LT(name.y + name.height, picture.y);
    }
}

TEST_F(RankingPosters, RowShowsItsOwnEntriesAndReusedRowsShowAllSix) {
    auto* t15 = table(noPosters(15));
    EXPECT_EQ(shown(row(t15, 2)), (std::vector<std::string>{"片名12", "片名13", "片名14", "-", "-", "-"}));

    auto* t = table(noPosters(7));
    // Kept to recognise the same view after the reload; its last five items are hidden at this
    // point.
    ZelRankingMediaCellView* shortRow = row(t, 1);
    ASSERT_EQ(shown(shortRow).back(), "-");
    // A copy of the list, so the data the table still holds does not grow before the new one is
    // assigned.
    auto full = std::make_shared<rankingContentListData>(*t->contentData);
    for (int i = 7; i < 12; ++i) {
        // Each added entry is a copy too; renaming a shared one would also rename the first entry.
        // Five more make 12, which is two full rows.
        auto e = std::make_shared<rankingContentListItem>(*full->list->front());
        e->name = "片名" + std::to_string(i);
        full->list->push_back(e);
    }
    t->contentData = full;
    t->reload();
    settle();
    bool reused = false;
    for (long r : t->tableView()->realizedRows()) {
        auto* cell = row(t, r);
        // Without a view that really came back, the names below would not prove that hidden items
        // are shown again.
        reused = reused || cell == shortRow;
        for (const auto& name : shown(cell)) EXPECT_NE(name, "-") << "row " << r;
    }
    EXPECT_TRUE(reused) << "the short row's view came back for a full row";
}

TEST_F(RankingPosters, ClickHandsTheEntryToThePage) {
    auto* t = table(noPosters(18));
    // Rows are 243 high, so row 2 starts at about 486 in a table 500 high. It has to be scrolled
    // into view for the click to land on it.
    t->tableView()->scrollRowToVisible(2);
    settle();
    // Row 2, item 3 is entry 2 * 6 + 3 = 15.
    auto* item = row(t, 2)->posterViewArray()[3];
    click(*item);
    ASSERT_EQ(page->searches.size(), 1u);
    const auto& [entity, from] = page->searches[0];
    EXPECT_EQ(from, corbelle::KXReportCommon::SearchFrom::RECOMMEND);
    ASSERT_TRUE(entity.has_value());
    EXPECT_EQ(entity->id, "id15");
    EXPECT_EQ(entity->code, "code15");
    EXPECT_EQ(entity->rtype, "douban_media");
    EXPECT_EQ(entity->name, "片名15");
    EXPECT_EQ(entity->area, "cn");
    EXPECT_FALSE(entity->release_date.has_value()) << "absent in the entry, absent in the entity";
    EXPECT_TRUE(entity->isLoadPage);
}

TEST_F(RankingPosters, ClickWithoutPageIndexOrEntryDoesNothing) {
    auto* t = table(noPosters(3));
    auto* cell = row(t, 0);
    ZelRankingMediaItemView stray({0, 0, 134, 239}, {});
    cell->posterViewClicked(&stray);  // no index
    // Within the six places of a row but past the three entries of this table.
    stray.index = 4;
    cell->posterViewClicked(&stray);  // no entry at that index
    cell->posterViewClicked(nullptr);
    EXPECT_TRUE(page->searches.empty());
    // The searches can no longer be read after this, so what is tested is that the click returns
    // normally.
    page.reset();  // the page went away
    click(*cell->posterViewArray()[0]);
    SUCCEED();
}

TEST_F(RankingPosters, ShortBodiesShowThePlaceholderLongerOnesAreDecoded) {
    // The last number is the body's length. 200 and 201 stand on either side of the limit: a body
    // must be longer than 200 bytes to be decoded.
    standIn->script("/poster/200", {{"@PAD@", 200, 0, 200}});
    standIn->script("/poster/201", {{"@PAD@", 200, 0, 201}});
    standIn->script("/poster/empty", {{""}});
    PosterServer posters(1);
    auto* t = table({"http://" + standIn->host() + "/poster/200", "http://" + standIn->host() + "/poster/201",
                     "http://" + standIn->host() + "/poster/empty", posters.url(0),
                     "ftp://127.0.0.1/poster.png", "file:///etc/hostname"});
    auto* cell = row(t, 0);
    auto& window = windows.back()->window;
    // All six count, also the ftp and file addresses, whose outcome comes back through the same
    // client although nothing is fetched.
    ASSERT_TRUE(waitFor([&] { return handled == 6; }));
    const auto& items = cell->posterViewArray();
    EXPECT_TRUE(placeholderShown(items[0])) << "200 bytes are no picture";
    EXPECT_TRUE(items[1]->posterImgView()->image().isNull()) << "201 bytes are decoded: not an image, so none";
    EXPECT_TRUE(placeholderShown(items[2])) << "an empty body";
    EXPECT_TRUE(showsPoster(window, items[3], entryColor(0))) << "stretched on both axes";
    EXPECT_TRUE(placeholderShown(items[4])) << "only http and https are fetched";
    EXPECT_TRUE(placeholderShown(items[5]));
    EXPECT_EQ(requestsTo("/poster/200").size(), 1u);
}

// Items fetch through the client of the record their table was made with, and only
// through it: a record without a client sends nothing and keeps the placeholder.
TEST_F(RankingPosters, ItemsFetchOnlyThroughTheirRecordsClient) {
    standIn->script("/poster/body", {{"@PAD@", 200, 0, 201}});
    const std::string url = "http://" + standIn->host() + "/poster/body";
    const ZelRankingServices withClient = rankingServices;
    // An empty record for the first table only; the full one is put back before the second table
    // is made.
    rankingServices = {};
    auto* bare = row(table({url}), 0)->posterViewArray()[0];
    rankingServices = withClient;
    auto* fetched = row(table({url}), 0)->posterViewArray()[0];
    ASSERT_TRUE(waitFor([&] { return handled == 1; }));
    EXPECT_TRUE(fetched->posterImgView()->image().isNull()) << "the 201 bytes came through the record's client";
    EXPECT_TRUE(placeholderShown(bare));
    EXPECT_EQ(bare->nameLabel()->stringValue(), "片名0");
    EXPECT_EQ(requestsTo("/poster/body").size(), 1u) << "the record without a client sent nothing";
}

TEST_F(RankingPosters, StaleReplyDoesNotReplaceTheNewerEntrysPoster) {
    // The item first shows entry A, whose poster reply is held back; the same item is
    // then given entry B, whose poster comes at once. A's reply arrives last.
    PosterServer posters(2);
    HeldReply heldA(png(posterImage(QColor(250, 0, 0))).toStdString());
    auto* t = table({heldA.url()});
    auto* item = row(t, 0)->posterViewArray()[0];
    auto& window = windows.back()->window;
    // A's request must be out before the item changes entry, otherwise there would be no late
    // reply to test.
    ASSERT_TRUE(waitFor([&] { return heldA.arrived(); }));

    // A copy, so that entry A itself stays as it was while the item moves on to B.
    auto b = std::make_shared<rankingContentListItem>(*item->model());
    b->name = "B";
    b->poster = posters.url(1);
    item->setModel(b);
    // A is still held back, so the one reply handled here is B's.
    ASSERT_TRUE(waitFor([&] { return handled == 1; }));
    EXPECT_TRUE(showsPoster(window, item, entryColor(1)));

    heldA.release();
    // Waiting for the second reply makes sure A's has been dealt with; checking earlier would pass
    // without testing anything.
    ASSERT_TRUE(waitFor([&] { return handled == 2; }));
    EXPECT_TRUE(showsPoster(window, item, entryColor(1))) << "A's late reply left B's poster";
    EXPECT_EQ(item->nameLabel()->stringValue(), "B");

    // Shown again, A's poster applies as usual.
    HeldReply againA(png(posterImage(QColor(250, 0, 0))).toStdString());
    auto a = std::make_shared<rankingContentListItem>(*b);
    a->poster = againA.url();
    item->setModel(a);
    againA.release();
    ASSERT_TRUE(waitFor([&] { return handled == 3; }));
    EXPECT_TRUE(showsPoster(window, item, QColor(250, 0, 0)));
}

TEST_F(RankingPosters, FromTheBlockListToAClick) {
    PosterServer posters(13);
    standIn->script(kBlocks, {{blocksBody({{"电影", "poster"}, {"软件", "text"}, {"视频", "video"}})}});
    std::vector<EntrySpec> list;
    for (int i = 0; i < 13; ++i) list.push_back({"影片" + std::to_string(i), posters.url(i)});
    // An entry of this type is left out of the table, so 12 of the 13 remain and fill exactly two
    // rows.
    list[5].rtype = "media";
    standIn->script(kContents, {{contentsBody(list)}});

    auto* bar = new ZelRankingNaviView({0, 0, 906, 20}, rankingServices);
    bar->delegateDelegate = page;
    host(bar);
    bar->requestData();
    ASSERT_TRUE(waitFor([&] { return !page->chosen.empty(); }));
    // Of the three blocks the "video" one gets no button.
    ASSERT_EQ(bar->naviBtns().size(), 2u);
    EXPECT_EQ(page->lines, std::vector<long>{1});
    EXPECT_EQ(page->chosen, std::vector<long>{0});

    // The page's part: the chosen block's view asks for its entries.
    auto* view = new ZelRankingMediaContentView({0, 0, 957, 500}, rankingServices);
    // The bar's choice is an index into its own list, and the block found there supplies the
    // block_id the contents request carries.
    view->itemData = (*bar->data->list)[std::size_t(page->chosen.back())];
    view->setController(page);
    auto& window = host(view);
    view->setHidden(false);
    view->requestData();
    ASSERT_TRUE(waitFor([&] { return view->contentData != nullptr; }));
    const auto requests = requestsTo(kContents);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].members(), (std::map<std::string, std::string>{{"cl", "mac_lumex"}, {"block_id", "1"}}));
    ASSERT_EQ(view->tableview()->tableView()->numberOfRows(), 2);

    ASSERT_TRUE(waitFor([&] { return handled == 12; }));
    settle();
    std::vector<int> served;
    for (int i = 0; i < 13; ++i)
        if (i != 5) served.push_back(i);
    for (long r = 0; r < 2; ++r) {
        auto* cell = row(view->tableview(), r);
        for (std::size_t i = 0; i < 6; ++i) {
            // With 5 left out, row 0 holds entries 0, 1, 2, 3, 4 and 6, and row 1 holds 7 to 12.
            const int entry = served[std::size_t(r) * 6 + i];
            auto* item = cell->posterViewArray()[i];
            EXPECT_TRUE(showsPoster(window, item, entryColor(entry))) << "row " << r << " item " << i;
            EXPECT_EQ(item->nameLabel()->stringValue(), "影片" + std::to_string(entry));
        }
    }
    // Row 1, item 1 is place 7 among the served entries, which is entry 8. Its id 108 shows that
    // the left-out entry did not shift the ids.
    click(*row(view->tableview(), 1)->posterViewArray()[1]);
    ASSERT_EQ(page->searches.size(), 1u);
    EXPECT_EQ(page->searches[0].first->name, "影片8");
    EXPECT_EQ(page->searches[0].first->id, "108");
    EXPECT_EQ(page->searches[0].second, corbelle::KXReportCommon::SearchFrom::RECOMMEND);
}

TEST_F(RankingPosters, PosterRowsGolden) {
    PosterServer posters(12);
    std::vector<std::string> urls;
    // Entries 1, 4, 7 and 10 have no poster, so the golden also covers the placeholder and only
    // eight replies are awaited.
    for (int i = 0; i < 12; ++i) urls.push_back(i % 3 == 1 ? "" : posters.url(i));
    // Exactly two rows of 243, at the row's own width of 906.
    auto* t = table(urls, {0, 0, 906, 486});
    ASSERT_TRUE(waitFor([&] { return handled == 8; }));
    settle();
    EXPECT_TRUE(support::pinnedFontsInstalled());
    EXPECT_TRUE(matchesGolden(windows.back()->window, "tests/Brivano/ranking/golden/poster_rows.png"));
    (void)t;
}

} // namespace
} // namespace brivano_test
