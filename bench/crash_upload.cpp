// One crash-log upload of a 10 MB zipped log (KXCrashLogReporter::uploadLogFile:
// file checks, the body built in memory, a POST through the HTTP client) against
// `curl --data-binary` posting the same multipart body, both to a sink on 127.0.0.1
// that reads each request whole and answers 200. bench/crash_upload.sh prints the ratio.
#include "Corbelle/common/KXUtility_File.hpp"
#include "Corbelle/crash/KXCrashLogReporter.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts connections one at a time, reads header and Content-Length bytes, answers 200.
class Sink {
public:
    Sink() {
        // Close-on-exec keeps the listening socket out of the curl processes that std::system
        // starts.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        // The address was bound with port 0, so the kernel chose a free one; getsockname reads it
        // back. This happens before the thread starts, so port() is valid once the constructor
        // returns.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Sink() {
        // Set before the shutdown: that wakes a blocked accept with an error, and the loop then
        // rereads stop_ and ends, which lets join return.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void run() {
        std::string buffer(1 << 20, '\0');
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::string head;
            std::size_t bodyStart = std::string::npos;
            std::size_t have = 0;
            while (bodyStart == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                head.append(buffer.data(), static_cast<std::size_t>(n));
                // The search covers everything received so far, so a blank line split across two
                // reads is still found. head may by then hold the start of the body as well.
                bodyStart = head.find("\r\n\r\n");
            }
            if (bodyStart != std::string::npos) {
                std::size_t length = 0;
                const auto at = head.find("Content-Length: ");
                // The offset 16 is the length of "Content-Length: ". Without that header the
                // length stays 0 and the reply goes out at once.
                if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
                // Counts body bytes that arrived with the header. If 1,000 bytes came in and the
                // blank line starts at 200, 796 of them are body. The loop below only counts the
                // rest and discards it.
                have = head.size() - bodyStart - 4;
                while (have < length) {
                    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (n <= 0) break;
                    have += static_cast<std::size_t>(n);
                }
                // sizeof minus 1 leaves out the terminating zero. MSG_NOSIGNAL makes a client that
                // has gone away an error return here, where SIGPIPE would end the whole benchmark.
                static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// Prepares the input both benchmarks share: a log, its zip, and the multipart body made from that
// zip, held in memory for its size and on disk for curl.
struct Fixture {
    std::string folder;
    std::string zip;
    std::string body;
    Sink sink;

    Fixture() {
        char pattern[] = "/tmp/crash_upload.XXXXXX";
        folder = ::mkdtemp(pattern);
        const std::string log = folder + "/iMac_1.0.1.1_" + std::string(64, 'A') + "_20260101000000_0.log";
        // Random bytes hardly compress, so the zip stays at about 10 MB. The fixed seed gives the
        // same log on every run.
        std::mt19937_64 random(7);
        std::string bytes(10 * 1024 * 1024, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(log, std::ios::binary) << bytes;
        zip = corbelle::KXUtility_File::compressFileToZip(log).value_or("");
        std::ifstream in(zip, std::ios::binary);
        const std::string zipBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        body = corbelle::KXCrashLogReporter::multipartBody(zip.substr(zip.rfind('/') + 1), zipBytes);
        std::ofstream(folder + "/body", std::ios::binary) << body;
    }
    ~Fixture() { std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(sink.port()) + "/app/index.php"; }
};

// Built on first use and kept until exit. Both benchmarks call it before their loops, so making
// the zip is never timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_UploadLogFile(benchmark::State& state) {
    auto& f = fixture();
    corbelle::KXCrashLogReporter::Options options;
    options.timeout = std::chrono::seconds(30);
    corbelle::KXCrashLogReporter reporter(options);
    for (auto _ : state) {
        if (!reporter.uploadLogFile(f.zip, f.url())) state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.body.size()));
}
BENCHMARK(BM_UploadLogFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlDataBinary(benchmark::State& state) {
    auto& f = fixture();
    // The empty Expect header stops curl from asking for a 100 Continue, which the sink never
    // sends and curl would pause for. --data-binary posts the file unchanged, newlines included.
    const std::string command = "curl -s -o /dev/null -H 'Expect:' -H 'Content-Type: "
                                "multipart/form-data;boundary=uploadBoundary' --data-binary @'" +
                                f.folder + "/body' '" + f.url() + "'";
    for (auto _ : state) {
        // Each iteration includes starting a shell and curl. That work runs in child processes, so
        // the benchmark has to be measured in real time.
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.body.size()));
}
BENCHMARK(BM_CurlDataBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
