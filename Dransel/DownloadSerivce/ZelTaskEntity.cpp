// The task entity, the file and query replies, the task states and the notification
// names (see ZelTaskEntity.hpp).
#include "ZelTaskEntity.hpp"

#include "KernelJson.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

// Tells the user that storage on the device is too low and to retry after clearing some.
const char* const kNoDiskSpaceText = "设备存储空间不足,清理后重试";
// Tells the user that adding the task failed and that tapping download tries again.
const char* const kAddTaskFailedText = "添加任务失败,点击下载重试";
// Tells the user that the download engine did not accept the operation and to try again later.
const char* const kCommandRefusedText = "下载引擎未接受此操作,请稍后重试";

const char* const AddTasksNotification = "__AddTasksNotification__";
const char* const RefreshUINotification = "__RefreshUINotification__";
const char* const NotEnoughDiskNotification = "__NotEnoughDiskNotification__";

namespace {

// Getter and setter bodies: each under the record's own lock.
template <class T>
T copyOf(std::mutex& mutex, T const& field) {
    // The return value is copied before the guard unlocks, so the caller gets a whole value even
    // while another thread stores one. For a FileList only the list is copied: its shared pointers
    // still lead to the same file records, which have their own locks.
    std::lock_guard lock(mutex);
    return field;
}

// T is deduced from both the field and the value, so a setter's parameter must have exactly the
// field's type or the call does not compile. The value arrives as the function's own object, which
// keeps copying the caller's argument outside the lock.
template <class T>
void store(std::mutex& mutex, T& field, T value) {
    std::lock_guard lock(mutex);
    field = std::move(value);
}

// The type strings of TaskState 1 to 10, in table order.
constexpr std::array<const char*, 10> kTypeStrings = {"zel",     "http",          "ftp",    "bt",      "magnet",
                                                      "ed2k",    "thunder",       "netdisk_baidu", "netdec", "local_bt"};

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), libvelmora::utility::to_lower);
    return text;
}

// Length of the longest prefix of `text` of at most `limit` bytes that ends on a UTF-8
// character boundary (a continuation byte never starts the cut-off rest).
std::size_t utf8Cut(std::string const& text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back to that character's lead byte. For 100 three-byte
    // characters and a limit of 251, bytes 251 and 250 are continuations and the cut lands on 249,
    // after 83 whole characters.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // The result can be 0, when the limit is 0 or no character boundary is found before it, so
    // callers must handle an empty prefix.
    return cut;
}

}  // namespace

// ---- ZelTaskFileResp ----------------------------------------------------------------

ZelTaskFileResp::ZelTaskFileResp(Poco::JSON::Object const& json) {
    // One pass over the members: the object's own keys, each read where it stands.
    for (auto const& [key, value] : json) readMember(key, value);
}

// The general path for one member, whatever type its value has: the kernel_json readers do the
// conversion, and a key not listed here is ignored. It takes the record's lock for this one
// member, so a record being filled can be seen half filled by another thread that already shares
// it.
void ZelTaskFileResp::readMember(std::string const& key, Poco::Dynamic::Var const& value) {
    std::lock_guard lock(mutex_);
    if (key == "file_name") file_name_ = kernel_json::textOf(value);
    else if (key == "play_url") play_url_ = kernel_json::textOf(value);
    else if (key == "file_size") file_size_ = kernel_json::doubleOf(value);
    else if (key == "file_id") file_id_ = kernel_json::textOf(value);
    else if (key == "file_speed") file_download_speed_ = static_cast<std::int32_t>(kernel_json::integerOf(value));
    else if (key == "file_progress") file_download_progress_ = static_cast<std::int32_t>(kernel_json::integerOf(value));
    else if (key == "file_status") file_status_ = static_cast<std::int32_t>(kernel_json::integerOf(value));
    else if (key == "file_last_error") file_last_error_ = static_cast<std::int32_t>(kernel_json::integerOf(value));
    else if (key == "file_required_download_time")
        file_required_download_time_ = static_cast<std::int32_t>(kernel_json::integerOf(value));
}

