// The crash-log upload: which files go, the URL, the multipart body, one POST each.
#include "Corbelle/crash/KXCrashLogReporter.hpp"

#include "Corbelle/common/KXUtility_File.hpp"
#include "Corbelle/common/ProductConstants.hpp"
#include "Corbelle/crash/KXLocalFilePathManager.hpp"
#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ZelCustomeSerialize.hpp"
#include "base/UserDefaults.hpp"

#include <cerrno>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace corbelle {

namespace {

// Sends stored crash-log archives to a server one at a time and removes those it took. report()
// fills crashLogPaths_ from the folder through loadLocalCrashLogs; checkAndReportNextLog then
// takes the front path, has uploadLogFile post it and gives the result to uploadOneLogEnd, which
// shortens the list. Name, file type and owner are checked when a file is listed and again just
// before it is sent. A failed upload leaves the file on disk, where a later object can list it
// again.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isUpperHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F');
}

// The file's bytes when it is a regular file of this user (links refused) and a zip
// archive whose one entry is `entryName`.
std::optional<std::string> readOwnArchive(const std::string& path, const std::string& entryName) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The checks
    // below use this descriptor, not the path, so replacing the file under that name cannot change
    // what is checked and read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::nullopt;
    }
    // The archive check reads the very file opened above, through its descriptor.
    bool oneEntry = false;
    const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd);
    if (unzFile zip = unzOpen64(viaDescriptor.c_str())) {
        unz_global_info64 global {};
        if (unzGetGlobalInfo64(zip, &global) == UNZ_OK && global.number_entry == 1 &&
            unzGoToFirstFile(zip) == UNZ_OK) {
            char name[1024];
            unz_file_info64 info {};
            // minizip ends the name with a zero byte only if there is room, so longer names are
            // refused and the string is built from the stored length.
            if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
                info.size_filename < sizeof name)
                oneEntry = entryName == std::string(name, info.size_filename);
        }
        unzClose(zip);
    }
    std::optional<std::string> bytes;
    // The read has to begin at byte 0, wherever the archive check left the offset.
    if (oneEntry && ::lseek(fd, 0, SEEK_SET) == 0) {
        std::string data;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                // The bytes are handed out only at end of file; a read error leaves the result
                // empty, so a partly read archive is never uploaded.
                bytes = std::move(data);
                break;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return bytes;
}

// The URL without a user name and password, for the log.
std::string withoutCredentials(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto hostStart = scheme + 3;
    const auto hostEnd = url.find_first_of("/?#", hostStart);
    const auto at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
    if (at == std::string::npos || at < hostStart) return url;
    return url.substr(0, hostStart) + url.substr(at + 1);
}

std::string removeSpaces(std::string text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

} // namespace

KXCrashLogReporter::KXCrashLogReporter() : KXCrashLogReporter(Options {}) {}

KXCrashLogReporter::KXCrashLogReporter(Options options) : options_(std::move(options)) {}

