// ZelCreateTaskAlert: the metadata wait dialog ("正在准备下载" under a progress line)
// between a chosen torrent-like resource and the new-task panel. It asks the download
// framework to add the task as a metadata task and waits for its file list
// (seed_list); for a link to a torrent file it first fetches the file into the user's
// Documents folder and adds it as a local torrent. A non-empty file list ends the
// modal run and goes to requestFinishAction; a failed request shows "无法开始下载"
// with "重试". The progress line paces it: its first stage's end (1 s) sends the
// request, its second stage's end (16 s later) is the time-out that shows the failure.
// It reports a failed creation (code 2) and one the user abandons by closing (code 1).
//
// Layout: eight views in one white root view, computed from the panel's frame with its
// title bar (Window::frameRectForContentRect): for the 451 x 137 content, 451 x 159.
//
// Choices and safe forms:
//  - Framework completions are moved to the main queue before the dialog looks at
//    them (a refused add calls them on the framework's task queue).
//  - A reply that carries no entity (a local torrent the engine refused) keeps the
//    entity the dialog had: it shows the failure state and sends no report.
//  - A closed dialog is done: it cancels its seed query and its torrent fetch, sends no
//    further request, hands nothing over and never stops a modal run. Otherwise a late
//    reply would end the modal run of whatever dialog is open then and hand over the
//    abandoned task. A dialog stops a modal run only when it is the modal window.
//  - The torrent fetch takes only http and https links and redirects; the file name
//    is the link, percent-decoded (left as it is when an escape is malformed or the
//    decoded bytes are not UTF-8) and percent-encoded with the URL-host character set, when that is one path component
//    (not "." or "..", no NUL, at most 255 bytes), else the link's SHA-1 in hex +
//    ".torrent". The body streams to a temporary file beside it and takes the name
//    only when complete, 2xx and at most kTorrentFileLimit bytes (a file of that name
//    is replaced); otherwise no file and no local task.
//
// Threads: main thread only. Replies that arrive after the dialog is gone are dropped.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelProgressLineView.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "ui/Controls.hpp"
#include "ui/Weakly.hpp"
#include "ui/Window.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corbelle {
class HttpClient;
class HttpRequest;
} // namespace corbelle

namespace brivano {

// What the dialog asks of the rest of the application: the download framework's
// metadata and local-torrent adds and the seed query's cancel, and the HTTP client
// that fetches a linked torrent file. The application shell builds it
// (AppDelegate::standardSeedFramework: the process's task manager, reached at the first
// call, which starts the engine, and the shared HTTP client); tests hand stand-ins. A
// member left empty asks nothing (no client: no fetch, and the wait ends in failure).
struct ZelSeedFramework {
    using Completion = std::function<void(std::shared_ptr<ZelTaskEntity>)>;
    std::function<void(const std::shared_ptr<ZelTaskEntity>&, Completion)> addSeedTask;
    std::function<void(const std::shared_ptr<ZelTaskEntity>&, Completion)> addLocalBtTask;
    std::function<void(const std::shared_ptr<ZelTaskEntity>&)> cancelSeedQuery;
    std::function<corbelle::HttpClient&()> httpClient;
};

class ZelCreateTaskAlert : public platform::ui::Window, public platform::ui::Lifetime {
public:
    // The engine's limit on a torrent file's size, in bytes.
    static constexpr std::size_t kTorrentFileLimit = 8000000;
    static constexpr double kIconSize = 22;

    using FinishAction =
        std::function<void(std::shared_ptr<ZelTaskEntity> taskEntity, std::optional<FileList> existFilelist)>;

    // Builds the eight views, shows the loading state and starts the progress line.
    // `report` is the statistics reporter (none: no report is sent).
    ZelCreateTaskAlert(platform::ui::Rect contentRect, unsigned styleMask,
                       ZelSeedFramework framework, corbelle::KXReport* report = nullptr);
    ~ZelCreateTaskAlert() override;

    const std::shared_ptr<ZelTaskEntity>& taskEntity() const { return taskEntity_; }
    // Stores the entity and shows its name (its referurl when the name is empty).
    void setTaskEntity(std::shared_ptr<ZelTaskEntity> entity);

    std::optional<FileList> existFilelist;
    std::string siteName;
    std::string mname;
    FinishAction requestFinishAction;
    std::optional<std::string> btLocalPath;

    platform::ui::ImageView* imgView();
    ZelLabel* nameLabel();
    platform::ui::ImageView* failImgView();
    ZelLabel* unableStartLabel();
    platform::ui::View* lineView();
    ZelBlueButton* retryButton();
    ZelProgressLineView* progressLine();
    ZelLabel* loadingLabel();

    // Starts the metadata request for the current entity.
    void requestData();
    // Fetches the torrent file of the entity's referurl, then handleLocalBtAddressTask.
    void downloadLocalBtTask();
    // Adds the fetched torrent file as a local torrent (nothing without a file).
    void handleLocalBtAddressTask();
    // Judges the entity after a framework reply.
    void queryBTMsgFinish();
    // YES: the failure state; NO: the loading state.
    void isHiddenProgressLine(bool failed);
    // YES: requestData; NO: the failure state.
    void loadFinishFailStart(bool start);
    // "重试": the loading state, the line from the start, a request at once.
    void retryButtonClicked();
    // The user closes the dialog: the code-1 report when the entity is known; YES.
    bool windowShouldClose();
    // Closes the window and ends the dialog's work (see the file comment).
    void close() override;
    bool isClosed() const { return closed_; }

    // The Documents file name for a torrent link (see the file comment).
    static std::string torrentFileName(const std::string& link);

private:
    void reply(std::shared_ptr<ZelTaskEntity> entity);
    void sendCreateReport(corbelle::KXReportCommon::CreateTask result);
    std::optional<FileList> rebuiltFileList() const;
    ZelSeedFramework::Completion replyOnMain();
    platform::ui::Rect panelFrame() const;

    ZelSeedFramework framework_;
    corbelle::KXReport* report_;
    std::shared_ptr<ZelTaskEntity> taskEntity_;
    platform::ui::View* rootView_ = nullptr;
    platform::ui::ImageView* imgView_ = nullptr;
    ZelLabel* nameLabel_ = nullptr;
    platform::ui::ImageView* failImgView_ = nullptr;
    ZelLabel* unableStartLabel_ = nullptr;
    platform::ui::View* lineView_ = nullptr;
    ZelBlueButton* retryButton_ = nullptr;
    ZelProgressLineView* progressLine_ = nullptr;
    ZelLabel* loadingLabel_ = nullptr;
    std::shared_ptr<corbelle::HttpRequest> fetch_;
    bool seedRequested_ = false;
    bool closed_ = false;
};

} // namespace brivano
