// Debian's opentracker as a real BitTorrent tracker for tests, on 127.0.0.1 only,
// HTTP and UDP on one port the kernel handed out:
//
//   support::OpenTracker tracker;                  // running on return
//   tracker.allow(torrent.infoHashHex());          // whitelist-only: list the hash
//   ... announce to tracker.announceUrl() / tracker.udpAnnounceUrl() ...
//
// Debian's build serves only whitelisted info-hashes (others get "Requested download
// is not authorized for use with this tracker."); allow() appends to the whitelist
// and makes the tracker reload it (SIGHUP), then waits until an announce of that hash
// is accepted. The tracker chroots to its own folder (mode 0755, so it can still read
// the list after dropping to "nobody"). It takes only the source address of an
// announce, so loopback peers are listed as 127.0.0.x. Stopped by its pid in the
// destructor; a watchdog ends it should the test program die first.
//
// The constructor throws std::runtime_error (with the tracker's log) when it does not
// come up within 10 s. Calls from the test's thread only.
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace support {

class OpenTracker {
public:
    // Starts with these info-hashes (40 hex digits each) on the whitelist.
    explicit OpenTracker(const std::vector<std::string>& whitelist = {});
    ~OpenTracker();
    OpenTracker(const OpenTracker&) = delete;
    OpenTracker& operator=(const OpenTracker&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/announce" and "udp://127.0.0.1:<port>/announce".
    std::string announceUrl() const;
    std::string udpAnnounceUrl() const;
    pid_t pid() const;
    std::string log() const;

    // Adds an info-hash (40 hex digits, either case) to the whitelist and reloads it;
    // throws std::runtime_error when the tracker still refuses it after 10 s.
    void allow(const std::string& infoHashHex);

    // One raw HTTP announce from 127.0.0.1 (independent of the engine): the bencoded
    // reply body, empty when the tracker did not answer. `query` is appended after
    // "info_hash=<escaped hash>" (e.g. "&peer_id=...&port=...").
    std::string rawAnnounce(const std::string& infoHashHex, const std::string& query) const;

    // Whether the tracker hands out the peer at `address`:`port` (IPv4) for the hash
    // now: one probe announce from another peer id asking for a compact list, which
    // leaves again at once.
    bool listsPeer(const std::string& infoHashHex, const std::string& address, int port) const;

private:
    TempDir dir_;
    int port_ = 0;
    std::vector<std::string> whitelist_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<ChildProcess> watchdog_;
};

}  // namespace support
