// The engine's door: free functions at global scope that start and stop the whole
// engine, restart its local web server and hand out the server's port and access
// tokens. Everything else reaches the engine through the local web server.
//
// Expected order: initialize_velmora_service, any number of get_web_server_port and
// reset_velmora_service_io, then release_velmora_service.
//
// Threads: any. Start, stop and the web server restart are serialised by one
// process-wide recursive entry lock, held for each whole call; the port and the token
// take no lock.
#pragma once

#include "libvelmora/engine/init_st.hpp"

#include <string>

// initialize_velmora_service's answer when the engine cannot hold the engine folder's
// lock: another engine holds it, or it cannot be taken (the folder cannot be made,
// opened or locked).
inline constexpr int engine_folder_in_use = -2;

// Starts the engine: takes the engine folder's lock (engine_folder_lock.hpp), ignores
// SIGPIPE, fills the global information from `init`, stores the sandbox name as setting
// 181, runs the start order (libvelmora::init) and prints "VelmoraService Start
// time_used = %d\n". 0 when started; -1, with nothing done and nothing printed, when
// the engine already runs; engine_folder_in_use, with nothing read or written but a
// line on standard error ("kxkernel: not started: ..." and the cause, not repeated for
// the same cause until a start succeeds), when the folder's lock cannot be held. The
// lock is held until release_velmora_service.
int initialize_velmora_service(libvelmora::init_st const& init);

namespace libvelmora {
// Why the last start was refused with engine_folder_in_use; `message` is empty when the
// last start was not refused.
struct start_refusal {
    // Another process holds the folder (else the folder cannot be locked or used).
    bool held_by_another = false;
    // The engine's words, as after "kxkernel: not started: ".
    std::string message;
    // The holder's process id as it wrote it, and that process's program name ("" when
    // unknown).
    std::string holder_pid;
    std::string holder_program;
};
}  // namespace libvelmora

// Why the last start was refused (see start_refusal); under the entry lock.
libvelmora::start_refusal get_start_refusal();

// Stops a running engine: runs the stop order (libvelmora::release), writes the run
// statistics into the settings, saves "kxkernel.ini", sets the port to 0, runs the
// teardown (libvelmora::teardown: every engine thread ends, see engine_steps.hpp) and
// prints "kxkernel destroy uses %d milliseconds...\n". Afterwards no engine thread
// runs, the engine folder's lock is free, and the engine may be started again in the
// same process. On a stopped engine it does nothing. Always 0.
int release_velmora_service();

// Replaces the local web server of a running engine; the port reads 0 until the new
// server listens. On a stopped engine it does nothing. Always 0.
int reset_velmora_service_io();

// The local web server's port, 0 when no server listens.
int get_web_server_port();

// A fresh access token for the local web server (URL-encoded; hexadecimal text, so
// the encoding leaves it as it is), or an empty string when none can be made. Each
// token is taken once, within a minute of its making.
std::string get_web_server_token();

// Does nothing. Always 0.
int upload_user_feedback();

// Hook for a repeated start, given the start time in milliseconds; does nothing.
void record_initialize_info(int start_time_ms);
