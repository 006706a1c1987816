// The sniffer lists' fixture: the application's screens on the virtual clock, windows
// of the test's own (322 points wide, as the sniffer panel) hosting the lists, media
// sites and page-sniff resources made to order, and what a list's owner is handed.
#pragma once

#include "AppFixture.hpp"
#include "HostWindow.hpp"

#include "Brivano/classes/UI/Search/Cells/ZelSnifferMoreCellView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultCellView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultDetailCellView.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultGroupCellView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultDetailView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultView.hpp"

#include <memory>
#include <string>
#include <vector>

namespace brivano_test {

inline constexpr double kPanelWidth = 322;

// A media source "<site>-<i>" of type "bt".
inline corbelle::ZelSearchMediaEntity mediaSource(const std::string& site, int i) {
    corbelle::ZelSearchMediaEntity e;
    e.name = site + "-" + std::to_string(i);
    e.type = "bt";
    e.infohash = std::string(40, char('a' + i % 6));
    e.siteName = site;
    return e;
}

// A site named `name` ("<name> 第一季", from "<name>.com") with `sources` sources; a
// negative count leaves dllist absent.
inline brivano::ZelSearchMediaSiteEntityRef mediaSite(const std::string& name, int sources) {
    auto site = std::make_shared<corbelle::ZelSearchMediaSiteEntity>();
    site->name = name;
    site->sitename = name + ".com";
    site->dlcount = std::to_string(sources < 0 ? 0 : sources);
    if (sources >= 0) {
        site->dllist.emplace();
        for (int i = 0; i < sources; ++i) site->dllist->push_back(mediaSource(name, i));
    }
    return site;
}

inline brivano::ZelWebSnifferEntityRef sniffed(const std::string& type, const std::string& link) {
    auto e = std::make_shared<corbelle::ZelWebSnifferEntity>();
    e->type = type;
    e->referurl = link;
    e->name = type + " resource";
    return e;
}

// The page-sniff list's owner: every resource it was handed, in order.
struct RecordingSnifferOwner : brivano::ZelWebSnifferResultProtocol {
    std::vector<brivano::ZelWebSnifferEntityRef> handed;
    void webSnifferDownloadButtonDidSelected(const brivano::ZelWebSnifferEntityRef& entity) override {
        handed.push_back(entity);
    }
};

class SnifferListsFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
    }
    void TearDown() override {
        windows.clear();
        AppFixture::TearDown();
    }

    // A window of the panel's width holding `view` at its origin, filling it.
    template <class T>
    T* host(T* view) {
        const platform::ui::Rect f = view->frame();
        windows.push_back(std::make_unique<HostWindow>(f.width, f.height));
        windows.back()->add(view);
        settle();
        return view;
    }
    platform::ui::Window& window() { return windows.back()->window; }

    std::vector<std::unique_ptr<HostWindow>> windows;
};

}  // namespace brivano_test
