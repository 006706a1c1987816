// The one owner of all download tasks: a map from each task's raw 20-byte info-hash
// to the task, the factories lookup, the control folder of the task records and the
// saved-task loader's thread and finished flag.
//
// Threads: the thread-pool worker (commands and the download scheduler's calls) and the
// loader thread. A recursive lock guards the map; task operations are run through
// call_task, which holds the lock for the call, so the loader and the worker never use
// one task at the same time and a task is never deleted while a call runs on it.
// instance() is safe when threads race to make the container.
#pragma once

#include "libvelmora/task/task_base_interface.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct dirent;

namespace libvelmora::task {

class persist_interface;
class task_factory;

// What the add command gives init_dat_obj to write a new task record.
struct CreateDatParam {
    std::wstring path;       // control folder + 40 upper-case hex digits + ".dat"
    std::wstring url;
    std::wstring infohash;   // the info-hash text
    std::wstring media_dir;
    int task_type = 0;
    std::wstring backup_url;
    int s_type = 0;
    std::string s_name;
};

class task_container {
public:
    virtual ~task_container();

    // The container, made on the first call.
    static task_container* instance();
    // Waits for a running loader thread, then deletes the container; the next
    // instance() makes a new, empty one.
    static void release();

    // The task of that key, or null. The lock is held for the lookup only: use
    // call_task to run an operation on a task.
    task_base_interface* get_task(std::string const& key);

    // Runs `call(task)` on the task of `key` under the container lock and returns its
    // answer; `absent` when there is no such task.
    template <typename Result, typename Call>
    Result call_task(std::string const& key, Result absent, Call&& call) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        auto const found = m_tasks.find(key);
        if (found == m_tasks.end()) return absent;
        return std::forward<Call>(call)(*found->second);
    }

    // Runs `call()` holding the container lock and returns its answer. The lock is
    // recursive, so container calls inside `call` take it again; the add command uses
    // this to make its existence check, the new record and the insert one step against
    // the saved-task loader.
    template <typename Call>
    decltype(auto) run_locked(Call&& call) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return std::forward<Call>(call)();
    }

    // Runs `call(task)` on every task, in ascending byte order of the keys, holding the
    // lock for the whole walk (the query of all tasks). `call` must not remove tasks.
    template <typename Call>
    void for_each_task(Call&& call) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (auto const& entry : m_tasks) call(*entry.second);
    }

    // Inserts a built task under its own get_task_id(): 0, or 1 (map unchanged) when
    // the key is present. The container owns the task only when 0 is returned.
    int add_task(task_base_interface* task);
    // Appends every task, in ascending byte order of the keys. The list owns nothing.
    void get_tasks(std::vector<task_base_interface*>& tasks);
    // Builds a task for a new record with `factory` and inserts it under `key`: 0, 6
    // (no factory; the record stays with the caller), 1 (key present; the record stays
    // with the caller), a refusal code (the record is gone) or 14 (invalid .torrent
    // copy of a local-torrent task). The lock is held from the key check to the insert,
    // so the task's build (which may reach the download scheduler) runs under it.
    int create_task(std::string const& key, persist_interface* record, task_factory* factory);
    // Destroys the task of `key` (its record files and, with the flag, its downloaded
    // files) and deletes it: the task's destroy answer, or 8 when there is no such task.
    int release_and_erase_task(std::string const& key, bool remove_files);
    // The factory of a task_type, or null.
    task_factory* get_task_factory(int task_type);
    // A record read from that file, or null when it cannot be read.
    persist_interface* init_dat_obj(std::wstring const& record_path);
    // A new record (state 1282) written with the parameter's values, or null.
    persist_interface* init_dat_obj(CreateDatParam const& param);
    // A copy of the control folder, taken under the lock.
    std::wstring get_contorl_path();
    // Raised under the lock in the loader's last hold of it: read under the lock, it
    // agrees with the map (when no finished task waits for its restart, the hold that
    // fills the map raises it).
    bool is_load_task_finished() const { return m_load_finished.load(); }
    // True once the loader has read every saved record into the map (set in the same
    // lock hold as the scan); until then a record file in the control folder may belong
    // to a saved task that is not in the map yet.
    bool is_saved_scan_finished() const { return m_scan_finished.load(); }

    // ---- Loading the saved task records (task_loader.cpp) ----
    // Starts the loader thread ("task-loader"; body: the call operator) and keeps it; a
    // second call while a loader exists does nothing. The thread is joined by release()
    // (and by the destructor, before the tasks are deleted).
    void load_task_with_thread();
    // The loader thread's body: load_task of the engine's control folder.
    void operator()();
    // Makes `directory` the control folder, rebuilds every saved task in it under the
    // lock, restarts the tasks that were running (and finished ones up to setting 197)
    // and raises the load-finished flag. Always 0.
    int load_task(std::wstring const& directory);
    // Lists the control folder's records (filter_dat, alphabetical) and parses each.
    void scan_dat();
    // Rebuilds one task from its record file and inserts it; an unreadable or refused
    // record is skipped and left on disk.
    void parse_dat(std::wstring const& record_path);
    // Rebases the record's media folder onto the current home folder. Always 0.
    int sand_box_update_media_path(persist_interface* record);

private:
    // The first restart pass, under the lock: starts the running unfinished tasks and
    // collects the finished ones into `finished`; answers how many it started.
    int restart_running_tasks(std::vector<std::string>& finished);
    // The second pass: starts finished tasks (one lock hold each, a task removed
    // meanwhile skipped) until `started` passes setting 197.
    void restart_finished_tasks(std::vector<std::string>& finished, int started);

    task_container() = default;
    task_container(task_container const&) = delete;
    task_container& operator=(task_container const&) = delete;

    std::map<std::string, task_base_interface*> m_tasks;
    std::wstring m_control_dir;           // set by the loader when loading starts
    std::recursive_mutex m_lock;          // guards m_tasks and m_control_dir
    std::unique_ptr<platform::WorkerThread> m_loader;   // the saved-task loader, once started
    std::atomic<bool> m_load_finished{false};    // raised under m_lock
    std::atomic<bool> m_scan_finished{false};   // written under m_lock, after scan_dat
};

// The record filter of the loader's folder listing: 1 for a name of at least 5 bytes
// ending in ".dat" (case-sensitive), 0 otherwise.
int filter_dat(const struct dirent* entry);

}  // namespace libvelmora::task
