// The media result list: rows, heights, row views, opening and closing sites.
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultView.hpp"

#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultCellView.hpp"

#include "ui/Weakly.hpp"

#include "base/MainQueue.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelSnifferResultView::ZelSnifferResultView(ui::Rect frame) : ZelBaseTabelView(frame) {
    tableView()->addTableColumn(kColumn, frame.width);
    addSubview(scrollView());
    scrollView()->setHasVerticalScroller(true);
    tableView()->reloadData();
}

void ZelSnifferResultView::setDataSoureArray(std::optional<std::vector<ZelSearchMediaSiteEntityRef>> sites) {
    // The table keeps its selected index across reloads, and the list reacts only to a
    // change of it: kept across a refill, it would stay on whatever site now lies at that
    // index (after a new search for the same title, the site that was open), whose clicks
    // would then never be a change. A refill starts without a selection.
    tableView()->deselectAll();
    dataSoureArray_ = std::move(sites);
    dataSoure.clear();
    if (dataSoureArray_)
        for (const auto& site : *dataSoureArray_) dataSoure.emplace_back(site);
    tableView()->reloadData();
}

ZelSearchMediaSiteEntityRef ZelSnifferResultView::siteAt(long row) const {
    if (row < 0 || std::size_t(row) >= dataSoure.size()) return nullptr;
    const auto* site = std::get_if<ZelSearchMediaSiteEntityRef>(&dataSoure[std::size_t(row)]);
    return site ? *site : nullptr;
}

long ZelSnifferResultView::rowOfSite(const ZelSearchMediaSiteEntityRef& site) const {
    for (std::size_t row = 0; row < dataSoure.size(); ++row) {
        const auto* here = std::get_if<ZelSearchMediaSiteEntityRef>(&dataSoure[row]);
        if (here && *here == site) return long(row);
    }
    return -1;
}

bool ZelSnifferResultView::hasGroupBelow(long row) const {
    const std::size_t below = std::size_t(row) + 1;
    return row >= 0 && below < dataSoure.size() && !std::holds_alternative<ZelSearchMediaSiteEntityRef>(dataSoure[below]);
}

void ZelSnifferResultView::removeGroupBelow(long row) {
    if (hasGroupBelow(row)) dataSoure.erase(dataSoure.begin() + row + 1);
}

long ZelSnifferResultView::numberOfRowsInTableView(ui::TableView&) { return long(dataSoure.size()); }

double ZelSnifferResultView::heightOfRow(ui::TableView&, std::int64_t row) {
    if (row < 0 || std::size_t(row) >= dataSoure.size()) return 0;
    const auto* sources = std::get_if<std::vector<ZelSearchMediaEntityRef>>(&dataSoure[std::size_t(row)]);
    if (!sources) return kSiteRowHeight;
    const ZelSearchMediaSiteEntityRef site = siteAt(long(row) - 1);
    return double(sources->size()) * kSourceHeight + (site && site->isNeedOpen ? kMoreHeight : 0);
}

ui::View* ZelSnifferResultView::viewForTableColumn(ui::TableView& table, const std::string& column, std::int64_t row) {
    if (row < 0 || std::size_t(row) >= dataSoure.size()) return nullptr;
    const double width = frame().width;
    if (const ZelSearchMediaSiteEntityRef site = siteAt(long(row))) {
        auto* cell = dynamic_cast<ZelSnifferResultCellView*>(table.makeView(column));
        if (!cell) {
            cell = new ZelSnifferResultCellView({0, 0, width, kSiteRowHeight});
            cell->setIdentifier(column);
        }
        cell->updateCellView(*site);
        return cell;
    }
    const auto& sources = std::get<std::vector<ZelSearchMediaEntityRef>>(dataSoure[std::size_t(row)]);
    auto* group = new ZelSnifferResultGroupCellView({0, 0, width, kSiteRowHeight});
    group->index = long(row);
    // Both run on a later turn of the main queue, while this list still lives.
    auto download = ui::weakly(this, [](ZelSnifferResultView& self, const ZelSearchMediaEntityRef& source) {
        if (!self.downloadAction) return;
        const auto action = self.downloadAction;
        action(source);
    });
    group->downloadAction = [download](const ZelSearchMediaEntityRef& source) {
        platform::mainQueue().async([download, source] { download(source); });
    };
    auto more = ui::weakly(this, [](ZelSnifferResultView& self, long index) { self.openMoreMsg(index); });
    group->moreAction = [more](long index) { platform::mainQueue().async([more, index] { more(index); }); };
    const ZelSearchMediaSiteEntityRef site = siteAt(long(row) - 1);
    group->isNeedOpen = site && site->dllist && sources.size() < site->dllist->size();
    group->setDataSoureArray(sources);
    return group;
}

namespace {

// The first `count` sources of a site, each pointing at the entity in the site's own
// list (the site stays alive as long as a pointer does).
std::vector<ZelSearchMediaEntityRef> firstSourcesOfSite(const ZelSearchMediaSiteEntityRef& site, std::size_t count) {
    std::vector<ZelSearchMediaEntityRef> out;
    if (!site->dllist) return out;
    auto& list = *site->dllist;
    for (std::size_t i = 0; i < list.size() && i < count; ++i) out.emplace_back(site, &list[i]);
    return out;
}

}  // namespace

void ZelSnifferResultView::tableViewSelectionDidChange() {
    const long row = tableView()->selectedRow();
    if (const ZelSearchMediaSiteEntityRef site = siteAt(row)) {
        // A site flagged open without its group row below (flags left over from an
        // earlier fill of the same entities) shows nothing: it opens like a closed one.
        if (const long at = rowOfSite(site); site->isOpen && hasGroupBelow(at)) {
            removeGroupBelow(at);
            site->isOpen = false;
        } else {
            const std::size_t total = site->dllist ? site->dllist->size() : 0;
            site->isNeedOpen = total > kFirstSources;
            std::vector<ZelSearchMediaEntityRef> group = firstSourcesOfSite(site, site->isNeedOpen ? kFirstSources : total);
            if (std::size_t(row) + 1 == dataSoure.size())
                dataSoure.emplace_back(std::move(group));
            else
                dataSoure.insert(dataSoure.begin() + row + 1, Row(std::move(group)));
            if (lastOpenEnity && lastOpenEnity != site && lastOpenEnity->isOpen) {
                if (const long at = rowOfSite(lastOpenEnity); at >= 0) {
                    lastOpenEnity->isOpen = false;
                    removeGroupBelow(at);
                }
            }
            lastOpenEnity = site;
            site->isOpen = true;
        }
    }
    tableView()->reloadData();
}

void ZelSnifferResultView::openMoreMsg(long index) {
    const ZelSearchMediaSiteEntityRef site = siteAt(index - 1);
    if (!site || !site->dllist || siteAt(index) || index < 0 || std::size_t(index) >= dataSoure.size()) return;
    site->isNeedOpen = false;
    dataSoure[std::size_t(index)] = firstSourcesOfSite(site, site->dllist->size());
    tableView()->reloadData();
}

}  // namespace brivano
