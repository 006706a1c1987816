// KXReport: the application's usage statistics. Each event is one fire-and-forget GET
// to a fixed URL whose query holds the six common parameters ("cl", "ver", "qudid",
// "mac", "cid", "dev") and the event's own keys; nothing is queued, retried, stored or
// read back, and the reply is dropped. KXReportCommon holds the codes some events send.
//
// Eleven events go to "/Tiko/<word>" on the statistics host, the subtitle report to
// "/v2/btsync/subtitlereport" on the search API host. Hosts are user-defaults settings
// read when the reporter is made: "StatisticsHost" (default
// "statistics.velmora.invalid") and ZelSearchRequest's "SearchApiHost"; a value is
// "host[:port]" (plain http) or "https://host[:port]" (certificate checks on). The
// engine reads its own statistics host from its settings ("statistics_host"): both
// name the same host and are set side by side.
//
// Every key and value is percent-encoded as UTF-8 by the HTTP client, so a caller's
// text never adds or replaces a key. A device value that cannot be read (no MAC
// address) is sent as the empty text.
//
// The install decision compares the stored install version with the product version
// part by part, as numbers ("1.0.1.9" is older than "1.0.1.10"); a part that is not
// all digits is compared as text, and a version with fewer parts is older when the
// common parts are equal.
//
// Threads: report operations run on the caller's thread, take no lock and return at
// once; the HTTP client sends on its own thread. shareInstance() may be called from
// any thread. kParams must not change while another thread reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace corbelle {

class HttpClient;
class ZelUserConfig;

class KXReportCommon {
public:
    enum class InstallType { FIRST, REPLACE, UPDATE, UNKNOWN };
    enum class SearchFrom { HISTORY, RECOMMEND, INPUT };
    enum class CreateTask { SUCCESS, CANCEL, FAILED, EXIST };
    enum class CrashModule { UI, API, PLAYER };

    // The wire texts: "first"/"replace"/"update"/"unknown"; "history"/"recommend"/
    // "input"; the case number "0".."3"; "U"/"K"/"P".
    static std::string code(InstallType value);
    static std::string code(SearchFrom value);
    static std::string code(CreateTask value);
    static std::string code(CrashModule value);
};

class KXReport {
public:
    // A parameter: a text, or a number sent in decimal.
    using Value = std::variant<std::string, std::int64_t>;
    using Params = std::map<std::string, Value>;

    static constexpr const char* kStatisticsHostKey = "StatisticsHost";
    static constexpr const char* kDefaultStatisticsHost = "statistics.velmora.invalid";
    static constexpr std::chrono::seconds kTimeout{30};

    // What a reporter is made with; every empty field takes its default.
    struct Options {
        std::optional<std::string> statisticsHost;  // default: the user-defaults setting
        std::optional<std::string> searchHost;      // default: ZelSearchRequest's setting
        HttpClient* client = nullptr;               // default: HttpClient::shared()
        ZelUserConfig* config = nullptr;            // default: ZelUserConfig::shareInstance()
        std::optional<std::string> productVersion;  // default: PRODUCT_VERSION
    };

    // The shared reporter (made once, also when raced; never destroyed).
    static KXReport& shareInstance();
    // init(): the twelve URLs and the six common parameters (device values read now).
    KXReport();
    explicit KXReport(Options options);
    virtual ~KXReport() = default;
    KXReport(const KXReport&) = delete;
    KXReport& operator=(const KXReport&) = delete;

    const std::string BASEURL_INSTALL;
    const std::string BASEURL_LAUNCH;
    const std::string BASEURL_SEARCH;
    const std::string BASEURL_RESCLICK;
    const std::string BASEURL_CREATE_TASK;
    const std::string BASEURL_OPEN_TASK;
    const std::string BASEURL_PLAY;
    const std::string BASEURL_REPORT;
    const std::string BASEURL_STUCK;
    const std::string BASEURL_CRASH;
    const std::string BASEURL_EVENT;
    const std::string BASEURL_SUBTITLE;

    // The common parameters; readable and replaceable.
    virtual const Params& kParams() const;
    virtual void setKParams(Params params);
    virtual Params& kParamsRef();

    // Decides and sends the install report once per launch (see the file comment), then
    // stores the product version.
    virtual void install();
    virtual void install(KXReportCommon::InstallType type, bool success);
    virtual void launch(bool btype, std::int64_t errorCode);
    virtual void search(const std::string& keyword, KXReportCommon::SearchFrom from, std::int64_t videoCount,
                        const std::string& inputWord);
    virtual void createTask(KXReportCommon::CreateTask result, const std::string& sitename, const std::string& mname,
                            const std::string& rname, const std::string& infohash, std::int64_t size,
                            const std::string& taskType);
    virtual void resClick(const std::string& keyword, const std::string& sitename, const std::string& mname,
                          const std::string& rname, const std::string& infohash, std::int64_t size,
                          const std::string& taskType);
    virtual void openTask(const std::string& infohash, bool openPlayer, const std::string& player);
    virtual void player(const std::string& infohash, const std::string& fname, const std::string& extname,
                        const std::string& errorCode, const std::string& vCode, const std::string& aCode,
                        const std::string& abr, const std::string& taskType, std::int64_t cTime);
    virtual void stuck(const std::string& infohash, const std::string& fname, const std::string& extname,
                       const std::string& errorCode, const std::string& vCode, const std::string& aCode,
                       const std::string& abr, const std::string& taskType, std::int64_t cTime,
                       const std::string& oType);
    virtual void subtitle(const std::string& fname, const std::string& fid, const std::string& sname,
                          const std::string& sid);
    virtual void report(const std::string& rname, const std::string& infohash, const std::string& retype,
                        const std::string& recontent, const std::string& contactinfo);
    virtual void crash(KXReportCommon::CrashModule module);
    virtual void areaClickEvent(const std::string& event, const std::string& location);

    // A fresh copy of kParams.
    virtual Params createDictionary();
    // One GET of `url` with `params` as its query; returns at once, keeps nothing.
    virtual void report(const std::string& url, const Params& params);

    // The system version the crash report sends as "osv" (none: left out); by default
    // ZelDeviceInfo::systemVersion().
    virtual std::optional<std::string> systemVersion();

    // -1, 0 or 1 as `a` is older than, equal to or newer than `b` (see the file comment).
    static int compareVersions(const std::string& a, const std::string& b);

private:
    struct Resolved {};
    KXReport(Options resolved, Resolved);

    Options options_;
    Params params_;
};

}  // namespace corbelle
