// Fixtures of the BitTorrent service host tests: a recording DHT host and the factory
// that installs it, a recording callback handler standing for the download manager,
// network I/O running in the test process (its real UDP sockets on kernel-moved ports),
// and a plain UDP socket on 127.0.0.1 as the outside peer.
//
// Threads: the recording objects are called on the host's io_context thread (and the
// DHT host's init on the starting thread) and read by the test thread; every record is
// guarded by one mutex and `wait` blocks on a condition variable with a real-time bound.
#pragma once

#include "libvelmora/bt_dht/dht_host.hpp"
#include "libvelmora/bt_facade/bt_callback.hpp"
#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/utility/sha1_hash.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include "support/TempDir.hpp"

#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bt_service_test {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Blocks until pred() holds under the mutex; false after `limit` of real time.
template <class Pred>
bool wait_on(std::mutex& m, std::condition_variable& cv, Pred pred, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, pred);
}

class recording_dht final : public libvelmora::bt::dht_host {
public:
    struct announce_call {
        libvelmora::utility::sha1_hash info_hash;
        int port;
        int flags;
        libvelmora::bt::dht_announce_callback callback;
    };
    struct packet {
        asio::ip::udp::endpoint from;
        std::string bytes;
    };

    recording_dht(asio::io_context& ios, libvelmora::bt::dht_sender send, bool accept)
        : ios_(ios), send_(std::move(send)), accept_(accept) {}

    void init() override { record([&] { ++inits; }); }
    void stop() override { record([&] { ++stops; }); }
    void announce(libvelmora::utility::sha1_hash const& ih, int port, int flags,
                  libvelmora::bt::dht_announce_callback cb) override {
        record([&] { announces.push_back({ih, port, flags, std::move(cb)}); });
    }
    void add_node(asio::ip::udp::endpoint const& node) override { record([&] { nodes.push_back(node); }); }
    void update_node_id(std::uint32_t address) override { record([&] { node_ids.push_back(address); }); }
    bool incoming_packet(asio::ip::udp::endpoint const& from, char const* data, int len) override {
        record([&] { packets.push_back({from, std::string(data, std::size_t(len))}); });
        return accept_;
    }
    void incoming_error(asio::ip::udp::endpoint const& ep) override { record([&] { errors.push_back(ep); }); }

    // Runs f on the host's io_context thread (as the DHT's own completions do).
    void post(std::function<void()> f) { asio::post(ios_, std::move(f)); }
    // Sends through the host as the DHT would (on the io_context thread).
    void send_through_host(std::string bytes, sockaddr_in to) {
        post([this, bytes = std::move(bytes), to] { send_(bytes.data(), int(bytes.size()), to, 0); });
    }

    template <class Pred>
    bool wait(Pred pred, std::chrono::milliseconds limit = 20s) {
        return wait_on(m, cv, [&] { return pred(*this); }, limit);
    }
    // A copy of one record under the lock.
    template <class F>
    auto read(F f) {
        std::lock_guard lock(m);
        return f(*this);
    }

    int inits = 0;
    int stops = 0;
    std::vector<announce_call> announces;
    std::vector<asio::ip::udp::endpoint> nodes;
    std::vector<std::uint32_t> node_ids;
    std::vector<packet> packets;
    std::vector<asio::ip::udp::endpoint> errors;

private:
    template <class F>
    void record(F f) {
        {
            std::lock_guard lock(m);
            f();
        }
        cv.notify_all();
    }

    std::mutex m;
    std::condition_variable cv;
    asio::io_context& ios_;
    libvelmora::bt::dht_sender send_;
    bool accept_;
};

// Installed for its lifetime: every service start makes a recording DHT host.
class recording_dht_factory final : public libvelmora::bt::dht_host_factory {
public:
    // `accept`: what the hosts' incoming_packet answers.
    explicit recording_dht_factory(bool accept = true) : accept_(accept) {
        previous_ = libvelmora::bt::set_dht_host_factory(this);
    }
    ~recording_dht_factory() override { libvelmora::bt::set_dht_host_factory(previous_); }

