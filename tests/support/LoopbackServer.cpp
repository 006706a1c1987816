// Loopback servers for tests: child processes, free ports, nginx and the Python
// HTTP stand-in.
#include "support/LoopbackServer.hpp"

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

// The stand-in server. Arguments: bind address, port (0: any), port file (written
// once listening), mode ("reply", "silent" or "reset"), response file, record
// folder, routes folder (N.path holds a request target, N.body its response).
const char* const kStandInScript = R"PY(
import os, socket, struct, sys, threading

bind, port, port_file, mode, response_file, record_dir, routes_dir = sys.argv[1:8]
with open(response_file, 'rb') as f:
    response = f.read()
routes = {}
for name in os.listdir(routes_dir):
    if name.endswith('.path'):
        with open(os.path.join(routes_dir, name), 'rb') as f:
            target = f.read()
        with open(os.path.join(routes_dir, name[:-5] + '.body'), 'rb') as f:
            routes[target] = f.read()

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((bind, int(port)))
server.listen(128)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.getsockname()[1]))
os.rename(port_file + '.tmp', port_file)

lock = threading.Lock()
count = [0]

def record(data):
    with lock:
        n = count[0]
        count[0] += 1
    path = os.path.join(record_dir, 'request-%06d' % n)
    with open(path + '.tmp', 'wb') as f:
        f.write(data)
    os.rename(path + '.tmp', path)

def drain(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass

def serve(conn):
    try:
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        if data:
            end = data.find(b'\r\n\r\n')
            record(data if end < 0 else data[:end + 4])
        if mode == 'silent':
            drain(conn)
        elif mode == 'reset':
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        elif data:
            words = data.split(b'\r\n', 1)[0].split(b' ')
            target = words[1] if len(words) > 1 else b''
            conn.sendall(routes.get(target, response))
            conn.shutdown(socket.SHUT_WR)
            drain(conn)
    except OSError:
        pass
    finally:
        conn.close()

while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)PY";

}  // namespace

bool waitForFile(const std::string& path, ChildProcess& process, std::chrono::milliseconds limit) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(path)) return true;
        if (!process.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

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
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::close(fd);
        if (rc == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty()) throw std::invalid_argument("empty command");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char* log = logPath.empty() ? "/dev/null" : logPath.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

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
}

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
        while (std::chrono::steady_clock::now() < end && process_->running()) {
            if (waitForTcpPort("127.0.0.1", port_, std::chrono::milliseconds(20))) return;
        }
        process_.reset();
    }
    throw std::runtime_error("nginx did not start: " + readFile(d + "/error.log") +
                             readFile(d + "/nginx.out"));
}

NginxServer::~NginxServer() { process_.reset(); }

std::string NginxServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::errorLog() const { return readFile(dir_.file("error.log")); }

ScriptedHttpServer::ScriptedHttpServer(const Options& options) : address_(options.address) {
    const std::string d = dir_.path();
    std::filesystem::create_directory(d + "/requests");
    std::filesystem::create_directory(d + "/routes");
    writeFile(d + "/standin.py", kStandInScript);
    writeFile(d + "/response", options.response);
    int n = 0;
    for (const auto& [target, response] : options.routes) {
        writeFile(d + "/routes/" + std::to_string(n) + ".body", response);
        writeFile(d + "/routes/" + std::to_string(n) + ".path", target);
        ++n;
    }
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", d + "/standin.py", options.address,
                                 std::to_string(options.port), d + "/port",
                                 options.mode == Mode::silent  ? "silent"
                                 : options.mode == Mode::reset ? "reset"
                                                               : "reply",
                                 d + "/response",
                                 d + "/requests", d + "/routes"},
        d + "/standin.log");
    if (!waitForFile(d + "/port", *process_, std::chrono::seconds(10)))
        throw std::runtime_error("stand-in server did not start: " + readFile(d + "/standin.log"));
    port_ = std::stoi(readFile(d + "/port"));
}

ScriptedHttpServer::~ScriptedHttpServer() { process_.reset(); }

std::string ScriptedHttpServer::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedHttpServer::requests() const { return recordedRequests(dir_.file("requests")); }

}  // namespace support
