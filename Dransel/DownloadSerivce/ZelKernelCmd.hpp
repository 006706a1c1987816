// The engine command objects: each request of the service facade becomes one short-lived
// command object that builds a JSON command {"cmd", "param"}, sends it through the
// engine proxy to the engine's local server, reads the reply {"status", "data"} and
// calls its completion inside `excuse`, and only when the engine answered.
//
// The base class `ZelKernelCmd` starts the engine once per process (creating any command
// object tries the start until one succeeded), recovers from a failed exchange (status
// 1: restart the server link; status 4: start the proxy) by running the same command
// once more, and reports the start, each link restart and the first failed command to
// the statistics host ("/vnoV/proxy_communicate", value record "1|<event>|<code>|<port
// wait ms>"). The statistics host is the engine's: "statistics_host" and
// "statistics_port" of the section "deployment" of "kxkernel.ini"; an empty host sends
// nothing.
//
// Bounds the recovery keeps: one recovery (and so one re-run) per command object, and
// after `release_service` every command is refused: it sends nothing and calls nothing.
//
// Commands as sent (keys exactly so; a key whose value is absent is left out):
//   1 add      {"task_list": [{"url", "task_type": 10}]}                 local torrent file
//              {"task_list": [{"url", "infohash", "backup_url" (type 5 only),
//                              "save_path" (types 1-3 only), "task_type"}]}  other types
//   2 query    {"infohash_list": [{"file_list": [names], "infohash"}...], "mode": 65535,
//               "file_mode": 511}
//   3 manage   {"infohash", "key_id", "save_path" (key 8 with a save path only),
//               "file_list": [names] (not a seed, a list given, key 1, 2 or 8 only)}
//   4 global   {"global_params": [{"key_id", "value" (written unsigned, 0..4294967295)}]}
//   5 report   {"message": url or ""}
//
// Threads: everything runs on the caller's thread; completions run inside `excuse` on
// that thread. The process-wide marks are guarded; commands are carried one at a time
// by the proxy.
#pragma once

#include "ZelTaskEntity.hpp"

#include <Poco/JSON/Object.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using QueryReplies = std::vector<std::shared_ptr<ZelQueryTaskResp>>;

class ZelKernelCmd {
public:
    // Makes sure the engine runs (initialProxyAndService).
    ZelKernelCmd();
    virtual ~ZelKernelCmd();
    ZelKernelCmd(const ZelKernelCmd&) = delete;
    ZelKernelCmd& operator=(const ZelKernelCmd&) = delete;

    // Starts the engine and the proxy unless a start already succeeded; reports event 1
    // after each attempt. True when the engine runs.
    bool initialProxyAndService();
    // Restarts the link to the engine's web server; reports event 2. True on success.
    bool reconnectService();
    // Whether a reply of this status may be used; for status 1 and 4 runs the command's
    // one recovery (and, when it succeeded, the command again from here).
    bool isServiceKeepConect(int status);
    // Sends one command (pretty-printed JSON) and returns its parsed reply: null when the
    // reply is not a JSON object, when the status forbids its use, or after a release.
    Poco::JSON::Object::Ptr sendRequest(Poco::JSON::Object const& command);
    // The two halves of sendRequest for a reader of its own: the reply text of one
    // command (none after a release or when the command cannot be written), and whether
    // a reply of this status may be used (a refused one is reported once per process).
    std::optional<std::string> exchange(Poco::JSON::Object const& command);
    bool acceptStatus(int status);
    // Runs the command; the base class does nothing.
    virtual void excuse();
    // Shuts the proxy and the engine down; later commands are refused.
    void release_service();
    // Sends one "proxy_communicate" request with this value.
    void report(std::string const& value);
    // The last path component of the user's home folder.
    static std::string boundleName();

    // A reply text parsed as sendRequest reads it: the object, or null when the text is
    // not a JSON object.
    static Poco::JSON::Object::Ptr parseReply(std::string const& text);

    // The code of the last engine start attempt (-1 before any, 0 once started).
    static int kernelReturnCode();
    // Whether the first failed command has been reported.
    static bool isNeedReport();
    // The value record "1|<event>|<code>|<port wait ms>".
    static std::string valueRecord(int event, int code, int portMilliseconds);
    // The report URL for a value record, or empty when no statistics host is set.
    static std::string reportUrl(std::string const& value);
    // Forgets the start, report and release marks, as at process start (for programs and
    // tests that start the engine again in one process).
    static void resetProcessState();

private:
    bool recovered_ = false;   // this command used its one recovery
};

