// ZelSnifferViewController: the sniffer panel, a white side panel 322 points wide at the
// right edge of the search result page. For the suggestion the user searched for it
// asks the search service for download sources (media sources grouped by site when the
// suggestion's rtype contains "media", software sources otherwise), and for the page
// the result page shows it asks which resources that page holds ("sniffing" the page).
//
// View tree (bottom-left origin): the panel (686, 0, 322, 565) whatever its superview,
// a blank ZelBlueButton over all of it beneath everything else, then the top bar
// (0, H - 61, W, 61) and the four content views (0, 0, W, H - 61): the loading view,
// the media list, the page-sniff list and the software list. Exactly one content view
// shows at a time:
//   showLoadingView(false)   searching       "正在搜索资源..."   loadingAction(false)
//   showLoadingView(true)    no result       "暂无搜索结果"      loadingAction(true)
//   showResultView           media list      "共搜索到N个相关结果" loadingAction(true)
//   showAppResultView        software list   found               loadingAction(true)
//   showSnifferWebResultView page-sniff list found               loadingAction(true)
//
// Requests: loadPageInfo shows searching and 2 s later runs requestData, which sends
// the suggestion request unless a page sniff closed the gate (isRequestPage) since the
// last retry click. A page sniff (requestWebSnifferData) runs at once and is retried
// 2 s after each failure, three times at most (snifferCount counts the failures); the
// fourth failure shows no result. Delayed steps are never cancelled; a reply or a
// delayed step that comes after the controller is gone is dropped. Requests go on
// while the panel is folded.
//
// Addresses leaving the application for a page sniff carry no user name or password;
// one that is not http or https is taken as no address. The failure line of a media
// request ("失败 ----- " and the server's message) is written to standard output with
// control characters escaped.
//
// Folding: foldSnifferView slides the panel to width 0 at its superview's right edge
// (or back to 322) over 0.3 s. The panel casts a grey shadow (offset (-2, 0), blur 10)
// while unfolded: folding drops it at once, unfolding brings it back when the slide
// has ended.
//
// Taking a chosen source to a task (handleSearchMediaEntity, handleSearchSoftEntity,
// webSnifferDownloadButtonDidSelected) is not built yet: these only record the source.
//
// Threads: main thread only (the search client's replies arrive on the main queue).
#pragma once

#include "Brivano/classes/UI/Search/Cells/ZelSnifferSoftCellView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultDetailView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultView.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchMediaEntity.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include "ui/View.hpp"
#include "ui/ViewController.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano {

class ZelSnifferTopBar;
class ZelSnifferLoadingView;
class ZelSnifferSoftResultView;

class ZelSnifferViewController : public platform::ui::ViewController {
public:
    static constexpr double kPanelWidth = 322;
    static constexpr double kHeaderHeight = 61;
    static constexpr double kContentWidth = 1008;
    static constexpr double kContentHeight = 624;
    static constexpr double kLoadDelaySeconds = 2.0;
    static constexpr double kRetryDelaySeconds = 2.0;
    static constexpr double kFoldSeconds = 0.3;

    using MediaListView = ZelSnifferResultView;
    using PageListView = ZelSnifferResultDetailView;

    // `client` and `reporter`: the search client and the statistics; none: their shared
    // instances.
    explicit ZelSnifferViewController(corbelle::ZelSearchRequest* client = nullptr,
                                      corbelle::KXReport* reporter = nullptr);
    ~ZelSnifferViewController() override;

    // The suggestion searched for. Setting one whose isLoadPage is true runs
    // loadPageInfo; setting none starts nothing.
    const std::optional<corbelle::ZelSearchMindEntity>& mindEntity() const { return mindEntity_; }
    void setMindEntity(std::optional<corbelle::ZelSearchMindEntity> entity);
    // The page to sniff. Every assignment sets snifferCount to 0 and runs
    // requestWebSnifferData.
    const std::optional<std::string>& snifferURL() const { return snifferURL_; }
    void setSnifferURL(std::optional<std::string> url);

