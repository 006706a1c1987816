// The factories of the task kinds.
#include "libvelmora/task/task_factory.hpp"

#include "libvelmora/task/persist_interface.hpp"
#include "libvelmora/task/stdp_task.hpp"
#include "libvelmora/task/task_collaborators.hpp"
#include "libvelmora/task/task_fail_exception.hpp"

#include <memory>

namespace libvelmora::task {

stdp_task_factory* stdp_task_factory::instance() {
    // A function-local static: made once even when threads race to the first call,
    // destroyed at exit.
    static stdp_task_factory factory;
    return &factory;
}

task_base_interface* stdp_task_factory::create_task(persist_interface* record) {
    task_collaborators bundle;
    bundle.record = record;
    std::unique_ptr<stdp_task> task;
    try {
        task = std::make_unique<stdp_task>();
    } catch (...) {
        bundle.destroy();   // the record is the factory's from the call on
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
