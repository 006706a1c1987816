// ZelSnifferViewController: the resource sniffer panel at the right edge of the search
// result page, here as a recording stand-in until the sniffer screens are built: a
// plain 322-point-wide view that places itself at the right edge of its superview,
// below the 61-point top bar, and keeps what the page hands it (the search, the
// address to sniff, the shown address) and how often it was asked to look up the
// entity's resources, sniff an address or fold. It asks no service and shows nothing.
//
// Threads: main thread only.
#pragma once

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include "ui/ViewController.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brivano {

class ZelSnifferViewController : public platform::ui::ViewController {
public:
    static constexpr double kWidth = 322;
    static constexpr double kTopBarHeight = 61;

    // Set by the page.
    std::optional<std::string> keyword;
    corbelle::KXReportCommon::SearchFrom resourceFrom = corbelle::KXReportCommon::SearchFrom::INPUT;
    std::optional<corbelle::ZelSearchMindEntity> mindEntity;
    std::function<void(bool finished)> loadingAction;
    std::optional<std::string> snifferURL;
    long snifferCount = 0;
    const std::optional<std::string>& currentURL() const { return currentURL_; }
    void setCurrentURL(std::optional<std::string> url);

    // The panel's work, recorded: the address of each sniff asked (snifferURL then),
    // the entity names of each resource lookup, the folds.
    void loadPageInfo();
    void requestWebSnifferData();
    void foldSnifferView();
    const std::vector<std::string>& sniffedURLs() const { return sniffedURLs_; }
    const std::vector<std::string>& pageInfoLoads() const { return pageInfoLoads_; }
    int foldCount() const { return foldCount_; }
    // Every currentURL the page set, in order.
    const std::vector<std::string>& currentURLs() const { return currentURLs_; }

    // A plain white 322-wide view with a grey border; placeIn sizes and places it.
    void loadView() override;
    // Puts the view at the right edge of `superview`'s bounds, below the top bar.
    void placeIn(const platform::ui::View& superview);

private:
    std::optional<std::string> currentURL_;
    std::vector<std::string> sniffedURLs_;
    std::vector<std::string> pageInfoLoads_;
    std::vector<std::string> currentURLs_;
    int foldCount_ = 0;
};

}  // namespace brivano
