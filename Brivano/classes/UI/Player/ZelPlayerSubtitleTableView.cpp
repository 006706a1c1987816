// The subtitle chooser's rows, the panel's table and its cells.
#include "Brivano/classes/UI/Player/ZelPlayerSubtitleTableView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/Application.hpp"
#include "ui/Controls.hpp"
#include "ui/Panels.hpp"
#include "ui/RecentDocuments.hpp"
#include "ui/TableHeaderView.hpp"
#include "ui/Weakly.hpp"
#include "ui/Window.hpp"
#include "ui/player/BaseItem.hpp"

using namespace platform::ui;
using brivano::rgbColor;

namespace {

constexpr const char* kHideTitle = "隐藏字幕";
constexpr const char* kHandTitle = "手动载入";

} // namespace

// Only web addresses of the subtitle service reach the player: a "file:", "data:" or
// other URL named by a reply would have the player open whatever it names.
bool isWebSubtitleUrl(const std::string& url) {
    // The address is folded to lower case one character at a time and compared with a lower-case
    // scheme. The cast to unsigned char is needed because tolower is undefined for negative values
    // other than EOF.
    auto startsWith = [&](const char* scheme) {
        const std::string s(scheme);
        if (url.size() <= s.size()) return false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != s[i]) return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

// Asks the player afresh on each call, so row numbers follow tracks added during playback. Without
// a player there are no track rows.
std::vector<std::string> ZelPlayerSubtitleRows::tracks() const {
    if (auto p = player.lock()) return p->subtitleTracks();
    return {};
}

// Also records the count that cellForRow uses to recognise the last row. With 3 server entries and
// 2 tracks it is 7: row 0 hides, rows 1 to 3 are entries, 4 and 5 are tracks, and 6 loads by hand.
long ZelPlayerSubtitleRows::subtitleRowCount() {
    const long n = subtitleList ? long(subtitleList->size()) : 0;
    const long count = n + long(tracks().size()) + 2;
    rowCount = count;
    return count;
}

// Must split the rows exactly as chooseRow does, or a title would stand for another action. With 3
// entries, row 4 gives 4 - 1 - 3 = 0, the first track; a row past the tracks gets the load-by-hand
// title.
std::string ZelPlayerSubtitleRows::titleOfRow(long row) const {
    const long n = subtitleList ? long(subtitleList->size()) : 0;
    const auto names = tracks();
    if (row <= 0) return kHideTitle;
    if (row <= n) {
        const auto& entry = (*subtitleList)[std::size_t(row - 1)];
        // An entry without a language is titled by its name, else left blank.
        if (!entry) return {};
        return entry->language.value_or(entry->sub_name.value_or(""));
    }
    if (row - 1 - n < long(names.size())) return names[std::size_t(row - 1 - n)];
    return kHandTitle;
}

View* ZelPlayerSubtitleRows::cellForRow(TableView& table, const std::string& column, long row) {
    // The cast gives null both for an empty pool and for a cell of another class. The identifier
    // set on a new cell is what lets makeView find it for reuse.
    auto* cell = dynamic_cast<ZelPlayerSubtitleCell*>(table.makeView(column));
    if (!cell) {
        cell = new ZelPlayerSubtitleCell({0, 0, kWidth, kRowHeight});
        cell->setIdentifier(column);
    }
    // The mark is set before freshenData, which forces the last row's image visible and leaves the
    // visibility of other rows alone. In the reverse order the last row would lose its image
    // whenever it is not the marked row.
    cell->freshImage(currentSelectRow && row == *currentSelectRow);
    const bool last = rowCount && row + 1 == *rowCount;
    cell->freshenData(titleOfRow(row), row, last);
    return cell;
}

void ZelPlayerSubtitleRows::chooseRow(long row) {
    // The table's selection callback passes selectedRow(), which is -1 with nothing selected. This
    // guard therefore also ends a nested call if the deselection below is reported as a change.
    if (row < 0) return;
    // The choice is taken now: with no selection left behind, the row can be chosen
    // again (after a new playback, say).
    if (TableView* table = rowsTable()) table->deselectAll();
    // The argument of value_or is evaluated before the call, so subtitleRowCount always runs and
    // updates rowCount first. The count is thus the current one, not the one from the last
    // display.
    const long count = rowCount.value_or(subtitleRowCount());
    const long n = subtitleList ? long(subtitleList->size()) : 0;
    auto p = player.lock();
    auto c = controller.lock();
    if (row + 1 == count) {
        openDocument();
        return;
    }
    if (row == 0) {
        if (p) p->setSubtitleIndex(-1);
        markRow(0);
        // Only the local c is used after markRow, which may have closed the menu this list belongs
        // to.
        if (c) c->subtitleChosen(200, "", "");
        return;
    }
    if (row <= n) {
        const auto& entry = (*subtitleList)[std::size_t(row - 1)];
        // Track 0 is selected before the path is set. An entry without a web address sets no path,
        // but is still reported and marked.
        if (p) {
            p->setSubtitleIndex(0);
            if (entry && entry->sub_url && isWebSubtitleUrl(*entry->sub_url)) p->setSubtitlePath(*entry->sub_url);
        }
        if (c) c->subtitleChosen(0, entry ? entry->sub_name.value_or("") : "", entry ? entry->sub_ID.value_or("") : "");
        markRow(row);
        return;
    }
    // Rows at or past the count, left over from a longer list, fall through and do nothing.
    if (row < count - 1) {
        // With 3 server entries, row 5 becomes track index 5 - 1 - 3 = 1.
        if (p) p->setSubtitleIndex(int(row - 1 - n));
        if (c) c->subtitleChosen(0, "embedded", "");
        markRow(row);
    }
}

// Puts the mark on the lasting panel when the menu is open, since the menu's own list closes with
// it, and on this list otherwise. Both paths drop a pending hand-loaded mark and stop following
// the player, so that a later reload does not move the mark off this choice.
void ZelPlayerSubtitleRows::markRow(long row) {
    auto c = controller.lock();
    if (c && c->rightClickMenuOpen()) {
        if (ZelPlayerSubtitleTableView* panel = c->subtitlePanel()) {
            panel->currentSelectRow = row;
            panel->needShowHand = false;
            panel->handRow = 0;
            panel->markFollowsPlayer = false;
            panel->reloadData();
        }
        // Comes last on this path, and nothing of this object is touched afterwards, because
        // closing the menu may end the list.
        c->cancelRightClickView();
        return;
    }
    currentSelectRow = row;
    needShowHand = false;
    handRow = 0;
    markFollowsPlayer = false;
    if (TableView* table = rowsTable()) table->reloadData();
    if (auto d = delegateDelegate.lock()) d->hiddenSubtitleView();
}

void ZelPlayerSubtitleRows::openDocument() {
    openPanel_ = std::make_shared<OpenPanel>();
    openPanel_->setCanChooseFiles(true);
    openPanel_->setCanChooseDirectories(false);
    openPanel_->setAllowsMultipleSelection(false);
    openPanel_->setAllowedFileTypes({"SRT", "SSA", "ASS", "SUB", "IDX"});
    // The handler holds the panel, not this view: the view may go (the right-click
    // menu closes) while the sheet is up, so it is reached through its table's life.
    std::weak_ptr<OpenPanel> panel = openPanel_;
    ZelPlayerSubtitleRows* self = this;
    auto handler = weakly(rowsTable(), [self, panel](TableView&, long response) {
        auto chosen = panel.lock();
        auto c = self->controller.lock();
        // A cancelled sheet skips the loading, the pending mark and the report, but still closes
        // the menu or panel below.
        if (response == ModalResponseOK && chosen && !chosen->urls().empty()) {
            // The player is looked up when the sheet ends, not when it opens, as playback may have
            // ended or changed meanwhile.
            if (auto p = self->player.lock()) {
                p->setSubtitleIndex(0);
                const std::string url = RecentDocuments::fileURL(chosen->urls().front());
                if (const auto decoded = platform::ui::player::percentDecoded(url)) p->setSubtitlePath(*decoded);
            }
            // This name hides the captured file panel: here it is the screen's subtitle table,
            // which takes the pending mark when the menu is open.
            if (ZelPlayerSubtitleTableView* panel = c && c->rightClickMenuOpen() ? c->subtitlePanel() : nullptr) {
                panel->needShowHand = true;
                panel->handRow = self->rowCount.value_or(0);
                panel->markFollowsPlayer = false;
            } else {
                self->needShowHand = true;
                // Holds the row count from before the file is listed. With 3 entries and 2 tracks
                // that is 7, which reload compares with the new count.
                self->handRow = self->rowCount.value_or(0);
                self->markFollowsPlayer = false;
            }
            if (c) c->subtitleChosen(0, "onHand", "");
        }
        if (c && c->rightClickMenuOpen()) c->cancelRightClickView();
        else if (auto d = self->delegateDelegate.lock()) d->hiddenSubtitleView();
    });
    openPanel_->beginSheetModalForWindow(Window::keyWindow(), std::move(handler));
}

// Settles where the mark belongs before redrawing. A hand-loaded file and the player's own track
// do not compete, because loading by hand turns markFollowsPlayer off.
void ZelPlayerSubtitleRows::reload() {
    const long n = subtitleList ? long(subtitleList->size()) : 0;
    const long m = long(tracks().size());
    if (needShowHand.value_or(false)) {
        const long count = n + m + 2;
        // Once the file is listed as a third track, the count grows from 7 to 8, so 7 < 8 holds
        // and the mark goes to row 6, the new track. If the count has not grown, the mark stays
        // where it was; the pending state is cleared either way.
        if (handRow.value_or(0) < count) currentSelectRow = handRow.value_or(0) - 1;
        needShowHand = false;
        handRow = 0;
    }
    // Until a choice is made, a track the player shows by itself (a subtitle file
    // beside the video, a track the file marks as its default) is the chosen row.
    if (auto p = player.lock(); p && markFollowsPlayer) {
        const int shown = p->shownSubtitleTrack();
        // An index outside the track list, such as -1, leaves the mark alone. With 3 entries,
        // shown track 1 marks row 3 + 1 + 1 = 5.
        if (shown >= 0 && shown < m) currentSelectRow = n + 1 + shown;
    }
    if (TableView* table = rowsTable()) table->reloadData();
}

// Unlike reload, this leaves currentSelectRow as it is and does not ask the player which track is
// showing.
void ZelPlayerSubtitleRows::reload2() {
    needShowHand = false;
    handRow = 0;
    if (TableView* table = rowsTable()) table->reloadData();
}

// ---- the panel's table ----

ZelPlayerSubtitleTableView::ZelPlayerSubtitleTableView(Rect frame) : TableView(frame) {
    setAutoresizesSubviews(true);
    setGridStyleMask(0);
    setSelectionHighlightStyle(Highlight::None);
    setWantsLayer(true);
    setBackgroundColor(rgbColor(34, 34, 34));
    addTableColumn("name", kWidth);
    setDataSource({[this](TableView&) -> long { return subtitleRowCount(); },
                   [this](TableView& table, const std::string& column, long row) -> View* {
                       return cellForRow(table, column, row);
                   }});
    setDelegate({[](TableView&, long) -> double { return kRowHeight; },
                 [this](TableView&) { chooseRow(selectedRow()); },
                 {}});
    // The dark strip above the rows: a header view of the table's, with no titles.
    auto* header = new TableHeaderView({0, 0, kWidth, 20});
    header->setWantsLayer(true);
    header->setBackgroundColor(rgbColor(34, 34, 34));
    setHeaderView(header);
}

ZelPlayerSubtitleTableView::~ZelPlayerSubtitleTableView() {
    // The callbacks capture this and use the row fields. Those belong to the second base class,
    // which is destroyed before TableView, so the callbacks must be gone before the table's own
    // teardown starts.
    setDataSource({});
    setDelegate({});
}

// ---- cells ----

ZelPlayerSubtitleCell::ZelPlayerSubtitleCell(Rect frame) : View(frame) { loadUI(); }

void ZelPlayerSubtitleCell::loadUI() {
    titleImageView = new ImageView({22, 11, 22, 22});
    titleImageView->setObjectName("titleImageView");
    titleImageView->setWantsLayer(true);
    titleImageView->setHidden(true);
    addSubview(titleImageView);

    titleLabel = new brivano::ZelLabel({52, 14, 125, 20});
    titleLabel->setObjectName("titleLabel");
    titleLabel->setBackgroundColor(Color::clear());
    titleLabel->setAlignment(TextAlignment::Left);
    titleLabel->setFont(Font::system(12));
    titleLabel->setTextColor(Color::white());
    titleLabel->setStringValue(kHideTitle);
    titleLabel->setLineBreakMode(LineBreakMode::TruncatingTail);
    addSubview(titleLabel);

    // The size repeats kWidth by kRowHeight and must change with them for the whole row to react
    // to the pointer. The overlay is added last, above the image and title.
    auto* hover = new ZelPlayerSubtitleCellBK({0, 0, 180, 34});
    hover->titleLabel = titleLabel;
    addSubview(hover);
}

void ZelPlayerSubtitleCell::freshenData(const std::string& text, long row, bool lastrow) {
    // A reused cell may still carry the blue hover colour from its previous row.
    titleLabel->setTextColor(Color::white());
    if (row != 0 && lastrow) {
        titleImageView->setImage(Image::named("ic_play_loadByHand.png"));
        titleLabel->setStringValue(text);
        titleImageView->setHidden(false);
    } else {
        titleImageView->setImage(Image::named("ic_play_load_subtitle.png"));
        titleLabel->setStringValue(text);
    }
}

void ZelPlayerSubtitleCell::freshImage(bool show) { titleImageView->setHidden(!show); }

void ZelPlayerSubtitleCellBK::viewDidMoveToWindow() {
    if (window()) addTrackingRect(bounds(), nullptr, false, this);
}

void ZelPlayerSubtitleCellBK::mouseEntered(const Event&) {
    // The label is assigned after construction, and an overlay without one simply shows no hover
    // colour.
    if (titleLabel) titleLabel->setTextColor(rgbColor(0, 153, 255));
}

void ZelPlayerSubtitleCellBK::mouseExited(const Event&) {
    if (titleLabel) titleLabel->setTextColor(Color::white());
}
