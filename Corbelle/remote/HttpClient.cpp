// The HTTP client on libcurl: one multi handle driven by the client's transfer
// thread, reply steps on its reply queue, completions on the completion queue.
#include "Corbelle/remote/HttpClient.hpp"

#include "Corbelle/common/PercentDecode.hpp"

#include "base/LogLine.hpp"
#include "base/MainQueue.hpp"
#include "base/PrivateStore.hpp"
#include "base/SerialQueue.hpp"
#include "base/WorkerThread.hpp"

#include <curl/curl.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace corbelle {

namespace {

// The transfer thread's sleep with nothing in flight: woken by every request, cancel and
// stop, so the bound only caps how long a lost wake-up could last.
constexpr int kIdlePollMs = 3600 * 1000;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class HttpCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "corbelle.http"; }
    std::string message(int value) const override {
        return curl_easy_strerror(static_cast<CURLcode>(value));
    }
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool holdsLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

HttpError makeError(HttpErrc code, std::string message) {
    return HttpError{make_error_code(code), std::move(message)};
}

// ---- the record of partial downloads ------------------------------------------------
//
// Each download's temporary file is written down in a small file of this program's
// own when it is made and struck off when it takes its destination's name or goes:
// what the record still holds at a later start is what a run killed during its
// download left. The launch clean-up removes only those, and only while each is still
// the file this program made, so a user's own file of the same form of name stays.
//
// The record: PrivateStore::general()'s type "partial-downloads" (a file in
// $XDG_DATA_HOME/brivano, mode 0600, replaced whole at each change). Text, one entry a
// line:
//
//   <device> SP <inode> SP <generation> SP <birth> SP <folder> SP <name> LF
//
// device and inode (decimal) as fstat gave them for the file when it was made;
// generation is the inode's generation number (FS_IOC_GETVERSION, decimal) and birth
// its birth time (statx, "<seconds>.<nanoseconds in nine digits>"), each "-" where the
// file system gives none. They tell the file made then from one a user made later
// under the same name: ext4 hands a freed inode number straight to the next new file,
// but with another generation (and a later birth time unless within the same clock
// tick). An entry with neither is never removed. folder (as the download's
// destination named it) and name (".<file name>.part-XXXXXX") are percent-encoded as
// HttpClient::percentEncode writes them, so neither holds a space, a line break or a
// NUL.
//
// A line that does not parse whole (a field more or fewer, a number out of range, an
// escape percentEncode would not write, a name not of the temporary form) is ignored
// and dropped at the next change. The record is bounded: its first kPartialsMaxBytes
// bytes are read and nothing past them, and a write keeps the newest entries that fit
// in kPartialsMaxEntries lines and kPartialsMaxBytes bytes (an entry dropped for room
// only means its file, if a killed run leaves it, stays).
//
// Threads: the record is read and written under partialsMutex(); the set of this
// process's own temporary files still in use lives under the same lock.

constexpr std::string_view kPartialsType = "partial-downloads";
constexpr std::size_t kPartialsMaxBytes = 256 * 1024;
constexpr std::size_t kPartialsMaxEntries = 256;

// What tells one file from another made later under the same name.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    std::optional<std::uint32_t> generation;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> birth;  // seconds, nanoseconds

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(int fd, const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    unsigned int generation = 0;  // the file systems that answer write an int
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) id.generation = generation;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0 &&
        sx.stx_btime.tv_sec >= 0 && sx.stx_btime.tv_nsec < 1000000000u)
        id.birth = {static_cast<std::uint64_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec};
    return id;
}

struct PartialEntry {
    FileIdentity file;
    std::string folder;
    std::string name;
};

std::mutex& partialsMutex() {
    static std::mutex m;
    return m;
}

// Paths of this process's temporary files still in use (folder + "/" + name).
std::set<std::string>& livePartials() {
    static std::set<std::string> live;
    return live;
}

// Whether `name` is one openDownloadFile makes: "." + a name + ".part-" + mkostemp's six
// letters or digits, with no "/" and no NUL.
bool isDownloadTemporaryName(std::string_view name) {
    constexpr std::string_view mark = ".part-";
    constexpr std::size_t unique = 6;
    if (name.size() < 2 + mark.size() + unique || name[0] != '.') return false;
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return false;
    for (char c : name.substr(name.size() - unique))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return name.substr(name.size() - unique - mark.size(), mark.size()) == mark;
}

