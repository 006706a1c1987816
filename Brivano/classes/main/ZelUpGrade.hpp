// ZelUpGrade: the upgrade check. Asks the update server ("UpdateHost" in the user
// defaults, "host[:port]" or "https://host[:port]"; its default ends in ".invalid" and
// is never looked up) with GET "/interface/"; when the reply names a newer installer,
// fetches it into the user's Downloads folder (or reuses a file of that name there)
// and shows the update-ready prompt, whose install button hands the file to the
// workspace. A manual check whose reply says nothing is newer shows the
// latest-version notice, whose "确定" runs the check's `returnFocus`; every failure is
// silent.
//
// The installer's name is the last path component of the reply's URL after
// percent-decoding; the check ends silently when that is empty, ".", "..", holds a
// control byte (below 0x20, or 0x7F) or does not decode to UTF-8, and when the URL is
// not http or https. An existing regular file of that name is taken for the installer;
// any other entry of that name (a folder, a link) ends the check, logged. Only a complete 2xx
// body within the size bound becomes the installer (see HttpClient::download): it is
// written to a temporary name beside the installer's and renamed when whole; a refused,
// cut-off or oversized body leaves no file. The bound is the size the reply declares,
// never more than the user default "UpgradeMaxBytes" (bytes, default 1 GiB), which is
// the bound when the reply declares none. A check that finds a
// download to the same path running starts none and shows its prompt when that one
// has put the file in place. The installer is never run here: it is written without
// execute bits and opened with the desktop's default application.
//
// A failed installer download is logged on standard error. The automatic check (the
// one at launch) first removes the partial installer downloads that a run killed
// during its download left in the Downloads folder (only those: see
// HttpClient::removeLeftoverDownloads), when no download of this run is going on.
//
// Threads: main thread only (replies come on the main queue).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corbelle {
class HttpRequest;
}

class ZelUpGrade {
public:
    static constexpr const char* kUpdateHostKey = "UpdateHost";
    static constexpr const char* kDefaultUpdateHost = "update.velmora.invalid";
    static constexpr const char* kInterfacePath = "/interface/";
    static constexpr const char* kMaxBytesKey = "UpgradeMaxBytes";
    static constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t(1) << 30;

    // Sends the check; `manual` is true when the user asked for it; `returnFocus` is
    // what the latest-version notice's "确定" does (the shell's: AppDelegate::returnFocus).
    // Returns at once, with the request (handlers attached later run after the check's
    // own).
    static std::shared_ptr<corbelle::HttpRequest> checkUpgrade(bool manual, std::function<void()> returnFocus);
    // Downloads `url` (re-encoded: see downloadAddress) into `filePath`, at most
    // maxInstallerBytes(`declaredSize`) bytes; the prompt follows when the file is in
    // place. While a download to `filePath` runs, starts none and shows one more prompt
    // when that one succeeds. Returns the download running to the path, or nothing when
    // the URL does not decode.
    static std::shared_ptr<corbelle::HttpRequest> dowloadDmgFile(const std::string& url, const std::string& filePath,
                                                                 std::optional<std::uint64_t> declaredSize);
    // The installer's size bound: the declared size when there is one, never above the
    // user default "UpgradeMaxBytes" (a positive integer; else kDefaultMaxBytes).
    static std::uint64_t maxInstallerBytes(std::optional<std::uint64_t> declaredSize);
    // The update-ready prompt for upGradeInfo(); nothing when there is none.
    static void newVersionTip();
    // Opens installFilePath() with its default application.
    static void lanchInstallFile();

    static const std::optional<std::string>& installFilePath();
    static void setInstallFilePath(std::optional<std::string> path);
    static const std::optional<std::string>& upGradeInfo();
    static void setUpGradeInfo(std::optional<std::string> info);

    // The update server's base URL from the user defaults.
    static std::string updateBaseUrl();
    // The installer's path in the Downloads folder for a reply's URL, or nothing when
    // the URL gives no safe file name (see above).
    static std::optional<std::string> installerPath(const std::string& url);
    // The address the installer is fetched from: the URL with its own escapes kept and
    // its raw bytes outside ASCII, spaces and control bytes percent-encoded. Nothing
    // when the URL's escapes do not decode to UTF-8.
    static std::optional<std::string> downloadAddress(const std::string& url);
    // Removes what killed runs' installer downloads left in the Downloads folder
    // (nothing while a download of this run goes on); the count removed.
    static std::size_t removeLeftoverDownloads();
    // The download running to `path` now, or nothing.
    static std::shared_ptr<corbelle::HttpRequest> runningDownload(const std::string& path);
};