    // Whether the suggestion request may still run.
    bool isRequestPage = true;
    // Called with false when a search starts and with true when it has ended.
    std::function<void(bool finished)> loadingAction;
    // The address the result page shows; read by the retry button.
    std::string currentURL;
    // Failed page-sniff attempts since the last reset.
    long snifferCount = 0;
    std::optional<std::string> keyword;
    corbelle::KXReportCommon::SearchFrom resourceFrom = corbelle::KXReportCommon::SearchFrom::INPUT;
    bool isFold() const { return isFold_; }

    // The panel's views, each made on first use (from the panel's size then).
    ZelSnifferTopBar* topView();
    ZelSnifferLoadingView* loadingView();
    MediaListView* resultView();
    PageListView* snifferWebView();
    ZelSnifferSoftResultView* appResultView();
    // The panel's shadow, made on first use.
    const platform::ui::Shadow& dropShadow();

    void loadView() override;

    // Display states (see the file comment).
    void showLoadingView(bool isFail);
    void showResultView();
    void showAppResultView();
    void showSnifferWebResultView(const corbelle::ZelWebSnifferResultEntity& result);
    void foldSnifferView();

    // Requests and replies.
    void loadPageInfo();
    void requestData();
    void requestMediaData(const std::string& id, const std::string& name);
    void requestSoftData(const std::string& id, const std::string& name);
    void reqestSuccessFinish(const corbelle::ZelSearchMediaResultEntity* result);
    void requestFail(const std::string& message);
    void requestSoftSeccessFinish(const corbelle::ZelSearchAppResultEntity& result);
    void requestWebSnifferData();
    void retrySnifferClicked();

    // A chosen source. Turning it into a task is not built yet: each of these only
    // records the source, for the code that will.
    void handleSearchMediaEntity(const ZelSearchMediaEntityRef& entity);
    void handleSearchSoftEntity(const ZelSoftEntityRef& entity);
    void webSnifferDownloadButtonDidSelected(const ZelWebSnifferEntityRef& entity);
    const std::vector<ZelSearchMediaEntityRef>& chosenMediaSources() const { return chosenMediaSources_; }
    const std::vector<ZelSoftEntityRef>& chosenSoftSources() const { return chosenSoftSources_; }
    const std::vector<ZelWebSnifferEntityRef>& chosenPageResources() const { return chosenPageResources_; }

    // The address a page sniff sends for `url`: without user name and password; none
    // when it is not an http or https address.
    static std::optional<std::string> sniffableAddress(const std::string& url);
    // The failure line of a media request, control characters escaped.
    static std::string failureLine(const std::string& message);

private:
    class PageListDelegate;

    // A handle that reports whether the controller still lives, for replies and
    // delayed steps that may come after it.
    std::weak_ptr<int> life() const { return life_; }
    platform::ui::Rect contentFrame();
    void sendSearchReport(std::int64_t count);

    corbelle::ZelSearchRequest* client_;
    corbelle::KXReport* reporter_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::shared_ptr<PageListDelegate> pageListDelegate_;

    std::optional<corbelle::ZelSearchMindEntity> mindEntity_;
    std::optional<std::string> snifferURL_;
    bool isFold_ = false;
    // Only the last fold animation's end may bring the shadow back.
    unsigned foldGeneration_ = 0;
    std::optional<platform::ui::Shadow> dropShadow_;

    QPointer<ZelSnifferTopBar> topView_;
    QPointer<ZelSnifferLoadingView> loadingView_;
    QPointer<MediaListView> resultView_;
    QPointer<PageListView> snifferWebView_;
    QPointer<ZelSnifferSoftResultView> appResultView_;

    std::vector<ZelSearchMediaEntityRef> chosenMediaSources_;
    std::vector<ZelSoftEntityRef> chosenSoftSources_;
    std::vector<ZelWebSnifferEntityRef> chosenPageResources_;
};

} // namespace brivano
