// The BitTorrent task factory.
#include "libvelmora/task/bt_task_factory.hpp"

#include "libvelmora/task/bt_task.hpp"
#include "libvelmora/task/persist_interface.hpp"
#include "libvelmora/task/task_collaborators.hpp"
#include "libvelmora/task/task_fail_exception.hpp"

#include <memory>

namespace libvelmora::task {

bt_task_factory* bt_task_factory::instance() {
    static bt_task_factory factory;
    return &factory;
}

task_base_interface* bt_task_factory::create_task(persist_interface* record) {
    task_collaborators bundle;
    bundle.record = record;
    std::unique_ptr<bt_task> task;
    try {
        task = std::make_unique<bt_task>();
        bundle.torrent_sub_task = new bt_torrent_sub_task(task.get());
        bundle.entity_sub_task = new bt_entity_sub_task();
    } catch (...) {
        bundle.destroy();
        throw;
    }
    int const code = task->push_collaborators(&bundle);
    if (code != 0) {
        bundle.destroy();
        throw task_fail_exception(code);
    }
    return task.release();
}

}  // namespace libvelmora::task
