// The factory of the BitTorrent task kind (task types 4, 5 and 10): a process-wide
// singleton made on first use. create_task takes the record over in every case; see
// task_factory.hpp.
//
// Threads: whichever thread builds a task (thread-pool worker, loader thread).
#pragma once

#include "libvelmora/task/task_factory.hpp"

namespace libvelmora::task {

class bt_task_factory final : public task_factory {
public:
    static bt_task_factory* instance();
    // A bt_task with a new torrent sub-task, the record and a new content sub-task, or
    // throws task_fail_exception.
    task_base_interface* create_task(persist_interface* record) override;

private:
    bt_task_factory() = default;
};

}  // namespace libvelmora::task
