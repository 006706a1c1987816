// The engine command objects: engine start, link recovery, reports and the five
// commands (see ZelKernelCmd.hpp); their reply readers are in ZelKernelReplies.cpp.
#include "ZelKernelCmd.hpp"

#include "KXStringTrans.hpp"
#include "KernelJson.hpp"
#include "NetworkManager.hpp"

#include "Corbelle/common/KXUtility_File.hpp"
#include "Corbelle/common/ProductConstants.hpp"
#include "Corbelle/device/KXUtility_UDID.hpp"
#include "Corbelle/device/ZelDeviceInfo.hpp"

#include "base/LogLine.hpp"
#include "libvelmora/proxy/proxy_utility.hpp"
#include "libvelmora/reporter/reporter_proxy.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <sstream>

namespace proxy = libvelmora::proxy;

namespace {

// The desktop client's type in the engine's start parameters.
constexpr int kClientType = 204;
// The command numbers of the engine's command language.
constexpr int kCmdAdd = 1, kCmdQuery = 2, kCmdManage = 3, kCmdGlobal = 4, kCmdReport = 5;
// Every task field and every file field of a query reply.
constexpr int kQueryMode = 65535, kQueryFileMode = 511;
constexpr char kReportPath[] = "/vnoV/proxy_communicate";

// Process-wide marks: the last start's code, whether the first failed command was
// reported, and whether the engine was released (commands refused from then on).
std::atomic<int> g_kernelReturnCode{-1};
std::atomic<bool> g_isNeedReport{false};
std::atomic<bool> g_released{false};
// One engine start at a time (two command objects made at once start it once).
std::mutex g_startMutex;

// The envelope all five command types share. The param object is held through Poco's counted
// pointer, so the command shares it instead of copying the tree.
Poco::JSON::Object commandObject(int cmd, Poco::JSON::Object::Ptr const& param) {
    Poco::JSON::Object command;
    command.set("cmd", cmd);
    command.set("param", param);
    return command;
}

// Absent and empty differ here: an absent value leaves the key out of the JSON, while an empty
// string is still written as "".
void setIfPresent(Poco::JSON::Object& object, std::string const& key, std::optional<std::string> const& value) {
    if (value) object.set(key, *value);
}

}  // namespace

// ---- ZelKernelCmd -------------------------------------------------------------------

ZelKernelCmd::ZelKernelCmd() { initialProxyAndService(); }

ZelKernelCmd::~ZelKernelCmd() = default;

int ZelKernelCmd::kernelReturnCode() { return g_kernelReturnCode.load(); }
bool ZelKernelCmd::isNeedReport() { return g_isNeedReport.load(); }

// Takes the start lock so that the marks never change in the middle of a start attempt. Only the
// marks are cleared; nothing here stops a running engine.
void ZelKernelCmd::resetProcessState() {
    std::lock_guard lock(g_startMutex);
    g_kernelReturnCode = -1;
    g_isNeedReport = false;
    g_released = false;
}

// Runs under the start lock from the checks to the report, so a second command object made
// meanwhile waits and then finds code 0. The release check comes first: after a release the answer
// is false even though the last start's code may still be 0.
bool ZelKernelCmd::initialProxyAndService() {
    std::lock_guard lock(g_startMutex);
    if (g_released) return false;
    if (g_kernelReturnCode == 0) return true;
    std::string const mac = corbelle::ZelDeviceInfo::macaddress().value_or(std::string());
    std::string const ip = corbelle::ZelDeviceInfo::getIPAddress();
    int const code = proxy::init_service(KXStringTrans::stringFromNString(mac), KXStringTrans::stringFromNString(ip),
                                         KXStringTrans::stringFromNString(corbelle::PRODUCT_VERSION),
                                         KXStringTrans::stringFromNString(boundleName()), kClientType);
    // A failure code is stored too, but only 0 ends the attempts: after a non-zero code the next
    // command object tries the start again. The report that follows still runs under the
    // non-recursive start lock, so nothing it calls on this thread may create a command object.
    g_kernelReturnCode = code;
    report(valueRecord(1, code, proxy::get_port_time()));
    return code == 0;
}

