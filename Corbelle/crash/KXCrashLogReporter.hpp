// Uploads the zipped crash logs of the crash-log folder, one synchronous multipart
// POST each, deleting each one the crash-log host accepted (status 200-299).
//
// Only this module's own logs go: an entry is taken when its name has our pattern
// ("iMac_<version>_<64 upper-case hex>_<14 digits>_<digits>.log.zip"), it is a
// regular file (opened with O_NOFOLLOW) owned by this user, and it is a zip archive
// with exactly one entry, named as the file less ".zip". Anything else in the folder
// is neither sent nor deleted.
//
// Upload URL: <base>/app/index.php?type=crash&DeviceType=..&SDKVersion=..&Brand=Apple
// &Mac=..&Type=imac&Version=1.0.1.1, every value percent-encoded. <base> is
// "http://" + the "CrashLogHost" user-defaults setting (default
// "crashlog.velmora.invalid", never looked up); a setting that starts with "http://"
// or "https://" is taken as the base itself.
//
// Body (boundary "uploadBoundary", LF = 0x0A, no CR anywhere):
//   "--uploadBoundary" LF
//   "Content-Disposition:form-data;name=\"file\";filename=\"<file name>\"" LF
//   "Content-Type: image/png/zip" LF LF
//   <the file's bytes>
//   "--uploadBoundary" LF                       (directly after the last file byte)
//   "Content-Disposition:form-data;name=\"submit\"" LF LF
//   "Submit" LF
//   "--uploadBoundary--"                        (no line end)
// Headers: "Content-Length: <body bytes>", "Content-Type:
// multipart/form-data;boundary=uploadBoundary"; no "Expect:".
//
// Threads: one object is used on one thread (the crash start block's); every upload
// blocks that thread for at most the time-out.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace corbelle {

class KXCrashLogReporter {
public:
    static constexpr const char* kHostKey = "CrashLogHost";
    static constexpr const char* kDefaultHost = "crashlog.velmora.invalid";
    static constexpr const char* kBoundary = "uploadBoundary";

    struct Options {
        // Whole-transfer limit of one upload.
        std::chrono::milliseconds timeout {5000};
        // Whether the maker's network is reachable; empty: ZelCustomeSerialize::IsAvailible.
        std::function<bool()> isAvailable;
        // The crash-log host (or base URL); empty: the user-defaults setting.
        std::optional<std::string> host;
    };

    KXCrashLogReporter();
    explicit KXCrashLogReporter(Options options);

    // One pass over the folder, once per object (see the file comment).
    void report();
    // Appends the full path of every own zipped log of the folder, in listing order.
    void loadLocalCrashLogs();
    // Uploads the first listed path, hands the outcome on, and so through the list.
    void checkAndReportNextLog();
    // One upload of the file to the URL; true when the host accepted it.
    bool uploadLogFile(const std::string& path, const std::string& url);
    // Deletes the file when `uploaded`, drops the path from the list, goes on.
    void uploadOneLogEnd(bool uploaded, const std::string& crashLogPath);

    // The upload URL with this machine's values.
    std::string uploadURL() const;
    // The request body for a file of that name and content.
    static std::string multipartBody(const std::string& fileName, const std::string& fileBytes);
    // Whether a folder entry's name is one of our zipped logs.
    static bool isOwnZippedLogName(const std::string& name);

    const std::deque<std::string>& crashLogPaths() const { return crashLogPaths_; }
    bool isReported() const { return isReported_; }

private:
    std::string baseURL() const;

    Options options_;
    std::deque<std::string> crashLogPaths_;
    bool isReported_ = false;
};

} // namespace corbelle
