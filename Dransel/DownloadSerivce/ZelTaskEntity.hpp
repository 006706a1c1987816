// The records that cross between the application and the download framework: the task
// entity `ZelTaskEntity`, one file of a task `ZelTaskFileResp`, one task of a query
// reply `ZelQueryTaskResp`; the engine task type `TaskState`, the list state
// `DownloadTaskState` and the three notification names the framework posts.
//
// Records are held by std::shared_ptr and shared between the application's main thread
// and the task manager's queue. Each record guards its fields with its own lock: every
// getter returns a copy, every setter only stores. A text that may be absent is a
// std::optional<std::string>; an absent array reads as empty.
//
// Threads: any; each call locks only its own record.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Poco::JSON {
class Object;
class Array;
}  // namespace Poco::JSON
namespace Poco::Dynamic {
class Var;
}  // namespace Poco::Dynamic

// The engine task type that follows from a task's type string ("task_type" of an add).
enum TaskState : std::int32_t {
    TaskStateUnknown = 0,
    TaskStateZel = 1,            // "zel"
    TaskStateHttp = 2,           // "http"
    TaskStateFtp = 3,            // "ftp"
    TaskStateBt = 4,             // "bt": a torrent given by its URL
    TaskStateMagnet = 5,         // "magnet"
    TaskStateEd2k = 6,           // "ed2k"
    TaskStateThunder = 7,        // "thunder"
    TaskStateNetdiskBaidu = 8,   // "netdisk_baidu"
    TaskStateNetdec = 9,         // "netdec"
    TaskStateLocalBt = 10,       // "local_bt": a torrent file on the local disk
};

// Where a task stands in the lists.
enum DownloadTaskState : std::uint64_t {
    DownloadTaskStateNew = 0,
    DownloadTaskStateDownloading = 1,   // counts against the three downloading places
    DownloadTaskStatePaused = 2,
    DownloadTaskStateWaiting = 3,
    DownloadTaskStateFinished = 4,
    DownloadTaskStateNoDiskSpace = 5,   // the engine reported error 2
    DownloadTaskStateNetworkLost = 6,   // started again when the network returns; also
                                        // while the engine reports kNetworkDownError
    DownloadTaskStateFailed = 7,        // refused by the engine, or any other error
};

// The engine's last_error of a started task it holds because it takes the network as
// down (no route out of the machine).
inline constexpr std::uint64_t kNetworkDownError = 11;

// The failure texts shown for states 5 and 7.
extern const char* const kNoDiskSpaceText;   // "设备存储空间不足,清理后重试"
extern const char* const kAddTaskFailedText; // "添加任务失败,点击下载重试"
// The text shown on a row whose last start or pause the engine did not take.
extern const char* const kCommandRefusedText; // "下载引擎未接受此操作,请稍后重试"

// The notification names the framework posts on the main queue (no user information).
extern const char* const AddTasksNotification;       // "__AddTasksNotification__"
extern const char* const RefreshUINotification;      // "__RefreshUINotification__" (object: the entity)
extern const char* const NotEnoughDiskNotification;  // "__NotEnoughDiskNotification__"

using OptionalText = std::optional<std::string>;

// One file of a task: built from one file object of the engine's query reply, or from
// one entry of a task's stored file list (which carries only name, size, URL and id).
class ZelTaskFileResp {
public:
    ZelTaskFileResp() = default;
    // Reads the keys of one file object; a missing key gives an absent text or 0, a
    // number may also come as numeric text, a text key holding no JSON string is absent.
    // The per-file rate and progress come from "file_speed" and "file_progress", the
    // keys the engine writes.
    explicit ZelTaskFileResp(Poco::JSON::Object const& json);
    static std::shared_ptr<ZelTaskFileResp> initWithJson(Poco::JSON::Object const& json);
    // Reads one member of a file object as the constructor does (unknown keys change
    // nothing; an object or array value reads as an empty value does).
    void readMember(std::string const& key, Poco::Dynamic::Var const& value);
    // readMember of a JSON string and of a JSON integer: the same result, without
    // wrapping the value first (a query reply reads 10,000 files a task every tick).
    void readText(std::string const& key, std::string const& value);
    void readInteger(std::string const& key, std::int64_t value);
    // Whether the two records store the same FILE_LIST fields (name, size cut to a
    // whole number, play URL, id; an absent text counts as empty). Copies nothing.
    bool storesSameAs(ZelTaskFileResp const& other) const;
    // Whether both records have a name and it is the same one. Copies nothing.
    bool sameFileNameAs(ZelTaskFileResp const& other) const;
    // A hash of the name (an absent name hashes as the empty one). Copies nothing.
    std::size_t fileNameHash() const;

