// ZelUpGrade: the upgrade check. Asks the update server ("UpdateHost" in the user
// defaults, "host[:port]" or "https://host[:port]"; its default ends in ".invalid" and
// is never looked up) with GET "/interface/"; when the reply names a newer installer,
// fetches it into the user's Downloads folder (or reuses a file of that name there)
// and shows the update-ready prompt, whose install button hands the file to the
// workspace. A manual check whose reply says nothing is newer shows the
// latest-version notice; every failure is silent.
//
// The installer's name is the last path component of the reply's URL after
// percent-decoding; the check ends silently when that is empty, ".", "..", holds a NUL
// or does not decode, and when the URL is not http or https. Only a complete 2xx
// body becomes the installer (see HttpClient::download). A check that finds a
// download to the same path running starts none and shows its prompt when that one
// has put the file in place. The installer is never run here: it is written without
// execute bits and opened with the desktop's default application.
//
// Threads: main thread only (replies come on the main queue).
#pragma once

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

    // Sends the check; `manual` is true when the user asked for it. Returns at once,
    // with the request (handlers attached later run after the check's own).
    static std::shared_ptr<corbelle::HttpRequest> checkUpgrade(bool manual);
    // Downloads `url` (re-encoded: see downloadAddress) into `filePath`; the prompt
    // follows when the file is in place. While a download to `filePath` runs, starts
    // none and shows one more prompt when that one succeeds. Returns the download
    // running to the path, or nothing when the URL does not decode.
    static std::shared_ptr<corbelle::HttpRequest> dowloadDmgFile(const std::string& url, const std::string& filePath);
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
    // The address the installer is fetched from: the URL percent-decoded, then every
    // byte outside ASCII percent-encoded again (ASCII, spaces included, unchanged).
    // Nothing when the URL does not decode.
    static std::optional<std::string> downloadAddress(const std::string& url);
    // The download running to `path` now, or nothing.
    static std::shared_ptr<corbelle::HttpRequest> runningDownload(const std::string& path);
};