bool KXCrashLogReporter::isOwnZippedLogName(const std::string& name) {
    // iMac_<version>_<64 hex>_<14 digits>_<digits>.log.zip
    static const std::string prefix = "iMac_";
    static const std::string suffix = ".log.zip";
    // The length test leaves at least one character between prefix and suffix, so the two cannot
    // overlap and the substr length below cannot wrap.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // With version "1.0" the middle part has its underscores at 3, 68 and 83, so idStart is 3,
    // dateStart 68 and countStart 83. The identifier is then 68 - 3 - 1 = 64 characters long and
    // the date 83 - 68 - 1 = 14.
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Split from the right: count, date, identifier; the rest is the version.
    const auto countStart = middle.rfind('_');
    if (countStart == std::string::npos) return false;
    // If countStart is 0, the subtraction wraps to npos and the search finds that same underscore
    // at 0, which the next test refuses.
    const auto dateStart = middle.rfind('_', countStart - 1);
    if (dateStart == std::string::npos || dateStart == 0) return false;
    const auto idStart = middle.rfind('_', dateStart - 1);
    if (idStart == std::string::npos || idStart == 0) return false;
    const std::string version = middle.substr(0, idStart);
    const std::string id = middle.substr(idStart + 1, dateStart - idStart - 1);
    const std::string date = middle.substr(dateStart + 1, countStart - dateStart - 1);
    const std::string count = middle.substr(countStart + 1);
    // An underscore is not allowed here, so a name with additional fields fails even though the
    // split from the right succeeded.
    for (char c : version)
        if (!(isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-')) return false;
    if (id.size() != 64) return false;
    for (char c : id)
        if (!isUpperHex(c)) return false;
    if (date.size() != 14) return false;
    for (char c : date)
        if (!isDigit(c)) return false;
    if (count.empty() || count.size() > 10) return false;
    for (char c : count)
        if (!isDigit(c)) return false;
    return true;
}

// The host from the options wins over the user-defaults setting, which wins over the default.
// uploadURL appends a path that starts with "/", so a base is best given without a trailing slash.
std::string KXCrashLogReporter::baseURL() const {
    std::string host = options_.host.value_or(
        platform::UserDefaults::standard().string(kHostKey).value_or(kDefaultHost));
    if (host.rfind("http://", 0) == 0 || host.rfind("https://", 0) == 0) return host;
    return "http://" + host;
}

std::string KXCrashLogReporter::uploadURL() const {
    HttpRequestOptions options;
    options.url = baseURL() + "/app/index.php";
    // "type" and "Type" are two separate parameters. A value the machine cannot supply is sent as
    // an empty string instead of being left out.
    options.parameters = {
        {"type", "crash"},
        {"DeviceType", removeSpaces(ZelDeviceInfo::dev())},
        {"SDKVersion", ZelDeviceInfo::systemVersion().value_or("")},
        {"Brand", "Apple"},
        {"Mac", ZelDeviceInfo::macaddress().value_or("")},
        {"Type", CLIENT_TYPE},
        {"Version", PRODUCT_VERSION},
    };
    return HttpClient::urlWithParameters(options);
}

// The file name goes into the quoted field unescaped. uploadLogFile passes only names that
// isOwnZippedLogName accepted, and those contain no quote or line end.
std::string KXCrashLogReporter::multipartBody(const std::string& fileName, const std::string& fileBytes) {
    const std::string boundary = kBoundary;
    std::string body;
    // The fixed text is shorter than 256 bytes, so the appends need no reallocation that would
    // copy the archive again.
    body.reserve(fileBytes.size() + fileName.size() + 256);
    body += "--" + boundary + "\n";
    body += "Content-Disposition:form-data;name=\"file\";filename=\"" + fileName + "\"\n";
    body += "Content-Type: image/png/zip\n\n";
    body += fileBytes;
    body += "--" + boundary + "\n";
    body += "Content-Disposition:form-data;name=\"submit\"\n\n";
    body += "Submit\n";
    body += "--" + boundary + "--";
    return body;
}

void KXCrashLogReporter::report() {
    if (isReported_) return;
    // Set before the network check, so a pass that finds no network also counts and a second call
    // on this object does nothing.
    isReported_ = true;
    const bool available = options_.isAvailable ? options_.isAvailable() : ZelCustomeSerialize::IsAvailible();
    if (!available) return;
    loadLocalCrashLogs();
    checkAndReportNextLog();
}

// Appends without clearing, so a second call lists the same files twice. An unreadable folder
// leaves the list as it was.
void KXCrashLogReporter::loadLocalCrashLogs() {
    const std::string folder = KXLocalFilePathManager::sharedInstance()->crashLogSavingPath();
    const auto names = KXUtility_File::GetAllFiles(folder);
    if (!names) return;
    for (const auto& name : *names) {
        if (!isOwnZippedLogName(name)) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // lstat examines the entry itself, so a symbolic link is skipped, not followed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        crashLogPaths_.push_back(path);
    }
}

// uploadOneLogEnd removes the path whether or not the upload worked, so the loop ends after one
// attempt per listed entry. Thanks to the flag the nested call returns at once, and the stack does
// not grow with the number of logs.
void KXCrashLogReporter::checkAndReportNextLog() {
    // uploadOneLogEnd calls back in here; the outer call's loop goes on with the list.
    static thread_local bool running = false;
    if (running) return;
    running = true;
    while (!crashLogPaths_.empty()) {
        // A copy is needed: uploadOneLogEnd erases the list element while it still holds a
        // reference to this path.
        const std::string path = crashLogPaths_.front();
        const std::string url = uploadURL();
        ::syslog(LOG_INFO, "%s", withoutCredentials(url).c_str());
        const bool uploaded = uploadLogFile(path, url);
        uploadOneLogEnd(uploaded, path);
    }
    running = false;
}

bool KXCrashLogReporter::uploadLogFile(const std::string& path, const std::string& url) {
    const std::string fileName = path.substr(path.rfind('/') + 1);
    if (!isOwnZippedLogName(fileName)) return false;
    // Dropping the 4 characters of ".zip" leaves the ".log" name that the archive's single entry
    // must have.
    const auto bytes = readOwnArchive(path, fileName.substr(0, fileName.size() - 4));
    if (!bytes) return false;

    HttpRequestOptions options;
    options.method = "POST";
    options.url = url;
    options.body = multipartBody(fileName, *bytes);
    options.headers = {
        {"Content-Length", std::to_string(options.body.size())},
        {"Content-Type", std::string("multipart/form-data;boundary=") + kBoundary},
    };
    options.timeout = options_.timeout;
    options.connectTimeout = options_.timeout;
    const HttpReply reply = HttpClient::perform(options);
    // A transfer error, a missing response and a status outside 200-299, such as a 302 redirect,
    // all count as failure and keep the file.
    return !reply.error && reply.response && reply.response->statusCode >= 200 && reply.response->statusCode <= 299;
}

// Only the first matching entry is dropped. When this is called from outside the loop, the final
// call starts uploading what remains in the list.
void KXCrashLogReporter::uploadOneLogEnd(bool uploaded, const std::string& crashLogPath) {
    if (uploaded) KXUtility_File::deleteFile(crashLogPath);
    for (auto it = crashLogPaths_.begin(); it != crashLogPaths_.end(); ++it) {
        if (*it == crashLogPath) {
            crashLogPaths_.erase(it);
            break;
        }
    }
    checkAndReportNextLog();
}

} // namespace corbelle
