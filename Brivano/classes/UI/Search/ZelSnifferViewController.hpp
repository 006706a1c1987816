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
// A chosen source becomes a download task (handleSearchMediaEntity,
// handleSearchSoftEntity, webSnifferDownloadButtonDidSelected): a magnet link without a
// cached torrent address first asks the search service for one (torrent-cache lookup)
// and goes on 0.3 s after the answer; on an error reply it takes the fallback address
// of the magnet-to-torrent service, "http://" + the user-defaults setting
// "MagnetTorrentHost" ("host[:port]", default "magnet.velmora.invalid", never looked
// up) + "/dw?magnet=" + the magnet link percent-encoded as that one query value. The
// task entity is the known task of that info-hash when the task list has one (marked
// for rebuilding; 40-hex-digit hashes compare without regard to case, other ids
// exactly), else a new one. The report values and the completion (the toast) go to the
// task creation entry, which opens the wait dialog ("bt", "magnet") or the new-task
// panel ("http", "ftp", "zel") by the lower-cased type; other types open nothing. The
// toast "下载任务创建成功" shows over the page for 2.0 s.
//
// Links from replies are checked before a dialog gets them: http or https for "http"
// and "bt", ftp for "ftp", a "magnet:?" link naming a 40-hex-digit info-hash for
// "magnet" (its cached torrent address, when there is one, http or https); a source
// that fails opens nothing and is logged with its user name and password left out.
//
// Threads: main thread only (the search client's replies arrive on the main queue).
#pragma once

#include "Brivano/classes/UI/Search/Cells/ZelSnifferSoftCellView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultDetailView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultView.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"
#include "Brivano/classes/UI/Search/ZelSnifferServices.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchMediaEntity.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include "DownloadSerivce/ZelTaskManager.hpp"

#include "ui/View.hpp"
#include "ui/ViewController.hpp"
#include "ui/Weakly.hpp"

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

class ZelSnifferViewController : public platform::ui::ViewController, public platform::ui::Lifetime {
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

    // `services`: the search client, the statistics, the task creation entry and the
    // task list; a member left empty asks nothing.
    explicit ZelSnifferViewController(ZelSnifferServices services = {});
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

    // A chosen source, taken to the task creation dialogs.
    void handleSearchMediaEntity(const ZelSearchMediaEntityRef& entity);
    void handleSearchSoftEntity(const ZelSoftEntityRef& entity);
    void webSnifferDownloadButtonDidSelected(const ZelWebSnifferEntityRef& entity);
    void requestBtAddress(const ZelWebSnifferEntityRef& entity);
    // The torrent-cache lookup answered with an error: the fallback torrent address.
    void requestBtFail(const ZelWebSnifferEntityRef& web, const ZelSearchMediaEntityRef& media);
    void createTask(const ZelSearchMediaEntityRef& entity);
    // Takes the searched title's name as keyword when the panel has none and the source
    // is complete (site name, name, info-hash and type).
    void resClickReport(const corbelle::ZelSearchMediaEntity& entity);
    std::shared_ptr<ZelTaskEntity> createTaskEntity(const corbelle::ZelSearchMediaEntity& entity);
    std::shared_ptr<ZelTaskEntity> isContainThisTaskInAllTask(const std::string& infoHash);
    // The toast over the page (the completion the dialogs run after adding the task).
    void showAddSuccessAlert();


    static constexpr double kBtAddressDelaySeconds = 0.3;
    static constexpr const char* kMagnetTorrentHostKey = "MagnetTorrentHost";
    static constexpr const char* kDefaultMagnetTorrentHost = "magnet.velmora.invalid";

    // A software size text in bytes (decimal units): "1.5GB" 1500000000, "300M"
    // 300000000; none when it does not convert or does not fit.
    static std::optional<std::int64_t> softSizeBytes(const std::string& size);
    // The fallback torrent address of a magnet link, on the "MagnetTorrentHost" setting.
    static std::string fallbackTorrentAddress(const std::string& magnetLink);
    // Whether the task's links fit its type (see the file comment); types that are not
    // checked pass.
    static bool hasUsableLinks(const ZelTaskEntity& task);
    // Whether the task carries what the engine knows it by: a non-empty info-hash for
    // the file panel's types ("http", "ftp", "zel"); none or a non-empty one for "bt"
    // and "magnet" (the wait dialog takes it from the torrent). A source without it is
    // refused and logged ("no info-hash") before any dialog.
    static bool hasTaskIdentity(const ZelTaskEntity& task);

    // The address a page sniff sends for `url`: without user name and password; none
    // when it is not an http or https address.
    static std::optional<std::string> sniffableAddress(const std::string& url);
    // The failure line of a media request, control characters escaped.
    static std::string failureLine(const std::string& message);

private:
    class PageListDelegate;

    platform::ui::Rect contentFrame();
    void sendSearchReport(std::int64_t count);

    // The services' search client and reporter (null: none).
    corbelle::ZelSearchRequest* client_;
    corbelle::KXReport* reporter_;
    ZelSnifferServices services_;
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

    // The services' task creation entry; null without one.
    ZelCreateTaskCommon* creationEntry();
    // Runs createTask with the entity 0.3 s from now (while the controller lives).
    void createTaskLater(const ZelSearchMediaEntityRef& entity);
    // Hands a task to the dialog of its type.
    void openDialog(const std::shared_ptr<ZelTaskEntity>& task);
    // A new task entity for the source (the setter table), whether or not it is known.
    std::shared_ptr<ZelTaskEntity> newTaskEntity(const corbelle::ZelSearchMediaEntity& entity) const;
};

} // namespace brivano