class ZelAddTaskCmd : public ZelKernelCmd {
public:
    // Whether an add reply counts as added (error code 0 or 1; a reply without "data" or
    // "task_list", or with an empty list, reads as error code 0) and the info-hash the
    // engine reported for the task (absent when none, or when not added).
    struct Outcome {
        bool added = false;
        std::optional<std::string> infohash;
    };
    static Outcome outcomeOf(Poco::JSON::Object const& reply);

    ZelAddTaskCmd(std::optional<std::string> url, std::optional<std::string> savePath, int taskType,
                  std::optional<std::string> infoHash, std::optional<std::string> backup_url);
    // The cmd 1 command this object sends.
    Poco::JSON::Object command() const;
    // Sends the add; on a reply calls LocalBtcompleteBlock (type 10) with the engine's
    // info-hash when added, else completeBlock with the added flag.
    void excuse() override;

    std::optional<std::string> url, savePath;
    int taskType = 0;
    std::optional<std::string> infoHash, backup_url;
    std::function<void(bool added)> completeBlock;
    std::function<void(std::optional<std::string> infohash)> LocalBtcompleteBlock;
};

class ZelQueryTaskCmd : public ZelKernelCmd {
public:
    // One record per element of "data"."task_info_list", in order (empty without one).
    static QueryReplies tasksOf(Poco::JSON::Object const& reply);
    // A query reply read in one pass over its text, without building its JSON tree (a
    // reply of 10,000 files makes a tree of 10,000 objects): whether the text is a JSON
    // object, the root's "status" as sendRequest reads it, and the records tasksOf gives
    // for the parsed object. Text that is no JSON object gives {false, 0, {}}.
    struct ScannedReply {
        bool object = false;
        std::int32_t status = 0;
        QueryReplies tasks;
    };
    static ScannedReply scanTasks(std::string const& text);
    // The seed reply: one record from the first element (all fields empty when the list
    // is empty), or none when the reply has no "task_info_list".
    static std::optional<QueryReplies> seedOf(Poco::JSON::Object const& reply);

    explicit ZelQueryTaskCmd(std::vector<ZelQueryTask> taskInfos);
    // The cmd 2 command for these masks.
    Poco::JSON::Object command(int mode, int fileMode) const;
    // Runs querySeedInfo or queryAllTaskInfo.
    void excuse() override;
    void querySeedInfo();
    void queryAllTaskInfo();
    Poco::JSON::Object::Ptr requetParamsWithMode(int mode, int fileMode);

    std::vector<ZelQueryTask> taskInfos;
    bool isQuerySeed = false;
    std::function<void(std::optional<QueryReplies> replies)> completeBlock;
};

class ZelManageTaskCmd : public ZelKernelCmd {
public:
    // True when "data"."error_code" is 0 (or absent).
    static bool doneOf(Poco::JSON::Object const& reply);

    ZelManageTaskCmd(std::optional<std::string> hashId, std::optional<std::string> savePath,
                     std::optional<FileList> file_list, int manageId, bool isSeed);
    Poco::JSON::Object command() const;
    void excuse() override;

    std::optional<std::string> infohash, save_path;
    std::optional<FileList> file_list;
    int manageId = 0;
    bool isSeed = false;
    static constexpr std::array<int, 3> manageIdList{1, 2, 8};   // the ids that carry a file list
    std::function<void(bool done)> completeBlock;
};

class ZelSetGlobeParamCmd : public ZelKernelCmd {
public:
    ZelSetGlobeParamCmd(int paramId, int value);
    Poco::JSON::Object command() const;
    void excuse() override;

    int paramId = 0;
    int value = 0;
};

class ZelReportCmd : public ZelKernelCmd {
public:
    ZelReportCmd(std::optional<std::string> hashId, std::optional<std::string> url);
    explicit ZelReportCmd(std::optional<std::string> url);
    Poco::JSON::Object command() const;
    void excuse() override;

    std::optional<std::string> hashId, url;
};
