// The download subsystem's install: every seam the download manager and scheduler
// fill, set in one call from the engine's install table.
//
// After install_downloader, init_downloader makes the manager's download tasks
// (downloader::init_downloader_task), the tasks' peers pools make real peer objects for
// their connections (peer::create_peer), and the manager exists, so the scheduler's
// manager hooks reach it. Programs that never start the engine keep the defaults: no
// download task, no peer objects, idle hooks.
//
// Threads: the thread that starts the engine, before the start steps run.
#pragma once

namespace libvelmora::downloader {

void install_downloader();

}  // namespace libvelmora::downloader