// A decimal number of digits only, at most `max` (from_chars reads no sign, space or
// prefix into an unsigned value).
std::optional<std::uint64_t> decimalField(std::string_view text, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// The text percentEncode made `text` from; none when `text` is not exactly what it
// writes (a byte it escapes left raw, an escape of a byte it leaves, lower-case or
// missing hex digits) or is empty. Only such text decodes to bytes that encode back
// to it.
std::optional<std::string> percentEncodedField(std::string_view text) {
    std::string out = percentDecode(text);
    if (out.empty() || HttpClient::percentEncode(out) != text) return std::nullopt;
    return out;
}

// One record line (without its LF); none unless it parses whole.
std::optional<PartialEntry> parsePartialLine(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const auto space = line.find(' ', from);
        fields.push_back(line.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from));
        if (space == std::string_view::npos || fields.size() > 6) break;
        from = space + 1;
    }
    if (fields.size() != 6) return std::nullopt;
    constexpr auto any = std::numeric_limits<std::uint64_t>::max();
    const auto device = decimalField(fields[0], any);
    const auto inode = decimalField(fields[1], any);
    if (!device || !inode) return std::nullopt;
    PartialEntry e;
    e.file.device = *device;
    e.file.inode = *inode;
    if (fields[2] != "-") {
        const auto generation = decimalField(fields[2], std::numeric_limits<std::uint32_t>::max());
        if (!generation) return std::nullopt;
        e.file.generation = static_cast<std::uint32_t>(*generation);
    }
    if (fields[3] != "-") {
        const auto dot = fields[3].find('.');
        if (dot == std::string_view::npos || fields[3].size() - dot - 1 != 9) return std::nullopt;
        const auto seconds = decimalField(fields[3].substr(0, dot), std::numeric_limits<std::int64_t>::max());
        const auto nanoseconds = decimalField(fields[3].substr(dot + 1), 999999999);
        if (!seconds || !nanoseconds) return std::nullopt;
        e.file.birth = {*seconds, static_cast<std::uint32_t>(*nanoseconds)};
    }
    auto folder = percentEncodedField(fields[4]);
    auto name = percentEncodedField(fields[5]);
    if (!folder || !name || folder->find('\0') != std::string::npos || !isDownloadTemporaryName(*name))
        return std::nullopt;
    e.folder = std::move(*folder);
    e.name = std::move(*name);
    return e;
}

std::string partialLine(const PartialEntry& e) {
    std::string line = std::to_string(e.file.device) + ' ' + std::to_string(e.file.inode) + ' ';
    line += e.file.generation ? std::to_string(*e.file.generation) : "-";
    line += ' ';
    if (e.file.birth) {
        const std::string nanoseconds = std::to_string(e.file.birth->second);
        line += std::to_string(e.file.birth->first) + '.' + std::string(9 - nanoseconds.size(), '0') + nanoseconds;
    } else {
        line += '-';
    }
    return line + ' ' + HttpClient::percentEncode(e.folder) + ' ' + HttpClient::percentEncode(e.name) + '\n';
}

// The record's entries; `whole` false when some of it was ignored (a line that does
// not parse, a cut last line, bytes past the bound), so the next write mends it.
struct PartialsRecord {
    std::vector<PartialEntry> entries;
    bool whole = true;
};

PartialsRecord readPartials() {
    PartialsRecord record;
    const auto text = platform::PrivateStore::general().data(kPartialsType, kPartialsMaxBytes + 1);
    if (!text) return record;
    std::string_view rest(*text);
    if (rest.size() > kPartialsMaxBytes) {
        record.whole = false;
        rest = rest.substr(0, kPartialsMaxBytes);
    }
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {  // a cut line
            record.whole = false;
            break;
        }
        if (auto e = parsePartialLine(rest.substr(0, end))) record.entries.push_back(std::move(*e));
        else record.whole = false;
        rest.remove_prefix(end + 1);
    }
    return record;
}

// Replaces the record by the newest entries that fit its bounds.
bool writePartials(const std::vector<PartialEntry>& entries) {
    if (entries.empty()) return platform::PrivateStore::general().remove(kPartialsType);
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (auto e = entries.rbegin(); e != entries.rend() && lines.size() < kPartialsMaxEntries; ++e) {
        std::string line = partialLine(*e);
        if (line.size() > kPartialsMaxBytes - bytes) break;
        bytes += line.size();
        lines.push_back(std::move(line));
    }
    if (lines.size() != entries.size())
        platform::logLine("http client", "partials record|full",
                          "the record of partial downloads is full; " + std::to_string(entries.size() - lines.size()) +
                              " older entries are dropped and their files, if left, stay");
    std::string text;
    text.reserve(bytes);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) text += *line;
    return platform::PrivateStore::general().setData(kPartialsType, text);
}

