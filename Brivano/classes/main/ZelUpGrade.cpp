// The upgrade check's request, reply steps, installer download and prompts.
#include "Brivano/classes/main/ZelUpGrade.hpp"

#include "Brivano/classes/main/UpGradeEntity.hpp"
#include "Brivano/classes/main/ZelLatestVersionPanel.hpp"
#include "Brivano/classes/main/ZelNoOpenerNotice.hpp"
#include "Brivano/classes/main/ZelUpGradePanel.hpp"

#include "Corbelle/common/ProductConstants.hpp"
#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "ui/Window.hpp"
#include "ui/player/BaseItem.hpp"

#include "base/StandardFolders.hpp"
#include "base/UserDefaults.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <map>
#include <memory>

using namespace platform::ui;

namespace {

// Carries an upgrade check from the request to the prompt. checkUpgrade sends the request and
// handleReply judges the answer: it stops, shows the latest-version notice, prompts for a file
// already in place, or starts dowloadDmgFile, whose reply handler prompts later. The prompt and
// its install button get their data from the two globals here, not from arguments, so both must be
// set before newVersionTip runs. g_downloads keeps one entry per target path while its download
// runs, which is how overlapping checks share it. None of this state is locked; it relies on
// staying on the main thread.
std::optional<std::string> g_installFilePath;
std::optional<std::string> g_upGradeInfo;
// Downloads running now, by target path, with how many further checks wait for each.
struct RunningDownload {
    std::shared_ptr<corbelle::HttpRequest> request;
    int waiting = 0;
};
std::map<std::string, RunningDownload> g_downloads;

bool startsWithIgnoringCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// What lies at a path: nothing, a regular file (the symbolic link itself counts as
// other), or anything else.
enum class Entry { None, RegularFile, Other };
Entry entryAt(const std::string& path) {
    struct stat st {};
    // Every lstat failure counts as None, not just a missing entry.
    if (::lstat(path.c_str(), &st) != 0) return Entry::None;
    return S_ISREG(st.st_mode) ? Entry::RegularFile : Entry::Other;
}

bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Shows the latest-version notice as the application's modal window and releases it
// when the run ends.
void showLatestVersion(std::function<void()> returnFocus) {
    auto panel = std::make_unique<ZelLatestVersionPanel>(Rect{0, 0, 441, 140}, WindowStyleTitled, std::move(returnFocus));
    panel->modelPanel();
    panel->close();
}

void handleReply(bool manual, const std::function<void()>& returnFocus, const corbelle::Result<UpGradeEntity>& result) {
    const UpGradeEntity* entity = result.value();
    // A failed request or an error reply ends here without a word, for a manual check too.
    if (!entity || entity->error) return;
    if (*entity->flag == "none" || entity->url->empty()) {
        if (manual) showLatestVersion(returnFocus);
        return;
    }
    const std::optional<std::string> path = ZelUpGrade::installerPath(*entity->url);
    if (!path) return;
    // A folder, a link or a device of the installer's name is no installer, and no
    // download can be put in its place.
    const Entry existing = entryAt(*path);
    if (existing == Entry::Other) {
        std::cerr << "upgrade check: " << *path << " exists and is no regular file; no installer fetched" << std::endl;
        return;
    }
    // Stored only after the checks above, so a rejected reply leaves the earlier path and text as
    // they were, and before either way to a prompt, which reads them.
    ZelUpGrade::setInstallFilePath(*path);
    ZelUpGrade::setUpGradeInfo(*entity->info);
    if (existing == Entry::RegularFile) {
        ZelUpGrade::newVersionTip();
        return;
    }
    ZelUpGrade::dowloadDmgFile(*entity->url, *path, entity->size);
}

} // namespace

const std::optional<std::string>& ZelUpGrade::installFilePath() { return g_installFilePath; }
void ZelUpGrade::setInstallFilePath(std::optional<std::string> path) { g_installFilePath = std::move(path); }
const std::optional<std::string>& ZelUpGrade::upGradeInfo() { return g_upGradeInfo; }
void ZelUpGrade::setUpGradeInfo(std::optional<std::string> info) { g_upGradeInfo = std::move(info); }

std::string ZelUpGrade::updateBaseUrl() {
    const std::string host = platform::UserDefaults::standard().string(kUpdateHostKey).value_or(kDefaultUpdateHost);
    // A host set to the empty string is treated like one never set: both give the default.
    return corbelle::ZelSearchRequest::baseUrl(host.empty() ? std::string(kDefaultUpdateHost) : host);
}

std::optional<std::string> ZelUpGrade::installerPath(const std::string& url) {
    if (!startsWithIgnoringCase(url, "http://") && !startsWithIgnoringCase(url, "https://")) return std::nullopt;
    const std::optional<std::string> decoded = platform::ui::player::percentDecoded(url);
    if (!decoded) return std::nullopt;
    // Always found, since the scheme test above guarantees "//". A URL that ends in a slash gives
    // an empty name, refused below.
    const auto slash = decoded->rfind('/');
    const std::string name = decoded->substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    for (unsigned char c : name)
        if (isControlByte(c)) return std::nullopt;
    return platform::StandardFolders::downloads() + "/" + name;
}

