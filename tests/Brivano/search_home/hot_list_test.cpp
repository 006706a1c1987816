// The hot-word list in a window of its own, its probe host never reachable so that only
// the test's replies reach it: the reply rules, pages and the request past the last
// page; the pager's arrows; and the posters fetched from nginx (placeholders while
// paging, an empty poster, a body that is no image, a late reply for an entity the
// poster has left).
#include "SearchHomeFixture.hpp"

#include "Brivano/classes/UI/Search/Views/ZelRefreshHotButton.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchHotView.hpp"

#include "Corbelle/remote/HttpClient.hpp"

#include "base/MainQueue.hpp"
#include "ui/Window.hpp"

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;

struct RecordingDelegate : ZelSearchViewDelegate {
    int rankings = 0;
    void showRankingView() override { ++rankings; }
};

class SearchHotList : public SearchHomeFixture {
protected:
    ZelSearchHotView* makeList() {
        auto& w = host(800, 300);
        auto* list = new ZelSearchHotView({20, 10, 750, 270}, posterServices);
        w.add(list);
        list->delegate = &delegate;
        list->posterHotAction = [this](const corbelle::ZelSearchHotEntity& e) { clicked.push_back(e); };
        settle();
        return list;
    }
    RecordingDelegate delegate;
    std::vector<corbelle::ZelSearchHotEntity> clicked;
    // The record the list is made with: the application's unless a test says otherwise.
    ZelHotPosterServices posterServices = AppDelegate::standardHotPosterServices();
};

TEST_F(SearchHotList, RepliesPagesAndTheRequestPastTheLastPage) {
    ZelSearchHotView* list = makeList();
    ASSERT_NE(list->netManager(), nullptr);
    EXPECT_TRUE(list->isHidden()) << "the probe host is not reachable";
    EXPECT_EQ(list->hotRefresh()->frame(), (ui::Rect{750 - 44, 252, 44, 18}));
    EXPECT_EQ(list->titleLabel()->frame().y, 270 - 18);
    ZelRefreshHotButton* pager = list->hotRefresh();
    ZelSearchHotCellView* row = list->hotCellView();
    const auto page = [&] { return shownNames(row); };

    list->requestSuccessFinish(hotReply(hotWords(4)));
    EXPECT_TRUE(list->isHidden());
    EXPECT_FALSE(list->hotResultEntity);

    list->requestSuccessFinish(hotReply(hotWords(5, "f")));
    EXPECT_FALSE(list->isHidden());
    EXPECT_EQ(pager->maxCount(), 0);
    EXPECT_EQ(page(), names("f", 0, 4));

    // 12 entries: two pages, entries 10 and 11 never shown; past the last page the
    // rankings open and the list stays where it is.
    list->requestSuccessFinish(hotReply(hotWords(12, "t")));
    EXPECT_EQ(pager->maxCount(), 1);
    EXPECT_EQ(page(), names("t", 0, 4));
    pager->rightButton()->performClick();
    EXPECT_EQ(page(), names("t", 5, 9));
    EXPECT_EQ(pager->refreshStatus, HotRefreshStatus::endRefresh);
    pager->rightButton()->performClick();
    EXPECT_EQ(delegate.rankings, 1);
    EXPECT_EQ(pager->currentIndex(), 1);
    EXPECT_EQ(page(), names("t", 5, 9));
    EXPECT_EQ(pager->refreshStatus, HotRefreshStatus::endRefresh);

    // An error hides the list and keeps it; a good reply starts again at its page 0.
    list->requestFailFinish("busy");
    EXPECT_TRUE(list->isHidden());
    EXPECT_EQ(list->hotResultEntity->words->size(), 12u);
    EXPECT_EQ(page(), names("t", 5, 9));
    auto noIds = hotWords(5, "n");
    noIds[3].id.reset();
    list->requestSuccessFinish(hotReply(noIds));
    EXPECT_FALSE(list->isHidden());
    EXPECT_EQ(pager->currentIndex(), 0);
    EXPECT_EQ(pager->maxCount(), 0);
    EXPECT_EQ(page(), names("n", 0, 4));

    // A poster click reports its entity unchanged (here one without id).
    click(*row->posterViewArray()[3]);
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0].hotword, "n3");
    EXPECT_FALSE(clicked[0].id);
    EXPECT_EQ(clicked[0].code, "cn3");
    EXPECT_EQ(row->posterViewArray()[3]->tag(), 780);
    EXPECT_EQ(row->viewWithTag(780), row->posterViewArray()[3]);

    // A reply without "words" hides.
    corbelle::ZelSearchHotResultEntity bare;
    list->requestSuccessFinish(bare);
    EXPECT_TRUE(list->isHidden());
}