// Writes down a temporary file just made (open as fd).
void recordPartial(int fd, const std::string& folder, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    PartialEntry made{identityOf(fd, st), folder, name};
    std::lock_guard<std::mutex> lock(partialsMutex());
    livePartials().insert(folder + "/" + name);
    auto entries = readPartials().entries;
    entries.push_back(std::move(made));
    // Unwritten, the file is only never removed by a later start if this run is killed.
    if (!writePartials(entries))
        platform::logLine("http client", "partials record|write",
                          "cannot write down the temporary file " + folder + "/" + name);
}

// Strikes a temporary file off (it took its destination's name, or went).
void forgetPartial(const std::string& path) {
    std::lock_guard<std::mutex> lock(partialsMutex());
    livePartials().erase(path);
    auto record = readPartials();
    auto& entries = record.entries;
    const auto before = entries.size();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const PartialEntry& e) { return e.folder + "/" + e.name == path; }),
                  entries.end());
    if (entries.size() != before || !record.whole) writePartials(entries);
}

// The buffers that one transfer's callbacks fill, and the handles it owns.
struct Transfer {
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
        discardFile();
    }

    // The download's temporary file goes (an ended or cancelled transfer).
    void discardFile() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!tempPath.empty()) {
            ::unlink(tempPath.c_str());
            forgetPartial(tempPath);
        }
        tempPath.clear();
    }

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::size_t maxBody = 0;
    bool tooLarge = false;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // of the latest response
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // A download's file: the open temporary file, its path, the bytes in it, and
    // the error of a write that failed.
    int fd = -1;
    std::string tempPath;
    std::string destination;
    std::size_t written = 0;
    int writeErrno = 0;
};

std::size_t onBody(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t held = t->fd >= 0 ? t->written : t->body.size();
    if (n > t->maxBody - held) {
        t->tooLarge = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    if (t->fd < 0) {
        t->body.append(data, n);
        return n;
    }
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(t->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            t->writeErrno = w < 0 ? errno : ENOSPC;
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    t->written += n;
    return n;
}

// Starts a download's temporary file beside its destination.
std::optional<HttpError> openDownloadFile(Transfer& t, const std::string& destination) {
    const auto slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : destination.substr(0, std::max<std::size_t>(slash, 1));
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || destination.find('\0') != std::string::npos)
        return HttpError{std::make_error_code(std::errc::invalid_argument), "download path names no file"};
    std::string pattern = folder + "/." + name + ".part-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return HttpError{std::error_code(e, std::generic_category()), "cannot create " + pattern};
    }
    ::fchmod(fd, 0644);
    recordPartial(fd, folder, pattern.substr(folder.size() + 1));
    t.fd = fd;
    t.tempPath = pattern;
    t.destination = destination;
    return std::nullopt;
}