// Leaves the stored start code alone: a failed link restart does not make the next command object
// start the engine again.
bool ZelKernelCmd::reconnectService() {
    int const code = proxy::reconnect_service();
    report(valueRecord(2, code, proxy::get_port_time()));
    return code == 0;
}

// Answers false even when the recovery worked. By then the nested `excuse` has handled its own
// reply and called its completion, and a true here would let the outer call read the refused reply
// and complete a second time.
bool ZelKernelCmd::isServiceKeepConect(int status) {
    switch (status) {
    case 0:
        return true;
    case 1:   // the exchange with the server failed: restart the link
    case 4: { // the proxy is not initialised: start it
        // One recovery per command, none after a release: a server that passes the
        // check but fails every command ends the command here instead of recursing.
        if (g_released || recovered_) return false;
        // Set before the recovery, because the re-run comes back through this function. Example:
        // status 1, the link restarts, the re-run gets status 1 again; it finds the mark set,
        // returns false, and both calls unwind without a third attempt.
        recovered_ = true;
        bool const recovered = status == 1 ? reconnectService() : initialProxyAndService();
        // A virtual call, so the whole derived command is rebuilt from its fields and sent again.
        // A command's fields must therefore still hold their values after the first sending.
        if (recovered) excuse();
        return false;
    }
    default:
        return false;
    }
}

Poco::JSON::Object::Ptr ZelKernelCmd::sendRequest(Poco::JSON::Object const& command) {
    auto const text = exchange(command);
    if (!text) return {};
    Poco::JSON::Object::Ptr const reply = parseReply(*text);
    // Text that is no JSON object counts as status 0: it triggers no recovery and no failure
    // report, and the caller simply gets the null reply.
    int const status = reply ? static_cast<int>(kernel_json::int32Of(*reply, "status")) : 0;
    return acceptStatus(status) ? reply : Poco::JSON::Object::Ptr();
}

