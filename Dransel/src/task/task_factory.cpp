// The factories of the task kinds.
#include "libvelmora/task/task_factory.hpp"

#include "libvelmora/task/stdp_task.hpp"
#include "factory_assembly.hpp"

namespace libvelmora::task {

stdp_task_factory* stdp_task_factory::instance() {
    // A function-local static: made once even when threads race to the first call,
    // destroyed at exit.
    static stdp_task_factory factory;
    return &factory;
}

task_base_interface* stdp_task_factory::create_task(persist_interface* record) {
    // A plain download has no sub-tasks: the bundle carries only the record.
    return detail::assemble_task<stdp_task>(record, [](stdp_task&, task_collaborators&) {});
}

}  // namespace libvelmora::task
