// The engine's calls to start and stop the local web server.
// Threads: the engine's start and stop thread.
#pragma once

namespace libvelmora::web_server {

// Starts the server thread, which searches a port from 9909 and then files the
// engine's replies as they come. Returns at once.
void web_server_init();
// Stops the server, waits for the server thread and drops the filed replies.
void web_server_release();

}  // namespace libvelmora::web_server