    OptionalText file_name() const;
    void setFile_name(OptionalText value);
    OptionalText play_url() const;
    void setPlay_url(OptionalText value);
    double file_size() const;
    void setFile_size(double value);
    OptionalText file_id() const;
    void setFile_id(OptionalText value);
    std::int32_t file_download_speed() const;
    void setFile_download_speed(std::int32_t value);
    std::int32_t file_download_progress() const;
    void setFile_download_progress(std::int32_t value);
    std::int32_t file_status() const;
    void setFile_status(std::int32_t value);
    std::int32_t file_last_error() const;
    void setFile_last_error(std::int32_t value);
    std::int32_t file_required_download_time() const;
    void setFile_required_download_time(std::int32_t value);

private:
    mutable std::mutex mutex_;
    OptionalText file_name_;
    OptionalText play_url_;
    double file_size_ = 0;
    OptionalText file_id_;
    std::int32_t file_download_speed_ = 0;
    std::int32_t file_download_progress_ = 0;
    std::int32_t file_status_ = 0;
    std::int32_t file_last_error_ = 0;
    std::int32_t file_required_download_time_ = 0;
};

using FileList = std::vector<std::shared_ptr<ZelTaskFileResp>>;

// One task of a query reply; the query command fills it.
class ZelQueryTaskResp {
public:
    OptionalText hashId() const;
    void setHashId(OptionalText value);
    OptionalText file_path() const;
    void setFile_path(OptionalText value);
    std::int32_t download_progress() const;
    void setDownload_progress(std::int32_t value);
    std::int32_t download_speed() const;
    void setDownload_speed(std::int32_t value);
    std::int32_t torrent_status() const;
    void setTorrent_status(std::int32_t value);
    std::int32_t task_status() const;
    void setTask_status(std::int32_t value);
    std::uint64_t last_error() const;
    void setLast_error(std::uint64_t value);
    std::int32_t load_task_error() const;
    void setLoad_task_error(std::int32_t value);
    std::int32_t required_download_time() const;
    void setRequired_download_time(std::int32_t value);
    std::int32_t is_playing() const;   // never filled: always 0
    void setIs_playing(std::int32_t value);
    FileList file_list() const;
    // One file reply per element of the reply's file array, in order (elements that are
    // not objects are skipped); null gives an empty list.
    void setFile_list(Poco::JSON::Array const* files);
    void setFile_list(FileList files);

private:
    mutable std::mutex mutex_;
    OptionalText hashId_;
    OptionalText file_path_;
    std::int32_t download_progress_ = 0;
    std::int32_t download_speed_ = 0;
    std::int32_t torrent_status_ = 0;
    std::int32_t task_status_ = 0;
    std::uint64_t last_error_ = 0;
    std::int32_t load_task_error_ = 0;
    std::int32_t required_download_time_ = 0;
    std::int32_t is_playing_ = 0;
    FileList file_list_;
};

// One task of a query command: its 40-hex info-hash and the names of the files asked
// about (none: every file). A plain value, used by one thread at a time.
class ZelQueryTask {
public:
    std::optional<std::string> infohash;
    // The stored names when there is at least one, else an empty list.
    std::vector<std::string> file_list() const { return file_list_.value_or(std::vector<std::string>()); }
    void setFile_list(std::optional<std::vector<std::string>> names) { file_list_ = std::move(names); }

private:
    std::optional<std::vector<std::string>> file_list_;
};