    std::shared_ptr<libvelmora::bt::dht_host> make(asio::io_context& ios, libvelmora::bt::dht_sender send) override {
        auto host = std::make_shared<recording_dht>(ios, std::move(send), accept_);
        std::lock_guard lock(m_);
        made_.push_back(host);
        return host;
    }
    // Every host made so far, oldest first.
    std::vector<std::shared_ptr<recording_dht>> made() const {
        std::lock_guard lock(m_);
        return made_;
    }
    std::shared_ptr<recording_dht> last() const {
        std::lock_guard lock(m_);
        return made_.empty() ? nullptr : made_.back();
    }

private:
    libvelmora::bt::dht_host_factory* previous_ = nullptr;
    bool accept_;
    mutable std::mutex m_;
    std::vector<std::shared_ptr<recording_dht>> made_;
};

// Stands for the download manager: records every batch of peers and answers byte
// counts from a table (unknown info-hashes are left alone).
class recording_handler final : public libvelmora::bt::callback_handler {
public:
    struct counts {
        long downloaded, uploaded, left;
    };

    void announce_callback(libvelmora::announce_return_info const& info) override {
        {
            std::lock_guard lock(m);
            infos.push_back(info);
        }
        cv.notify_all();
    }
    void get_task_stats(std::string const& ih, long& downloaded, long& uploaded, long& left) override {
        std::lock_guard lock(m);
        ++stats_calls;
        auto const i = table.find(ih);
        if (i == table.end()) return;
        downloaded = i->second.downloaded;
        uploaded = i->second.uploaded;
        left = i->second.left;
    }

    void set_counts(std::string const& ih, counts c) {
        std::lock_guard lock(m);
        table[ih] = c;
    }
    std::vector<libvelmora::announce_return_info> seen() {
        std::lock_guard lock(m);
        return infos;
    }
    int stats_asked() {
        std::lock_guard lock(m);
        return stats_calls;
    }
    bool wait_for(std::function<bool(std::vector<libvelmora::announce_return_info> const&)> const& pred,
                  std::chrono::milliseconds limit = 20s) {
        return wait_on(m, cv, [&] { return pred(infos); }, limit);
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<libvelmora::announce_return_info> infos;
    std::map<std::string, counts> table;
    int stats_calls = 0;
};

// Network I/O started in this process under a temporary HOME; stopped at the end.
class running_net_io {
public:
    running_net_io() { libvelmora::net_io::start_service(); }
    ~running_net_io() { libvelmora::net_io::stop_service(); }
    running_net_io(running_net_io const&) = delete;
    running_net_io& operator=(running_net_io const&) = delete;

    // The BitTorrent UDP port the service bound (host byte order).
    std::uint16_t bt_udp_port() const { return std::uint16_t(libvelmora::net_io::get_listen_port(1)); }

private:
    support::TempHome home_;
};

// A UDP socket on 127.0.0.1 with a kernel-chosen port.
class udp_peer {
public:
    udp_peer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~udp_peer() { ::close(fd_); }
    udp_peer(udp_peer const&) = delete;
    udp_peer& operator=(udp_peer const&) = delete;

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    void send_to(std::uint16_t to_port, std::string const& bytes) const {
        sockaddr_in const a = loopback(to_port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr const*>(&a), sizeof a);
    }
    // One datagram and its sender port; false when none came within `limit`.
    bool recv(std::string& out, std::uint16_t& from_port, std::chrono::milliseconds limit = 20s) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(limit.count())) != 1) return false;
        char buf[2048];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t const got = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0) return false;
        out.assign(buf, std::size_t(got));
        from_port = ntohs(from.sin_port);
        return true;
    }

    std::uint16_t port = 0;

private:
    int fd_ = -1;
};

// A 20-byte info-hash whose bytes are all `b`.
inline std::string info_hash_of(char b) { return std::string(20, b); }

}  // namespace bt_service_test
