// ZelDownloadService: the facade between the download task manager and the engine
// command objects, one operation per engine request; each builds one command object,
// hands it its completion and runs it. Creating the service starts the engine.
//
// Threads: every operation runs on its caller's thread and sends synchronously; a
// completion runs inside the call, and only when the engine answered. The service keeps
// no queue: callers send one command at a time.
#pragma once

#include "ZelTaskEntity.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZelKernelCmd;

class ZelDownloadService {
public:
    using Replies = std::vector<std::shared_ptr<ZelQueryTaskResp>>;

    // The process-wide service, made (and the engine started) on first use.
    static ZelDownloadService& sharedInstance();

    // Adds one task (cmd 1); the completion receives whether it was added.
    void addTaskInfohash(std::optional<std::string> infohash, std::optional<std::string> url,
                         std::optional<std::string> save_path, std::optional<std::string> backup_url, int taskType,
                         std::function<void(bool added)> completeBlock);
    // Adds a local torrent file (cmd 1); the completion receives the info-hash the engine
    // computed, or none.
    void addLocalBtTaskhash(std::optional<std::string> infohash, std::optional<std::string> url,
                            std::optional<std::string> save_path, std::optional<std::string> backup_url, int taskType,
                            std::function<void(std::optional<std::string> infohash)> completeBlock);
    // Queries these tasks (all tasks when empty); the completion receives one record per
    // task of the reply, in order.
    void queryTask(std::vector<ZelQueryTask> tasks, std::function<void(Replies replies)> completeBlock);
    // Seed query: the completion receives one record (info-hash, torrent state, files) or
    // none when the reply has no task list.
    void querySeedMsg(std::vector<ZelQueryTask> tasks,
                      std::function<void(std::optional<Replies> replies)> completeBlock);
    // Manage 8: sets the task's save folder and files; the completion receives success.
    void setDownloadTashWithhashId(std::optional<std::string> hashId, std::optional<std::string> savepath,
                                   std::optional<FileList> file_list, std::function<void(bool done)> completionBlock);
    // Manage 1 (start), 2 (stop), 4 or 5 (delete keeping / with its files). Start and
    // stop answer whether the engine took the command: it answered, with error code 0.
    bool startTaskWithHashID(std::optional<std::string> hashId, bool isSeed, std::optional<FileList> filelist);
    bool stopTaskWithHashID(std::optional<std::string> hashId, std::optional<FileList> filelist);
    void deleteTaskWithHashID(std::optional<std::string> hashId, bool isDeleFile, std::optional<FileList> filelist);
    // Global parameter (cmd 4); 3 network type, 4 local IPv4 address (as inet_addr gives
    // it), 5 free memory.
    void setGlobeParam(int paramId, int value);
    void setNetType(int value);
    void setIpAddress(int value);
    void setFreeMemeroy(int value);
    // Whether the engine's start was refused because another engine (another process
    // of this HOME) holds the engine folder: nothing was started, and nothing will be
    // while that one runs.
    bool engineHeldByAnother() const;
    // Shuts the proxy and the engine down; the framework's last call at quit.
    void release_kernel();

private:
    ZelDownloadService();
    ~ZelDownloadService();
    ZelDownloadService(const ZelDownloadService&) = delete;
    ZelDownloadService& operator=(const ZelDownloadService&) = delete;

    std::unique_ptr<ZelKernelCmd> kernelCmd;
};
