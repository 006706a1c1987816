// The collaborators bundle's clean-up after a refused build.
#include "libvelmora/task/task_collaborators.hpp"

#include "libvelmora/task/persist_interface.hpp"

namespace libvelmora::task {

void task_collaborators::destroy() {
    // The two sub-task kinds belong to the torrent task; the factory that makes them
    // deletes them here, first the torrent sub-task, then the content sub-task. Until
    // that factory exists no bundle carries a sub-task.
    torrent_sub_task = nullptr;
    entity_sub_task = nullptr;
    delete record;
    record = nullptr;
}

}  // namespace libvelmora::task