// One download task as the application builds it and the task lists keep it.
class ZelTaskEntity {
public:
    std::int64_t sid() const;
    void setSid(std::int64_t value);
    OptionalText infoHash() const;
    void setInfoHash(OptionalText value);
    OptionalText code() const;
    void setCode(OptionalText value);
    OptionalText type() const;
    void setType(OptionalText value);
    OptionalText rtype() const;
    void setRtype(OptionalText value);
    OptionalText name() const;
    void setName(OptionalText value);
    OptionalText referurl() const;
    void setReferurl(OptionalText value);
    OptionalText cacheurl() const;
    void setCacheurl(OptionalText value);
    OptionalText backup_url() const;
    void setBackup_url(OptionalText value);
    OptionalText file_Path() const;
    void setFile_Path(OptionalText value);
    FileList file_list() const;
    void setFile_list(FileList value);
    FileList seed_list() const;
    void setSeed_list(FileList value);
    // Whether a list was ever stored (an empty one included): an absent list and an
    // empty one read the same through the getters above.
    bool hasFile_list() const;
    bool hasSeed_list() const;
    bool isChanaged() const;
    void setIsChanaged(bool value);
    OptionalText save_Path() const;
    void setSave_Path(OptionalText value);
    std::int64_t size() const;
    void setSize(std::int64_t value);
    float downloadedSize() const;
    void setDownloadedSize(float value);
    std::int64_t required_download_time() const;
    void setRequired_download_time(std::int64_t value);
    std::int32_t downloadProgress() const;
    void setDownloadProgress(std::int32_t value);
    std::int32_t downloadSpeed() const;
    void setDownloadSpeed(std::int32_t value);
    std::uint64_t downloadState() const;
    void setDownloadState(std::uint64_t value);
    OptionalText errorCodeText() const;
    void setErrorCodeText(OptionalText value);
    bool reBuildTask() const;
    void setReBuildTask(bool value);
    // The engine's last_error that failed the task (states 5 and 7), 0 otherwise. Not
    // stored: the next failure reported sets it again.
    std::uint64_t last_error() const;
    void setLast_error(std::uint64_t value);
    // The engine did not take the last start or pause asked for the task (an error
    // reply, a refusal, no answer): the task stands as it was. Cleared when a later
    // one is taken or the engine reports the task finished or failed. Not stored.
    bool commandRefused() const;
    void setCommandRefused(bool value);

    // The TaskState of `type`, lower-cased and compared with each type string in table
    // order; a match is stored. Returns the stored number, so a type that matches no
    // row answers what was stored before (0 for an entity that never matched).
    std::int32_t taskState();
    void setTaskState(std::int32_t value);
    // downloadState is 1.
    bool isDownloading() const;
    // Creates the task's own folder inside `save_Path` and makes it the new `save_Path`.
    // The folder is named after `name` made one safe path component ("/", NUL and
    // control bytes become "_"; "", "." and ".." become "_"; cut to 255 bytes on a
    // UTF-8 boundary); when an entry of that name exists, "name(1)", "name(2)", ... are
    // tried. A failure to create the folder is ignored; the chosen path is stored all
    // the same. Nothing happens while `save_Path` is absent or empty.
    void createFileFolder();
    // The folder createFileFolder made for the task: `save_Path` when its last
    // component is the one createFileFolder gives `name`, plain or with a "(n)"
    // suffix; none for a save path used as it stands (the user's own folder).
    std::optional<std::string> ownFileFolder() const;
    // Removes the task's own folder (ownFileFolder) when it is empty. A folder that
    // holds anything, a link, and the folder above it all stay. True when removed.
    bool removeOwnFileFolderIfEmpty() const;

private:
    mutable std::mutex mutex_;
    std::int64_t sid_ = 0;
    OptionalText infoHash_;
    OptionalText code_;
    OptionalText type_;
    OptionalText rtype_;
    OptionalText name_;
    OptionalText referurl_;
    OptionalText cacheurl_;
    OptionalText backup_url_;
    OptionalText file_Path_;
    FileList file_list_;
    FileList seed_list_;
    bool hasFile_list_ = false;
    bool hasSeed_list_ = false;
    bool isChanaged_ = false;
    OptionalText save_Path_;
    std::int64_t size_ = 0;
    float downloadedSize_ = 0;
    std::int64_t required_download_time_ = 0;
    std::int32_t downloadProgress_ = 0;
    std::int32_t downloadSpeed_ = 0;
    std::int32_t taskState_ = 0;
    std::uint64_t downloadState_ = 0;
    OptionalText errorCodeText_;
    bool reBuildTask_ = false;
    std::uint64_t last_error_ = 0;
    bool commandRefused_ = false;
};

// The name `name` made one path component as createFileFolder uses it, with `suffix`
// appended and the whole cut to at most 255 bytes (the name shortened, on a UTF-8
// boundary, so the suffix stays whole).
std::string taskFolderComponent(std::string const& name, std::string const& suffix = {});
