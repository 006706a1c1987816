// The player controller's subtitles: the lookup 2 s after each start, applying its
// reply, and the subtitle table.
#include "Brivano/classes/UI/Player/ZelPlayerViewController.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerCalculateFileId.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubtitleTableView.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"


#include "ui/TableView.hpp"

#include "base/MainQueue.hpp"
#include "base/UserDefaults.hpp"

#include <sys/stat.h>

#include <chrono>

using namespace platform::ui;

namespace {

constexpr const char* kSubtitleListPath = "/v2/btsync/subtitlelist";

// The text percent-encoded with the characters a URL query allows left as they are
// (letters, digits, "-._~" and "!$&'()*+,/:;=?@"); UTF-8 bytes are escaped one by one.
std::string queryEncoded(const std::string& text) {
    static const std::string kept = "-._~!$&'()*+,/:;=?@";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: with a signed char, bytes from 0x80 up would be negative, which
    // std::isalnum does not accept and which would index `hex` out of range.
    for (unsigned char c : text) {
        if (std::isalnum(c) || kept.find(char(c)) != std::string::npos) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// True for a directory as well as a file, and false whenever stat fails, for example on an empty
// path or a folder that may not be searched.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

// Sends the item's name and, where one can be found, a file code. The code is calculated from the
// file when it is on disk; otherwise it is looked up among the files of the item's task by info
// hash. With neither, the request still goes out without "filecode".
void ZelPlayerViewController::requestSubTitle() {
    if (!fileName) return;
    const BaseItemRef item = fileName;
    std::vector<std::pair<std::string, std::string>> parameters{{"cl", corbelle::ZelSearchRequest::CL}};
    if (item->file_name) parameters.emplace_back("name", queryEncoded(*item->file_name));

    std::string path = item->full_path.value_or("");
    if (path.compare(0, 7, "file://") == 0) path.erase(0, 7);
    // Cleared first so that an item without a code does not keep the one of the item before it.
    // This happens even when no HTTP client is there and nothing is sent.
    fileID.clear();
    const auto decoded = platform::ui::player::percentDecoded(path);
    if (decoded && exists(*decoded)) {
        ZelPlayerCalculateFileId code;
        code.filePath = *decoded;
        fileID = code.calculateFileId();
        parameters.emplace_back("filecode", fileID);
    } else if (item->infoHash && !item->infoHash->empty()) {
        std::optional<std::string> id;
        // The callback writes to the local `id`, which is read right after the call, so
        // queryTaskFiles has to run it before returning. The first file with the item's name
        // decides, even if it has no id.
        if (services_.queryTaskFiles) services_.queryTaskFiles(*item->infoHash, [&](FileList files) {
            for (const auto& file : files) {
                if (!file || file->file_name() != item->file_name) continue;
                if (const auto fileId = file->file_id()) id = *fileId;
                break;
            }
        });
        if (id && !id->empty()) {
            fileID = *id;
            parameters.emplace_back("filecode", *id);
        }
    }

    corbelle::HttpRequestOptions options;
    const std::string host = platform::UserDefaults::standard()
                                 .string(corbelle::ZelSearchRequest::kHostKey)
                                 .value_or(corbelle::ZelSearchRequest::kDefaultHost);
    options.url = corbelle::ZelSearchRequest::baseUrl(host) + kSubtitleListPath;
    options.parameters = std::move(parameters);
    options.maxBodyBytes = corbelle::ZelSearchRequest::kMaxBodyBytes;
    if (!services_.httpClient) return;
    auto request = services_.httpClient().request(std::move(options));
    // The reply is this playback's only: a later playback (another file, or one of the
    // same name in another folder) never takes it.
    const std::uint64_t asked = playbackNumber_;
    // The number is compared when the reply is applied, not when it arrives: asked in playback 4
    // and applied in playback 5, the reply is dropped. The weak hold drops it as well once the
    // controller is gone.
    auto apply = weakly(this, [asked](ZelPlayerViewController& self, const std::optional<ZelPlayerSubListData>& data) {
        if (self.playbackNumber_ != asked) return;
        if (data) self.applySubtitleList(*data);
        else self.clearSubtitleList();
    });
    // There are three outcomes: a reply without an entity leaves `data` empty and clears the
    // table, an entity with an empty list changes nothing, and a filled list is applied.
    request->responseObject<subtitleEntity>([apply](const corbelle::DataResponse<subtitleEntity>& reply) {
        std::optional<ZelPlayerSubListData> data;
        if (const subtitleEntity* entity = reply.result.value()) {
            data = entity->subListData();
            if (data->sublist->empty()) return;
        }
        // The player, the table and the subtitle fields are touched on the main queue only, so
        // both outcomes are handed over to it.
        platform::mainQueue().async([apply, data = std::move(data)] { apply(data); });
    });
}

// With autoload "1" and at least one entry, the first entry becomes the current subtitle.
// Otherwise the list is only offered, and the current name, id and report time stay as they are.
void ZelPlayerViewController::applySubtitleList(const ZelPlayerSubListData& data) {
    const std::vector<ZelPlayerSubListItemPtr> list = data.sublist.value_or(std::vector<ZelPlayerSubListItemPtr>{});
    const bool automatic = data.autoload == "1" && !list.empty();
    if (automatic) {
        const auto& first = list.front();
        // Only a web address of the service is loaded; anything else counts as no URL.
        const std::string url = first ? first->sub_url.value_or("") : "";
        if (player && isWebSubtitleUrl(url)) player->setSubtitlePath(url);
        // The entry pointer may be null and its fields absent; both give empty texts here.
        sName = first ? first->sub_name.value_or("") : "";
        sid = first ? first->sub_ID.value_or("") : "";
        subtitleReportTime = 0;
        if (tableView) {
            tableView->currentSelectRow = 1;
            tableView->markFollowsPlayer = false;
        }
    }
    if (tableView) {
        tableView->subtitleList = list;
        tableView->needShowHand = false;
        tableView->handRow = 0;
        // Reloading comes last, so that the table is drawn from the new list and the reset hand
        // state.
        tableView->reload();
    }
    if (list.empty()) return;
    // The hint stays away while the error overlay shows.
    if (errorView && !errorView->isHidden()) return;
    if (automatic) showToast("已为您匹配字幕", 100);
    else showToast("已找到字幕，请选择您需要的字幕进行加载", 250);
}

// Replaces the values an automatic match may have set; neither the player nor the table is touched
// here.
void ZelPlayerViewController::subtitleChosen(int reportTime, const std::string& name, const std::string& id) {
    subtitleReportTime = reportTime;
    sName = name;
    sid = id;
}

void ZelPlayerViewController::clearSubtitleList() {
    if (!tableView) return;
    // Leaves an empty list, not an absent one. Only the table's list and hand state are reset: a
    // subtitle already given to the player, its name and its id stay.
    tableView->subtitleList.emplace();
    tableView->needShowHand = false;
    tableView->handRow = 0;
    tableView->reload();
}

// Needs the controller to be owned by a shared pointer already, because shared_from_this throws
// otherwise; it therefore cannot run from the constructor.
void ZelPlayerViewController::loadSubtitleTableView() {
    tableViewScrollView = new ScrollView({0, 0, ZelPlayerSubtitleRows::kWidth, 232});
    tableViewScrollView->setObjectName("tableViewScrollView");
    tableViewScrollView->setHasVerticalScroller(false);
    tableViewScrollView->setHasHorizontalScroller(false);
    tableViewScrollView->setBorderType(0);
    tableViewScrollView->setWantsLayer(true);
    tableViewScrollView->setBackgroundColor(brivano::rgbColor(34, 34, 34));
    tableView = new ZelPlayerSubtitleTableView();
    tableView->setObjectName("subtitleTableView");
    tableView->delegateDelegate = std::static_pointer_cast<ZelPlayerSubtitleTableViewDelegate>(shared_from_this());
    tableView->controller = weak_from_this();
    tableViewScrollView->setDocumentView(tableView);
    // This flag and the scroll view's hidden state are set together and have to agree.
    subtitleViewHidden = true;
    tableViewScrollView->setHidden(true);
    View* root = view();
    root->addSubview(tableViewScrollView);
    tableViewScrollView->setTranslatesAutoresizingMaskIntoConstraints(false);
    // These constraints tie the scroll view to `root`, so it is added as a subview first. In a
    // root 1000 wide, the right edge lies at 1000 - 248 = 752, and the bottom edge 75 above the
    // root's.
    root->addConstraints(
        {Constraint::fixed(tableViewScrollView, LayoutAttribute::Width, ZelPlayerSubtitleRows::kWidth),
         Constraint::fixed(tableViewScrollView, LayoutAttribute::Height, 232),
         Constraint::equal(tableViewScrollView, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom, -75),
         Constraint::equal(tableViewScrollView, LayoutAttribute::Trailing, root, LayoutAttribute::Trailing, -248)});
}
