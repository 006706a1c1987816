// ZelWebNotePage: what the web-history page and the bookmarks page share. Each lists
// one list of the web notes store, newest first, in a plain table of
// ZelWebHistoryCellView rows under a 58-point top bar (back button, title, the
// clear-all "删除" button). The delete button drops the clear-all confirmation down
// under it (or takes it away); a row click while the confirmation shows only closes it;
// a confirmed clear-all keeps it until the store's completion, then the page shows its
// empty state. A row's delete icon deletes that entry at once. The page keeps no list:
// counts, heights and rows are read from the store when the table asks, and every
// deletion goes through the store.
//
// The two pages differ in their texts and frames (Look) and in the members below that
// each overrides: which list, how rows are measured and taken, and what follows a
// deletion.
//
// Display state: list (empty view hidden, delete button shown) or empty (the reverse);
// chosen at load, list to empty after a row delete that empties the list and after a
// confirmed clear-all, never back on the same page.
//
// Threads: main thread only. The row actions, the confirmation's answer and the store's
// completions hold the page weakly: once it is gone they do nothing.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteBtn.hpp"
#include "Brivano/classes/UI/WebNote/Cells/ZelWebHistoryCellView.hpp"
#include "Brivano/classes/UI/WebNote/Views/ZelDeleteHistoryAlert.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "ui/TableView.hpp"
#include "ui/ViewController.hpp"
#include "ui/Weakly.hpp"

#include "base/NotificationCenter.hpp"

#include <functional>
#include <memory>
#include <string>

namespace brivano {

// Posted after every deletion on the bookmarks page: object the deleted entry (the
// sender is its address, the entry itself under "object"), or none after clearing all.
// The search result page's address bar observes it.
inline constexpr const char* TIKO_DELETECOLLECT = "TIKO_DELETECOLLECT";
// Posted by the main window at the end of a live resize (no object).
inline constexpr const char* kWebNoteWindowDidEndResizeNoti = "ZEL_WindowDidEndResizeNoti";

class ZelWebNotePage : public platform::ui::ViewController, public platform::ui::Lifetime {
public:
    // The height of the top bar, shared by both pages.
    static constexpr double kTopBarHeight = 58;

    // What differs in look between the two pages.
    struct Look {
        std::string title;           // in the top bar
        double deleteButtonX;        // the clear-all button's x
        std::string columnIdentifier; // also the rows' reuse identifier
        std::string emptyImage;
        std::string emptyText;
        std::string confirmationTitle;
    };

    explicit ZelWebNotePage(Look look);
    ~ZelWebNotePage() override;

    // Set by the main screen; run by the back button.
    std::function<void()> backAction;

    ZelDownloadDeleteBtn* deleteButton() const { return deleteButton_; }
    platform::ui::View* topBar();
    platform::ui::TableView* tableView();
    platform::ui::ScrollView* scrollView();
    ZelDeleteHistoryAlert* clearAlert();
    // The picture and text shown instead of an empty list.
    platform::ui::View* emptyView();

    void loadView() override;
    virtual void reloadData() = 0;
    void backButtonClicked();
    // Shows or hides the confirmation.
    void clearButtonClicked();
    // The confirmation's answer: true cancels (the confirmation goes), false clears all.
    void clearAlertButtonEvent(bool cancelled);
    // A row click: closes an open confirmation, or hands the row's entry to the page's
    // cell action.
    void didSelectedCellAtIndex(long row);
    // A row's delete icon: deletes the row's entry through the store.
    void cellDeletaButtonClicked(long row);
    virtual void windowDidEndResize() = 0;
    long numberOfRowsInTableView(platform::ui::TableView& table);
    virtual double heightOfRow(platform::ui::TableView& table, long row) = 0;
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column, long row);
    void tableViewSelectionDidChange() {}

protected:
    ZelWebNoteManager& store() const { return ZelWebNoteManager::shareInstance(); }
    // The list's length and the entry of a row as the page's list holds it (null when
    // the row is past the end: a change between the count and the row).
    virtual std::size_t entryCount() const = 0;
    virtual WebEntity entryAt(long row) const = 0;
    // The entry a row view shows (the history page takes it from the tidied list).
    virtual WebEntity shownEntryAt(long row) { return entryAt(row); }
    // Runs the page's cell action with a clicked entry.
    virtual void openEntry(const WebEntity& entity) = 0;
    virtual void deleteEntry(const WebEntity& entity) = 0;
    virtual void deleteAllEntries(std::function<void()> completion) = 0;
    // After a row delete's reload, before the empty check.
    virtual void entryDeleted(const WebEntity&) {}
    // At the end of a confirmed clear-all's completion.
    virtual void allEntriesDeleted() {}
    // Empty view shown and delete button hidden, or the reverse.
    void showEmptyState(bool empty);

private:
    bool confirmationShown();

    Look look_;
    ZelDownloadDeleteBtn* deleteButton_ = nullptr;
    platform::ui::View* emptyView_ = nullptr;
    platform::ui::View* topBar_ = nullptr;
    platform::ui::TableView* tableView_ = nullptr;
    platform::ui::ScrollView* scrollView_ = nullptr;
    ZelDeleteHistoryAlert* clearAlert_ = nullptr;
    platform::NotificationCenter::ObserverToken resizeObserver_ = 0;
};

} // namespace brivano