namespace {
// The file object's keys, found by length first: most members are told apart without
// comparing a single character.
enum class FileKey { name, play_url, size, id, speed, progress, status, last_error, required_time, other };

// The keys here must match those of readMember. readText and readInteger drop whatever comes back
// as other, so a key added to readMember alone would be read from a JSON object but lost when it
// arrives through those two. A new key also has to go under its exact length, as
// "file_required_download_time" stands under 27.
FileKey fileKeyOf(std::string const& key) {
    switch (key.size()) {
    case 7: return key == "file_id" ? FileKey::id : FileKey::other;
    case 8: return key == "play_url" ? FileKey::play_url : FileKey::other;
    case 9:
        if (key == "file_name") return FileKey::name;
        if (key == "file_size") return FileKey::size;
        return FileKey::other;
    case 10: return key == "file_speed" ? FileKey::speed : FileKey::other;
    case 11: return key == "file_status" ? FileKey::status : FileKey::other;
    case 13: return key == "file_progress" ? FileKey::progress : FileKey::other;
    case 15: return key == "file_last_error" ? FileKey::last_error : FileKey::other;
    case 27: return key == "file_required_download_time" ? FileKey::required_time : FileKey::other;
    default: return FileKey::other;
    }
}
}  // namespace

// The shortcut for a value already known to be a string: a text field takes it directly, without a
// Poco Var being built. The field is picked before locking, which is fine because only its address
// is taken.
void ZelTaskFileResp::readText(std::string const& key, std::string const& value) {
    OptionalText* field = nullptr;
    switch (fileKeyOf(key)) {
    case FileKey::name: field = &file_name_; break;
    case FileKey::play_url: field = &play_url_; break;
    case FileKey::id: field = &file_id_; break;
    case FileKey::other: return;
    // This must run before the lock below is taken: readMember locks the same mutex, which is not
    // recursive. It covers the numeric fields, where a number written as a string still needs
    // converting.
    default: readMember(key, Poco::Dynamic::Var(value)); return;   // numeric text
    }
    std::lock_guard lock(mutex_);
    *field = value;
}

// The counterpart of readText for integers. The 32-bit fields share the narrowing store at the
// end, the same cast readMember applies, so both routes give the same number for the same integer.
void ZelTaskFileResp::readInteger(std::string const& key, std::int64_t value) {
    std::int32_t* field = nullptr;
    switch (fileKeyOf(key)) {
    case FileKey::size: {
        std::lock_guard lock(mutex_);
        // A double holds whole numbers exactly up to 2^53 (9007199254740992), and larger sizes may
        // be rounded. The braces of this case end the lock before the method returns and keep it
        // away from the default case, which locks for itself.
        file_size_ = static_cast<double>(value);
        return;
    }
    case FileKey::speed: field = &file_download_speed_; break;
    case FileKey::progress: field = &file_download_progress_; break;
    case FileKey::status: field = &file_status_; break;
    case FileKey::last_error: field = &file_last_error_; break;
    case FileKey::required_time: field = &file_required_download_time_; break;
    case FileKey::other: return;
    // An integer under a name, address or id key is handed to readMember, so kernel_json::textOf
    // decides what text it becomes. As in readText, no lock may be held at this point.
    default: readMember(key, Poco::Dynamic::Var(static_cast<Poco::Int64>(value))); return;   // a text key
    }
    std::lock_guard lock(mutex_);
    *field = static_cast<std::int32_t>(value);
}

std::shared_ptr<ZelTaskFileResp> ZelTaskFileResp::initWithJson(Poco::JSON::Object const& json) {
    return std::make_shared<ZelTaskFileResp>(json);
}

namespace {
bool sameText(OptionalText const& a, OptionalText const& b) {
    // A named empty string lets both sides of the conditional be references, so comparing two
    // texts copies neither. An absent text and an empty one count as the same.
    static std::string const empty;
    return (a ? *a : empty) == (b ? *b : empty);
}
}  // namespace

// Compares name, size, address and id only. Speed, progress, status, error and remaining time are
// left out, so two records of one file taken at different moments of a download can still be
// equal.
bool ZelTaskFileResp::storesSameAs(ZelTaskFileResp const& other) const {
    // Needed for correctness, not just speed: without it the scoped_lock below would lock one
    // mutex twice.
    if (&other == this) return true;
    // Both records are locked together by scoped_lock's deadlock avoidance, so two threads
    // comparing the same pair in opposite order do not block each other.
    std::scoped_lock lock(mutex_, other.mutex_);
    // Sizes are compared as whole numbers, with the fraction dropped: 1024.2 and 1024.9 count as
    // equal.
    return sameText(file_name_, other.file_name_) &&
           static_cast<std::int64_t>(file_size_) == static_cast<std::int64_t>(other.file_size_) &&
           sameText(play_url_, other.play_url_) && sameText(file_id_, other.file_id_);
}

