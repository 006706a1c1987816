// The BitTorrent task factory.
#include "libvelmora/task/bt_task_factory.hpp"

#include "libvelmora/task/bt_entity_sub_task.hpp"
#include "libvelmora/task/bt_task.hpp"
#include "libvelmora/task/bt_torrent_sub_task.hpp"
#include "factory_assembly.hpp"

namespace libvelmora::task {

// Hands out one shared factory, made on the first call, whose create_task has assemble_task build
// a bt_task, lets the lambda put the two sub-tasks into the bundle, and returns the task once it
// accepts that bundle.
bt_task_factory* bt_task_factory::instance() {
    static bt_task_factory factory;
    return &factory;
}

task_base_interface* bt_task_factory::create_task(persist_interface* record) {
    return detail::assemble_task<bt_task>(record, [](bt_task& task, task_collaborators& bundle) {
        bundle.torrent_sub_task = new bt_torrent_sub_task(&task);
        bundle.entity_sub_task = new bt_entity_sub_task();
    });
}

}  // namespace libvelmora::task
