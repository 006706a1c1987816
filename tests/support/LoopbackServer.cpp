// Loopback servers for tests: child processes, free ports, nginx and the scripted
// HTTP stand-in (tests/support/python/http_standin.py).
#include "support/LoopbackServer.hpp"

#include "support/PythonStandIn.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace support {

namespace {

sockaddr_in loopbackAddress(const std::string& address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    return sa;
}

}  // namespace

// Polls every 5 ms. False means that the limit passed or that the process ended. The file is
// looked for first, so a program that wrote it and has already exited still counts as a success.
bool waitForFile(const std::string& path, ChildProcess& process, std::chrono::milliseconds limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(path)) return true;
        if (!process.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Returns the contents of the request files, not their names. The names are sorted as text, so
// numbers of unequal width would come out of order: request-10 sorts before request-9.
std::vector<std::string> recordedRequests(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("request-", 0) == 0 && name.find(".tmp") == std::string::npos)
            names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(readFile(n));
    return out;
}

// Binds port 0 so that the kernel picks a port, then reads the choice back with getsockname. The
// socket is closed before the return, so the port is free but not reserved: another process may
// take it before the caller's server does.
int freeTcpPort(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in sa = loopbackAddress(address, 0);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a free port on " + address);
    }
    ::close(fd);
    return ntohs(sa.sin_port);
}

bool waitForTcpPort(const std::string& address, int port, std::chrono::milliseconds limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    sockaddr_in sa = loopbackAddress(address, port);
    while (std::chrono::steady_clock::now() < end) {
        // Each try needs a new socket, because one whose connect failed cannot portably be used
        // again.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::close(fd);
        if (rc == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Starts the program at once, searching PATH when argv[0] has no slash. Standard input is
// /dev/null, and without a log path both outputs go there too. A failed start throws, so a
// constructed object has a child to reap.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty()) throw std::invalid_argument("empty command");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char* log = logPath.empty() ? "/dev/null" : logPath.c_str();
    // Appending keeps earlier output when a log is reused, as the nginx retries do with nginx.out.
    posix_spawn_file_actions_addopen(&actions, 1, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The program starts with no signal blocked, whatever this thread blocks (the
    // application's tests block SIGTERM and SIGINT for their stop-signal thread): stop()
    // ends it with SIGTERM, not with SIGKILL 5 s later.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() { stop(); }

// Besides answering, this reaps the child when it first finds it ended, and keeps the raw wait
// status. From then on reaped_ alone gives the answer: the kernel may hand the pid to another
// process, which must be neither waited for nor signalled.
bool ChildProcess::running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return true;
}

// Does nothing for a child already reaped, so the destructor may follow an explicit call.
// Otherwise the child gets 5 s to act on SIGTERM, and then SIGKILL and a blocking wait end it.
void ChildProcess::stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (!running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    status_ = status;
}

// Keeps the configuration, logs and temporary folders of nginx under dir_. With "daemon off" the
// spawned process stays nginx itself, so stop() reaches it. Both configuration texts are pasted in
// unchanged and must be complete directives.
NginxServer::NginxServer(const std::string& root, const std::string& serverConfig,
                         const std::string& httpConfig) {
    const std::string d = dir_.path();
    for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
        std::filesystem::create_directory(d + "/" + sub);

    // A port picked for us may be taken by someone else before nginx binds it: retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeTcpPort();
        std::string conf =
            "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "pid " + d + "/nginx.pid;\n"
            "error_log " + d + "/error.log;\n"
            "events { worker_connections 256; }\n"
            "http {\n"
            "  access_log " + d + "/access.log;\n"
            "  client_body_temp_path " + d + "/body;\n"
            "  proxy_temp_path " + d + "/proxy;\n"
            "  fastcgi_temp_path " + d + "/fastcgi;\n"
            "  uwsgi_temp_path " + d + "/uwsgi;\n"
            "  scgi_temp_path " + d + "/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n" +
            httpConfig +
            "\n  server {\n"
            "    listen 127.0.0.1:" + std::to_string(port_) + ";\n"
            "    root " + root + ";\n" +
            serverConfig +
            "\n  }\n"
            "}\n";
        writeFile(d + "/nginx.conf", conf);
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"},
            d + "/nginx.out");
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Probing in 20 ms slices lets the loop notice an nginx that has exited, for instance
        // because its port was taken, and go on to the next attempt without waiting out the 10 s.
        while (std::chrono::steady_clock::now() < end && process_->running()) {
            if (waitForTcpPort("127.0.0.1", port_, std::chrono::milliseconds(20))) return;
        }
        process_.reset();
    }
    throw std::runtime_error("nginx did not start: " + readFile(d + "/error.log") +
                             readFile(d + "/nginx.out"));
}

// Stops nginx before any member is destroyed, among them the folder that holds its files.
NginxServer::~NginxServer() { process_.reset(); }

std::string NginxServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::errorLog() const { return readFile(dir_.file("error.log")); }

ScriptedHttpServer::ScriptedHttpServer(const Options& options)
    : address_(options.address), standIn_(std::make_unique<PythonStandIn>("http_standin.py")) {
    std::filesystem::create_directory(standIn_->file("requests"));
    std::filesystem::create_directory(standIn_->file("routes"));
    writeFile(standIn_->file("response"), options.response);
    int n = 0;
    for (const auto& [target, response] : options.routes) {
        writeFile(standIn_->file("routes/" + std::to_string(n) + ".body"), response);
        writeFile(standIn_->file("routes/" + std::to_string(n) + ".path"), target);
        ++n;
    }
    standIn_->start({options.address, std::to_string(options.port),
                     options.mode == Mode::silent  ? "silent"
                     : options.mode == Mode::reset ? "reset"
                                                   : "reply",
                     standIn_->file("response"), standIn_->file("requests"), standIn_->file("routes")});
    port_ = standIn_->port();
}

// Defined here because deleting through the unique_ptr needs PythonStandIn as a complete type.
ScriptedHttpServer::~ScriptedHttpServer() = default;

std::string ScriptedHttpServer::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedHttpServer::requests() const {
    return recordedRequests(standIn_->file("requests"));
}

}  // namespace support
