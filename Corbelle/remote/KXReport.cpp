// The usage statistics reporter: URLs, common parameters, the report kinds and the
// install decision.
#include "Corbelle/remote/KXReport.hpp"

#include "Corbelle/common/ProductConstants.hpp"
#include "Corbelle/device/KXUtility_UDID.hpp"
#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"
#include "Corbelle/store/ZelUserConfig.hpp"

#include "base/UserDefaults.hpp"

#include <cctype>
#include <vector>

namespace corbelle {

namespace {

// Only an absent setting gives the fallback; whatever value is stored under the key is used as it
// is.
std::string setting(const char* key, const char* fallback) {
    return platform::UserDefaults::standard().string(key).value_or(fallback);
}

// Fills only the options the caller left unset, so an explicit value wins over the stored setting,
// and that over the built-in default. Afterwards both hosts and the product version hold a value,
// which the Resolved constructor and install() rely on when they dereference them without a check.
// The client and config are left alone here and get their shared fallbacks at the time of use.
KXReport::Options withDefaults(KXReport::Options o) {
    if (!o.statisticsHost) o.statisticsHost = setting(KXReport::kStatisticsHostKey, KXReport::kDefaultStatisticsHost);
    if (!o.searchHost) o.searchHost = setting(ZelSearchRequest::kHostKey, ZelSearchRequest::kDefaultHost);
    if (!o.productVersion) o.productVersion = PRODUCT_VERSION;
    return o;
}

std::string tiko(const std::string& host, const char* word) {
    return ZelSearchRequest::baseUrl(host) + "/Tiko/" + word;
}

// Integers become decimal text and strings pass through unescaped: HttpClient percent-encodes keys
// and values when it builds the query, so encoding here would do it twice.
std::string text(const KXReport::Value& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    return std::get<std::string>(value);
}

bool allDigits(const std::string& s) {
    // An empty part, as in the middle of "1..2", is not a number, so compareVersions() compares it
    // as text.
    if (s.empty()) return false;
    // The cast matters because std::isdigit is undefined for negative values, which a plain char
    // above 127 can have.
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Compares two runs of digits as numbers without converting (any length).
int compareDigits(const std::string& a, const std::string& b) {
    // Drops leading zeros but always keeps the last character: "007" becomes "7" and "000" becomes
    // "0".
    const auto start = [](const std::string& s) {
        std::size_t i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        return s.substr(i);
    };
    const std::string x = start(a), y = start(b);
    // Without leading zeros the longer run is the larger number, so "10" is above "9" although it
    // sorts before it as text.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    // At equal length, text order of digits is numeric order. No conversion takes place, so a long
    // run cannot overflow.
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Splits at every dot and keeps empty pieces: "1.2." gives "1", "2" and "". The result has at
// least one part, since an empty version gives a single empty one.
std::vector<std::string> parts(const std::string& version) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const auto dot = version.find('.', from);
        out.push_back(version.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        // The piece after the last dot has been added by now, so the loop may end only here.
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    return out;
}

// The keys a create-task and a click report share, after their first one.
void addResource(KXReport::Params& p, const std::string& sitename, const std::string& mname, const std::string& rname,
                 const std::string& infohash, std::int64_t size, const std::string& taskType) {
    p["sitename"] = sitename;
    p["mname"] = mname;
    p["rname"] = rname;
    p["ih"] = infohash;
    p["size"] = std::to_string(size);
    p["ttype"] = taskType;
}

// The keys a player and a stall report share, before their own.
void addPlayback(KXReport::Params& p, const std::string& infohash, const std::string& fname,
                 const std::string& extname, const std::string& errorCode, const std::string& vCode,
                 const std::string& aCode, const std::string& abr) {
    p["ih"] = infohash;
    p["fname"] = fname;
    p["extname"] = extname;
    p["result"] = errorCode;
    p["vcode"] = vCode;
    p["acode"] = aCode;
    p["abr"] = abr;
}

}  // namespace

std::string KXReportCommon::code(InstallType value) {
    switch (value) {
    case InstallType::FIRST: return "first";
    case InstallType::REPLACE: return "replace";
    case InstallType::UPDATE: return "update";
    case InstallType::UNKNOWN: return "unknown";
    }
    // Reached only by a value outside the named enumerators, for instance one cast from an
    // integer. The switch has no default, which lets a compiler warn when a new enumerator lacks
    // its case.
    return "unknown";
}

std::string KXReportCommon::code(SearchFrom value) {
    switch (value) {
    case SearchFrom::HISTORY: return "history";
    case SearchFrom::RECOMMEND: return "recommend";
    case SearchFrom::INPUT: return "input";
    }
    return "input";
}

// The enumerator's number itself is sent, so renumbering CreateTask changes what the server
// receives.
std::string KXReportCommon::code(CreateTask value) { return std::to_string(static_cast<int>(value)); }

std::string KXReportCommon::code(CrashModule value) {
    switch (value) {
    case CrashModule::UI: return "U";
    case CrashModule::API: return "K";
    case CrashModule::PLAYER: return "P";
    }
    return "U";
}

// Made on first use and never deleted, so it stays usable while other static objects are destroyed
// at exit. Its hosts are read at that moment; a setting changed later does not affect it.
KXReport& KXReport::shareInstance() {
    static KXReport* instance = new KXReport();
    return *instance;
}

KXReport::KXReport() : KXReport(Options{}) {}

// The Resolved tag selects the constructor that does the work and ensures the defaults are filled
// in before its initializers dereference them.
KXReport::KXReport(Options options) : KXReport(withDefaults(std::move(options)), Resolved{}) {}

// Members are initialized in declaration order, not in the order written here. options_ must
// therefore stay declared after the URL members, because moving o away first would leave them
// empty hosts to read.
KXReport::KXReport(Options o, Resolved)
    : BASEURL_INSTALL(tiko(*o.statisticsHost, "install")),
      BASEURL_LAUNCH(tiko(*o.statisticsHost, "boot")),
      BASEURL_SEARCH(tiko(*o.statisticsHost, "search")),
      BASEURL_RESCLICK(tiko(*o.statisticsHost, "resclick")),
      BASEURL_CREATE_TASK(tiko(*o.statisticsHost, "addtask")),
      BASEURL_OPEN_TASK(tiko(*o.statisticsHost, "taskopen")),
      BASEURL_PLAY(tiko(*o.statisticsHost, "play")),
      BASEURL_REPORT(tiko(*o.statisticsHost, "report")),
      BASEURL_STUCK(tiko(*o.statisticsHost, "stuck")),
      BASEURL_CRASH(tiko(*o.statisticsHost, "crash")),
      BASEURL_EVENT(tiko(*o.statisticsHost, "event")),
      BASEURL_SUBTITLE(ZelSearchRequest::baseUrl(*o.searchHost) + "/v2/btsync/subtitlereport"),
      options_(std::move(o)) {
    // These common values are gathered once, at construction, and reach each report through
    // createDictionary().
    params_["cl"] = std::string("Tiko_MACapp_main");
    params_["ver"] = std::string(PRODUCT_VERSION);
    params_["qudid"] = KXUtility_UDID::udid();
    // An unknown address is sent as an empty value, so the key is still present.
    params_["mac"] = ZelDeviceInfo::macaddress().value_or("");
    params_["cid"] = std::to_string(JK_DEPLOY_CHANNEL_ID);
    params_["dev"] = ZelDeviceInfo::dev();
}

const KXReport::Params& KXReport::kParams() const { return params_; }
// Replaces the whole set: a common key missing from the new one is missing from later reports too.
void KXReport::setKParams(Params params) { params_ = std::move(params); }
KXReport::Params& KXReport::kParamsRef() { return params_; }

// Returns a copy, so the keys a report adds do not leak into the common set or into the next
// report.
KXReport::Params KXReport::createDictionary() { return params_; }

// Every report ends here as a GET, the default method, with all its values in the query. No
// handler is attached, so a failed transfer is neither retried nor made known to the caller.
void KXReport::report(const std::string& url, const Params& params) {
    HttpRequestOptions request;
    request.url = url;
    for (const auto& [key, value] : params) request.parameters.emplace_back(key, text(value));
    // The same limit covers the connect and the whole transfer, so connecting uses up part of the
    // total.
    request.timeout = kTimeout;
    request.connectTimeout = kTimeout;
    HttpClient& client = options_.client ? *options_.client : HttpClient::shared();
    // The client keeps the request alive until it ends; nothing here waits for it.
    client.request(std::move(request));
}

// Returns -1, 0 or 1, decided by the first part that differs. "1.10" against "1.9": the first
// parts are equal, then 10 is above 9, so the result is 1.
int KXReport::compareVersions(const std::string& a, const std::string& b) {
    const auto x = parts(a), y = parts(b);
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        int c;
        if (allDigits(x[i]) && allDigits(y[i])) {
            c = compareDigits(x[i], y[i]);
        } else {
            // One non-numeric part is enough for both to be compared as text, so "2b" is above
            // "2a".
            const int t = x[i].compare(y[i]);
            c = t < 0 ? -1 : (t > 0 ? 1 : 0);
        }
        if (c != 0) return c;
    }
    // When all shared parts are equal, the version with more parts is the higher one: "1.2" is
    // below "1.2.0".
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return 0;
}

// Reports a first install or an update at most once per version, using the version kept in the
// user config. With "1.9" stored and product "1.10" it reports an update and stores "1.10"; the
// next call finds them equal and does nothing.
void KXReport::install() {
    using UserConfig = ZelUserConfig::UserConfig;
    ZelUserConfig& config = options_.config ? *options_.config : ZelUserConfig::shareInstance();
    const UserConfig key = UserConfig::UserConfig_Install;
    const std::string stored = config.findString(key);
    const std::string& product = *options_.productVersion;
    // The key's default value stands for no version recorded yet. This test comes first so that
    // the default is not compared as a version.
    if (stored == key.defaultValue()) {
        install(KXReportCommon::InstallType::FIRST, true);
    } else if (compareVersions(stored, product) < 0) {
        install(KXReportCommon::InstallType::UPDATE, true);
    } else {
        // The same or a newer version is on record. It is left as it is, so running an older build
        // does not cause another update report when the newer one returns.
        return;
    }
    // Stored once the report is queued, not when it has arrived, so a report lost on the network
    // is not sent again at the next start.
    config.setString(key, product);
}

void KXReport::install(KXReportCommon::InstallType type, bool success) {
    Params p = createDictionary();
    p["type"] = KXReportCommon::code(type);
    // Zero means success here, the reverse of the flag passed in.
    p["result"] = std::int64_t(success ? 0 : 1);
    report(BASEURL_INSTALL, p);
}

void KXReport::launch(bool btype, std::int64_t errorCode) {
    Params p = createDictionary();
    p["btype"] = std::int64_t(btype ? 1 : 0);
    p["result"] = errorCode;
    report(BASEURL_LAUNCH, p);
}

void KXReport::search(const std::string& keyword, KXReportCommon::SearchFrom from, std::int64_t videoCount,
                      const std::string& inputWord) {
    Params p = createDictionary();
    p["kword"] = keyword;
    p["from"] = KXReportCommon::code(from);
    p["recount"] = videoCount;
    p["param1"] = inputWord;
    report(BASEURL_SEARCH, p);
}

void KXReport::createTask(KXReportCommon::CreateTask result, const std::string& sitename, const std::string& mname,
                          const std::string& rname, const std::string& infohash, std::int64_t size,
                          const std::string& taskType) {
    Params p = createDictionary();
    p["result"] = KXReportCommon::code(result);
    addResource(p, sitename, mname, rname, infohash, size, taskType);
    report(BASEURL_CREATE_TASK, p);
}

void KXReport::resClick(const std::string& keyword, const std::string& sitename, const std::string& mname,
                        const std::string& rname, const std::string& infohash, std::int64_t size,
                        const std::string& taskType) {
    Params p = createDictionary();
    p["kword"] = keyword;
    addResource(p, sitename, mname, rname, infohash, size, taskType);
    report(BASEURL_RESCLICK, p);
}

void KXReport::openTask(const std::string& infohash, bool openPlayer, const std::string& player) {
    Params p = createDictionary();
    p["ih"] = infohash;
    p["type"] = std::int64_t(openPlayer ? 1 : 0);
    p["player"] = player;
    report(BASEURL_OPEN_TASK, p);
}

void KXReport::player(const std::string& infohash, const std::string& fname, const std::string& extname,
                      const std::string& errorCode, const std::string& vCode, const std::string& aCode,
                      const std::string& abr, const std::string& taskType, std::int64_t cTime) {
    Params p = createDictionary();
    addPlayback(p, infohash, fname, extname, errorCode, vCode, aCode, abr);
    // The task type and time travel as param1 and param2 here, whereas stuck() sends them as ttype
    // and ctime.
    p["param1"] = taskType;
    p["param2"] = std::to_string(cTime);
    report(BASEURL_PLAY, p);
}

void KXReport::stuck(const std::string& infohash, const std::string& fname, const std::string& extname,
                     const std::string& errorCode, const std::string& vCode, const std::string& aCode,
                     const std::string& abr, const std::string& taskType, std::int64_t cTime,
                     const std::string& oType) {
    Params p = createDictionary();
    addPlayback(p, infohash, fname, extname, errorCode, vCode, aCode, abr);
    p["ttype"] = taskType;
    p["ctime"] = std::to_string(cTime);
    p["otype"] = oType;
    report(BASEURL_STUCK, p);
}

void KXReport::subtitle(const std::string& fname, const std::string& fid, const std::string& sname,
                        const std::string& sid) {
    Params p = createDictionary();
    p["fname"] = fname;
    p["fid"] = fid;
    p["sname"] = sname;
    p["sid"] = sid;
    // The one report that goes to the search host instead of the statistics host.
    report(BASEURL_SUBTITLE, p);
}

void KXReport::report(const std::string& rname, const std::string& infohash, const std::string& retype,
                      const std::string& recontent, const std::string& contactinfo) {
    Params p = createDictionary();
    p["rname"] = rname;
    p["ih"] = infohash;
    p["retype"] = retype;
    p["recontent"] = recontent;
    p["contactinfo"] = contactinfo;
    report(BASEURL_REPORT, p);
}

void KXReport::crash(KXReportCommon::CrashModule module) {
    Params p = createDictionary();
    p["module"] = KXReportCommon::code(module);
    // An unknown system version leaves the key out altogether, unlike "mac", which is sent empty.
    if (auto osv = systemVersion()) p["osv"] = *osv;
    // This only queues the transfer and returns, so the process has to keep running for the report
    // to go out.
    report(BASEURL_CRASH, p);
}

void KXReport::areaClickEvent(const std::string& event, const std::string& location) {
    Params p = createDictionary();
    p["event"] = event;
    p["parm1"] = location;
    report(BASEURL_EVENT, p);
}

std::optional<std::string> KXReport::systemVersion() { return ZelDeviceInfo::systemVersion(); }

}  // namespace corbelle
