// The task container: the map of tasks by info-hash, task building and removal, and the
// task record constructors.
#include "libvelmora/task/task_container.hpp"

#include "libvelmora/task/bt_task_factory.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/task_factory.hpp"
#include "libvelmora/task/task_fail_exception.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "task_log.hpp"

#include <exception>

namespace libvelmora::task {

namespace {

std::mutex g_instance_lock;
task_container* g_instance = nullptr;

constexpr int build_log_id = 460;

}  // namespace

task_container* task_container::instance() {
    std::lock_guard<std::mutex> lock(g_instance_lock);
    if (!g_instance) g_instance = new task_container();
    return g_instance;
}

void task_container::release() {
    task_container* container = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instance_lock);
        container = g_instance;
        g_instance = nullptr;
    }
    if (!container) return;
    // The loader works on the container's map and lock: it must have ended before they
    // are freed.
    if (container->m_loader) container->m_loader->join();
    delete container;
}

task_container::~task_container() {
    // A loader still running works on the map: it ends before the tasks are deleted
    // (joined without the lock, which it takes).
    if (m_loader) m_loader->join();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& [key, task] : m_tasks) delete task;
    m_tasks.clear();
}

task_base_interface* task_container::get_task(std::string const& key) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto const found = m_tasks.find(key);
    return found == m_tasks.end() ? nullptr : found->second;
}

int task_container::add_task(task_base_interface* task) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_tasks.emplace(task->get_task_id(), task).second ? task_ok : task_exists;
}

void task_container::get_tasks(std::vector<task_base_interface*>& tasks) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto const& [key, task] : m_tasks) tasks.push_back(task);
}

int task_container::create_task(std::string const& key, persist_interface* record,
                                 task_factory* factory) {
    if (!factory) return task_invalid_param;
    // One hold of the (recursive) lock from the check to the insert: no other thread can
    // take the key while the task is built, so an answer of 1 always leaves the record
    // with the caller and a built task is never thrown away with the record it owns.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_tasks.count(key) != 0) return task_exists;

    // Read before the record passes to the factory, which may destroy it.
    int const type = record ? record->get_task_type() : 0;
    std::wstring const hash = record ? record->get_hash() : std::wstring();

    task_base_interface* task = nullptr;
    try {
        task = factory->create_task(record);
    } catch (task_fail_exception const& e) {
        detail::task_upload_log(build_log_id, [&] {
            return boost::format("%1%|%2%|%3%") % 0 % 0 % e.get_error_code();
        });
        return e.get_error_code();
    }

    if (type == task_type_local_torrent) {
        std::wstring const copy = utility::get_control_path() + hash + L".torrent";
        if (task->set_torrent(copy, true) == -1) {
            task->destroy(true);
            delete task;
            return task_invalid_torrent;
        }
    }
    detail::task_upload_log(build_log_id, [] {
        return boost::format("%1%|%2%|%3%|%4%|%5%") % 0 % 0 % 0 % 1 % 0;
    });

    m_tasks.emplace(key, task);
    return task_ok;
}

int task_container::release_and_erase_task(std::string const& key, bool remove_files) {
    task_base_interface* task = nullptr;
    int result = task_not_found;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        auto const found = m_tasks.find(key);
        if (found != m_tasks.end()) {
            task = found->second;
            // Destroyed and taken out in one hold of the lock, so no other thread can
            // start the task between the two.
            result = task->destroy(remove_files);
            m_tasks.erase(found);
        }
    }
    if (!task) {
        detail::task_dump([&] {
            return boost::format("remove task not find|hash=%1%|") % utility::id2string(key);
        });
        return task_not_found;
    }
    delete task;
    return result;
}

task_factory* task_container::get_task_factory(int task_type) {
    switch (task_type) {
    case task_type_http:
    case task_type_ftp:
        return stdp_task_factory::instance();
    case task_type_torrent_url:
    case task_type_magnet:
    case task_type_local_torrent:
        return bt_task_factory::instance();
    default:
        return nullptr;
    }
}

persist_interface* task_container::init_dat_obj(std::wstring const& record_path) {
    try {
        return new persist_imp(record_path);
    } catch (std::exception const& e) {
        logger::dump_failure(detail::task_log_module, "task record read", e);
        return nullptr;
    }
}

persist_interface* task_container::init_dat_obj(CreateDatParam const& param) {
    try {
        return new persist_imp(param.task_type, param.url, param.infohash, param.path,
                               param.media_dir, task_state_stopped, param.s_type, param.s_name,
                               param.backup_url);
    } catch (std::exception const& e) {
        logger::dump_failure(detail::task_log_module, "task record make", e);
        return nullptr;
    }
}

std::wstring task_container::get_contorl_path() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_control_dir;
}

}  // namespace libvelmora::task
