// ZelDownloadService: the facade between the download task manager and the engine
// command objects, one operation per engine request; each builds one command object,
// hands it its completion and runs it. Creating the service starts the engine.
// KXStringTrans: text conversions between UTF-8 text, wide (UTF-32) text and the two
// forms of an info-hash; locale-free.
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
    // Manage 1 (start), 2 (stop), 4 or 5 (delete keeping / with its files).
    void startTaskWithHashID(std::optional<std::string> hashId, bool isSeed, std::optional<FileList> filelist);
    void stopTaskWithHashID(std::optional<std::string> hashId, std::optional<FileList> filelist);
    void deleteTaskWithHashID(std::optional<std::string> hashId, bool isDeleFile, std::optional<FileList> filelist);
    // Global parameter (cmd 4); 3 network type, 4 local IPv4 address (as inet_addr gives
    // it), 5 free memory.
    void setGlobeParam(int paramId, int value);
    void setNetType(int value);
    void setIpAddress(int value);
    void setFreeMemeroy(int value);
    // Shuts the proxy and the engine down; the framework's last call at quit.
    void release_kernel();

private:
    ZelDownloadService();
    ~ZelDownloadService();
    ZelDownloadService(const ZelDownloadService&) = delete;
    ZelDownloadService& operator=(const ZelDownloadService&) = delete;

    std::unique_ptr<ZelKernelCmd> kernelCmd;
};

class KXStringTrans {
public:
    // Text → bytes: the text's UTF-8 bytes.
    static std::string stringFromNString(std::string const& text);
    // Bytes up to the first zero byte, when they are well-formed UTF-8; none otherwise.
    static std::optional<std::string> nsstringFromString(std::string const& bytes);
    // UTF-8 → UTF-32, up to the first zero byte (and the first ill-formed sequence).
    static std::wstring wstringFromString(std::string const& bytes);
    static std::wstring wstringFromCharP(char const* bytes);
    static std::wstring wstringFromNString(std::string const& text);
    // UTF-32 → UTF-8, up to the first zero (and the first value that is no character).
    static std::string stringFromWString(std::wstring const& wide);
    static std::string stringFromWCharT(wchar_t const* wide);
    static std::wstring wstringFromWCharT(wchar_t const* wide);
    static std::optional<std::string> nsstringFromWString(std::wstring const& wide);
    static std::optional<std::string> nsstringFromWCharT(wchar_t const* wide);
    // 40 hexadecimal digits (either case) → 20 raw bytes; any other text → empty.
    static std::string hashID20FromHashID40(std::string const& hash40);
    // 20 raw bytes → 40 lower-case hexadecimal digits; any other length → empty.
    static std::string hashID40FromHashID20(std::string const& hash20);
};
