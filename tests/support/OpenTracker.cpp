// opentracker on 127.0.0.1 for tests: whitelist, chroot folder, reload, raw announces.
#include "support/OpenTracker.hpp"

#include "support/RawHttp.hpp"
#include <arpa/inet.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace support {

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lowerHex(std::string hex) {
    for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Every byte of the hash as "%xx".
std::string escapedHash(const std::string& hex) {
    // Takes two digits at a time, so "0aff" becomes "%0a%ff"; a single digit left at the end is
    // dropped.
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += "%" + hex.substr(i, 2);
    return out;
}

// The body of an HTTP reply (after the empty line); empty when there is none.
std::string bodyOf(const std::string& reply) {
    auto const pos = reply.find("\r\n\r\n");
    return pos == std::string::npos ? std::string() : reply.substr(pos + 4);
}

}  // namespace

// Writes the whitelist and configuration first, since the tracker reads them as it starts, and
// returns only once the TCP port accepts connections. If that takes over 10 s, the exception
// carries the tracker's log.
OpenTracker::OpenTracker(const std::vector<std::string>& whitelist) {
    const std::string d = dir_.path();
    // The tracker reads the list after dropping to "nobody".
    ::chmod(d.c_str(), 0755);
    // The list is also kept in memory because allow() rewrites the whole file from it.
    for (const auto& h : whitelist) whitelist_.push_back(lowerHex(h));
    std::string list;
    for (const auto& h : whitelist_) list += h + "\n";
    writeFile(d + "/whitelist.txt", list);
    ::chmod((d + "/whitelist.txt").c_str(), 0644);
    // Resolved inside the chroot (the folder itself).
    writeFile(d + "/opentracker.conf", "access.whitelist whitelist.txt\n");

    // One number serves both TCP and UDP, so the two announce URLs differ only in their scheme.
    port_ = freeTcpPort("127.0.0.1");
    const std::string p = std::to_string(port_);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"opentracker", "-i", "127.0.0.1", "-p", p, "-P", p, "-A", "127.0.0.1", "-f",
                                 d + "/opentracker.conf", "-d", d},
        d + "/opentracker.log");
    // Ends the tracker when this test program is gone without running destructors.
    watchdog_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "while kill -0 \"$0\" 2>/dev/null; do sleep 1; done; kill -9 \"$1\" 2>/dev/null",
        std::to_string(::getpid()), std::to_string(process_->pid())});
    if (!waitForTcpPort("127.0.0.1", port_, std::chrono::seconds(10)))
        throw std::runtime_error("opentracker did not start: " + log());
}

OpenTracker::~OpenTracker() {
    // The tracker goes first, so the watchdog still covers it while it is being stopped.
    process_.reset();
    watchdog_.reset();
}

std::string OpenTracker::announceUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }

std::string OpenTracker::udpAnnounceUrl() const {
    return "udp://127.0.0.1:" + std::to_string(port_) + "/announce";
}

pid_t OpenTracker::pid() const { return process_->pid(); }

std::string OpenTracker::log() const { return readText(dir_.file("opentracker.log")); }

// The query is appended directly after the hash, so it must be empty or begin with "&". The result
// is the body alone, and it is empty when the reply has no end of headers.
std::string OpenTracker::rawAnnounce(const std::string& infoHashHex, const std::string& query) const {
    const std::string request = "GET /announce?info_hash=" + escapedHash(infoHashHex) + query +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    return bodyOf(rawRoundTrip(static_cast<std::uint16_t>(port_), request));
}

bool OpenTracker::listsPeer(const std::string& infoHashHex, const std::string& address, int port) const {
    in_addr ip{};
    if (::inet_pton(AF_INET, address.c_str(), &ip) != 1) return false;
    std::string entry(reinterpret_cast<const char*>(&ip), 4);
    entry += static_cast<char>((port >> 8) & 0xff);
    entry += static_cast<char>(port & 0xff);
    const std::string probe = "&peer_id=-PROBE-0000000000001&port=9&uploaded=0&downloaded=0&left=1&compact=1&numwant=50";
    const bool found = rawAnnounce(infoHashHex, probe).find(entry) != std::string::npos;
    // Asking for peers makes the probe a peer itself, so it leaves again and does not linger in
    // the lists that other clients get.
    rawAnnounce(infoHashHex, probe + "&event=stopped");
    return found;
}

// Adds a hash while the tracker runs. The complete list goes to a temporary file that is renamed
// over the old one, so a reload cannot read a half-written list. SIGHUP asks for the reload but
// does not report when it is done, so the function announces until the hash is accepted, and
// throws after 10 s.
void OpenTracker::allow(const std::string& infoHashHex) {
    whitelist_.push_back(lowerHex(infoHashHex));
    std::string list;
    for (const auto& h : whitelist_) list += h + "\n";
    writeFile(dir_.file("whitelist.txt.tmp"), list);
    ::chmod(dir_.file("whitelist.txt.tmp").c_str(), 0644);
    ::rename(dir_.file("whitelist.txt.tmp").c_str(), dir_.file("whitelist.txt").c_str());
    ::kill(process_->pid(), SIGHUP);

    // A refused hash gets "failure reason" (a "stopped" announce is never refused, so
    // the probe announces and then leaves again).
    const std::string probe = "&peer_id=-PROBE-0000000000000&port=1&uploaded=0&downloaded=0&left=0";
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        const std::string body = rawAnnounce(infoHashHex, probe);
        // An empty body means that no usable reply came, so it is tried again just like a refusal.
        if (!body.empty() && body.find("failure reason") == std::string::npos) {
            rawAnnounce(infoHashHex, probe + "&event=stopped");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("opentracker does not accept " + infoHashHex + ": " + log());
}

}  // namespace support
