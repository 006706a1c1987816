// Real BitTorrent peers for tests, on loopback only: a small content file with its
// torrent (made by mktorrent), an aria2c seeder, a transmission-daemon seeder and a
// transmission-daemon leecher.
//
//   support::TestTorrent torrent;                        // 300000 bytes, 10 pieces
//   support::Aria2Seeder aria(torrent, "127.0.0.2");     // ready to seed on return
//   support::TransmissionSeeder tr(torrent, "127.0.0.3");
//   connect to aria.address():aria.port(), handshake with torrent.infoHash() ...
//
// Each seeder listens on its own loopback address at a port the kernel handed out
// (so parallel tests do not collide), runs in a folder of its own (transmission with a
// fresh configuration folder at every start) and is stopped by its pid in the
// destructor; a watchdog ends it too should the test program die first. Seeders
// without an announce URL never contact a tracker (leechers dial them); with one they
// announce there (for "udp://" URLs aria2 needs DHT switched on: it then uses a fresh
// DHT file, and the torrent should be private so DHT stays silent for it).
// Transmission 3.00 never dials 127.x peers a tracker names and, once one peer of an
// address holds everything, closes later connections from that address: start a
// fresh seeder for each leecher run (see the loopback peer notes). It also refuses a
// connection from an address while an earlier one from that address is still in its
// handshake, so never probe a transmission seeder's port with a bare connect: the
// constructors see readiness in /proc/net/tcp instead.
//
// The constructors throw std::runtime_error (with the program's log) when a program
// is missing or does not become ready within 30 s. Calls from the test's thread only.
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <cstddef>
#include <memory>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace support {

// One file of pseudo-random bytes and a single-file torrent of it, in a temporary
// folder removed at the end.
class TestTorrent {
public:
    struct Options {
        std::size_t bytes = 300000;      // 10 pieces of 32 KiB, the last one short
        int pieceLengthExponent = 15;    // mktorrent -l
        std::string name = "data.bin";
        std::string announceUrl;         // written into the torrent; empty: none
        bool privateTorrent = false;     // mktorrent -p
        unsigned seed = 1;               // content bytes are a function of it
        // Non-empty: a single-file torrent of a copy of this file (a generated clip,
        // say); `bytes`, `seed` and `files` are then unused.
        std::string contentFile;
        // Non-empty: a multi-file torrent of the folder `name` holding these files
        // (name, size) in this order (give names in sorted order: mktorrent lists the
        // files by name; a name may hold folders, "sub/b.bin"); `bytes` is then unused.
        std::vector<std::pair<std::string, std::size_t>> files;
        // Non-empty: a multi-file torrent of the folder `name` holding copies of these
        // files (name in the torrent, path of the file to copy), names in sorted order;
        // `bytes`, `seed`, `files` and `contentFile` are then unused.
        std::vector<std::pair<std::string, std::string>> contentFiles;
    };

    TestTorrent();
    explicit TestTorrent(const Options& options);

    // The folder holding the file (the seeders' download folder), the file itself
    // (a multi-file torrent: its folder), the .torrent file and the file's bytes (all
    // files one after another).
    const std::string& contentDir() const { return contentDir_; }
    std::string contentPath() const { return contentDir_ + "/" + name_; }
    const std::string& torrentPath() const { return torrentPath_; }
    const std::string& content() const { return content_; }
    const std::string& name() const { return name_; }
    // The info-hash as 20 raw bytes and as 40 lower-case hex digits.
    const std::string& infoHash() const { return infoHash_; }
    const std::string& infoHashHex() const { return infoHashHex_; }
    std::size_t pieceLength() const { return pieceLength_; }
    std::size_t pieceCount() const { return (content_.size() + pieceLength_ - 1) / pieceLength_; }

private:
    TempDir dir_;
    std::string name_, contentDir_, torrentPath_, content_, infoHash_, infoHashHex_;
    std::size_t pieceLength_ = 0;
};

// What a seeder announces to; an empty URL means it never announces.
struct SeederAnnounce {
    std::string url;
    int intervalSeconds = 2;  // aria2's re-announce interval (transmission follows the tracker)
};

// What both seeders hold: their own folder, loopback address and port, the program and
// its watchdog. The program (then its watchdog) is stopped by its pid at the end.
class BtSeeder {
public:
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    pid_t pid() const;

protected:
    explicit BtSeeder(const std::string& address);
    ~BtSeeder();
    BtSeeder(const BtSeeder&) = delete;
    BtSeeder& operator=(const BtSeeder&) = delete;
    // Ends the watchdog and the program (a failed start attempt, or the end).
    void stop();

    TempDir dir_;
    std::string address_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<ChildProcess> watchdog_;
};

// aria2c seeding the torrent from its content folder, plain handshakes accepted.
class Aria2Seeder : public BtSeeder {
public:
    // `uploadLimit`: the seeder's overall upload rate in bytes a second (0: none).
    explicit Aria2Seeder(const TestTorrent& torrent, const std::string& address = "127.0.0.2",
                         const SeederAnnounce& announce = {}, std::uint64_t uploadLimit = 0);

    // What the program printed and logged so far (for failure messages).
    std::string log() const;
};

// transmission-daemon with a fresh configuration folder for every start, its RPC on
// 127.0.0.1, DHT, LPD, PEX, uTP, port mapping and every limit off.
class TransmissionDaemon : public BtSeeder {
public:
    int rpcPort() const { return rpcPort_; }
    std::string log() const;
    // "transmission-remote -t 1 -i" of its one torrent.
    std::string torrentInfo() const;

protected:
    using BtSeeder::BtSeeder;
    // Writes the configuration into `conf` and starts the daemon with `downloadDir`.
    void start(const std::string& conf, const std::string& downloadDir);
    // "transmission-remote 127.0.0.1:<rpc port>".
    std::string remote() const;

    int rpcPort_ = 0;
};

// The torrent added through transmission-remote and verified complete.
class TransmissionSeeder : public TransmissionDaemon {
public:
    explicit TransmissionSeeder(const TestTorrent& torrent, const std::string& address = "127.0.0.3",
                                const SeederAnnounce& announce = {});
};

// The torrent added into an empty folder of its own: ready once it listens. It never
// dials a 127.x peer it is told of, but takes connections from them: the peer under
// test dials address():port(). Single-file torrents.
class TransmissionLeecher : public TransmissionDaemon {
public:
    explicit TransmissionLeecher(const TestTorrent& torrent, const std::string& address = "127.0.0.4");

    // It reports the torrent 100 % done.
    bool complete() const;
    // The downloaded file's bytes as they are on disk now.
    std::string fileBytes() const;

private:
    std::string downloadDir_, filePath_;
};

}  // namespace support
