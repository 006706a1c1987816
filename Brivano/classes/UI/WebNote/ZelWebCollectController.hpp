// ZelWebCollectController: the bookmarks page, "收藏夹", the web-history page's twin
// over the store's bookmarks: every row 46 points without a day title, rows taken from
// the bookmark list itself. Every deletion is announced with TIKO_DELETECOLLECT (the
// deleted entry after a row delete, no object after a clear-all), which the search
// result page's address bar observes. The end of a window resize reloads the table.
// The rest is the shared page (ZelWebNotePage.hpp).
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/WebNote/ZelWebNotePage.hpp"

namespace brivano {

class ZelWebCollectController : public ZelWebNotePage {
public:
    ZelWebCollectController();

    // Set by the main screen; run with the entry of a clicked row.
    std::function<void(const WebEntity&)> collectCellAction;

    platform::ui::View* notCollectView() { return emptyView(); }

    // Reloads the table only.
    void reloadData() override;
    void windowDidEndResize() override { reloadData(); }
    double heightOfRow(platform::ui::TableView&, long) override { return 46; }

protected:
    std::size_t entryCount() const override { return store().collectCount(); }
    WebEntity entryAt(long row) const override;
    void openEntry(const WebEntity& entity) override;
    void deleteEntry(const WebEntity& entity) override { store().deleteThisWebAddressWithEntity(entity); }
    void deleteAllEntries(std::function<void()> completion) override {
        store().deleteAllCollectWebAddress(std::move(completion));
    }
    void entryDeleted(const WebEntity& entity) override;
    void allEntriesDeleted() override;
};

} // namespace brivano
