// The upgrade check's request, reply steps, installer download and prompts.
#include "Brivano/classes/main/ZelUpGrade.hpp"

#include "Brivano/classes/main/UpGradeEntity.hpp"
#include "Brivano/classes/main/ZelLatestVersionPanel.hpp"
#include "Brivano/classes/main/ZelUpGradePanel.hpp"

#include "Corbelle/common/ProductConstants.hpp"
#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "ui/Window.hpp"
#include "ui/Workspace.hpp"

#include "base/StandardFolders.hpp"
#include "base/UserDefaults.hpp"

#include <sys/stat.h>

#include <cctype>
#include <map>
#include <memory>

using namespace platform::ui;

namespace {

std::optional<std::string> g_installFilePath;
std::optional<std::string> g_upGradeInfo;
// Downloads running now, by target path, with how many further checks wait for each.
struct RunningDownload {
    std::shared_ptr<corbelle::HttpRequest> request;
    int waiting = 0;
};
std::map<std::string, RunningDownload> g_downloads;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RFC 3986 percent-decoding; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool startsWithIgnoringCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Shows the latest-version notice as the application's modal window and releases it
// when the run ends.
void showLatestVersion() {
    auto panel = std::make_unique<ZelLatestVersionPanel>(Rect{0, 0, 441, 140}, WindowStyleTitled);
    panel->modelPanel();
    panel->close();
}

void handleReply(bool manual, const corbelle::Result<UpGradeEntity>& result) {
    const UpGradeEntity* entity = result.value();
    if (!entity || entity->error) return;
    if (*entity->flag == "none" || entity->url->empty()) {
        if (manual) showLatestVersion();
        return;
    }
    const std::optional<std::string> path = ZelUpGrade::installerPath(*entity->url);
    if (!path) return;
    ZelUpGrade::setInstallFilePath(*path);
    ZelUpGrade::setUpGradeInfo(*entity->info);
    if (fileExists(*path)) {
        ZelUpGrade::newVersionTip();
        return;
    }
    ZelUpGrade::dowloadDmgFile(*entity->url, *path);
}

} // namespace

const std::optional<std::string>& ZelUpGrade::installFilePath() { return g_installFilePath; }
void ZelUpGrade::setInstallFilePath(std::optional<std::string> path) { g_installFilePath = std::move(path); }
const std::optional<std::string>& ZelUpGrade::upGradeInfo() { return g_upGradeInfo; }
void ZelUpGrade::setUpGradeInfo(std::optional<std::string> info) { g_upGradeInfo = std::move(info); }

std::string ZelUpGrade::updateBaseUrl() {
    const std::string host = platform::UserDefaults::standard().string(kUpdateHostKey).value_or(kDefaultUpdateHost);
    return corbelle::ZelSearchRequest::baseUrl(host.empty() ? std::string(kDefaultUpdateHost) : host);
}

std::optional<std::string> ZelUpGrade::installerPath(const std::string& url) {
    if (!startsWithIgnoringCase(url, "http://") && !startsWithIgnoringCase(url, "https://")) return std::nullopt;
    const std::optional<std::string> decoded = percentDecode(url);
    if (!decoded) return std::nullopt;
    const auto slash = decoded->rfind('/');
    const std::string name = decoded->substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return std::nullopt;
    return platform::StandardFolders::downloads() + "/" + name;
}

std::optional<std::string> ZelUpGrade::downloadAddress(const std::string& url) {
    const std::optional<std::string> decoded = percentDecode(url);
    if (!decoded) return std::nullopt;
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : *decoded) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::shared_ptr<corbelle::HttpRequest> ZelUpGrade::runningDownload(const std::string& path) {
    const auto at = g_downloads.find(path);
    return at == g_downloads.end() ? nullptr : at->second.request;
}

std::shared_ptr<corbelle::HttpRequest> ZelUpGrade::checkUpgrade(bool manual) {
    std::vector<std::pair<std::string, std::string>> parameters = {
        {"object_id", "40"}, {"v", corbelle::PRODUCT_VERSION}, {"id", ""}, {"uid", ""}};
    if (auto osVersion = corbelle::ZelDeviceInfo::systemVersion()) parameters.emplace_back("os_ver", *osVersion);
    auto request = corbelle::HttpClient::shared().get(updateBaseUrl() + kInterfacePath, std::move(parameters));
    request->responseObject<UpGradeEntity>(
        [manual](const corbelle::DataResponse<UpGradeEntity>& reply) { handleReply(manual, reply.result); });
    return request;
}

std::shared_ptr<corbelle::HttpRequest> ZelUpGrade::dowloadDmgFile(const std::string& url, const std::string& filePath) {
    // One download per path: a later check waits for the running one's end.
    if (auto running = g_downloads.find(filePath); running != g_downloads.end()) {
        ++running->second.waiting;
        return running->second.request;
    }
    const std::optional<std::string> address = downloadAddress(url);
    if (!address) return nullptr;
    auto request = corbelle::HttpClient::shared().download(*address, filePath);
    g_downloads[filePath] = RunningDownload{request, 0};
    request->response([filePath](const corbelle::HttpReply& reply) {
        const auto entry = g_downloads.find(filePath);
        const int waiting = entry == g_downloads.end() ? 0 : entry->second.waiting;
        if (entry != g_downloads.end()) g_downloads.erase(entry);
        if (reply.error) return;
        for (int i = 0; i <= waiting; ++i) newVersionTip();
    });
    return request;
}

void ZelUpGrade::newVersionTip() {
    if (!g_upGradeInfo) return;
    auto* panel = new ZelUpGradePanel({0, 0, 451, 190}, WindowStyleTitled | WindowStyleClosable);
    panel->myClosure = [] { lanchInstallFile(); };
    panel->setBodyInfo(*g_upGradeInfo);
    panel->orderFront();
    panel->center();
    panel->setMovableByWindowBackground(true);
    if (Window* key = Window::keyWindow(); key && key != panel) key->addChildWindow(panel);
    panel->makeKeyWindow();
}

void ZelUpGrade::lanchInstallFile() {
    if (g_installFilePath) Workspace::shared().openFile(*g_installFilePath);
}
