// The launcher of the Python stand-in servers in tests/support/python (HTTP, FTP and
// request recorders that tests start on 127.0.0.1). A stand-in runs as a child
// process of /usr/bin/python3 in a temporary folder of its own; its first argument is
// a port file in that folder, which the script writes once it listens (see
// loopback.py), so the port is always one the kernel gave the script itself.
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace support {

// The full path of a script in tests/support/python.
std::string pythonStandInScript(const std::string& name);

class PythonStandIn {
public:
    // Nothing runs yet: the caller may put the files the script reads into file(...).
    explicit PythonStandIn(std::string script);
    // Stops the script (SIGTERM, then SIGKILL) and removes its folder.
    ~PythonStandIn();
    PythonStandIn(const PythonStandIn&) = delete;
    PythonStandIn& operator=(const PythonStandIn&) = delete;

    // Runs the script with the port file and `args`, and waits (real time, up to
    // `limit`) for its port. Throws std::runtime_error with the script's output when it
    // ends or does not report a port in time.
    void start(const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(10));

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // A path in the stand-in's own folder.
    std::string file(const std::string& name) const { return dir_.file(name); }
    // What the script wrote to its standard output and error.
    std::string log() const;
    bool running() { return process_ && process_->running(); }
    // Stops the script now (SIGTERM, then SIGKILL); its folder stays until destruction.
    void stop() {
        if (process_) process_->stop();
    }

private:
    std::string script_;
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace support
