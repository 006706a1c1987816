// The saved-task loader of the task container: at engine start a thread of its own
// rebuilds every task from its record in the control folder, gives torrent tasks back
// their .torrent copies, rebases media folders onto the current home folder, restarts
// the tasks that were running (and finished ones up to a limit) and then raises the
// load-finished flag.
//
// Threads: everything here runs on the loader thread, except load_task_with_thread
// (the engine's start). The scan and the first restart pass hold the container lock
// the whole time (one hold for both when the loader runs them); every start of a task
// goes through call_task, so a command on the thread-pool worker never uses a task the
// loader is using. The load-finished flag is raised under the lock, in the loader's
// last hold of it.
#include "libvelmora/task/task_container.hpp"

#include "libvelmora/file_io/backup.hpp"
#include "libvelmora/file_io/subfile_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/task/persist_interface.hpp"
#include "libvelmora/task/task_factory.hpp"
#include "libvelmora/task/task_fail_exception.hpp"
#include "libvelmora/task/task_types.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "task_log.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

namespace libvelmora::task {

namespace {

constexpr int build_log_id = 460;
constexpr int scan_count_log_id = 463;
constexpr int task_status_log_id = 402;
constexpr int record_unreadable = 5;

constexpr int max_active_task_count_default = 48;

// Setting `max_active_task_count`, read at the first use and kept for the life of the process.
int max_active_task_count() {
    static int const limit =
        logger::config::lvalue_of(logger::config::max_active_task_count, max_active_task_count_default);
    return limit;
}

std::string narrow(std::wstring const& text) { return utility::wstring2string(text); }

void log_build_result(int code) {
    detail::task_upload_log(build_log_id,
                            [&] { return boost::format("%1%|%2%|%3%") % 0 % 0 % code; });
}

// The record path with the text after its last '.' replaced by "torrent".
std::wstring torrent_copy_path(std::wstring const& record_path) {
    std::size_t const dot = record_path.rfind(L'.');
    if (dot == std::wstring::npos) return record_path + L".torrent";
    return record_path.substr(0, dot + 1) + L"torrent";
}

// Whether a file is at the copy path, asked after reading it did not give a valid
// torrent: a reading that found no file answers at once (a record without a copy costs
// one failed look-up, as a plain look would), any other failure (a damaged or unreadable
// file) asks the file system.
bool copy_is_there(std::wstring const& path, boost::system::error_code const& read_error) {
    if (read_error.category() == boost::system::system_category() &&
        (read_error.value() == ENOENT || read_error.value() == ENOTDIR))
        return false;
    return utility::is_file_exist(path) == 0;
}

}  // namespace

int filter_dat(const struct dirent* entry) {
    if (entry == nullptr) return 0;
    std::size_t const length = std::strlen(entry->d_name);
    if (length < 5) return 0;
    return std::memcmp(entry->d_name + length - 4, ".dat", 4) == 0 ? 1 : 0;
}

void task_container::load_task_with_thread() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_loader) return;   // loading runs once per container
    m_loader = std::make_unique<platform::WorkerThread>("task-loader");
    m_loader->start([this] {
        // Nothing may leave the thread: a failure ends loading with what was loaded.
        try {
            (*this)();
        } catch (std::exception const& e) {
            detail::task_dump([&] { return boost::format("[load failed]|%1%|") % e.what(); });
            // Loading has ended: records it did not reach are no longer waiting for it.
            m_scan_finished.store(true);
            m_load_finished.store(true);
        }
    });
}

void task_container::operator()() { load_task(utility::get_control_path()); }

int task_container::load_task(std::wstring const& directory) {
    std::string const directory_text = narrow(directory);
    detail::task_dump([&] { return boost::format("[load start]|%1%|") % directory_text; });
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_control_dir = directory;
    }
    detail::task_dump([&] { return boost::format("[load task start]|%1%|") % directory_text; });
    // Each torrent task's piece storage looks for its backup files in its save folder
    // and resolves that folder for its sub-files' names: for the whole load, one reading
    // and one resolution of a folder serve every task saved in it, so the load's time
    // follows the tasks, not the other files beside their downloads or the folder's depth.
    file_io::backup::shared_listing const one_reading_per_folder;
    std::vector<std::string> finished;
    int started = 0;
    {
        // The scan and the restart of the running tasks in one hold of the lock, and,
        // when no finished task waits for its restart, the flag raised in it as well: a
        // query that waited for the lock finds every loaded task and the load finished
        // together, instead of a full list that still says "loading" and asks again.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        scan_dat();
        m_scan_finished.store(true);
        detail::task_dump([&] { return boost::format("[load task end]|%1%|") % directory_text; });
        started = restart_running_tasks(finished);
        if (finished.empty()) m_load_finished.store(true);
    }
    if (!finished.empty()) {
        restart_finished_tasks(finished, started);
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_load_finished.store(true);
    }
    return 0;
}

void task_container::scan_dat() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<std::wstring> names;
    utility::find_file_recursive(m_control_dir, names, &filter_dat);
    detail::task_upload_log(scan_count_log_id, [&] { return boost::format("%1%") % names.size(); });
    for (auto const& name : names) parse_dat(m_control_dir + name);
}