// The pager alone: the walk over two pages, a single first page, a single page after
// several, clicks while a page is being asked, and a pager without an owner.
TEST_F(SearchHotList, PagerArrows) {
    auto& w = host(100, 40);
    auto* pager = new ZelRefreshHotButton({10, 10, 44, 18});
    w.add(pager);
    std::vector<long> asked;
    bool finish = true;
    pager->refreshAction = [&](long p) {
        asked.push_back(p);
        if (finish) pager->refreshStatus = HotRefreshStatus::endRefresh;
    };
    const auto is = [](ui::Button* b, const char* image) { return b->image().pixels() == ui::Image::named(image).pixels(); };
    const auto arrows = [&](const char* left, bool leftOn, const char* right, bool rightOn) {
        EXPECT_TRUE(is(pager->leftButton(), left)) << left;
        EXPECT_EQ(pager->leftButton()->isEnabled(), leftOn);
        EXPECT_TRUE(is(pager->rightButton(), right)) << right;
        EXPECT_EQ(pager->rightButton()->isEnabled(), rightOn);
    };
    arrows("ic_search_haveleft", false, "ic_search_haveRight", false);

    // One page as the first list: nothing can be clicked.
    pager->setMaxCount(0);
    pager->setCurrentIndex(0);
    arrows("ic_search_noLeft", false, "ic_search_moreHots", false);
    click(*pager->rightButton());
    click(*pager->leftButton());
    EXPECT_TRUE(asked.empty());

    // Two pages.
    pager->setMaxCount(1);
    pager->setCurrentIndex(0);
    arrows("ic_search_noLeft", false, "ic_search_haveRight", true);
    const struct {
        ZelHoverButton* button;
        long asked, index;
        const char* left;
        bool leftOn;
        const char* right;
    } walk[] = {
        {pager->rightButton(), 1, 1, "ic_search_haveleft", true, "ic_search_moreHots"},
        {pager->rightButton(), 2, 1, "ic_search_haveleft", true, "ic_search_moreHots"},
        {pager->leftButton(), 0, 0, "ic_search_noLeft", false, "ic_search_haveRight"},
    };
    for (const auto& step : walk) {
        click(*step.button);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), step.asked);
        EXPECT_EQ(pager->currentIndex(), step.index);
        arrows(step.left, step.leftOn, step.right, true);
    }

    // One page after several: the right arrow stays enabled and asks for page 1.
    pager->setMaxCount(0);
    pager->setCurrentIndex(0);
    arrows("ic_search_noLeft", false, "ic_search_moreHots", true);
    asked.clear();
    click(*pager->rightButton());
    EXPECT_EQ(asked, std::vector<long>{1});

    // While a page is being asked for, clicks change nothing.
    pager->setMaxCount(2);
    pager->setCurrentIndex(0);
    finish = false;
    asked.clear();
    click(*pager->rightButton());
    click(*pager->rightButton());
    click(*pager->leftButton());
    EXPECT_EQ(asked, std::vector<long>{1});
    EXPECT_EQ(pager->currentIndex(), 1);
    EXPECT_EQ(pager->refreshStatus, HotRefreshStatus::Refreshing);

    // Without an owner the index and arrows still move; nothing is asked.
    pager->refreshStatus = HotRefreshStatus::endRefresh;
    pager->refreshAction = nullptr;
    click(*pager->rightButton());
    EXPECT_EQ(pager->currentIndex(), 2);
    arrows("ic_search_haveleft", true, "ic_search_moreHots", true);
}

