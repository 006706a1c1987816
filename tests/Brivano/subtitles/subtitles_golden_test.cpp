// The two subtitle lists as drawn: the panel's table in a 180 x 232 scroll view of its
// own, and the right-click submenu (its dark strip above the 212-high list) built by the
// backdrop from the controller's table; both with a server entry titled by its language,
// one without a language titled by its name, a track of the player, the marked row and
// "手动载入", against their goldens.
#include "SubtitleSupport.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubListData.hpp"

#include "support/Golden.hpp"

#include <gtest/gtest.h>

using namespace platform::ui;
using Subtitles = brivano_test::SubtitleFixture;

namespace {

ZelPlayerSubListItemPtr entry(const char* name, const char* language, const char* url) {
    auto item = std::make_shared<ZelPlayerSubListItem>();
    item->sub_name = name;
    if (language) item->language = language;
    item->sub_url = url;
    return item;
}

// Two server entries (the second without a language) and one track of the player.
std::vector<ZelPlayerSubListItemPtr> serverList() {
    return {entry("film.chs.srt", "简体中文", "http://127.0.0.1:9/chs.srt"),
            entry("film.eng.srt", nullptr, "http://127.0.0.1:9/eng.srt")};
}

const std::vector<std::string> kTitles{"隐藏字幕", "简体中文", "film.eng.srt", "eng", "手动载入"};

std::vector<std::string> titles(ZelPlayerSubtitleRows& rows) {
    std::vector<std::string> out;
    for (long row = 0; row < rows.subtitleRowCount(); ++row) out.push_back(rows.titleOfRow(row));
    return out;
}

} // namespace

// The panel's table: row 1 marked, row 2 under the pointer (blue title).
TEST_F(Subtitles, ThePanelListMatchesItsGolden) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    open(fileOf("golden.mkv"));
    fake().tracks = {"eng"};
    Window window({0, 0, 180, 232}, WindowStyleBorderless);
    auto* scroll = new ScrollView({0, 0, 180, 232});
    scroll->setHasVerticalScroller(false);
    scroll->setBackgroundColor(brivano::rgbColor(34, 34, 34));
    auto* table = new ZelPlayerSubtitleTableView();
    scroll->setDocumentView(table);
    window.contentView()->addSubview(scroll);
    table->player = fakes.back();
    table->subtitleList = serverList();
    table->currentSelectRow = 1;
    table->reload();
    window.orderFront();
    settle();
    EXPECT_EQ(titles(*table), kTitles);
    auto* hovered = dynamic_cast<ZelPlayerSubtitleCell*>(table->viewAt(2, 0, true));
    ASSERT_TRUE(hovered);
    moveTo(window, centreOf(*hovered));
    EXPECT_EQ(hovered->titleLabel->textColor(), brivano::rgbColor(0, 153, 255));
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/subtitles/golden/panel_list.png"));
}

// The submenu as a right click builds it, in a window of its size: the strip at the top,
// the list below it, the controller's marked track copied.
TEST_F(Subtitles, TheSubmenuListMatchesItsGolden) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    open(fileOf("golden.mkv"));
    fake().tracks = {"eng"};
    table().subtitleList = serverList();
    table().currentSelectRow = 3;
    table().reload();
    Window window({0, 0, 180, 232}, WindowStyleBorderless);
    auto* backdrop = new ZelPlayerRightClickBackgroundView({0, 0, 180, 232});
    backdrop->controller = controller().shared_from_this();
    // A menu just off the left edge with exactly the submenu's room to its right, low
    // enough for the submenu to rest on the bottom.
    backdrop->x = -ZelPlayerRightClickBackgroundView::kMenuWidth;
    backdrop->y = 100;
    backdrop->sizeX = 180;
    backdrop->sizeY = 232;
    backdrop->createSubtitleView();
    window.contentView()->addSubview(backdrop);
    auto* list = backdrop->rightClickSubtitleTableView;
    ASSERT_TRUE(list && backdrop->rightClickSubtitleHeaderView);
    ASSERT_EQ(list->frame(), (Rect{0, 0, 180, 212}));
    list->setHidden(false);
    backdrop->rightClickSubtitleHeaderView->setHidden(false);
    window.orderFront();
    settle();
    EXPECT_EQ(titles(*list), kTitles);
    EXPECT_EQ(list->currentSelectRow, 3);
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/subtitles/golden/submenu_list.png"));
}
