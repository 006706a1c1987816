// Placeholders for the sniffer panel's two lists that are not built yet: the media
// sources grouped by site and the resources found on a page. Each is a plain table view
// without rows that keeps what the panel hands it (the list it should show, how many
// times it was asked to reload, the download action, the delegate), so the panel can be
// built, shown and checked before the real lists replace these.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"

#include "Corbelle/remote/ZelSearchMediaEntity.hpp"
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brivano {

// The entity objects the sniffer lists hold: one object per reply entry, shared with
// the rows and the download callbacks.
using ZelSearchMediaEntityRef = std::shared_ptr<corbelle::ZelSearchMediaEntity>;
using ZelSearchMediaSiteEntityRef = std::shared_ptr<corbelle::ZelSearchMediaSiteEntity>;
using ZelWebSnifferEntityRef = std::shared_ptr<corbelle::ZelWebSnifferEntity>;

// Placeholder of the media list: the sites to show and the download action.
class ZelSnifferMediaListStandIn : public ZelBaseTabelView {
public:
    explicit ZelSnifferMediaListStandIn(platform::ui::Rect frame) : ZelBaseTabelView(frame) {}

    const std::optional<std::vector<ZelSearchMediaSiteEntityRef>>& dataSoureArray() const { return dataSoureArray_; }
    void setDataSoureArray(std::optional<std::vector<ZelSearchMediaSiteEntityRef>> sites) {
        dataSoureArray_ = std::move(sites);
        ++reloads;
    }
    // Called with the source whose download button was clicked.
    std::function<void(const ZelSearchMediaEntityRef&)> downloadAction;
    int reloads = 0;

private:
    std::optional<std::vector<ZelSearchMediaSiteEntityRef>> dataSoureArray_;
};

// What the page-sniff list tells its delegate: the resource whose download button was
// clicked.
class ZelSnifferPageListDelegateStandIn {
public:
    virtual ~ZelSnifferPageListDelegateStandIn() = default;
    virtual void webSnifferDownloadButtonDidSelected(const ZelWebSnifferEntityRef& entity) = 0;
};

// Placeholder of the page-sniff list: the resources to show and the delegate.
class ZelSnifferPageListStandIn : public ZelBaseTabelView {
public:
    explicit ZelSnifferPageListStandIn(platform::ui::Rect frame) : ZelBaseTabelView(frame) {}

    const std::optional<std::vector<ZelWebSnifferEntityRef>>& dataSoureArray() const { return dataSoureArray_; }
    void setDataSoureArray(std::optional<std::vector<ZelWebSnifferEntityRef>> resources) {
        dataSoureArray_ = std::move(resources);
        ++reloads;
    }
    std::weak_ptr<ZelSnifferPageListDelegateStandIn> delegate;
    int reloads = 0;

private:
    std::optional<std::vector<ZelWebSnifferEntityRef>> dataSoureArray_;
};

} // namespace brivano
