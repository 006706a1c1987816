// The engine's start order (libvelmora::init, 14 steps), stop order
// (libvelmora::release, 8 steps) and teardown (libvelmora::teardown, 5 steps) as tables
// of named steps. Each step runs whatever the earlier ones did; no result is examined.
// An observer, a seam only tests set, is told the name of every step just before it
// runs, so tests can record the order.
//
// The stop order stops what its steps name and leaves the rest running; the teardown,
// run by release_velmora_service once the stop has saved the statistics and settings,
// ends every engine thread that is left, in the reverse of the start order: the task
// layer (the HTTP/FTP transfer threads and the saved-task loader, then the container
// and its tasks), the file thread (then the piece cache and the file pool), the upload
// log's writer (then the upload log), the settings thread and the remote settings
// download (then that download's singleton), and the diagnostic log's writer (then its
// file). Afterwards no engine thread runs and a new start begins from scratch. The
// settings store, the global information and the reporter's and the web server's
// front objects stay: they hold no thread, and the first two carry values from one
// start to the next.
//
// UPnP (its seam, upnp/upnp.hpp): "upnp::start_upnp" (start, before the file thread)
// and "upnp::map_listen_ports" (start, right after "net_io::start_service", so the
// listen ports are the ones network I/O bound), both only when setting 209 is 1;
// "upnp::stop_upnp" (stop, before "thread_pool::stop", while the peer-network service
// and the reporter still take the delete results) deletes the mappings and joins the
// UPnP thread.
// "thread_pool::register_obj(downloader)" registers the download manager
// (downloader::get_instance) at normal priority.
//
// Before the start steps, init runs the install table: one install function per
// subsystem that sets every seam (utility/replaceable.hpp) of that subsystem; a
// subsystem not built yet is named with no install, and its seams keep their
// do-nothing defaults. After the start steps, init writes every seam of the program
// with its state to the diagnostic log (module 7, "[kernel component]"), one line each:
// "[engine]seam|name=<setter>|subsystem=<s>|state=installed or default|install=<install
// function, "not built" or "test-only">|".
//
// Threads: init and release run on the thread that starts or stops the engine, under
// the entry lock of initialize_velmora_service / release_velmora_service; the observer
// is called on that thread.
#pragma once

#include <functional>
#include <span>

namespace libvelmora {

struct engine_step {
    char const* name;
    // Whether the step runs this time; null means always.
    bool (*wanted)();
    void (*run)();
};

// One row of the install table: the subsystem, its install function's name and the
// function; both null while the subsystem is not built. A row with a name and no
// function is a subsystem that sets its seams in its own start step.
struct subsystem_install {
    char const* subsystem;
    char const* install_name;
    void (*install)();
};

// The install table, in the order init runs it.
std::span<subsystem_install const> install_steps();
// Runs every install of the table (init does so first).
void install_subsystems();

// The start order and the stop order, in the order they run.
std::span<engine_step const> start_steps();
std::span<engine_step const> stop_steps();
std::span<engine_step const> teardown_steps();

// Called with a step's name just before the step runs (skipped steps are not named).
using engine_step_observer = std::function<void(char const* name)>;
// Installs the observer (an empty one removes it) and returns the previous one.
engine_step_observer set_engine_step_observer(engine_step_observer observer);

// Runs the install table, then the start table, then logs the seams.
void init();
// Runs the stop table.
void release();
// Runs the teardown table.
void teardown();

}  // namespace libvelmora
