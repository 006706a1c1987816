// The task layer's part of the engine's start and stop: start loading the saved task
// records on a thread of their own, and release every task.
//
// Threads: init and release on the thread that starts and stops the engine; the
// loader runs on its own thread (see task_container).
#pragma once

namespace libvelmora::task {

// Starts the saved-task loader (once per container: again after release) and returns
// without waiting.
void init();
// Waits for the loader, then releases the task container and every task in it.
void release();

}  // namespace libvelmora::task