// Unlike storesSameAs, an absent name matches nothing, not even the record itself, while two names
// that are present and empty do match.
bool ZelTaskFileResp::sameFileNameAs(ZelTaskFileResp const& other) const {
    if (&other == this) {
        std::lock_guard lock(mutex_);
        return file_name_.has_value();
    }
    std::scoped_lock lock(mutex_, other.mutex_);
    return file_name_ && other.file_name_ && *file_name_ == *other.file_name_;
}

// Agrees with sameFileNameAs: equal names give equal hashes. An absent name hashes like an empty
// one although the two do not compare equal, which is merely a collision.
std::size_t ZelTaskFileResp::fileNameHash() const {
    std::lock_guard lock(mutex_);
    return std::hash<std::string_view>{}(file_name_ ? std::string_view(*file_name_) : std::string_view());
}

OptionalText ZelTaskFileResp::file_name() const { return copyOf(mutex_, file_name_); }
void ZelTaskFileResp::setFile_name(OptionalText value) { store(mutex_, file_name_, std::move(value)); }
OptionalText ZelTaskFileResp::play_url() const { return copyOf(mutex_, play_url_); }
void ZelTaskFileResp::setPlay_url(OptionalText value) { store(mutex_, play_url_, std::move(value)); }
double ZelTaskFileResp::file_size() const { return copyOf(mutex_, file_size_); }
void ZelTaskFileResp::setFile_size(double value) { store(mutex_, file_size_, value); }
OptionalText ZelTaskFileResp::file_id() const { return copyOf(mutex_, file_id_); }
void ZelTaskFileResp::setFile_id(OptionalText value) { store(mutex_, file_id_, std::move(value)); }
std::int32_t ZelTaskFileResp::file_download_speed() const { return copyOf(mutex_, file_download_speed_); }
void ZelTaskFileResp::setFile_download_speed(std::int32_t value) { store(mutex_, file_download_speed_, value); }
std::int32_t ZelTaskFileResp::file_download_progress() const { return copyOf(mutex_, file_download_progress_); }
void ZelTaskFileResp::setFile_download_progress(std::int32_t value) { store(mutex_, file_download_progress_, value); }
std::int32_t ZelTaskFileResp::file_status() const { return copyOf(mutex_, file_status_); }
void ZelTaskFileResp::setFile_status(std::int32_t value) { store(mutex_, file_status_, value); }
std::int32_t ZelTaskFileResp::file_last_error() const { return copyOf(mutex_, file_last_error_); }
void ZelTaskFileResp::setFile_last_error(std::int32_t value) { store(mutex_, file_last_error_, value); }
std::int32_t ZelTaskFileResp::file_required_download_time() const {
    return copyOf(mutex_, file_required_download_time_);
}
void ZelTaskFileResp::setFile_required_download_time(std::int32_t value) {
    store(mutex_, file_required_download_time_, value);
}

// ---- ZelQueryTaskResp ---------------------------------------------------------------

OptionalText ZelQueryTaskResp::hashId() const { return copyOf(mutex_, hashId_); }
void ZelQueryTaskResp::setHashId(OptionalText value) { store(mutex_, hashId_, std::move(value)); }
OptionalText ZelQueryTaskResp::file_path() const { return copyOf(mutex_, file_path_); }
void ZelQueryTaskResp::setFile_path(OptionalText value) { store(mutex_, file_path_, std::move(value)); }
std::int32_t ZelQueryTaskResp::download_progress() const { return copyOf(mutex_, download_progress_); }
void ZelQueryTaskResp::setDownload_progress(std::int32_t value) { store(mutex_, download_progress_, value); }
std::int32_t ZelQueryTaskResp::download_speed() const { return copyOf(mutex_, download_speed_); }
void ZelQueryTaskResp::setDownload_speed(std::int32_t value) { store(mutex_, download_speed_, value); }
std::int32_t ZelQueryTaskResp::torrent_status() const { return copyOf(mutex_, torrent_status_); }
void ZelQueryTaskResp::setTorrent_status(std::int32_t value) { store(mutex_, torrent_status_, value); }
std::int32_t ZelQueryTaskResp::task_status() const { return copyOf(mutex_, task_status_); }
void ZelQueryTaskResp::setTask_status(std::int32_t value) { store(mutex_, task_status_, value); }
std::uint64_t ZelQueryTaskResp::last_error() const { return copyOf(mutex_, last_error_); }
void ZelQueryTaskResp::setLast_error(std::uint64_t value) { store(mutex_, last_error_, value); }
std::int32_t ZelQueryTaskResp::load_task_error() const { return copyOf(mutex_, load_task_error_); }
void ZelQueryTaskResp::setLoad_task_error(std::int32_t value) { store(mutex_, load_task_error_, value); }
std::int32_t ZelQueryTaskResp::required_download_time() const { return copyOf(mutex_, required_download_time_); }
void ZelQueryTaskResp::setRequired_download_time(std::int32_t value) { store(mutex_, required_download_time_, value); }
std::int32_t ZelQueryTaskResp::is_playing() const { return copyOf(mutex_, is_playing_); }
void ZelQueryTaskResp::setIs_playing(std::int32_t value) { store(mutex_, is_playing_, value); }
FileList ZelQueryTaskResp::file_list() const { return copyOf(mutex_, file_list_); }
void ZelQueryTaskResp::setFile_list(FileList files) { store(mutex_, file_list_, std::move(files)); }

