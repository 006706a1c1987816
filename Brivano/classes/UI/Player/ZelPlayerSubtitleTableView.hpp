// The subtitle chooser of the player screen: one column of rows 34 high under a dark
// 180 x 20 header strip: "隐藏字幕" (row 0), the server's subtitles titled by their
// `language`, the player's tracks (those inside the file and a subtitle file beside it),
// and "手动载入" (the last row), n + m + 2 rows for n server entries and m tracks. The
// row carrying the check mark is `currentSelectRow`; "手动载入" always shows its image;
// a track the player shows by itself is marked when the list is next shown.
//
// Choosing a row: row 0 hides subtitles (index -1; report count 200, no name); a server
// row selects track 0 and loads the entry's `sub_url` (report count 0, the entry's name
// and id); a track row selects that track (report count 0, "embedded"); the last row
// opens the file panel (SRT, SSA, ASS, SUB, IDX) as a sheet on the key window, and a
// confirmed file is loaded and waits (`needShowHand`, `handRow`) to be marked once the
// player lists it as one more track (`reload`). Only http and https URLs of the server
// are handed to the player; any other counts as no URL. Each choice clears the
// selection, so the same row can be chosen again; no selected row (-1) is ignored.
// While the screen's right-click menu is open, the mark goes to the screen's subtitle
// panel and the menu closes; otherwise it goes to this view and the delegate hides the
// panel. The screen is reached through ZelPlayerSubtitleHost (`controller`).
//
// ZelPlayerSubtitleRows holds the fields and the row logic that the panel's table and
// the right-click menu's list share; each says where its rows live.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Player/ZelPlayerScreenHost.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubListData.hpp"

#include "ui/TableView.hpp"
#include "ui/player/KMacPlayerInterface.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano {
class ZelLabel;
}
namespace platform::ui {
class ImageView;
class OpenPanel;
}
// Whether a subtitle address is a web one ("http://" or "https://", any case, with
// something after it): only those reach the player, from a row or the automatic load.
bool isWebSubtitleUrl(const std::string& url);

class ZelPlayerSubtitleRows {
public:
    static constexpr double kRowHeight = 34;
    static constexpr double kWidth = 180;

    virtual ~ZelPlayerSubtitleRows() = default;

    std::weak_ptr<platform::ui::player::KMacPlayerInterface> player;
    std::weak_ptr<ZelPlayerSubtitleHost> controller;
    std::optional<std::int64_t> rowCount;
    std::weak_ptr<ZelPlayerSubtitleTableViewDelegate> delegateDelegate;
    std::optional<std::vector<ZelPlayerSubListItemPtr>> subtitleList;
    std::optional<std::int64_t> currentSelectRow = 0;
    std::optional<bool> needShowHand = false;
    std::optional<std::int64_t> handRow = 0;
    // The mark follows the track the player shows by itself until a choice is made in
    // the playback (a row, a file by hand, the lookup's automatic load).
    bool markFollowsPlayer = true;

    // n + m + 2, kept in rowCount.
    long subtitleRowCount();
    // The title of a row (the row model).
    std::string titleOfRow(long row) const;
    // The configured cell of a row, from `table`'s reuse pool or new.
    platform::ui::View* cellForRow(platform::ui::TableView& table, const std::string& column, long row);
    // Carries out the choice of `row` (-1: none, ignored).
    void chooseRow(long row);
    // The file panel of the last row; the view is kept alive by the panel's handler.
    void openDocument();
    // Marks a file loaded by hand when the player now lists one more track, then
    // reloads; `reload2` clears the pending mark and reloads.
    void reload();
    void reload2();
    // The open file panel of the last openDocument (tests drive it).
    platform::ui::OpenPanel* openPanel() const { return openPanel_.get(); }

protected:
    // The table the rows live in.
    virtual platform::ui::TableView* rowsTable() = 0;

private:
    std::vector<std::string> tracks() const;
    void markRow(long row);
    std::shared_ptr<platform::ui::OpenPanel> openPanel_;
};

class ZelPlayerSubtitleTableView : public platform::ui::TableView, public ZelPlayerSubtitleRows {
public:
    explicit ZelPlayerSubtitleTableView(platform::ui::Rect frame = {});
    ~ZelPlayerSubtitleTableView() override;

protected:
    platform::ui::TableView* rowsTable() override { return this; }
};

// One row: the mark image at (22, 11), the title at (52, 14), and the hover overlay
// over the whole cell.
class ZelPlayerSubtitleCell : public platform::ui::View {
public:
    explicit ZelPlayerSubtitleCell(platform::ui::Rect frame);

    platform::ui::ImageView* titleImageView = nullptr;
    brivano::ZelLabel* titleLabel = nullptr;

    void loadUI();
    // White title; the last row (not row 0) shows "ic_play_loadByHand.png", every other
    // row "ic_play_load_subtitle.png" with its visibility left as it was.
    void freshenData(const std::string& text, long row, bool lastrow);
    void freshImage(bool show);
};

// The hover overlay of a row: blue (0, 153, 255) title under the pointer, white after.
// It takes no clicks: they reach the table below.
class ZelPlayerSubtitleCellBK : public platform::ui::View {
public:
    explicit ZelPlayerSubtitleCellBK(platform::ui::Rect frame) : View(frame) {}

    brivano::ZelLabel* titleLabel = nullptr; // weak: the cell's label

    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
};
