// The metadata wait dialog: its views, the request, the torrent fetch, the replies,
// the failure state, retry and close.
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskAlert.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelHelper.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelDialogParts.hpp"

#include "Corbelle/common/PercentDecode.hpp"
#include "Corbelle/remote/HttpClient.hpp"

#include "ui/Application.hpp"

#include "base/MainQueue.hpp"
#include "base/StandardFolders.hpp"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstring>
#include <vector>

namespace brivano {

namespace ui = platform::ui;

namespace {

// Percent-encodes every byte outside the URL-host character set (letters, digits and
// "!$&'()*+,-.:;=[]_~").
std::string hostEncoded(const std::string& text) {
    static const char* const kAllowed = "!$&'()*+,-.:;=[]_~";
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // Three output bytes per input byte is the worst case, reached when every byte is escaped.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // The test for 0 is needed because strchr also matches the string's terminator, so a NUL
        // byte would otherwise pass as plain. '/' and '%' are not in the set and are escaped.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c != 0 && std::strchr(kAllowed, c) != nullptr);
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            // The high nibble comes first: '/' is 0x2F, so the digits are kHex[2] and kHex[15],
            // giving "%2F". The loop variable is unsigned, which keeps the index within 0 to 15
            // for bytes above 0x7F.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string ZelCreateTaskAlert::torrentFileName(const std::string& link) {
    const std::string name = hostEncoded(corbelle::percentDecodeStrict(link).value_or(link));
    // The 255 limit applies to the encoded text, where an escaped byte counts as three, so a link
    // well under 255 bytes can still fall through to the digest.
    const bool oneComponent = !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
                              name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
    if (oneComponent) return name;
    // The digest is taken over the link as given, not the decoded form. It gives 40 hex digits, so
    // with the suffix the name is 48 bytes and fits the limit, and the same link gives the same
    // name again.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(link.data(), qsizetype(link.size())), QCryptographicHash::Sha1);
    return digest.toHex().toStdString() + ".torrent";
}

ZelCreateTaskAlert::ZelCreateTaskAlert(ui::Rect contentRect, unsigned styleMask, ZelSeedFramework framework,
                                       corbelle::KXReport* report)
    : Window(contentRect, styleMask), framework_(std::move(framework)), report_(report) {
    rootView_ = installWhiteRootView(*this, contentRect, {0, 0, contentRect.width, contentRect.height});
    // Each accessor builds its view on first use and places it from the frames of other views, so
    // asking for one may create several. The accessors do not attach anything; a view appears only
    // because it is added here.
    rootView_->addSubview(imgView());
    rootView_->addSubview(nameLabel());
    rootView_->addSubview(failImgView());
    rootView_->addSubview(unableStartLabel());
    rootView_->addSubview(lineView());
    rootView_->addSubview(retryButton());
    rootView_->addSubview(progressLine());
    rootView_->addSubview(loadingLabel());
    isHiddenProgressLine(false);
    // The request is not sent here but from the line's completeAction, which leaves the creator
    // time to call setTaskEntity. Without an entity requestData returns at once.
    progressLine()->loadAnimation();
}

ZelCreateTaskAlert::~ZelCreateTaskAlert() {
    // The lifetime ends first, so that a weakly bound reply is already cut off should cancelling
    // the fetch bring one.
    endLifetime();
    if (fetch_) fetch_->cancel();
    if (progressLine_) progressLine_->removeAnimation();
}

ui::Rect ZelCreateTaskAlert::panelFrame() const { return Window::frameRectForContentRect(frame(), styleMask()); }

ui::ImageView* ZelCreateTaskAlert::imgView() {
    if (!imgView_) {
        const double H = panelFrame().height;
        // For a panel height of 159 the icon's y is 159 - 22 - 22 - 20 = 95. The other views hang
        // from this frame directly or through each other, so moving the icon moves the whole
        // layout.
        imgView_ = new ui::ImageView({18, H - 22 - kIconSize - 20, kIconSize, kIconSize});
        imgView_->setObjectName(QStringLiteral("imgView"));
        imgView_->setImage(ui::Image::named("ic_task_bt"));
    }
    return imgView_;
}

ZelLabel* ZelCreateTaskAlert::nameLabel() {
    if (!nameLabel_) {
        const double W = panelFrame().width;
        const ui::Rect icon = imgView()->frame();
        const double x = icon.maxX() + 12;
        // With the icon at x 18 and y 95, x is 18 + 22 + 12 = 52, y is 87 and the width is 451 -
        // 52 - 32 = 367.
        nameLabel_ = new ZelLabel({x, icon.minY() - 8, W - x - 32, 35});
        nameLabel_->setObjectName(QStringLiteral("nameLabel"));
        nameLabel_->setFont(ui::Font::system(14));
        nameLabel_->setAlignment(ui::TextAlignment::Left);
        nameLabel_->setTextColor(rgbColor51());
        nameLabel_->setBackgroundColor(ui::Color::clear());
    }
    return nameLabel_;
}

ui::ImageView* ZelCreateTaskAlert::failImgView() {
    if (!failImgView_) {
        // y is 87 - 46 = 41. The failure row (this icon, its text, the divider and the retry
        // button) is laid out left to right from here.
        failImgView_ = new ui::ImageView({107, nameLabel()->frame().minY() - 46, 14, 14});
        failImgView_->setObjectName(QStringLiteral("failImgView"));
        failImgView_->setImage(ui::Image::named("ic_task_fail_small"));
        failImgView_->setHidden(true);
    }
    return failImgView_;
}

ZelLabel* ZelCreateTaskAlert::unableStartLabel() {
    if (!unableStartLabel_) {
        const ui::Rect icon = failImgView()->frame();
        unableStartLabel_ = new ZelLabel({icon.maxX() + 4, icon.minY(), 82, 15});
        unableStartLabel_->setObjectName(QStringLiteral("unableStartLabel"));
        unableStartLabel_->setFont(ui::Font::system(12));
        unableStartLabel_->setAlignment(ui::TextAlignment::Center);
        unableStartLabel_->setStringValue("无法开始下载");
        unableStartLabel_->setTextColor(rgbColor153());
        unableStartLabel_->setBackgroundColor(ui::Color::clear());
        unableStartLabel_->setHidden(true);
    }
    return unableStartLabel_;
}

ui::View* ZelCreateTaskAlert::lineView() {
    if (!lineView_) {
        lineView_ = new ui::View({unableStartLabel()->frame().maxX() + 20, failImgView()->frame().minY(), 1, 15});
        lineView_->setObjectName(QStringLiteral("lineView"));
        lineView_->setWantsLayer(true);
        lineView_->setBackgroundColor(rgbColor153());
        lineView_->setHidden(true);
    }
    return lineView_;
}

ZelBlueButton* ZelCreateTaskAlert::retryButton() {
    if (!retryButton_) {
        // The row adds up to x = 248: the text starts at 107 + 14 + 4 = 125, the divider at 125 +
        // 82 + 20 = 227, and the button 20 past the divider's 1 point. The 7 subtracted from y
        // centres the 29 high button on the 15 high row.
        retryButton_ = makeDialogButton({lineView()->frame().maxX() + 20, failImgView()->frame().minY() - 7, 96, 29},
                                        "retryButton", rgbColor(32, 191, 240), "重试", ui::Color::white(), 13,
                                        [this] { retryButtonClicked(); });
    }
    return retryButton_;
}

ZelProgressLineView* ZelCreateTaskAlert::progressLine() {
    if (!progressLine_) {
        const double W = panelFrame().width;
        // The margin of 52 on both sides matches the name's x; for a width of 451 the line is 347
        // long and sits at y 87 - 39 = 48.
        progressLine_ = new ZelProgressLineView({52, nameLabel()->frame().minY() - 39, W - 104, 2});
        // The flag tells the two stages apart: true asks for the metadata, false is the time-out.
        // The time-out only changes the views; it neither cancels the request nor sends a report.
        progressLine_->completeAction = [this](bool firstStageEnded) {
            if (firstStageEnded)
                requestData();
            else
                isHiddenProgressLine(true);
        };
    }
    return progressLine_;
}

ZelLabel* ZelCreateTaskAlert::loadingLabel() {
    if (!loadingLabel_) {
        const double W = panelFrame().width;
        loadingLabel_ = new ZelLabel({(W - 82) * 0.5, progressLine()->frame().minY() - 10 - 15, 82, 15});
        loadingLabel_->setObjectName(QStringLiteral("loadingLabel"));
        loadingLabel_->setFont(ui::Font::system(12));
        loadingLabel_->setAlignment(ui::TextAlignment::Center);
        loadingLabel_->setStringValue("正在准备下载");
        loadingLabel_->setTextColor(rgbColor153());
        loadingLabel_->setBackgroundColor(ui::Color::clear());
    }
    return loadingLabel_;
}

void ZelCreateTaskAlert::setTaskEntity(std::shared_ptr<ZelTaskEntity> entity) {
    // A null entity is stored as well, which makes the request methods return early, while the
    // label keeps its last text.
    taskEntity_ = std::move(entity);
    if (!taskEntity_) return;
    const std::string name = taskEntity_->name().value_or("");
    nameLabel()->setStringValue(name.empty() ? taskEntity_->referurl().value_or("") : name);
}

std::optional<FileList> ZelCreateTaskAlert::rebuiltFileList() const {
    // An entity without a file list gives nullopt, which stays distinct from a list that is
    // present but empty.
    if (!taskEntity_ || !taskEntity_->hasFile_list()) return std::nullopt;
    return taskEntity_->file_list();
}

ZelSeedFramework::Completion ZelCreateTaskAlert::replyOnMain() {
    // The weak binding is called only inside the main queue block, so the framework's thread never
    // touches the dialog itself.
    auto replyHere = ui::weakly(this, [](ZelCreateTaskAlert& s, std::shared_ptr<ZelTaskEntity> entity) {
        s.reply(std::move(entity));
    });
    return [replyHere](std::shared_ptr<ZelTaskEntity> entity) {
        // The inner lambda is mutable so that the captured entity can be moved out instead of
        // copied.
        platform::mainQueue().async(
            [replyHere, entity = std::move(entity)]() mutable { replyHere(std::move(entity)); });
    };
}

void ZelCreateTaskAlert::requestData() {
    if (closed_ || !taskEntity_) return;
    // The type matters as well as the info hash: handleLocalBtAddressTask marks the entity
    // "local_bt", so a retry after a fetch goes through the download again even if the entity has
    // an info hash.
    const bool torrentOrMagnet = taskEntity_->infoHash() && taskEntity_->type() != std::optional<std::string>("local_bt");
    if (!torrentOrMagnet) {
        downloadLocalBtTask();
        return;
    }
    if (taskEntity_->reBuildTask()) existFilelist = rebuiltFileList();
    // Set before the call, so that a close while the add is under way still cancels the query.
    // Nothing clears it afterwards.
    seedRequested_ = true;
    if (framework_.addSeedTask) framework_.addSeedTask(taskEntity_, replyOnMain());
}

void ZelCreateTaskAlert::downloadLocalBtTask() {
    if (closed_ || !taskEntity_) return;
    const std::string link = taskEntity_->referurl().value_or("");
    const std::string destination = platform::StandardFolders::documents() + "/" + torrentFileName(link);
    corbelle::HttpRequestOptions options;
    options.url = link;
    options.destinationPath = destination;
    options.maxBodyBytes = kTorrentFileLimit;
    // A retry and the progress line's first stage can both lead here while a fetch is running; the
    // newest one wins.
    if (fetch_) fetch_->cancel();
    if (!framework_.httpClient) return;
    auto request = framework_.httpClient().request(std::move(options));
    fetch_ = request;
    // The pointer serves only as an identity to compare with fetch_ and is not dereferenced.
    // fetch_ is set before the handler is installed, so a prompt reply already finds its own
    // request there.
    const corbelle::HttpRequest* current = request.get();
    request->response(ui::weakly(this, [destination, current](ZelCreateTaskAlert& s, const corbelle::HttpReply& reply) {
        // A fetch replaced by a newer one (or cancelled by the close) is done with.
        if (s.fetch_.get() != current) return;
        s.fetch_.reset();
        // Only a complete, accepted body is at the destination.
        if (reply.error)
            s.btLocalPath.reset();
        else
            s.btLocalPath = destination;
        s.handleLocalBtAddressTask();
    }));
}

void ZelCreateTaskAlert::handleLocalBtAddressTask() {
    if (closed_ || !taskEntity_) return;
    // After a failed fetch btLocalPath is empty, which also clears a path left from an earlier
    // attempt and leads to the return below.
    taskEntity_->setCacheurl(btLocalPath);
    taskEntity_->setType(std::string("local_bt"));
    if (!taskEntity_->cacheurl()) return; // the line's time-out shows the failure
    seedRequested_ = true;
    if (framework_.addLocalBtTask) framework_.addLocalBtTask(taskEntity_, replyOnMain());
}

void ZelCreateTaskAlert::reply(std::shared_ptr<ZelTaskEntity> entity) {
    if (closed_) return;
    if (!entity) {
        // The engine took no local torrent: the entity stays, the failure shows.
        isHiddenProgressLine(true);
        return;
    }
    // The reply's entity replaces the one the dialog had before it is judged, so the label, the
    // reports and the hand-over all use the new one.
    setTaskEntity(std::move(entity));
    queryBTMsgFinish();
}

void ZelCreateTaskAlert::queryBTMsgFinish() {
    if (closed_) return;
    std::vector<std::optional<std::string>> names;
    // The names are gathered only for the log; a null file entry is kept as an empty optional so
    // that positions still match the seed list.
    if (taskEntity_)
        for (const auto& f : taskEntity_->seed_list()) names.push_back(f ? f->file_name() : std::nullopt);
    printLog(names);
    if (taskEntity_ && taskEntity_->hasSeed_list()) {
        // A list that is present but empty is neither success nor failure here: the views stay as
        // they are, and the progress line's time-out settles the wait.
        if (taskEntity_->seed_list().empty() || !requestFinishAction) return;
        // The modal run is stopped before the hand-over, because the receiver opens the next panel
        // and closes this dialog from inside the call.
        if (ui::Application::modalWindow() == this) ui::Application::stopModal();
        // Read again because the reply may have brought a different entity from the one
        // requestData looked at.
        if (taskEntity_->reBuildTask()) existFilelist = rebuiltFileList();
        requestFinishAction(taskEntity_, taskEntity_->reBuildTask() ? existFilelist : std::nullopt);
        return;
    }
    // No seed list at all means the request failed. Of the ways into the failure state, this is
    // the one that sends the report.
    isHiddenProgressLine(true);
    sendCreateReport(corbelle::KXReportCommon::CreateTask::FAILED);
}

// Two groups of views swap places, so exactly one of them shows. The failure state does not end
// the work: until the dialog is closed, a late reply with files is still handed over.
void ZelCreateTaskAlert::isHiddenProgressLine(bool failed) {
    failImgView()->setHidden(!failed);
    unableStartLabel()->setHidden(!failed);
    lineView()->setHidden(!failed);
    retryButton()->setHidden(!failed);
    progressLine()->setHidden(failed);
    loadingLabel()->setHidden(failed);
}

void ZelCreateTaskAlert::loadFinishFailStart(bool start) {
    if (start)
        requestData();
    else
        isHiddenProgressLine(true);
}

void ZelCreateTaskAlert::retryButtonClicked() {
    isHiddenProgressLine(false);
    // The bar is put back to zero width first, since it keeps the length the previous run left it
    // with.
    progressLine()->progressLine()->setFrame({0, 0, 0, progressLine()->frame().height});
    progressLine()->loadAnimation();
    requestData();
}

void ZelCreateTaskAlert::sendCreateReport(corbelle::KXReportCommon::CreateTask result) {
    sendCreateTaskReport(report_, taskEntity_.get(), result, siteName, mname);
}

bool ZelCreateTaskAlert::windowShouldClose() {
    // The cancel report belongs here and not in close(), because close() also runs after a
    // successful hand-over, which is not a cancellation.
    sendCreateReport(corbelle::KXReportCommon::CreateTask::CANCEL);
    return true;
}

void ZelCreateTaskAlert::close() {
    // The clean-up runs once even if close() is called again, while the base class gets each call.
    if (!closed_) {
        closed_ = true;
        if (fetch_) {
            // Moving the request out empties fetch_ before the cancel, so a reply brought on by it
            // fails the identity check in downloadLocalBtTask.
            auto fetch = std::move(fetch_);
            fetch->cancel();
        }
        if (seedRequested_ && taskEntity_ && framework_.cancelSeedQuery) framework_.cancelSeedQuery(taskEntity_);
    }
    Window::close();
}

} // namespace brivano
