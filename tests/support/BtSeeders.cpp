// Real BitTorrent peers on loopback: the test torrent (mktorrent), aria2c and
// transmission-daemon seeders and a transmission-daemon leecher, each started in a
// folder of its own and stopped by pid.
#include "support/BtSeeders.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace support {

namespace {

using Clock = std::chrono::steady_clock;
// This limits one start attempt, not a whole constructor. With three attempts, a peer that runs
// but never becomes ready holds the caller for about 90 s before the exception.
constexpr auto kReadyLimit = std::chrono::seconds(30);
constexpr int kStartAttempts = 3;

// Wraps a word in single quotes, inside which the shell expands nothing. An embedded quote has to
// close the string, add an escaped quote and open it again, so a'b becomes 'a'\''b'. An empty
// string becomes '', which still counts as an argument.
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A file that cannot be opened reads as empty rather than as an error, so the start loops can poll
// a log the child has not created yet. Callers cannot tell a missing file from an empty one.
std::string readIfThere(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Binds to port 0 so that the kernel picks the port, then reads the choice back with getsockname.
// The socket is closed before returning because the child has to bind the port itself. The number
// is therefore free at this moment but not reserved, and a caller that retries should ask for a
// new one.
int freeUdpPort(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a free UDP port on " + address);
    }
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Ends `child` when this test program is gone (a crash or an abort skips the
// destructors): a shell polls our pid once a second.
std::unique_ptr<ChildProcess> watchdogFor(pid_t child) {
    // With sh -c the words after the script become $0 and $1, here our pid and the child's. Signal
    // 0 delivers nothing and just tests that a pid exists, so the loop ends within about a second
    // of our exit and the child then gets SIGKILL.
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "while kill -0 \"$0\" 2>/dev/null; do sleep 1; done; kill -9 \"$1\" 2>/dev/null",
        std::to_string(::getpid()), std::to_string(child)});
}

bool contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// True once a socket listens on address:port, read from /proc/net/tcp. No probe
// connection: transmission refuses a second connection from an address whose first
// one is still in its handshake list, so a probe from 127.0.0.1 would lock the test
// out.
bool listening(const std::string& address, int port) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    char want[32];
    std::snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);  // as the kernel prints it
    std::ifstream in("/proc/net/tcp");
    std::string line;
    // The table's heading line goes through the same parsing; its second word is a column title
    // and cannot equal an address.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN. The check is needed because established connections appear with the
        // same local address and port as their listener.
        if (local == want && state == "0A") return true;
    }
    return false;
}