// Header lines, one per call. A status line starts a new response (after a redirect
// or an interim 1xx answer), so only the final response's fields remain.
std::size_t onHeader(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        t->headers.clear();
        t->body.clear();
        if (t->fd >= 0 && t->written > 0) {  // a redirect's body: start the file again
            if (::ftruncate(t->fd, 0) != 0 || ::lseek(t->fd, 0, SEEK_SET) != 0) {
                t->writeErrno = errno;
                return 0;
            }
            t->written = 0;
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;  // end of header, or junk
    t->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return n;
}

// Checks what the options asks and sets the easy handle up. An error when it cannot be sent.
std::optional<HttpError> prepare(Transfer& t, const HttpRequestOptions& options, const std::string& url) {
    for (const auto& [name, value] : options.headers) {
        if (name.empty() || holdsLineBreakOrNul(name) || holdsLineBreakOrNul(value) ||
            name.find(':') != std::string::npos)
            return makeError(HttpErrc::invalidRequest, "header field \"" + name + "\" is not sendable");
    }
    if (options.method.empty() || holdsLineBreakOrNul(options.method) || options.method.find(' ') != std::string::npos)
        return makeError(HttpErrc::invalidRequest, "method is not sendable");

    // Scheme and host, read by libcurl's own URL parser.
    {
        std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
        if (!parsed) return makeError(HttpErrc::invalidRequest, "out of memory");
        const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
        if (rc == CURLUE_UNSUPPORTED_SCHEME)
            return makeError(HttpErrc::unsupportedScheme, "only http and https are allowed");
        if (rc != CURLUE_OK) return makeError(HttpErrc::malformedUrl, curl_url_strerror(rc));
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
        const std::string schemeText = scheme ? scheme : "";
        std::string hostText = host ? host : "";
        curl_free(scheme);
        curl_free(host);
        if (!equalsIgnoringCase(schemeText, "http") && !equalsIgnoringCase(schemeText, "https"))
            return makeError(HttpErrc::unsupportedScheme, "only http and https are allowed");
        while (!hostText.empty() && hostText.back() == '.') hostText.pop_back();
        std::transform(hostText.begin(), hostText.end(), hostText.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (hostText == "invalid" ||
            (hostText.size() > 8 && hostText.compare(hostText.size() - 8, 8, ".invalid") == 0))
            return makeError(HttpErrc::couldNotResolveHost, "placeholder host, not looked up");
    }

    t.easy = curl_easy_init();
    if (!t.easy) return makeError(HttpErrc::invalidRequest, "out of memory");
    if (!options.destinationPath.empty())
        if (auto error = openDownloadFile(t, options.destinationPath)) return error;
    t.maxBody = options.maxBodyBytes;
    CURL* e = t.easy;
    // A reply that declares a larger body than the bound is refused before its body.
    if (options.maxBodyBytes < static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, std::max(0L, options.maxRedirects));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, options.timeout.count())));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, options.connectTimeout.count())));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

    if (options.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (options.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, options.body.data());
        if (options.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    }

    bool expectGiven = false;
    for (const auto& [name, value] : options.headers) {
        expectGiven = expectGiven || equalsIgnoringCase(name, "Expect");
        // "Name;" is libcurl's way to send a field with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(t.headerList, line.c_str());
        if (!grown) return makeError(HttpErrc::invalidRequest, "out of memory");
        t.headerList = grown;
    }
    if (!expectGiven) {
        // An empty "Expect:" stops libcurl from waiting for "100 Continue" before a body.
        curl_slist* grown = curl_slist_append(t.headerList, "Expect:");
        if (!grown) return makeError(HttpErrc::invalidRequest, "out of memory");
        t.headerList = grown;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
    return std::nullopt;
}

// A download's end: the complete 2xx body takes the destination's name; anything else
// leaves no file.
void finishDownload(Transfer& t, HttpReply& reply, long status) {
    if (reply.response) reply.body = std::string();
    if (!reply.error && (status < 200 || status > 299))
        reply.error = makeError(HttpErrc::httpReturnedError, "HTTP status " + std::to_string(status));
    if (!reply.error && ::fsync(t.fd) != 0)
        reply.error = HttpError{std::error_code(errno, std::generic_category()), "cannot write " + t.tempPath};
    if (!reply.error) {
        ::close(t.fd);
        t.fd = -1;
        if (::rename(t.tempPath.c_str(), t.destination.c_str()) == 0) {
            forgetPartial(t.tempPath);
            t.tempPath.clear();
            return;
        }
        reply.error = HttpError{std::error_code(errno, std::generic_category()), "cannot rename to " + t.destination};
    }
    t.discardFile();
}

// The reply record of an ended transfer (without the request).
HttpReply replyOf(Transfer& t, CURLcode result) {
    HttpReply reply;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) {
        HttpResponse response;
        response.statusCode = status;
        response.headers = std::move(t.headers);
        char* effective = nullptr;
        if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            response.url = effective;
        reply.response = std::move(response);
        reply.body = std::move(t.body);
    }
    if (result != CURLE_OK) {
        if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            reply.error = makeError(HttpErrc::bodyTooLarge, "reply body larger than the limit");
        } else if (t.writeErrno != 0) {
            reply.error = HttpError{std::error_code(t.writeErrno, std::generic_category()), "cannot write " + t.tempPath};
        } else {
            std::string message = t.errorBuffer[0] ? std::string(t.errorBuffer) : curl_easy_strerror(result);
            reply.error = HttpError{std::error_code(static_cast<int>(result), httpCategory()), std::move(message)};
        }
    }
    if (!t.tempPath.empty()) finishDownload(t, reply, status);
    return reply;
}

