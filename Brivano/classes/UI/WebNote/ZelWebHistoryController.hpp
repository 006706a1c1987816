// ZelWebHistoryController: the web-history page, "浏览历史". Lists the store's history,
// newest first; the first entry of each day group (today, within a week, a month, three
// months, older) gets a 96-point row with the group's title above it (the older
// group's title is empty), every other row is 46 points. Heights and rows are taken
// from the store's tidied list at each request, so the groups always match the list
// and today's date; the store tidies again only when the list or the date changed (a
// long history would otherwise be tidied once per row, thousands of times a reload).
// A click opens the entry through historyCellAction. The rest is the shared page
// (ZelWebNotePage.hpp).
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/WebNote/ZelWebNotePage.hpp"

namespace brivano {

class ZelWebHistoryController : public ZelWebNotePage {
public:
    ZelWebHistoryController();

    // Set by the main screen; run with the entry of a clicked row.
    std::function<void(const WebEntity&)> historyCellAction;

    platform::ui::View* notHistoryView() { return emptyView(); }

    // Delete button hidden for an empty history, shown otherwise; then the table
    // reloads. The empty view is not touched.
    void reloadData() override;
    // Nothing: the layout follows the window by itself.
    void windowDidEndResize() override {}
    double heightOfRow(platform::ui::TableView& table, long row) override;

protected:
    std::size_t entryCount() const override { return store().historyCount(); }
    WebEntity entryAt(long row) const override;
    WebEntity shownEntryAt(long row) override;
    void openEntry(const WebEntity& entity) override;
    void deleteEntry(const WebEntity& entity) override { store().deleteThisHistoryAddress(entity); }
    void deleteAllEntries(std::function<void()> completion) override {
        store().deleteAllHistoryAddress(std::move(completion));
    }
};

} // namespace brivano