void task_container::parse_dat(std::wstring const& record_path) {
    persist_interface* record = init_dat_obj(record_path);
    if (record == nullptr) {
        // Unreadable even from its backup: skipped, and the files stay for a later look.
        log_build_result(record_unreadable);
        return;
    }
    sand_box_update_media_path(record);

    int const type = record->get_task_type();
    std::wstring const url = record->get_url();
    std::wstring const hash = record->get_hash();

    task_base_interface* task = nullptr;
    try {
        task_factory* const factory = get_task_factory(type);
        if (factory == nullptr) {
            delete record;   // no factory took it over
            throw task_fail_exception(task_invalid_param);
        }
        task = factory->create_task(record);   // owns the record from here on
    } catch (task_fail_exception const& e) {
        log_build_result(e.get_error_code());
        return;
    }
    log_build_result(task_ok);

    // A second record of a key already loaded: its task is dropped before it registers
    // anything with piece storage under that key, and nothing on disk is touched.
    std::string const key = task->get_task_id();
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_tasks.count(key) != 0) {
            detail::task_dump([&] {
                return boost::format("[load duplicate]|hash=%1%|path=%2%|") % utility::id2string(key) %
                       narrow(record_path);
            });
            delete task;
            return;
        }
    }

    std::wstring const copy_path = torrent_copy_path(record_path);
    // The copy is read once, and that reading is what the task keeps: each look at a
    // path is a path walk, paid once per record at every start. Whether the file is
    // there is asked only when it did not read as a valid torrent (missing or corrupt).
    boost::system::error_code read_error;
    auto torrent = std::make_unique<utility::torrent_info>(copy_path, read_error, 0);
    bool copy_exists = torrent->is_valid() || copy_is_there(copy_path, read_error);
    if (!copy_exists && type == task_type_local_torrent && utility::is_file_exist(url) == 0 &&
        utility::engine_folder_guard::intact()) {
        // The user's .torrent file is still there: the lost copy is made again (only into
        // the folder this engine locked).
        utility::copy_file(url, get_contorl_path() + hash + L".torrent");
        torrent = std::make_unique<utility::torrent_info>(copy_path, read_error, 0);
        copy_exists = torrent->is_valid() || copy_is_there(copy_path, read_error);
    }

    bool torrent_valid = false;
    if (copy_exists) {
        torrent_valid = torrent->is_valid();
        if (torrent_valid) {
            task->take_torrent(copy_path, std::move(torrent), false);
        } else {
            // A corrupt copy goes; the task is kept and fetches its metadata again.
            int error = 0;
            if (utility::delete_file(copy_path, error) != 0) {
                detail::task_dump([&] {
                    return boost::format("parse_dat delete bt err|bt_path=%1%|err=%2%|") %
                           narrow(copy_path) % error;
                });
            }
        }
    }

    // The record now belongs to the task, which keeps it alive.
    std::vector<file_io::subfile_info> files;
    record->get_subfile_list(files);
    if (torrent_valid && !files.empty()) {
        task->load_media_file();
        task->check_mediafile_status();
    }

    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_tasks.emplace(key, task).second) delete task;
}

int task_container::sand_box_update_media_path(persist_interface* record) {
    if (record == nullptr) return 0;
    std::wstring const profile = utility::user_profile_pathw();
    std::size_t const documents = profile.find(L"/Documents");
    if (documents == std::wstring::npos) return 0;
    std::wstring const home = profile.substr(0, documents);

    std::wstring const media = record->get_media_dir();
    std::size_t start = media.find(L"/Documents/velmoraVideo");
    if (start == std::wstring::npos) start = media.find(L"/Library/Caches");
    if (start == std::wstring::npos) return 0;
    // A record already under this home keeps its folder: nothing to store.
    std::wstring rebased = home + media.substr(start);
    if (rebased != media) record->set_media_dir(rebased);
    return 0;
}

int task_container::restart_running_tasks(std::vector<std::string>& finished) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int started = 0;
    for (auto const& [key, task] : m_tasks) {
        int const state = task->get_task_state();
        int const progress = task->get_download_progress();
        std::string const hash = utility::id2string(key);
        detail::task_dump([&] {
            return boost::format("[taskstatus in task maps]status=%1%|infohash=%2%|status=%3%|progess=%4%|") %
                   state % hash % state % progress;
        });
        detail::task_upload_log(task_status_log_id,
                                [&] { return boost::format("%1%|%2%|%3%") % hash % state % progress; });
        if ((state == task_state_running || state == task_state_running_too) && progress < 1000) {
            call_task(key, 0, [](task_base_interface& t) { return t.start({}, false); });
            ++started;
        }
        if (progress == 1000) finished.push_back(key);
    }
    return started;
}

void task_container::restart_finished_tasks(std::vector<std::string>& finished, int started) {
    // Finished tasks, one lock hold each: a task a command removed meanwhile is skipped.
    int const limit = max_active_task_count();
    while (!finished.empty()) {
        std::string const key = std::move(finished.back());
        finished.pop_back();
        bool const present = call_task(key, false, [](task_base_interface& t) {
            t.start({}, false);
            return true;
        });
        if (!present) continue;
        ++started;
        if (started > limit) break;
    }
}

}  // namespace libvelmora::task
