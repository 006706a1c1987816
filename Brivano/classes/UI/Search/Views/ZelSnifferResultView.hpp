// ZelSnifferResultView: the media result list of the sniffer panel. One 62-point row per
// site of the last media reply; a selection change onto a site opens a group row right
// below it with the site's sources (the first four and a "显示更多" row when there are
// more, else all of them) and closes the site opened before; a selection change onto an
// open site closes it. The open state lives in the site entities (isOpen, isNeedOpen),
// which this list alone writes; sites are told apart by identity, never by value.
//
// Rows (dataSoure) are either a site or the sources shown for the site above. A group
// row is n x 64 high, plus 41 when its site shows "显示更多". Site rows are reused under
// the column's identifier "sniffer"; group rows are made anew whenever the table asks.
// A source's download button reaches downloadAction with the very source entity.
//
// The source rows of a group are deleted when the table reloads, and both things a
// group row asks of the list ("显示更多" reloads the table; the owner's download handler
// may refill the list or run a modal dialog) can do that. So the list runs them on the
// main queue after the click that asked has been handled, never inside the button's
// own event; a list deleted meanwhile does nothing.
//
// A refill clears the table's selection: the table keeps its selected index across
// reloads, and a selection kept on the site that now lies at that index would make
// every click on that site no change at all, so a click on a site title opens it on
// the first click after any number of refills.
//
// Beyond the rules of the rows: setting no site list empties the list; a selection
// change to no row or to a row past the end only reloads; a site without dllist opens
// to an empty group (0 points high), and "显示更多" of such a site does nothing; a site
// that is flagged open but has no group row below it (the list was refilled with the
// same entities) opens like a closed one, and closing the previously opened one in
// that state removes no row.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultGroupCellView.hpp"

#include "Corbelle/remote/ZelSearchMediaEntity.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace brivano {

using ZelSearchMediaSiteEntityRef = std::shared_ptr<corbelle::ZelSearchMediaSiteEntity>;

class ZelSnifferResultView : public ZelBaseTabelView {
public:
    static constexpr const char* kColumn = "sniffer";
    static constexpr double kSiteRowHeight = 62;
    static constexpr double kSourceHeight = 64;
    static constexpr double kMoreHeight = 41;
    // Sources a partly opened site shows.
    static constexpr std::size_t kFirstSources = 4;

    // One row: a site, or the sources shown for the site in the row above.
    using Row = std::variant<ZelSearchMediaSiteEntityRef, std::vector<ZelSearchMediaEntityRef>>;

    explicit ZelSnifferResultView(platform::ui::Rect frame);

    const std::optional<std::vector<ZelSearchMediaSiteEntityRef>>& dataSoureArray() const { return dataSoureArray_; }
    // Stores the sites, makes them the rows (one each, in order) and reloads; flags and
    // lastOpenEnity stay as they are.
    void setDataSoureArray(std::optional<std::vector<ZelSearchMediaSiteEntityRef>> sites);
    std::vector<Row> dataSoure;
    std::function<void(const ZelSearchMediaEntityRef&)> downloadAction;
    ZelSearchMediaSiteEntityRef lastOpenEnity;

    // Shows all sources of the group row at `index`.
    void openMoreMsg(long index);

    long numberOfRowsInTableView(platform::ui::TableView& table) override;
    double heightOfRow(platform::ui::TableView& table, std::int64_t row) override;
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column,
                                           std::int64_t row) override;
    void tableViewSelectionDidChange() override;

private:
    // The site of a row, or null for a group row or a row outside dataSoure.
    ZelSearchMediaSiteEntityRef siteAt(long row) const;
    // The first row holding this very site, or -1.
    long rowOfSite(const ZelSearchMediaSiteEntityRef& site) const;
    // Whether the row after `row` is a group row; removes it when it is.
    bool hasGroupBelow(long row) const;
    void removeGroupBelow(long row);

    std::optional<std::vector<ZelSearchMediaSiteEntityRef>> dataSoureArray_;
};

}  // namespace brivano
