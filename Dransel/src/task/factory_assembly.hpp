// Private helper of the task factories: the common tail of create_task that builds a
// task of one kind, hands it its collaborators bundle and enforces the ownership rule
// of task_factory.hpp (the record is the factory's from the call on: on any failure the
// bundle, record included, is destroyed before the error leaves).
//
// Threads: whichever thread builds a task (thread-pool worker, loader thread).
#pragma once

#include "libvelmora/task/task_base_interface.hpp"
#include "libvelmora/task/task_collaborators.hpp"
#include "libvelmora/task/task_fail_exception.hpp"

#include <memory>

namespace libvelmora::task::detail {

// Makes a Task, lets add_parts(task, bundle) put the kind's sub-tasks into the bundle,
// then hands the bundle over with Task::push_collaborators. A throw while building
// destroys the bundle (while the task still lives) and passes the exception on; a
// refusal code destroys the bundle and throws task_fail_exception with it.
template <class Task, class AddParts>
task_base_interface* assemble_task(persist_interface* record, AddParts add_parts) {
    task_collaborators bundle;
    bundle.record = record;
    std::unique_ptr<Task> task;
    try {
        task = std::make_unique<Task>();
        add_parts(*task, bundle);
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

}  // namespace libvelmora::task::detail
