// The collaborators bundle's clean-up after a refused build.
#include "libvelmora/task/task_collaborators.hpp"

#include "libvelmora/task/bt_entity_sub_task.hpp"
#include "libvelmora/task/bt_torrent_sub_task.hpp"
#include "libvelmora/task/persist_interface.hpp"

namespace libvelmora::task {

void task_collaborators::destroy() {
    delete torrent_sub_task;
    torrent_sub_task = nullptr;
    delete entity_sub_task;
    entity_sub_task = nullptr;
    delete record;
    record = nullptr;
}

}  // namespace libvelmora::task
