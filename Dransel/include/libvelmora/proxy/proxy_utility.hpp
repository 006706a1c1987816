// The engine proxy's entry functions: the only road from the interface layer to the
// in-process engine. init_service starts the engine, waits for its local web server's
// port and checks the server with "/hello"; sync_request and asyn_request carry JSON
// command texts to "/command" on 127.0.0.1 with a fresh token; reconnect_service
// restarts the server link; release_service stops the engine.
//
// Start-up codes: 0 started, -5 no port within 10 s, -7 the "/hello" body did not match
// its Content-Length, -8 no "Server" header or not the engine's word, -9 network error
// on "/hello", -10 "/hello" answered another status than 200, -11 (start_folder_in_use)
// the engine did not start because another engine holds its folder (answered at once);
// reconnect_service also -1 when never initialised. Command failures are the texts of
// proxy_common.hpp.
//
// The engine is reached through a replaceable table of its four entry functions
// (`engine_entries`), by default the engine's own (engine/velmora_service.hpp).
//
// Threads: the entry functions run on the caller's thread. A start, a reconnect and a
// release run one at a time and call the engine's functions with no lock of the proxy
// held; commands and get_port_time wait for a start or reconnect running on another
// thread and then see its outcome, while during a release they are answered at once
// (proxy_uninitial). An engine function that calls back into the proxy from its own
// thread is answered as things stand (a command during the start: proxy_uninitial),
// and a start, reconnect or release from inside one is refused (-1). No lock of the
// proxy is held while a command is exchanged: sync_request calls from several threads
// run side by side, and get_port_time and release_service never wait behind one; a
// release ends the commands under way (connect_fail) and the one the sender is
// exchanging (its callback is not called). asyn_request callbacks run on the proxy's reply thread, in
// request order; a callback may call sync_request or asyn_request, but not
// init_service, reconnect_service or release_service (they end the reply thread).
// Nothing throws out of these functions.
#pragma once

#include "libvelmora/engine/init_st.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace libvelmora::proxy {

// init_service's answer when the engine refused to start: another engine holds its folder.
inline constexpr int start_folder_in_use = -11;

// Called with the reply text on the reply thread; the result is ignored.
using asyn_callback = std::function<int(std::string& reply)>;

// The engine's entry functions as the proxy uses them.
struct engine_entries {
    // Starts the engine (initialize_velmora_service); of its results only
    // engine_folder_in_use is looked at.
    std::function<int(libvelmora::init_st const&)> initialize;
    // Stops the engine (release_velmora_service); release_service returns its result.
    std::function<int()> release;
    // Restarts only the local web server (reset_velmora_service_io).
    std::function<int()> reset_io;
    // The local web server's port, 0 while none listens (get_web_server_port).
    std::function<int()> port;
};

// Whether any function is given (the seam's test for an installed table).
inline bool seam_is_set(engine_entries const& e) { return e.initialize || e.release || e.reset_io || e.port; }

// The engine's own four functions.
engine_entries default_engine_entries();
// A seam (utility/replaceable.hpp) that only tests set, to put a stand-in server or a
// child process in the engine's place; the product always runs the engine's own
// functions. Installs `entries` (missing functions fall back to the engine's; a table
// with none restores the engine's) and returns the previously installed table (empty
// while the engine's was in place). Set it while the proxy is not initialised.
engine_entries set_engine_entries(engine_entries entries);

// Time-out of the proxy's HTTP sessions, for connecting and for each send and receive
// (60 s by default). A command whose reply never comes ends as connect_fail after it.
void set_session_timeout(std::chrono::milliseconds timeout);

// Starts the engine with these facts (client_type 204 for the desktop client; the IPv4
// text through inet_addr, all ones when unparsable) and the proxy. 0 at once when
// already initialised. The service word of the tokens is read here each time.
int init_service(std::string const& mac, std::string const& local_ip, std::string const& version,
                 std::string const& sandbox_name, int client_type);

// One command on a new connection; the engine's JSON reply or one of the four texts.
std::string sync_request(std::string const& json);

// Queues one command for the persistent connection; `callback` later gets the reply on
// the reply thread, or at once (on this thread) proxy_uninitial when not initialised,
// or connect_fail when the server link is down after a failed restart.
void asyn_request(std::string const& json, asyn_callback callback);

// -1 when not initialised; else restarts the engine's web server and the server link
// (new port wait, new "/hello"), returning that code. The proxy stays initialised
// whatever the code.
int reconnect_service();

// Stops the proxy (joining its threads) when initialised, then the engine in any case;
// the engine's result.
int release_service();

// Milliseconds the last port wait took (int), 0 before any.
int get_port_time();

// "1.0.0.2".
std::string get_proxy_version();

}  // namespace libvelmora::proxy
