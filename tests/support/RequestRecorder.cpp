// The sequential loopback request recorder.
#include "support/RequestRecorder.hpp"

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace support {

namespace {

// Arguments: port (0: any), port file (written once listening), status code, record
// folder. Connections are served one by one in accept order.
const char* const kRecorderScript = R"PY(
import os, socket, sys

port, port_file, status, record_dir = sys.argv[1:5]
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', int(port)))
server.listen(128)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.getsockname()[1]))
os.rename(port_file + '.tmp', port_file)

reply = ('HTTP/1.1 %s Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' % status).encode()
n = 0
while True:
    conn, _ = server.accept()
    conn.settimeout(5)
    data = b''
    try:
        while b'\r\n\r\n' not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    end = data.find(b'\r\n\r\n')
    path = os.path.join(record_dir, 'request-%06d' % n)
    n += 1
    with open(path + '.tmp', 'wb') as f:
        f.write(data if end < 0 else data[:end + 4])
    os.rename(path + '.tmp', path)
    try:
        conn.sendall(reply)
    except OSError:
        pass
    conn.close()
)PY";

}  // namespace

RequestRecorder::RequestRecorder(int status, int port) {
    const std::string d = dir_.path();
    std::filesystem::create_directory(d + "/requests");
    writeFile(d + "/recorder.py", kRecorderScript);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", d + "/recorder.py", std::to_string(port),
                                 d + "/port", std::to_string(status), d + "/requests"},
        d + "/recorder.log");
    if (!waitForFile(d + "/port", *process_, std::chrono::seconds(10)))
        throw std::runtime_error("request recorder did not start: " + readFile(d + "/recorder.log"));
    port_ = std::stoi(readFile(d + "/port"));
}

RequestRecorder::~RequestRecorder() { process_.reset(); }

std::vector<std::string> RequestRecorder::requests() const { return recordedRequests(dir_.file("requests")); }

std::vector<std::string> RequestRecorder::waitForRequests(std::size_t n,
                                                          std::chrono::milliseconds limit) const {
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto got = requests();
        if (got.size() >= n || std::chrono::steady_clock::now() > end) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string requestTarget(const std::string& request) {
    const std::string line = request.substr(0, request.find("\r\n"));
    const auto first = line.find(' ');
    if (first == std::string::npos) return {};
    const auto second = line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) return {};
    return line.substr(first + 1, second - first - 1);
}

}  // namespace support
