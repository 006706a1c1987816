// The task layer's start and stop: task::init starts the saved-task loader once per
// process, task::release waits for it and releases the task container.
#include "libvelmora/task/task_interface_for_engine.hpp"

#include "libvelmora/task/task_container.hpp"

#include <mutex>

namespace libvelmora::task {

void init() {
    // The engine starts once per process, so the saved records load once.
    static std::once_flag started;
    std::call_once(started, [] { task_container::instance()->load_task_with_thread(); });
}

void release() {
    // release() joins a running loader before the container and its tasks are freed.
    task_container::instance();
    task_container::release();
}

}  // namespace libvelmora::task
