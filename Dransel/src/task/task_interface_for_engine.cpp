// The task layer's start and stop: task::init starts the saved-task loader of the
// current container, task::release waits for it and releases the container.
#include "libvelmora/task/task_interface_for_engine.hpp"

#include "libvelmora/task/task_container.hpp"

#include <mutex>

namespace libvelmora::task {

void init() {
    // Once per container: a start after the engine's teardown (which releases the
    // container) loads the saved records again into the new one.
    task_container::instance()->load_task_with_thread();
}

void release() {
    // release() joins a running loader before the container and its tasks are freed.
    task_container::instance();
    task_container::release();
}

}  // namespace libvelmora::task
