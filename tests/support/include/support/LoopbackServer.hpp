// Servers that tests start on 127.0.0.x and stop again: a child-process handle, a
// free-port picker, nginx with its own configuration in a temporary folder, and a
// small Python HTTP stand-in that records requests and answers with fixed bytes
// (or never answers). Everything listens on loopback addresses only.
#pragma once

#include "support/TempDir.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace support {

class PythonStandIn;

// A TCP port on `address` that the kernel handed out for port 0 a moment ago.
int freeTcpPort(const std::string& address = "127.0.0.1");

// Polls (real time) until a TCP connect to address:port succeeds or `limit` passes.
bool waitForTcpPort(const std::string& address, int port,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// A program started in the background with its standard output and error appended
// to `logPath` (or /dev/null), no signal blocked in it (whatever the starting thread
// blocks). The destructor stops it.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logPath = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True while the program has not exited.
    bool running();
    // SIGTERM, then SIGKILL when it has not ended within 5 s; reaps it.
    void stop();
    // Once reaped (running() answered false): the wait status (WIFEXITED, WTERMSIG...).
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Polls (real time) until `path` exists; false when the process ends first or `limit`
// passes. For a child that writes a file (its port, say) once it is ready.
bool waitForFile(const std::string& path, ChildProcess& process, std::chrono::milliseconds limit);

// The requests a stand-in child recorded in `folder`, one file "request-<n>" each
// (names ending ".tmp" are still being written and left out), in name order.
std::vector<std::string> recordedRequests(const std::string& folder);

// nginx serving the folder `root` on 127.0.0.1 at a free port, as a single process in
// the foreground, with its configuration, pid file, logs and temporary folders in a
// folder of its own. `serverConfig` is added inside the server block (locations,
// gzip switches...); `httpConfig` is added inside the http block before the server
// (log formats...). Throws std::runtime_error when nginx does not come up.
class NginxServer {
public:
    explicit NginxServer(const std::string& root, const std::string& serverConfig = {},
                         const std::string& httpConfig = {});
    ~NginxServer();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    std::string errorLog() const;

private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// The Python stand-in (tests/support/python/http_standin.py, started through
// PythonStandIn.hpp). For every connection it reads the
// request up to the end of its header and records those bytes; then, in reply mode,
// it sends the response for the request's target (`routes`, else `response`)
// verbatim and closes the connection; in silent mode it sends
// nothing and holds the connection until the client closes it; in reset mode it
// aborts the connection (RST) without answering.
class ScriptedHttpServer {
public:
    enum class Mode { reply, silent, reset };
    struct Options {
        std::string address = "127.0.0.1";
        int port = 0;  // 0: a free port picked by the server itself
        Mode mode = Mode::reply;
        std::string response;
        // Request target ("/a?b") -> response, for targets with an answer of their own.
        std::map<std::string, std::string> routes;
    };

    explicit ScriptedHttpServer(const Options& options);
    ~ScriptedHttpServer();

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    // "http://<address>:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // The requests received so far (header bytes, including the empty line), in
    // arrival order.
    std::vector<std::string> requests() const;

private:
    std::string address_;
    std::unique_ptr<PythonStandIn> standIn_;
    int port_ = 0;
};

}  // namespace support