// A null array stores an empty list, replacing the earlier one, and elements for which objectAt
// gives nothing are skipped, so the list can be shorter than the array.
void ZelQueryTaskResp::setFile_list(Poco::JSON::Array const* files) {
    FileList list;
    if (files) {
        list.reserve(files->size());
        for (std::size_t i = 0; i < files->size(); ++i)
            if (auto const file = kernel_json::objectAt(*files, i)) list.push_back(ZelTaskFileResp::initWithJson(*file));
    }
    // The list is built completely without the lock and then swapped in by the overload taking a
    // FileList, so readers see either the old list or the whole new one.
    setFile_list(std::move(list));
}

// ---- ZelTaskEntity ------------------------------------------------------------------

std::int64_t ZelTaskEntity::sid() const { return copyOf(mutex_, sid_); }
void ZelTaskEntity::setSid(std::int64_t value) { store(mutex_, sid_, value); }
OptionalText ZelTaskEntity::infoHash() const { return copyOf(mutex_, infoHash_); }
void ZelTaskEntity::setInfoHash(OptionalText value) { store(mutex_, infoHash_, std::move(value)); }
OptionalText ZelTaskEntity::code() const { return copyOf(mutex_, code_); }
void ZelTaskEntity::setCode(OptionalText value) { store(mutex_, code_, std::move(value)); }
OptionalText ZelTaskEntity::type() const { return copyOf(mutex_, type_); }
// Setting the type does not touch taskState_; the number is worked out from the type when
// taskState() is next called.
void ZelTaskEntity::setType(OptionalText value) { store(mutex_, type_, std::move(value)); }
OptionalText ZelTaskEntity::rtype() const { return copyOf(mutex_, rtype_); }
void ZelTaskEntity::setRtype(OptionalText value) { store(mutex_, rtype_, std::move(value)); }
OptionalText ZelTaskEntity::name() const { return copyOf(mutex_, name_); }
void ZelTaskEntity::setName(OptionalText value) { store(mutex_, name_, std::move(value)); }
OptionalText ZelTaskEntity::referurl() const { return copyOf(mutex_, referurl_); }
void ZelTaskEntity::setReferurl(OptionalText value) { store(mutex_, referurl_, std::move(value)); }
OptionalText ZelTaskEntity::cacheurl() const { return copyOf(mutex_, cacheurl_); }
void ZelTaskEntity::setCacheurl(OptionalText value) { store(mutex_, cacheurl_, std::move(value)); }
OptionalText ZelTaskEntity::backup_url() const { return copyOf(mutex_, backup_url_); }
void ZelTaskEntity::setBackup_url(OptionalText value) { store(mutex_, backup_url_, std::move(value)); }
OptionalText ZelTaskEntity::file_Path() const { return copyOf(mutex_, file_Path_); }
void ZelTaskEntity::setFile_Path(OptionalText value) { store(mutex_, file_Path_, std::move(value)); }
FileList ZelTaskEntity::file_list() const { return copyOf(mutex_, file_list_); }
void ZelTaskEntity::setFile_list(FileList value) {
    std::lock_guard lock(mutex_);
    file_list_ = std::move(value);
    // Set together with the list under one lock. Storing an empty list also sets it, which lets
    // hasFile_list() tell "set but empty" from "not set yet".
    hasFile_list_ = true;
}
FileList ZelTaskEntity::seed_list() const { return copyOf(mutex_, seed_list_); }
void ZelTaskEntity::setSeed_list(FileList value) {
    std::lock_guard lock(mutex_);
    seed_list_ = std::move(value);
    hasSeed_list_ = true;
}
bool ZelTaskEntity::hasFile_list() const { return copyOf(mutex_, hasFile_list_); }
bool ZelTaskEntity::hasSeed_list() const { return copyOf(mutex_, hasSeed_list_); }
bool ZelTaskEntity::isChanaged() const { return copyOf(mutex_, isChanaged_); }
void ZelTaskEntity::setIsChanaged(bool value) { store(mutex_, isChanaged_, value); }
OptionalText ZelTaskEntity::save_Path() const { return copyOf(mutex_, save_Path_); }
void ZelTaskEntity::setSave_Path(OptionalText value) { store(mutex_, save_Path_, std::move(value)); }
std::int64_t ZelTaskEntity::size() const { return copyOf(mutex_, size_); }
void ZelTaskEntity::setSize(std::int64_t value) { store(mutex_, size_, value); }
float ZelTaskEntity::downloadedSize() const { return copyOf(mutex_, downloadedSize_); }
void ZelTaskEntity::setDownloadedSize(float value) { store(mutex_, downloadedSize_, value); }
std::int64_t ZelTaskEntity::required_download_time() const { return copyOf(mutex_, required_download_time_); }
void ZelTaskEntity::setRequired_download_time(std::int64_t value) { store(mutex_, required_download_time_, value); }
std::int32_t ZelTaskEntity::downloadProgress() const { return copyOf(mutex_, downloadProgress_); }
void ZelTaskEntity::setDownloadProgress(std::int32_t value) { store(mutex_, downloadProgress_, value); }
std::int32_t ZelTaskEntity::downloadSpeed() const { return copyOf(mutex_, downloadSpeed_); }
void ZelTaskEntity::setDownloadSpeed(std::int32_t value) { store(mutex_, downloadSpeed_, value); }
std::uint64_t ZelTaskEntity::downloadState() const { return copyOf(mutex_, downloadState_); }
void ZelTaskEntity::setDownloadState(std::uint64_t value) { store(mutex_, downloadState_, value); }
OptionalText ZelTaskEntity::errorCodeText() const { return copyOf(mutex_, errorCodeText_); }
void ZelTaskEntity::setErrorCodeText(OptionalText value) { store(mutex_, errorCodeText_, std::move(value)); }
bool ZelTaskEntity::reBuildTask() const { return copyOf(mutex_, reBuildTask_); }
void ZelTaskEntity::setReBuildTask(bool value) { store(mutex_, reBuildTask_, value); }
std::uint64_t ZelTaskEntity::last_error() const { return copyOf(mutex_, last_error_); }
void ZelTaskEntity::setLast_error(std::uint64_t value) { store(mutex_, last_error_, value); }
bool ZelTaskEntity::commandRefused() const { return copyOf(mutex_, commandRefused_); }
void ZelTaskEntity::setCommandRefused(bool value) { store(mutex_, commandRefused_, value); }
// The value stored here lasts only while the type is not in kTypeStrings, since taskState()
// overwrites it for a known type.
void ZelTaskEntity::setTaskState(std::int32_t value) { store(mutex_, taskState_, value); }