HttpReply cancelledReply() {
    HttpReply reply;
    reply.error = makeError(HttpErrc::cancelled, "cancelled");
    return reply;
}

void toMainQueue(std::function<void()> block) { platform::mainQueue().async(std::move(block)); }

}  // namespace

const std::error_category& httpCategory() {
    static const HttpCategory category;
    return category;
}

std::error_code make_error_code(HttpErrc e) { return std::error_code(static_cast<int>(e), httpCategory()); }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// What a request shares with the engine that runs it.
struct HttpRequest::Shared {
    std::weak_ptr<detail::HttpEngine> engine;
    HttpClient::CompletionQueue completion;

    mutable std::mutex mutex;
    bool cancelRequested = false;  // cancel() came before the transfer ended
    bool transferEnded = false;
    bool delivered = false;        // the reply is stored; new handlers run at once
    HttpReply reply;               // without `request`, which would keep the request alive
    std::vector<ReplyStep> pending;

    // Runs one reply step and queues its completion. Nothing thrown leaves here.
    void run(const ReplyStep& step, const HttpReply& full) {
        std::function<void()> done;
        try {
            done = step(full);
        } catch (const std::exception& e) {
            // The step makes the handler's call: without it the handler is not called.
            platform::logFailure("http client", "reply step", "a reply step threw, its handler is not called", e);
            return;
        } catch (...) {
            platform::logLine("http client", "reply step|(foreign)",
                              "a reply step threw a non-standard exception; its handler is not called");
            return;
        }
        if (!done) return;
        if (completion) completion(std::move(done));
        else toMainQueue(std::move(done));
    }
};

namespace detail {

// The transfer thread and the reply queue of one client.
class HttpEngine {
public:
    explicit HttpEngine(HttpClient::CompletionQueue completion)
        : completion_(std::move(completion)), replyQueue_(std::make_unique<platform::SerialQueue>("http-reply")) {
        globalInit();
        multi_ = curl_multi_init();
        // The stop ends the transfer thread's curl_multi_poll at once.
        thread_.setWakeHook([this] { wake(); });
        thread_.start([this] { run(); });
    }

    ~HttpEngine() {
        shutdown();
        if (multi_) curl_multi_cleanup(multi_);
    }

    const HttpClient::CompletionQueue& completion() const { return completion_; }

    void submit(std::shared_ptr<HttpRequest> request) {
        if (!multi_) {  // without a multi handle nothing can be sent
            HttpReply reply;
            reply.error = makeError(HttpErrc::invalidRequest, "HTTP client could not start");
            finish(request, std::move(reply));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(request));
        }
        wake();
    }

    // Ends the transfer thread's wait: its poll while transfers run, its sleep while none
    // does.
    void wake() {
        if (multi_) curl_multi_wakeup(multi_);
    }

    std::uint64_t idleSleeps() const { return idleSleeps_.load(); }

    // Queues a block on the reply queue; false once the queue is gone (the caller
    // then runs the block itself).
    bool postReply(std::function<void()> block) {
        std::lock_guard lock(mutex_);
        if (!replyQueue_ || replyClosed_) return false;
        replyQueue_->async(std::move(block));
        return true;
    }

    // Cancels what still runs, joins the transfer thread, then lets the reply queue
    // run everything queued on it and joins it. Idempotent.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        thread_.stop();
        std::unique_ptr<platform::SerialQueue> queue;
        {
            std::lock_guard lock(mutex_);
            replyClosed_ = true;
            queue = std::move(replyQueue_);
        }
        queue.reset();
    }

    // Ends a request with a reply: stored, then its handlers run on the reply queue.
    void finish(const std::shared_ptr<HttpRequest>& request, HttpReply reply) {
        auto shared = request->shared_;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->cancelRequested && !(reply.error && reply.error->code == HttpErrc::cancelled))
                reply = cancelledReply();
            shared->transferEnded = true;
        }
        auto deliver = [request, reply = std::move(reply)]() mutable {
            auto shared = request->shared_;
            std::vector<HttpRequest::ReplyStep> steps;
            {
                std::lock_guard lock(shared->mutex);
                shared->reply = reply;
                shared->delivered = true;
                steps.swap(shared->pending);
            }
            reply.request = request;
            for (const auto& step : steps) shared->run(step, reply);
        };
        if (!postReply(deliver)) deliver();
    }

