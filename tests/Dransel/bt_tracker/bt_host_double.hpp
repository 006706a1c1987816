// A stand-in for the BitTorrent service host in tracker tests: one io_context thread
// that owns a tracker_manager and runs everything of it, a UDP socket on 127.0.0.1
// that sends the manager's datagrams (each recorded) and hands received ones to the
// manager, get_task_stats answered from a table (unknown hashes are left alone), and
// every announce_return recorded. It installs itself as the tracker host for its
// lifetime. Each sent datagram is recorded with the engine clock's time of sending.
//
// Threads: the test thread calls the public functions; announce, stop,
// incoming_packet and abort_all_requests are posted to the io thread like the real
// host does, call() runs any function there and waits for it. The records are guarded
// by a mutex; wait_for_returns waits (real time, bounded) on a condition variable.
// Made with `driven_by_test`, the double starts no thread: the test's own thread runs
// the io_context through pump/pump_until (for deadlines on a virtual clock), and
// call() runs its function at once.
#pragma once

#include "libvelmora/bt_tracker/tracker_host.hpp"
#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "libvelmora/utility/engine_clock_timer.hpp"
#include "libvelmora/utility/sha1_hash.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "support/IoRun.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace bt_test {

class bt_host_double {
public:
    struct announce_record {
        std::string info_hash;  // 20 raw bytes
        std::vector<boost::asio::ip::tcp::endpoint> peers;
        int source;  // 4 from a tracker, 2 from the DHT
    };
    struct datagram {
        boost::asio::ip::udp::endpoint to;
        std::string bytes;
        libvelmora::utility::engine_clock::time_point at;
    };
    struct counts {
        std::int64_t downloaded, uploaded, left;
    };

    enum mode { own_thread, driven_by_test };

    explicit bt_host_double(mode m = own_thread)
        : m_own_thread(m == own_thread), m_work(boost::asio::make_work_guard(m_ios)), m_socket(m_ios) {
        m_socket.open(boost::asio::ip::udp::v4());
        m_socket.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
        m_manager = std::make_unique<libvelmora::bt::tracker_manager>(m_ios);
        m_host = std::make_shared<host_side>(*this);
        libvelmora::bt::set_tracker_host(m_host);
        receive();
        if (m_own_thread) m_thread = std::thread([this] { m_ios.run(); });
    }

    ~bt_host_double() {
        libvelmora::bt::set_tracker_host(nullptr);
        call([this] {
            m_manager.reset();
            boost::system::error_code ec;
            m_socket.close(ec);
        });
        m_work.reset();
        m_ios.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    bt_host_double(bt_host_double const&) = delete;
    bt_host_double& operator=(bt_host_double const&) = delete;

    // Runs f on the io thread and returns its result.
    template <class F>
    auto call(F f) -> decltype(f()) {
        if (!m_own_thread) return f();
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        boost::asio::post(m_ios, [&task] { task(); });
        return result.get();
    }

    // Test-driven mode: runs the io_context on the calling thread until done() holds
    // (false when `limit` of real time passed), or for `span` of real time.
    bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return support::runUntil(m_ios, done, limit);
    }
    void pump(std::chrono::milliseconds span) { support::runFor(m_ios, span); }

    libvelmora::bt::tracker_manager& manager() { return *m_manager; }
    boost::asio::io_context& io() { return m_ios; }
    boost::asio::ip::udp::endpoint local_endpoint() const { return m_socket.local_endpoint(); }

    void announce(libvelmora::utility::sha1_hash const& ih, std::vector<libvelmora::utility::announce_entry> list) {
        boost::asio::post(m_ios, [this, ih, list] { m_manager->announce(ih, list); });
    }
    void stop(libvelmora::utility::sha1_hash const& ih) {
        boost::asio::post(m_ios, [this, ih] { m_manager->stop(ih); });
    }
    void abort_all_requests() {
        boost::asio::post(m_ios, [this] { m_manager->abort_all_requests(true); });
    }
    // The manager's answer for one datagram, as the host would offer it.
    bool incoming_packet(boost::asio::ip::udp::endpoint const& from, std::string const& bytes) {
        return call([&] {
            return m_manager->incoming_packet(from, {bytes.data(), int(bytes.size())});
        });
    }

    // get_task_stats answers for this raw info-hash from now on.
    void set_counts(std::string const& info_hash, counts c) {
        std::lock_guard lock(m_mutex);
        m_counts[info_hash] = c;
    }

    std::vector<announce_record> returns() const {
        std::lock_guard lock(m_mutex);
        return m_returns;
    }
    std::vector<datagram> sent() const {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    int stats_queries() const {
        std::lock_guard lock(m_mutex);
        return m_stats_queries;
    }

    // Waits (real time) until pred holds for the records; false when `limit` passed.
    bool wait_for_returns(std::function<bool(std::vector<announce_record> const&)> const& pred,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return pred(m_returns); });
    }

private:
    class host_side final : public libvelmora::bt::tracker_host {
    public:
        explicit host_side(bt_host_double& d) : m_d(d) {}
        int send(char const* data, int len, sockaddr_in const& to, int) override {
            boost::asio::ip::udp::endpoint const ep(boost::asio::ip::address_v4(ntohl(to.sin_addr.s_addr)),
                                                    ntohs(to.sin_port));
            {
                std::lock_guard lock(m_d.m_mutex);
                m_d.m_sent.push_back({ep, std::string(data, std::size_t(len)), libvelmora::utility::engine_clock::now()});
            }
            boost::system::error_code ec;
            m_d.m_socket.send_to(boost::asio::buffer(data, std::size_t(len)), ep, 0, ec);
            return ec ? -1 : len;
        }
        void get_task_stats(std::string const& ih, std::int64_t& downloaded, std::int64_t& uploaded,
                            std::int64_t& left) override {
            std::lock_guard lock(m_d.m_mutex);
            ++m_d.m_stats_queries;
            auto const i = m_d.m_counts.find(ih);
            if (i == m_d.m_counts.end()) return;
            downloaded = i->second.downloaded;
            uploaded = i->second.uploaded;
            left = i->second.left;
        }
        void announce_return(std::string const& ih, std::vector<boost::asio::ip::tcp::endpoint> const& peers,
                             bool from_tracker) override {
            // Like the real host: an empty list goes nowhere.
            if (peers.empty()) return;
            std::lock_guard lock(m_d.m_mutex);
            m_d.m_returns.push_back({ih, peers, from_tracker ? 4 : 2});
            m_d.m_changed.notify_all();
        }

    private:
        bt_host_double& m_d;
    };

    void receive() {
        m_socket.async_receive_from(boost::asio::buffer(m_buffer), m_from,
                                    [this](boost::system::error_code const& ec, std::size_t n) {
                                        if (ec == boost::asio::error::operation_aborted || !m_manager) return;
                                        if (!ec) m_manager->incoming_packet(m_from, {m_buffer, int(n)});
                                        receive();
                                    });
    }

    bool m_own_thread;
    boost::asio::io_context m_ios;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    boost::asio::ip::udp::socket m_socket;
    boost::asio::ip::udp::endpoint m_from;
    char m_buffer[1500];
    std::unique_ptr<libvelmora::bt::tracker_manager> m_manager;
    std::shared_ptr<host_side> m_host;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, counts> m_counts;
    std::vector<announce_record> m_returns;
    std::vector<datagram> m_sent;
    int m_stats_queries = 0;
};

}  // namespace bt_test
