// The bundle a factory hands a newly built task: its torrent sub-task, its record and
// its content sub-task, each an owning pointer. On success the task takes the pointers
// over; on failure the factory calls destroy(). The bundle itself frees nothing when it
// goes away. Used on the thread that builds the task.
#pragma once

namespace libvelmora::task {

class bt_torrent_sub_task;
class bt_entity_sub_task;
class persist_interface;

struct task_collaborators {
    bt_torrent_sub_task* torrent_sub_task = nullptr;
    persist_interface* record = nullptr;
    bt_entity_sub_task* entity_sub_task = nullptr;

    // Deletes the torrent sub-task, then the content sub-task, then the record, and
    // sets each pointer to null.
    void destroy();
};

}  // namespace libvelmora::task