// An empty result means there is no reply text to judge, so callers stop before `acceptStatus` and
// no recovery is tried.
std::optional<std::string> ZelKernelCmd::exchange(Poco::JSON::Object const& command) {
    if (g_released) return std::nullopt;
    std::string text;
    try {
        std::ostringstream out;
        command.stringify(out, 2);
        text = out.str();
    } catch (std::exception const& e) {   // Poco's stringify, or an allocation
        platform::logFailure("download service", "exchange", "a command did not render", e);
        return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    return proxy::sync_request(KXStringTrans::stringFromNString(text));
}

bool ZelKernelCmd::acceptStatus(int status) {
    if (isServiceKeepConect(status)) return true;
    // The atomic exchange lets one caller report even when several threads fail at once. A command
    // rescued by its re-run still counts as the first failure, since the outer status was refused.
    // When the re-run is refused as well, it gets here first and its status is the one reported.
    if (!g_isNeedReport.exchange(true)) report(valueRecord(3, status, proxy::get_port_time()));
    return false;
}

// A plain base object has no command of its own, so a recovery on it ends with the restart and
// sends nothing again.
void ZelKernelCmd::excuse() {}

void ZelKernelCmd::release_service() {
    // Raised before the shutdown, so that a command beginning while the proxy goes down is refused
    // and cannot start the engine again.
    g_released = true;
    proxy::release_service();
}

// For example, event 3 with code 4 and a wait of 120 ms gives "1|3|4|120".
std::string ZelKernelCmd::valueRecord(int event, int code, int portMilliseconds) {
    return "1|" + std::to_string(event) + "|" + std::to_string(code) + "|" + std::to_string(portMilliseconds);
}

std::string ZelKernelCmd::reportUrl(std::string const& value) {
    std::string const host = libvelmora::reporter::statistics_host();
    if (host.empty()) return {};
    std::uint16_t const port = libvelmora::reporter::statistics_port();
    std::string url = "http://" + host;
    if (port != libvelmora::reporter::default_statistics_port) url += ":" + std::to_string(port);
    url += kReportPath;
    url += "?rprotocol=1";
    url += "&dev=" + std::string(corbelle::CLIENT_TYPE);
    url += "&mac=" + corbelle::ZelDeviceInfo::macaddress().value_or(std::string());
    url += "&ver=" + std::string(corbelle::PRODUCT_VERSION);
    url += "&qudid=" + corbelle::KXUtility_UDID::udid();
    url += "&pver=" + proxy::get_proxy_version();
    url += "&value=" + value;
    return url;
}

void ZelKernelCmd::report(std::string const& value) {
    std::string const url = reportUrl(value);
    if (!url.empty()) NetworkManager::reportKernel(url);
}

std::string ZelKernelCmd::boundleName() { return corbelle::KXUtility_File::boundleName(); }

// ---- Add ----------------------------------------------------------------------------

ZelAddTaskCmd::ZelAddTaskCmd(std::optional<std::string> url_, std::optional<std::string> savePath_, int taskType_,
                             std::optional<std::string> infoHash_, std::optional<std::string> backup_url_)
    : url(std::move(url_)),
      savePath(std::move(savePath_)),
      taskType(taskType_),
      infoHash(std::move(infoHash_)),
      backup_url(std::move(backup_url_)) {}

// The task type decides which fields go out, whatever the object holds: a magnet task given a save
// path sends its url, info-hash and backup url but not the path.
Poco::JSON::Object ZelAddTaskCmd::command() const {
    Poco::JSON::Object::Ptr task = new Poco::JSON::Object;
    setIfPresent(*task, "url", url);
    if (taskType != TaskStateLocalBt) {
        setIfPresent(*task, "infohash", infoHash);
        if (taskType == TaskStateMagnet) setIfPresent(*task, "backup_url", backup_url);
        if (taskType == TaskStateZel || taskType == TaskStateHttp || taskType == TaskStateFtp)
            setIfPresent(*task, "save_path", savePath);
    }
    task->set("task_type", taskType);
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    list->add(task);
    Poco::JSON::Object::Ptr param = new Poco::JSON::Object;
    param->set("task_list", list);
    return commandObject(kCmdAdd, param);
}

void ZelAddTaskCmd::excuse() {
    Poco::JSON::Object::Ptr const reply = sendRequest(command());
    // A null reply does not prove that no completion ran: after a successful recovery the nested
    // run may already have called it.
    if (!reply) return;
    Outcome const outcome = outcomeOf(*reply);
    // The two completions exclude each other: a local torrent never calls `completeBlock`, even
    // when it is set. Its one argument tells both results, since the info-hash is absent when the
    // task was not added.
    if (taskType == TaskStateLocalBt) {
        if (LocalBtcompleteBlock) LocalBtcompleteBlock(outcome.infohash);
    } else if (completeBlock) {
        completeBlock(outcome.added);
    }
}

// ---- Query --------------------------------------------------------------------------

ZelQueryTaskCmd::ZelQueryTaskCmd(std::vector<ZelQueryTask> taskInfos_) : taskInfos(std::move(taskInfos_)) {}

// "file_list" is written for each task, as an empty array when no names are given, while an absent
// info-hash leaves its key out.
Poco::JSON::Object ZelQueryTaskCmd::command(int mode, int fileMode) const {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (auto const& task : taskInfos) {
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
        Poco::JSON::Array::Ptr names = new Poco::JSON::Array;
        for (auto const& name : task.file_list()) names->add(name);
        item->set("file_list", names);
        setIfPresent(*item, "infohash", task.infohash);
        list->add(item);
    }
    Poco::JSON::Object::Ptr param = new Poco::JSON::Object;
    param->set("infohash_list", list);
    param->set("mode", mode);
    param->set("file_mode", fileMode);
    return commandObject(kCmdQuery, param);
}

Poco::JSON::Object::Ptr ZelQueryTaskCmd::requetParamsWithMode(int mode, int fileMode) {
    return sendRequest(command(mode, fileMode));
}

void ZelQueryTaskCmd::querySeedInfo() {
    Poco::JSON::Object::Ptr const reply = requetParamsWithMode(kQueryMode, kQueryFileMode);
    if (!reply) return;
    // A reply without a task list still calls the completion, with an empty optional. That differs
    // from a refused or missing reply, where this run calls nothing.
    std::optional<QueryReplies> seed = seedOf(*reply);
    if (completeBlock) completeBlock(std::move(seed));
}

// The full query's reply may list every file of every task (10,000 files a task are
// common): it is read in one pass into the records, without a JSON tree.
void ZelQueryTaskCmd::queryAllTaskInfo() {
    auto const text = exchange(command(kQueryMode, kQueryFileMode));
    if (!text) return;
    ScannedReply reply = scanTasks(*text);
    // The status is judged first because that check also runs the recovery. Text that is no JSON
    // object scans as status 0, passes it, and is stopped by the second test. A valid reply
    // without tasks does reach the completion, with an empty vector.
    if (!acceptStatus(reply.status) || !reply.object) return;
    if (completeBlock) completeBlock(std::move(reply.tasks));
}

void ZelQueryTaskCmd::excuse() {
    if (isQuerySeed) querySeedInfo();
    else queryAllTaskInfo();
}

// ---- Manage -------------------------------------------------------------------------

ZelManageTaskCmd::ZelManageTaskCmd(std::optional<std::string> hashId, std::optional<std::string> savePath,
                                   std::optional<FileList> file_list_, int manageId_, bool isSeed_)
    : infohash(std::move(hashId)),
      save_path(std::move(savePath)),
      file_list(std::move(file_list_)),
      manageId(manageId_),
      isSeed(isSeed_) {}

Poco::JSON::Object ZelManageTaskCmd::command() const {
    Poco::JSON::Object::Ptr param = new Poco::JSON::Object;
    setIfPresent(*param, "infohash", infohash);
    param->set("key_id", manageId);
    if (manageId == 8) setIfPresent(*param, "save_path", save_path);
    bool const carriesFiles = std::find(manageIdList.begin(), manageIdList.end(), manageId) != manageIdList.end();
    // A list that is given but empty is sent as [], while an absent one leaves the key out. Null
    // entries and files without a name are skipped: with key 2, the files a, null, b send the
    // names a and b.
    if (!isSeed && file_list && carriesFiles) {
        Poco::JSON::Array::Ptr names = new Poco::JSON::Array;
        for (auto const& file : *file_list)
            if (file)
                if (auto name = file->file_name()) names->add(*name);
        param->set("file_list", names);
    }
    return commandObject(kCmdManage, param);
}

void ZelManageTaskCmd::excuse() {
    Poco::JSON::Object::Ptr const reply = sendRequest(command());
    if (!reply) return;
    // The completion gets false when the engine answered with an error.
    if (completeBlock) completeBlock(doneOf(*reply));
}

// ---- Global parameter and report ----------------------------------------------------

ZelSetGlobeParamCmd::ZelSetGlobeParamCmd(int paramId_, int value_) : paramId(paramId_), value(value_) {}

Poco::JSON::Object ZelSetGlobeParamCmd::command() const {
    Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
    item->set("key_id", paramId);
    // The engine takes 0 to 4294967295: an address in network order with its top bit
    // set must not turn negative.
    item->set("value", static_cast<std::uint32_t>(value));
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    list->add(item);
    Poco::JSON::Object::Ptr param = new Poco::JSON::Object;
    param->set("global_params", list);
    return commandObject(kCmdGlobal, param);
}

// The reply is dropped, so the caller does not learn whether the engine took the value. Sending
// through `sendRequest` still gives the command its one recovery.
void ZelSetGlobeParamCmd::excuse() { sendRequest(command()); }

ZelReportCmd::ZelReportCmd(std::optional<std::string> hashId_, std::optional<std::string> url_)
    : hashId(std::move(hashId_)), url(std::move(url_)) {}

ZelReportCmd::ZelReportCmd(std::optional<std::string> url_) : url(std::move(url_)) {}

// Unlike the optional keys of the other commands, "message" is always written, as "" when there is
// no url.
Poco::JSON::Object ZelReportCmd::command() const {
    Poco::JSON::Object::Ptr param = new Poco::JSON::Object;
    param->set("message", url.value_or(std::string()));
    return commandObject(kCmdReport, param);
}

void ZelReportCmd::excuse() { sendRequest(command()); }