private:
    struct Active {
        std::shared_ptr<HttpRequest> request;
        std::unique_ptr<Transfer> transfer;
    };

    void run() {
        if (!multi_) return;
        std::map<CURL*, Active> active;
        for (;;) {
            std::vector<std::shared_ptr<HttpRequest>> added;
            bool stop = false;
            {
                std::lock_guard lock(mutex_);
                added.swap(incoming_);
                stop = thread_.stopRequested();
            }
            for (auto& request : added) {
                auto transfer = std::make_unique<Transfer>();
                if (auto error = prepare(*transfer, request->options(), request->url())) {
                    HttpReply reply;
                    reply.error = std::move(error);
                    finish(request, std::move(reply));
                    continue;
                }
                CURL* easy = transfer->easy;
                if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
                    HttpReply reply;
                    reply.error = makeError(HttpErrc::invalidRequest, "transfer could not start");
                    finish(request, std::move(reply));
                    continue;
                }
                active.emplace(easy, Active{std::move(request), std::move(transfer)});
            }
            // Cancelled transfers (all of them when the client goes away).
            for (auto it = active.begin(); it != active.end();) {
                bool cancel = stop;
                if (!cancel) {
                    std::lock_guard lock(it->second.request->shared_->mutex);
                    cancel = it->second.request->shared_->cancelRequested;
                }
                if (!cancel) {
                    ++it;
                    continue;
                }
                curl_multi_remove_handle(multi_, it->first);
                it->second.transfer->discardFile();  // gone before anyone hears of the end
                finish(it->second.request, cancelledReply());
                it = active.erase(it);
            }
            if (stop) break;

            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto it = active.find(message->easy_handle);
                if (it == active.end()) continue;
                const CURLcode result = message->data.result;
                curl_multi_remove_handle(multi_, it->first);
                finish(it->second.request, replyOf(*it->second.transfer, result));
                active.erase(it);
            }
            if (active.empty()) {
                // Nothing in flight: asleep until a request, a cancel or the stop comes
                // (each wakes curl's poll through curl_multi_wakeup, which is never lost),
                // with an hour as the bound instead of curl's look every second. Real
                // time, not the process clock: this thread serves the whole process and
                // outlives any virtual clock a test installs for a while.
                ++idleSleeps_;
                curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
                continue;
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    const HttpClient::CompletionQueue completion_;
    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<std::shared_ptr<HttpRequest>> incoming_;
    bool stopping_ = false;
    bool replyClosed_ = false;
    std::unique_ptr<platform::SerialQueue> replyQueue_;
    std::atomic<std::uint64_t> idleSleeps_{0};
    platform::WorkerThread thread_{"http-client"};
};

}  // namespace detail

HttpRequest::HttpRequest(HttpRequestOptions options, std::string url, std::shared_ptr<Shared> shared)
    : options_(std::move(options)), url_(std::move(url)), shared_(std::move(shared)) {}

HttpRequest::~HttpRequest() = default;

void HttpRequest::cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->transferEnded || shared_->cancelRequested) return;
        shared_->cancelRequested = true;
    }
    if (auto engine = shared_->engine.lock()) engine->wake();
}

bool HttpRequest::isCancelled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->cancelRequested;
}

bool HttpRequest::isFinished() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->transferEnded;
}

HttpRequest& HttpRequest::addHandler(ReplyStep step) {
    if (!step) return *this;
    HttpReply reply;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->delivered) {
            shared_->pending.push_back(std::move(step));
            return *this;
        }
        reply = shared_->reply;
    }
    reply.request = shared_from_this();
    auto block = [shared = shared_, step = std::move(step), reply = std::move(reply)] { shared->run(step, reply); };
    auto engine = shared_->engine.lock();
    if (!engine || !engine->postReply(block)) block();
    return *this;
}

HttpRequest& HttpRequest::response(std::function<void(const HttpReply&)> handler) {
    if (!handler) return *this;
    return addHandler([handler = std::move(handler)](const HttpReply& reply) -> std::function<void()> {
        return [handler, reply] { handler(reply); };
    });
}

HttpClient::HttpClient(CompletionQueue completionQueue)
    : engine_(std::make_shared<detail::HttpEngine>(std::move(completionQueue))) {}

HttpClient::~HttpClient() { engine_->shutdown(); }

HttpClient& HttpClient::shared() {
    static HttpClient* client = new HttpClient();
    return *client;
}