// Not a plain getter: a type found in the table is turned into its row number plus one and stored
// in taskState_, which is why the method is not const. "bt" is row 3 and gives 4. With an absent
// or unknown type the last stored number is returned. Reordering the table would change the
// numbers.
std::int32_t ZelTaskEntity::taskState() {
    std::lock_guard lock(mutex_);
    std::string const type = lowerAscii(type_.value_or(std::string()));
    for (std::size_t row = 0; row < kTypeStrings.size(); ++row)
        if (type == kTypeStrings[row]) taskState_ = static_cast<std::int32_t>(row + 1);
    return taskState_;
}

bool ZelTaskEntity::isDownloading() const { return downloadState() == DownloadTaskStateDownloading; }

// Builds one path component from a task name, in at most 255 bytes as long as the suffix leaves
// room. The result depends on the arguments alone, and ownFileFolder relies on that to recognise a
// folder made earlier; changing the rules here would make it miss existing folders.
std::string taskFolderComponent(std::string const& name, std::string const& suffix) {
    std::string component;
    component.reserve(name.size() + suffix.size());
    for (char c : name) {
        auto const byte = static_cast<unsigned char>(c);
        // A separator, NUL or control byte would split the name, end it early or hide in
        // a listing: each becomes "_".
        component.push_back(c == '/' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    // An empty name or "." would mean the save folder itself and ".." its parent, so these become
    // "_" as well.
    if (component.empty() || component == "." || component == "..") component = "_";
    constexpr std::size_t kNameMax = 255;
    // The suffix is kept whole and the name gives way: 300 letters with "(1)" are cut to 252,
    // making 255 in all. The check keeps the unsigned subtraction from wrapping when the suffix is
    // too long.
    std::size_t const room = suffix.size() < kNameMax ? kNameMax - suffix.size() : 0;
    component.resize(utf8Cut(component, room));
    // The cut can leave nothing, and the component must still begin with a name part.
    if (component.empty()) component = "_";
    return component + suffix;
}

// Turns save_Path_ from the folder that holds downloads into the task's own new folder inside it.
// Call it once for each chosen save folder: a second call would start from the new folder and
// create another one within it.
void ZelTaskEntity::createFileFolder() {
    std::string folder;
    std::string name;
    {
        // Folder and name are copied under one lock so that they belong together. The lock ends
        // before the disk is touched, and it has to, because setSave_Path locks the same mutex.
        std::lock_guard lock(mutex_);
        if (!save_Path_ || save_Path_->empty()) return;
        folder = *save_Path_;
        name = name_.value_or(std::string());
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The root keeps its single slash, so the prefix is "/" and not "//"; "/data/dl/" has been
    // trimmed to "/data/dl" and becomes "/data/dl/" again.
    std::string const prefix = folder == "/" ? folder : folder + "/";

    std::error_code ec;
    // The plain name is tried first, then numbered ones. With "Movie" and "Movie(1)" already
    // present, "Movie(2)" is chosen. A status that cannot be read counts as not existing and ends
    // the search, as the error_code overload does not throw.
    std::string chosen = prefix + taskFolderComponent(name);
    // An entry of any kind (a dangling link included) takes the name.
    for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(chosen, ec)) && n < 1000000; ++n)
        chosen = prefix + taskFolderComponent(name, "(" + std::to_string(n) + ")");
    // The chosen entry is one component directly under the save folder (the component
    // holds no separator and is never "." or ".."), so nothing is created elsewhere.
    std::filesystem::create_directories(chosen, ec);
    setSave_Path(chosen);
}

// Gives save_Path_ without trailing slashes if its last component is one createFileFolder could
// have made for the current name, and nothing otherwise. It compares text only and does not look
// at the disk. After the task is renamed, the old folder is normally no longer recognised.
std::optional<std::string> ZelTaskEntity::ownFileFolder() const {
    std::string folder;
    std::string name;
    {
        std::lock_guard lock(mutex_);
        if (!save_Path_ || !name_) return std::nullopt;
        folder = *save_Path_;
        name = *name_;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    auto const slash = folder.rfind('/');
    // A path with no slash, or the root alone, has no component below a parent folder and so
    // cannot be the task's own.
    if (slash == std::string::npos || slash + 1 >= folder.size()) return std::nullopt;
    std::string const last = folder.substr(slash + 1);
    if (last == taskFolderComponent(name)) return folder;
    // "name(n)": createFileFolder's n counts from 1, in decimal without leading zeros.
    auto const open = last.rfind('(');
    if (open == std::string::npos || last.back() != ')') return std::nullopt;
    // Takes what stands between the brackets: in "Movie(12)" the bracket is at 5 and the size is
    // 9, so 9 - 5 - 2 = 2 characters, "12".
    std::string const digits = last.substr(open + 1, last.size() - open - 2);
    if (digits.empty() || digits.size() > 7 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The whole component is rebuilt with its suffix rather than stripped of it, because a long
    // name is cut shorter to make room: 300 letters give 255 in the plain folder but 252 before
    // "(1)".
    if (last == taskFolderComponent(name, "(" + digits + ")")) return folder;
    return std::nullopt;
}

// False covers both a save path that is not recognised as the task's own folder and an rmdir that
// failed, for example because files remain. save_Path_ keeps its value even after the folder is
// gone.
bool ZelTaskEntity::removeOwnFileFolderIfEmpty() const {
    auto const folder = ownFileFolder();
    // rmdir removes an empty folder only, and never follows a link in its last part.
    return folder && ::rmdir(folder->c_str()) == 0;
}
