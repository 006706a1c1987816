// The BitTorrent service host (`bt_service_manager`): the one object through which the
// engine reaches BitTorrent peer discovery. It owns one io_context thread on which the
// DHT host (bt_dht) and the tracker manager (bt_tracker) do all their work, a 5 s tick
// that lets the DHT node id follow the public address, and the BitTorrent UDP port as
// the network I/O observer 8192: its datagrams are handed to the DHT or to the UDP
// trackers, and what either of them sends goes out through this host. Peers found by
// either source reach the download manager as one announce_return_info each through
// the registered bt::callback_handler (origin 2 DHT, 4 trackers, counts 0).
//
// The engine's one host is `instance()`; install_bt_service (bt_service.hpp) leads the
// facade's six calls (register_callback, start_service, stop_service, announce, stop,
// add_node) to it. Tests make hosts of their own (one at a time: the observer id is
// unique on the network I/O subject).
//
// Life: constructed (observer attached when network I/O runs, datagrams queue on the
// io_context) -> started (DHT host made and initialised, thread running, tick armed) ->
// stopping (every entry point that tests the flag does nothing; `release` detaches
// from network I/O). A later `start` (the engine started again in the same process)
// clears the flag, lets the tracker client take requests again and attaches to the
// network I/O then running, so the host works as after its first start.
//
// Threads:
// - set_callback_handler, start, stop, release, announce, stop by info-hash and
//   add_node: the download manager's thread (any thread is safe; they only post work);
//   stop joins the io_context thread and must not be called on it.
// - on_recv: the network I/O reactor thread; it copies the datagram and posts it.
// - everything else (incoming_packet, incoming_error, announce_return, get_task_stats,
//   send, the tick, the DHT host and the tracker manager): the io_context thread.
// `stopping_` and the handler are atomics; a small lock guards the thread's start and
// the DHT host pointer between start, stop and the callers that read it. The io_context
// thread is named "bt-service".
#pragma once

#include "libvelmora/bt_facade/bt_callback.hpp"
#include "libvelmora/bt_facade/bt_facade.hpp"
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/utility/engine_clock_timer.hpp"
#include "libvelmora/utility/io_context_thread.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace libvelmora::bt {

class dht_host;
class tracker_host;
class tracker_manager;

class bt_service_manager final : public ::libvelmora::net_io::net_io_observer {
public:
    static constexpr int observer_id = 8192;

    // The engine's host, made on first use (attaching to network I/O when it runs) and
    // destroyed at process exit.
    static bt_service_manager* instance();

    // Attaches to network I/O (net_io::attach2net_subject; stays detached when network
    // I/O is not running) and becomes the tracker client's host.
    bt_service_manager();
    // Stops a thread still running, detaches, and hands the tracker client back to
    // its stand-in host.
    ~bt_service_manager() override;

    void set_callback_handler(callback_handler* handler);
    // Clears the stopping flag, resumes the tracker client, attaches to network I/O
    // when detached, arms the tick, makes the DHT host (none without an installed
    // factory) and calls its init here, then starts the thread. While a thread exists
    // it does nothing.
    void start();
    // Sets the stopping flag; with a thread running, has the io_context thread cancel
    // the tick, stop the DHT host, abort every tracker request and stop, joins it, runs
    // the handlers left queued and lets the DHT host go, which saves its state
    // (called on that thread, it only asks: the thread ends after the handler, and the
    // next start, stop or the destructor joins it).
    void stop();
    // Detaches from network I/O.
    void release();

    // Announces an info-hash (20 raw bytes) to the DHT (when there is one) and to the
    // trackers of the list (even an empty one).
    void announce(std::string const& info_hash, std::vector<utility::announce_entry> const& trackers);
    // Stops the trackers' announcing of an info-hash (with a handler, not stopping).
    void stop(std::string const& info_hash);
    // A DHT node; logged and dropped without a DHT host.
    void add_node(ipport const& node);

    // io_context thread: peers found for an info-hash, to the handler (nothing without a
    // handler, while stopping, or for an empty list).
    void announce_return(std::string const& info_hash, std::vector<boost::asio::ip::tcp::endpoint> const& peers,
                         bool from_tracker);
    // io_context thread: the handler's byte counts; the values stay as they are without
    // a handler or while stopping.
    void get_task_stats(std::string const& info_hash, std::int64_t& downloaded, std::int64_t& uploaded,
                        std::int64_t& left);

    int get_observerid() const override { return observer_id; }
    using ::libvelmora::net_io::net_io_observer::on_recv;
    // Reactor thread: one datagram of the BitTorrent UDP port (no engine header); copied
    // and posted to the io_context unless stopping. Always 0.
    int on_recv(char const* data, sockaddr_in const* from, std::uint32_t len, std::uint8_t encrypted,
                int error) override;
    // io_context thread: sends the bytes unchanged on the BitTorrent UDP socket (kind 1)
    // to `to` (network byte order); the mode is ignored. 0 queued, -1 refused.
    int send(char const* data, std::uint32_t len, sockaddr_in const* to, int mode) override;

    // io_context thread: a datagram goes to the DHT host when there is one, it is longer
    // than 20 bytes, starts with 'd', ends with 'e' and the DHT takes it; otherwise to
    // the tracker manager.
    void incoming_packet(boost::asio::ip::udp::endpoint const& from, std::vector<char> const& data);
    // io_context thread: an unreachable endpoint, to the DHT host and the trackers.
    void incoming_error(boost::asio::ip::udp::endpoint const& endpoint);

    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

private:
    friend struct bt_service_peer;

    class tracker_side;

    void arm_tick();
    void tick(boost::system::error_code const& ec);
    void stop_imp();
    // After the io_context thread has ended: runs the queued handlers, then lets the DHT
    // host go (its destructor saves its state).
    void drop_dht();
    std::shared_ptr<dht_host> current_dht() const;

    std::atomic<callback_handler*> callback_handler_{nullptr};
    std::atomic<bool> stopping_{false};
    std::shared_ptr<boost::asio::io_context> io_service_;
    utility::io_context_thread thread_;  // "bt-service", runs io_service_
    std::atomic<unsigned> run_{0};       // counts the starts; a stop step carries its run's
    std::shared_ptr<dht_host> dht_;
    std::unique_ptr<tracker_manager> tracker_manager_;
    utility::engine_timer tick_timer_;
    std::shared_ptr<tracker_side> tracker_host_;
    mutable std::mutex mutex_;  // the thread's start and dht_
    bool process_host_ = false;  // instance(): destroyed at exit
};

}  // namespace libvelmora::bt