class SearchHotPosters : public SearchHotList {
protected:
    SearchHotPosters() { posterCount = 10; }
    void SetUp() override {
        SearchHotList::SetUp();
        if (IsSkipped()) return;
        // Poster replies go through a client of the test's own that counts them as they
        // are handled on the main queue.
        client = std::make_unique<corbelle::HttpClient>([this](std::function<void()> done) {
            platform::mainQueue().async([this, done = std::move(done)] {
                done();
                ++handled;
            });
        });
        posterServices.httpClient = [c = client.get()]() -> corbelle::HttpClient& { return *c; };
    }
    void TearDown() override {
        client.reset();
        SearchHotList::TearDown();
    }
    std::unique_ptr<corbelle::HttpClient> client;
    int handled = 0;
};

TEST_F(SearchHotPosters, PagesFetchTheirPostersAndOnlyTheCurrentEntityShowsItsPicture) {
    ZelSearchHotView* list = makeList();
    ui::Window& window = windows.back()->window;
    ZelSearchHotCellView* row = list->hotCellView();
    std::vector<HotWord> words = hotWords(10, "p");
    for (int i = 0; i < 10; ++i) words[std::size_t(i)].poster = posters->url(i);
    list->requestSuccessFinish(hotReply(words));
    const auto posterAt = [&](int k) { return row->posterViewArray()[std::size_t(k)]; };
    const auto allShow = [&](int first) {
        for (int k = 0; k < 5; ++k)
            if (!showsPoster(window, posterAt(k), first + k)) return false;
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return allShow(0); })) << "page 0's posters";
    for (int k = 0; k < 5; ++k) EXPECT_EQ(posterAt(k)->nameLabel()->toolTip(), "p" + std::to_string(k));

    // Paging shows the placeholder on every poster until its own picture arrives.
    list->hotRefresh()->rightButton()->performClick();
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(placeholderShown(posterAt(k))) << k;
    ASSERT_TRUE(waitFor([&] { return allShow(5); })) << "page 1's posters";

    // An empty poster URL: the placeholder and the name; a body that is no image: an
    // empty picture.
    support::writeFile(posters->dir.file("bad.png"), "<html>not found</html>");
    std::filesystem::permissions(posters->dir.file("bad.png"), std::filesystem::perms(0644));
    corbelle::ZelSearchHotEntity empty, bad;
    empty.hotword = "空";
    empty.poster = "";
    bad.hotword = "坏";
    bad.poster = posters->nginx->url("/bad.png");
    posterAt(0)->updatePosterView(empty);
    posterAt(1)->updatePosterView(bad);
    EXPECT_TRUE(placeholderShown(posterAt(0)));
    EXPECT_EQ(posterAt(0)->nameLabel()->stringValue(), "空");
    ASSERT_TRUE(waitFor([&] { return posterAt(1)->posterImgView()->image().isNull(); }));
    EXPECT_TRUE(placeholderShown(posterAt(0)));

    // A late reply for the entity the poster showed before never replaces the picture
    // of the one it shows now; schemes other than http and https are not fetched.
    HeldReply held(png(posterImage(QColor(250, 0, 250))).toStdString());
    corbelle::ZelSearchHotEntity slow, now, file;
    slow.hotword = "慢";
    slow.poster = held.url();
    now.hotword = "快";
    now.poster = posters->url(2);
    posterAt(2)->updatePosterView(slow);
    ASSERT_TRUE(waitFor([&] { return held.arrived(); }));
    posterAt(2)->updatePosterView(now);
    ASSERT_TRUE(waitFor([&] { return showsPoster(window, posterAt(2), 2); }));
    const int before = handled;
    held.release();
    file.hotword = "文件";
    file.poster = "file://" + posters->dir.file("p3.png");
    posterAt(3)->updatePosterView(file);
    // The held reply and the refused scheme end on the main queue like any reply.
    ASSERT_TRUE(waitFor([&] { return handled >= before + 2; }));
    EXPECT_TRUE(showsPoster(window, posterAt(2), 2));
    EXPECT_TRUE(placeholderShown(posterAt(3)));
}

}  // namespace
}  // namespace brivano_test