std::uint64_t HttpClient::idleSleeps() const { return engine_->idleSleeps(); }

std::shared_ptr<HttpRequest> HttpClient::request(HttpRequestOptions options) {
    auto shared = std::make_shared<HttpRequest::Shared>();
    shared->engine = engine_;
    shared->completion = engine_->completion();
    std::string url = urlWithParameters(options);
    std::shared_ptr<HttpRequest> request(new HttpRequest(std::move(options), std::move(url), std::move(shared)));
    engine_->submit(request);
    return request;
}

std::shared_ptr<HttpRequest> HttpClient::get(std::string url,
                                             std::vector<std::pair<std::string, std::string>> parameters) {
    HttpRequestOptions options;
    options.url = std::move(url);
    options.parameters = std::move(parameters);
    return request(std::move(options));
}

std::shared_ptr<HttpRequest> HttpClient::download(std::string url, std::string filePath, std::size_t maxBodyBytes) {
    HttpRequestOptions options;
    options.url = std::move(url);
    options.destinationPath = std::move(filePath);
    options.maxBodyBytes = maxBodyBytes;
    options.timeout = std::chrono::hours(1);
    return request(std::move(options));
}

HttpReply HttpClient::perform(const HttpRequestOptions& options) {
    globalInit();
    const std::string url = urlWithParameters(options);
    Transfer transfer;
    if (auto error = prepare(transfer, options, url)) {
        HttpReply reply;
        reply.error = std::move(error);
        return reply;
    }
    const CURLcode result = curl_easy_perform(transfer.easy);
    return replyOf(transfer, result);
}

std::size_t HttpClient::removeLeftoverDownloads(const std::string& folder) {
    // The folder is opened once (a link to it is followed: it is the user's choice of
    // folder); the names in it are looked at through it, never following a link.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    struct stat folderStat {};
    if (::fstat(dirFd, &folderStat) != 0) {
        ::close(dirFd);
        return 0;
    }
    std::size_t removed = 0;
    std::lock_guard<std::mutex> lock(partialsMutex());
    auto record = readPartials();
    auto& entries = record.entries;
    std::vector<PartialEntry> kept;
    for (auto& e : entries) {
        struct stat recordedFolder {};
        const bool here = ::stat(e.folder.c_str(), &recordedFolder) == 0 && recordedFolder.st_dev == folderStat.st_dev &&
                          recordedFolder.st_ino == folderStat.st_ino;
        // Another folder's entries, and this process's own files in use, stay.
        if (!here || livePartials().count(e.folder + "/" + e.name) != 0) {
            kept.push_back(std::move(e));
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) kept.push_back(std::move(e));  // unreadable now: asked again later
            continue;
        }
        // Still the file this program made: a regular file of this user's with no other
        // name (a user who linked it elsewhere keeps it) and the identity written down
        // when it was made, generation or birth time included, so a file the user made
        // again under that name (which may get the same inode) is not it. Anything else
        // is no longer this program's and is struck off without being touched. Only a
        // regular file is opened (O_NONBLOCK, O_NOFOLLOW: nothing else opens, nothing waits).
        auto plainOwnFile = [](const struct stat& s) {
            return S_ISREG(s.st_mode) && s.st_uid == ::geteuid() && s.st_nlink == 1;
        };
        if (!plainOwnFile(st)) continue;
        const int fd = ::openat(dirFd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        const bool ours = ::fstat(fd, &opened) == 0 && plainOwnFile(opened) &&
                          (e.file.generation || e.file.birth) && identityOf(fd, opened) == e.file;
        ::close(fd);
        if (ours && ::unlinkat(dirFd, e.name.c_str(), 0) == 0) ++removed;
    }
    ::close(dirFd);
    if (kept.size() != entries.size() || !record.whole) writePartials(kept);
    return removed;
}

std::string HttpClient::percentEncode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string HttpClient::urlWithParameters(const HttpRequestOptions& options) {
    if (options.parameters.empty()) return options.url;
    std::string query;
    for (const auto& [key, value] : options.parameters) {
        if (!query.empty()) query += '&';
        query += percentEncode(key);
        query += '=';
        query += percentEncode(value);
    }
    const auto hash = options.url.find('#');
    std::string base = options.url.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? std::string() : options.url.substr(hash);
    if (base.find('?') == std::string::npos) base += '?';
    else if (base.back() != '?' && base.back() != '&') base += '&';
    return base + query + fragment;
}

}  // namespace corbelle
