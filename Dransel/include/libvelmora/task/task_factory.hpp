// Factories that build tasks from their records. Each task kind has one factory, a
// process-wide singleton made on first use (safe when threads race to make it) and
// destroyed at process exit. create_task takes the record over in every case: on
// success the task owns it; on failure it is destroyed and task_fail_exception carries
// the refusal code.
//
// Threads: whichever thread builds a task (thread-pool worker, loader thread).
#pragma once

#include "libvelmora/task/task_base_interface.hpp"

namespace libvelmora::task {

class persist_interface;

class task_factory {
public:
    // The new task, or throws task_fail_exception.
    virtual task_base_interface* create_task(persist_interface* record) = 0;
    virtual ~task_factory() = default;
};

// Builds stdp_task, the HTTP/HTTPS/FTP kind (task types 2 and 3).
class stdp_task_factory final : public task_factory {
public:
    static stdp_task_factory* instance();
    task_base_interface* create_task(persist_interface* record) override;

private:
    stdp_task_factory() = default;
};

}  // namespace libvelmora::task
