// A DHT swarm of real aria2c nodes for tests that run in a private network namespace:
// node i (0-based) listens on 127.0.(first + i).1:6881 (`--interface`, a fresh
// `--dht-file-path`) and enters the DHT through node i - 1. Each node is kept running
// by a magnet of a hash nobody has, or seeds a trackerless torrent (`seed`).
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::bt::testing {

inline char const* const aria2c_program = "/usr/bin/aria2c";

class dht_swarm {
public:
    struct seed_t {
        int node = -1;            // which node seeds
        std::string torrent;      // the .torrent file
        std::string content_dir;  // the folder holding its content
    };

    explicit dht_swarm(int count, int first_octet = 2) : dht_swarm(count, first_octet, seed_t{}) {}
    dht_swarm(int count, int first_octet, seed_t const& seed) {
        for (int i = 0; i < count; ++i) {
            std::string const address = "127.0." + std::to_string(first_octet + i) + ".1";
            std::string const home = dir_.file("node-" + std::to_string(i));
            std::filesystem::create_directories(home);
            std::vector<std::string> argv{aria2c_program,
                                          "--enable-dht=true",
                                          "--enable-dht6=false",
                                          "--disable-ipv6=true",
                                          "--interface=" + address,
                                          "--dht-listen-port=6881",
                                          "--dht-file-path=" + home + "/dht.dat",
                                          "--listen-port=" + std::to_string(6900 + i),
                                          "--bt-enable-lpd=false",
                                          "--enable-peer-exchange=false",
                                          "--bt-save-metadata=false",
                                          "--follow-torrent=mem",
                                          "--summary-interval=0",
                                          "--file-allocation=none"};
            if (i > 0) argv.push_back("--dht-entry-point=" + endpoints_.back().address().to_string() + ":6881");
            if (i == seed.node) {
                for (char const* a : {"--check-integrity=true", "--bt-hash-check-seed=true", "--seed-ratio=0.0",
                                      "--bt-seed-unverified=false", "--max-overall-upload-limit=0"})
                    argv.emplace_back(a);
                argv.push_back("--bt-external-ip=" + address);
                argv.push_back("--dir=" + seed.content_dir);
                argv.push_back(seed.torrent);
            } else {
                argv.push_back("--dir=" + home);
                // A hash nobody has keeps the node running and asking.
                argv.push_back("magnet:?xt=urn:btih:" + std::string(40, "0123456789abcdef"[i % 16]));
            }
            nodes_.push_back(std::make_unique<support::ChildProcess>(argv, home + "/aria2.log"));
            endpoints_.emplace_back(boost::asio::ip::make_address_v4(address), 6881);
        }
    }

    // Blocks until every node says its DHT listens; false when a node ended first or
    // the safety limit (real time) passed.
    bool wait_listening(std::chrono::seconds limit = std::chrono::seconds(60)) const {
        auto const end = std::chrono::steady_clock::now() + limit;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            while (log(int(i)).find("IPv4 DHT: listening on UDP port") == std::string::npos) {
                if (!nodes_[i]->running() || std::chrono::steady_clock::now() > end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return true;
    }

    std::vector<boost::asio::ip::udp::endpoint> const& endpoints() const { return endpoints_; }
    void stop(int i) { nodes_.at(std::size_t(i))->stop(); }
    std::string log(int i) const { return support::readFile(dir_.file("node-" + std::to_string(i) + "/aria2.log")); }

private:
    support::TempDir dir_;
    std::vector<std::unique_ptr<support::ChildProcess>> nodes_;
    std::vector<boost::asio::ip::udp::endpoint> endpoints_;
};

}  // namespace libvelmora::bt::testing