// Looks every 20 ms until the limit passes. It watches the socket table and not the process, so a
// child that dies early is noticed only when the limit runs out.
bool waitListening(const std::string& address, int port, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (listening(address, port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// ---- TestTorrent --------------------------------------------------------------

TestTorrent::TestTorrent() : TestTorrent(Options{}) {}

// Builds the content, writes it to disk, then has mktorrent make the torrent from those files.
// Where several sources are set, contentFiles wins over contentFile, which wins over files, which
// wins over plain bytes. content_ ends up holding the same bytes as the disk, so tests can compare
// against it. The piece length is a power of two: exponent 18 gives 262144 bytes.
TestTorrent::TestTorrent(const Options& options)
    : name_(options.name), pieceLength_(std::size_t{1} << options.pieceLengthExponent) {
    contentDir_ = dir_.file("content");
    torrentPath_ = dir_.file("test.torrent");
    std::mt19937 gen(options.seed);
    std::size_t bytes = options.bytes;
    // With a file list the total is the sum of the listed sizes, and options.bytes is ignored.
    if (!options.files.empty()) {
        bytes = 0;
        for (const auto& f : options.files) bytes += f.second;
    }
    content_.resize(bytes);
    // mt19937 has a sequence fixed by the C++ standard, so the same seed and size give the same
    // content on each run.
    for (auto& c : content_) c = static_cast<char>(gen() & 0xFF);
    if (!options.contentFile.empty()) {
        std::ifstream in(options.contentFile, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + options.contentFile);
        // Replaces the generated bytes entirely, so the length becomes that of the source file.
        content_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::create_directories(contentDir_);
    if (!options.contentFiles.empty()) {
        // content_ is rebuilt as the files' bytes end to end, in the order of the list.
        content_.clear();
        std::filesystem::create_directories(contentPath());
        for (const auto& [fileName, source] : options.contentFiles) {
            std::ifstream in(source, std::ios::binary);
            if (!in) throw std::runtime_error("cannot read " + source);
            const std::string bytesOfFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            writeFile(contentPath() + "/" + fileName, bytesOfFile);
            content_ += bytesOfFile;
        }
    } else if (options.files.empty() || !options.contentFile.empty()) {
        // Here the content path is itself a file, giving a single-file torrent; the other two
        // branches make it a folder.
        writeFile(contentPath(), content_);
    } else {
        std::filesystem::create_directories(contentPath());
        // Running offset into content_. Sizes 100 and 50 take bytes 0 to 99 and then 100 to 149,
        // which uses up the buffer because its size was their sum.
        std::size_t at = 0;
        for (const auto& [fileName, size] : options.files) {
            // A name may hold folders ("sub/b.bin").
            std::filesystem::create_directories(std::filesystem::path(contentPath() + "/" + fileName).parent_path());
            writeFile(contentPath() + "/" + fileName, content_.substr(at, size));
            at += size;
        }
    }

    // The -l option takes the exponent, not the length in bytes, so it must stay the same value
    // that pieceLength_ was computed from.
    std::string cmd = "mktorrent -l " + std::to_string(options.pieceLengthExponent) + " -o " +
                      shellQuoted(torrentPath_);
    if (!options.announceUrl.empty()) cmd += " -a " + shellQuoted(options.announceUrl);
    if (options.privateTorrent) cmd += " -p";
    cmd += " " + shellQuoted(contentPath()) + " 2>&1";
    int rc = 0;
    std::string out = runCommand(cmd, &rc);
    if (rc != 0) throw std::runtime_error("mktorrent failed: " + out);

    // The info-hash comes from a separate tool reading the finished torrent, so it reflects what
    // was really written.
    out = runCommand("transmission-show " + shellQuoted(torrentPath_) + " 2>&1", &rc);
    auto at = out.find("Hash: ");
    // The label is 6 characters long and the hash 40 hex digits; the length test makes sure that a
    // cut-off output fails here instead of yielding a short hash.
    if (rc != 0 || at == std::string::npos || at + 6 + 40 > out.size())
        throw std::runtime_error("transmission-show failed: " + out);
    infoHashHex_ = out.substr(at + 6, 40);
    // Two hex digits make one raw byte, so 40 digits become the 20-byte binary form; "a1" becomes
    // 0xA1.
    for (std::size_t i = 0; i < 40; i += 2)
        infoHash_.push_back(static_cast<char>(std::stoi(infoHashHex_.substr(i, 2), nullptr, 16)));
}

// ---- Aria2Seeder ----------------------------------------------------------------

BtSeeder::BtSeeder(const std::string& address) : address_(address) {}

BtSeeder::~BtSeeder() { stop(); }

// Safe to repeat, since resetting an empty pointer does nothing; the destructor relies on this
// after an explicit stop or a failed start.
void BtSeeder::stop() {
    // The watchdog goes first: it holds the child's pid as a bare number, which the system may
    // give to another process once the child has been reaped.
    watchdog_.reset();
    process_.reset();
}

// Check for -1 before handing the result to kill, which takes -1 to mean every process it may
// signal.
pid_t BtSeeder::pid() const { return process_ ? process_->pid() : -1; }

Aria2Seeder::Aria2Seeder(const TestTorrent& torrent, const std::string& address,
                         const SeederAnnounce& announce, std::uint64_t uploadLimit)
    : BtSeeder(address) {
    const std::string logPath = dir_.file("aria2.log");
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = freeTcpPort(address_);
        // The two integrity options make aria2c hash the existing content and go on to seed it,
        // and a ratio of 0.0 keeps it seeding however much it uploads. An upload limit of 0 means
        // unlimited. The last option ties aria2c to our pid, which is why no watchdog is started
        // here.
        std::vector<std::string> argv = {
            "aria2c", "--no-conf=true", "--dir=" + torrent.contentDir(), "--check-integrity=true",
            "--bt-hash-check-seed=true", "--seed-ratio=0.0", "--enable-dht6=false",
            "--enable-peer-exchange=false", "--bt-enable-lpd=false", "--disable-ipv6=true",
            "--listen-port=" + std::to_string(port_), "--interface=" + address_,
            "--bt-external-ip=" + address_, "--bt-max-peers=0", "--max-overall-upload-limit=" + std::to_string(uploadLimit),
            "--file-allocation=none", "--bt-exclude-tracker=*", "--summary-interval=0",
            "--console-log-level=warn", "--log=" + logPath, "--log-level=notice",
            "--stop-with-process=" + std::to_string(::getpid())};
        // With exchange, local discovery, the torrent's trackers and now DHT off, the seeder does
        // not look for peers; a test connects to its address and port.
        if (announce.url.empty()) {
            argv.push_back("--enable-dht=false");
        } else {
            // Trackers added here survive the exclusion above.
            argv.push_back("--bt-tracker=" + announce.url);
            argv.push_back("--bt-tracker-interval=" + std::to_string(announce.intervalSeconds));
            // A prefix test: rfind from position 0 can match only at the start. aria2c supports
            // UDP trackers through its DHT setting, so DHT is turned on for them.
            if (announce.url.rfind("udp://", 0) == 0) {
                argv.push_back("--enable-dht=true");
                argv.push_back("--dht-listen-port=" + std::to_string(freeUdpPort(address_)));
                // A table file of its own keeps aria2c from loading or changing the user's default
                // one.
                argv.push_back("--dht-file-path=" + dir_.file("dht-" + std::to_string(attempt) + ".dat"));
            } else {
                argv.push_back("--enable-dht=false");
            }
        }
        argv.push_back(torrent.torrentPath());
        process_ = std::make_unique<ChildProcess>(argv, dir_.file("aria2.out"));

        // Ready once the content is verified and the listen socket accepts.
        const auto end = Clock::now() + kReadyLimit;
        bool ready = false;
        // Stops early if aria2c exits, for example because its port was taken, so the next attempt
        // need not wait out the limit.
        while (Clock::now() < end && process_->running()) {
            std::string const log = readIfThere(logPath);
            if (contains(log, "Verification finished successfully") &&
                contains(log, "listening on TCP port")) {
                ready = waitListening(address_, port_, std::chrono::seconds(5));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ready) return;
        stop();
    }
    // The log files outlive the stopped process, so the message can still show why the start
    // failed.
    throw std::runtime_error("aria2c seeder did not start:\n" + log());
}

std::string Aria2Seeder::log() const {
    return readIfThere(dir_.file("aria2.out")) + readIfThere(dir_.file("aria2.log"));
}

// ---- TransmissionSeeder -----------------------------------------------------------

void TransmissionDaemon::start(const std::string& conf, const std::string& downloadDir) {
    // A fresh configuration folder for every start: no state from an earlier run.
    std::filesystem::create_directories(conf);
    port_ = freeTcpPort(address_);
    rpcPort_ = freeTcpPort("127.0.0.1");
    std::ostringstream settings;
    // Peer discovery is off, and so are the ratio, idle and speed limits that could pause or slow
    // a transfer. Partial files keep their final name, so the leecher's file can be read at
    // filePath_ during a download. The address and folder are inserted as they are and must need
    // no JSON escaping.
    settings << "{\n"
             << "  \"bind-address-ipv4\": \"" << address_ << "\",\n"
             << "  \"bind-address-ipv6\": \"::1\",\n"
             << "  \"dht-enabled\": false,\n  \"lpd-enabled\": false,\n  \"pex-enabled\": false,\n"
             << "  \"port-forwarding-enabled\": false,\n  \"utp-enabled\": false,\n"
             << "  \"peer-port\": " << port_ << ",\n  \"peer-port-random-on-start\": false,\n"
             << "  \"rpc-bind-address\": \"127.0.0.1\",\n  \"rpc-port\": " << rpcPort_ << ",\n"
             << "  \"rpc-whitelist\": \"127.0.0.1\",\n  \"rpc-whitelist-enabled\": true,\n"
             << "  \"rpc-authentication-required\": false,\n"
             << "  \"ratio-limit-enabled\": false,\n  \"idle-seeding-limit-enabled\": false,\n"
             << "  \"speed-limit-up-enabled\": false,\n  \"speed-limit-down-enabled\": false,\n"
             << "  \"alt-speed-enabled\": false,\n"
             << "  \"preallocation\": 0,\n  \"rename-partial-files\": false,\n"
             << "  \"download-dir\": \"" << downloadDir << "\",\n"
             << "  \"incomplete-dir-enabled\": false,\n  \"watch-dir-enabled\": false,\n"
             << "  \"message-level\": 2\n}\n";
    writeFile(conf + "/settings.json", settings.str());
    // The -f option keeps the daemon in the foreground. Without it the daemon would fork away, and
    // process_ and the watchdog would hold the pid of a parent that has already exited.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"transmission-daemon", "-f", "-g", conf},
                                              dir_.file("transmission.log"));
    watchdog_ = watchdogFor(process_->pid());
}

std::string TransmissionDaemon::remote() const { return "transmission-remote 127.0.0.1:" + std::to_string(rpcPort_); }

// Id 1 is the torrent just added, since each start uses a new configuration folder and adds one
// torrent. Errors come back as text too, in which the callers' searches simply find no match.
std::string TransmissionDaemon::torrentInfo() const { return runCommand(remote() + " -t 1 -i 2>&1"); }

std::string TransmissionDaemon::log() const { return readIfThere(dir_.file("transmission.log")); }

TransmissionSeeder::TransmissionSeeder(const TestTorrent& torrent, const std::string& address,
                                       const SeederAnnounce& announce)
    : TransmissionDaemon(address) {
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        start(dir_.file("config-" + std::to_string(attempt)), torrent.contentDir());
        // Taken before the wait for the control port, so both waits share one limit: if that port
        // opens after 4 s, about 26 s remain for the torrent.
        const auto end = Clock::now() + kReadyLimit;
        bool ready = false;
        if (waitListening("127.0.0.1", rpcPort_, kReadyLimit)) {
            int rc = 0;
            // Pointing -w at the existing content lets the daemon find the data complete instead
            // of downloading it.
            runCommand(remote() + " -a " + shellQuoted(torrent.torrentPath()) + " -w " +
                           shellQuoted(torrent.contentDir()) + " 2>&1",
                       &rc);
            // Reuses rc, so a tracker that cannot be added skips the polling below and leads to a
            // new attempt.
            if (rc == 0 && !announce.url.empty())
                runCommand(remote() + " -t 1 --tracker-add " + shellQuoted(announce.url) + " 2>&1", &rc);
            while (rc == 0 && Clock::now() < end && process_->running()) {
                std::string const info = torrentInfo();
                // The state is checked as well as the percentage, so a torrent still being
                // verified is not taken as ready.
                if (contains(info, "Percent Done: 100%") &&
                    (contains(info, "State: Idle") || contains(info, "State: Seeding"))) {
                    ready = waitListening(address_, port_, std::chrono::seconds(5));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (ready) return;
        stop();
    }
    throw std::runtime_error("transmission-daemon seeder did not start:\n" + log());
}

TransmissionLeecher::TransmissionLeecher(const TestTorrent& torrent, const std::string& address)
    : TransmissionDaemon(address), downloadDir_(dir_.file("download")) {
    // The download folder is shared by all attempts, unlike the configuration folder, so filePath_
    // can be set once before the loop.
    std::filesystem::create_directories(downloadDir_);
    filePath_ = downloadDir_ + "/" + torrent.name();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        start(dir_.file("config-" + std::to_string(attempt)), downloadDir_);
        const auto end = Clock::now() + kReadyLimit;
        bool ready = false;
        if (waitListening("127.0.0.1", rpcPort_, kReadyLimit)) {
            int rc = 0;
            runCommand(remote() + " -a " + shellQuoted(torrent.torrentPath()) + " -w " + shellQuoted(downloadDir_) +
                           " 2>&1",
                       &rc);
            // Added and waiting for peers: it names its state and listens.
            while (rc == 0 && Clock::now() < end && process_->running()) {
                // Any state will do, as the leecher has nobody to download from yet; an error
                // reply has no such line.
                if (contains(torrentInfo(), "State: ")) {
                    ready = waitListening(address_, port_, std::chrono::seconds(5));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (ready) return;
        stop();
    }
    throw std::runtime_error("transmission-daemon leecher did not start:\n" + log());
}

// Asks the daemon anew at each call and does not wait, so a test has to poll it.
bool TransmissionLeecher::complete() const { return contains(torrentInfo(), "Percent Done: 100%"); }

// Returns whatever is on disk now: empty before the file exists, and possibly unfinished until
// complete() is true.
std::string TransmissionLeecher::fileBytes() const { return readIfThere(filePath_); }

}  // namespace support