std::optional<std::string> ZelUpGrade::downloadAddress(const std::string& url) {
    // Used as a test only; the decoded text is dropped and the loop works on the URL as given.
    if (!platform::ui::player::percentDecoded(url)) return std::nullopt;
    // The URL's own escapes stay as they are ("%20", "%23", "%3F", "%25" keep meaning
    // bytes of the path); only bytes no URL may hold raw are escaped.
    std::string out;
    out.reserve(url.size());
    for (const char c : url) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and miss the
        // 0x80 test. "a b%20é" becomes "a%20b%20%C3%A9", its existing escape untouched.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte == ' ' || isControlByte(byte))
            out += corbelle::HttpClient::percentEncode(std::string_view(&c, 1));
        else
            out += c;
    }
    return out;
}

std::shared_ptr<corbelle::HttpRequest> ZelUpGrade::runningDownload(const std::string& path) {
    const auto at = g_downloads.find(path);
    return at == g_downloads.end() ? nullptr : at->second.request;
}

std::size_t ZelUpGrade::removeLeftoverDownloads() {
    // A running download's own temporary file has the same form as a leftover.
    if (!g_downloads.empty()) return 0;
    return corbelle::HttpClient::removeLeftoverDownloads(platform::StandardFolders::downloads());
}

std::shared_ptr<corbelle::HttpRequest> ZelUpGrade::checkUpgrade(bool manual, std::function<void()> returnFocus) {
    if (!manual) removeLeftoverDownloads();
    std::vector<std::pair<std::string, std::string>> parameters = {
        {"object_id", "40"}, {"v", corbelle::PRODUCT_VERSION}, {"id", ""}, {"uid", ""}};
    // Sent only when the system version is known; the parameter is left out otherwise, not sent
    // empty.
    if (auto osVersion = corbelle::ZelDeviceInfo::systemVersion()) parameters.emplace_back("os_ver", *osVersion);
    auto request = corbelle::HttpClient::shared().get(updateBaseUrl() + kInterfacePath, std::move(parameters));
    request->responseObject<UpGradeEntity>(
        [manual, returnFocus = std::move(returnFocus)](const corbelle::DataResponse<UpGradeEntity>& reply) {
            handleReply(manual, returnFocus, reply.result);
        });
    return request;
}

std::uint64_t ZelUpGrade::maxInstallerBytes(std::optional<std::uint64_t> declaredSize) {
    const std::optional<std::int64_t> setting = platform::UserDefaults::standard().integer(kMaxBytesKey);
    // An unset, zero or negative setting falls back to the default; testing the sign first also
    // keeps a negative number from turning into a huge unsigned bound.
    const std::uint64_t limit = setting && *setting > 0 ? static_cast<std::uint64_t>(*setting) : kDefaultMaxBytes;
    // With the default limit of 1073741824, a declared 50000000 gives 50000000 and a declared
    // 5000000000 gives 1073741824.
    return declaredSize ? std::min(*declaredSize, limit) : limit;
}

std::shared_ptr<corbelle::HttpRequest> ZelUpGrade::dowloadDmgFile(const std::string& url, const std::string& filePath,
                                                                  std::optional<std::uint64_t> declaredSize) {
    // One download per path: a later check waits for the running one's end.
    if (auto running = g_downloads.find(filePath); running != g_downloads.end()) {
        // Only counted here; the running download's handler shows this check's prompt along with
        // its own.
        ++running->second.waiting;
        return running->second.request;
    }
    const std::optional<std::string> address = downloadAddress(url);
    if (!address) return nullptr;
    const std::uint64_t bound = maxInstallerBytes(declaredSize);
    // The bound is clamped before the cast, because where size_t has 32 bits a bound of 2^32 would
    // wrap to 0.
    auto request = corbelle::HttpClient::shared().download(
        *address, filePath, static_cast<std::size_t>(std::min<std::uint64_t>(bound, std::numeric_limits<std::size_t>::max())));
    // Entered before the handler is attached, since the handler looks the entry up for its waiting
    // count and removes it.
    g_downloads[filePath] = RunningDownload{request, 0};
    // Path and address are captured as copies: the caller's strings may be gone when the reply
    // comes.
    request->response([filePath, address = *address](const corbelle::HttpReply& reply) {
        const auto entry = g_downloads.find(filePath);
        const int waiting = entry == g_downloads.end() ? 0 : entry->second.waiting;
        // Erased on success and failure alike and before any prompt, so a later check of this path
        // can start afresh. waiting was copied out first because erase invalidates entry.
        if (entry != g_downloads.end()) g_downloads.erase(entry);
        if (reply.error) {
            std::cerr << "upgrade check: the installer download from " << address << " failed: "
                      << reply.error->message << std::endl;
            // The waiting checks end here as well; none of them gets a prompt or a retry.
            return;
        }
        // One prompt for the check that started the download and one for each that waited: waiting
        // = 2 gives three.
        for (int i = 0; i <= waiting; ++i) newVersionTip();
    });
    return request;
}

void ZelUpGrade::newVersionTip() {
    if (!g_upGradeInfo) return;
    // Not deleted here: the panel is not modal, outlives this call and releases itself once
    // closed.
    auto* panel = new ZelUpGradePanel({0, 0, 451, 190}, WindowStyleTitled | WindowStyleClosable);
    panel->myClosure = [] { lanchInstallFile(); };
    panel->setBodyInfo(*g_upGradeInfo);
    panel->presentAsPanel();
}

void ZelUpGrade::lanchInstallFile() {
    if (g_installFilePath) brivano::openWithDesktop(*g_installFilePath);
}
