// The BitTorrent service host: start and stop of its io_context thread, the tick, the
// announce road to the DHT host and the trackers, the peers handed to the download
// manager, and the BitTorrent UDP port's datagrams in and out (see the header).
#include "libvelmora/bt_service/bt_service_manager.hpp"

#include "service_log.hpp"

#include "libvelmora/bt_dht/dht_host.hpp"
#include "libvelmora/bt_tracker/listen_port.hpp"
#include "libvelmora/bt_tracker/tracker_host.hpp"
#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/net_io/net_io_udp_data.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/sha1_hash.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include <boost/asio/post.hpp>

#include <arpa/inet.h>

#include <chrono>
#include <exception>

namespace libvelmora::bt {

namespace {

constexpr std::chrono::seconds tick_interval{5};
// The BitTorrent UDP socket of network I/O (raw datagrams, no engine header).
constexpr int bt_udp_socket_kind = 1;

void log_line(int module, boost::format const& f) {
    if (logger::if_dump(module)) logger::dump(module, f);
}

}  // namespace

// The tracker client's way out: sends, byte counts and peers go to this host.
class bt_service_manager::tracker_side final : public tracker_host {
public:
    explicit tracker_side(bt_service_manager& host) : host_(host) {}

    int send(char const* data, int len, sockaddr_in const& to, int) override {
        if (len < 0) return -1;
        return host_.send(data, static_cast<std::uint32_t>(len), &to, 0);
    }
    void get_task_stats(std::string const& info_hash, std::int64_t& downloaded, std::int64_t& uploaded,
                        std::int64_t& left) override {
        host_.get_task_stats(info_hash, downloaded, uploaded, left);
    }
    void announce_return(std::string const& info_hash, std::vector<boost::asio::ip::tcp::endpoint> const& peers,
                         bool from_tracker) override {
        host_.announce_return(info_hash, peers, from_tracker);
    }

private:
    bt_service_manager& host_;
};

bt_service_manager* bt_service_manager::instance() {
    static bt_service_manager* const host = [] {
        static bt_service_manager h;
        // Destroyed at process exit, when the tracker client's host slot may already be
        // gone: it keeps the slot as it is.
        h.process_host_ = true;
        return &h;
    }();
    return host;
}

bt_service_manager::bt_service_manager()
    : io_service_(std::make_shared<boost::asio::io_context>()),
      thread_("bt-service", *io_service_),
      tracker_manager_(std::make_unique<tracker_manager>(*io_service_)),
      tick_timer_(*io_service_),
      tracker_host_(std::make_shared<tracker_side>(*this)) {
    set_tracker_host(tracker_host_);
    // Without a running network I/O the host stays detached and hears nothing.
    ::libvelmora::net_io::attach2net_subject(this);
}

bt_service_manager::~bt_service_manager() {
    if (thread_.joinable()) stop();
    release();  // no delivery from the reactor is in progress once this returns
    if (!process_host_ && get_tracker_host() == tracker_host_) set_tracker_host(nullptr);
}

void bt_service_manager::set_callback_handler(callback_handler* handler) {
    callback_handler_.store(handler, std::memory_order_release);
}

std::shared_ptr<dht_host> bt_service_manager::current_dht() const {
    std::lock_guard lock(mutex_);
    return dht_;
}

// ---- start and stop --------------------------------------------------------------------

void bt_service_manager::start() {
    std::lock_guard lock(mutex_);
    // A second start while the thread exists would have to replace a running thread.
    if (thread_.joinable()) {
        if (!thread_.finished()) return;
        // The thread of a run stopped from inside a handler has ended: collected here.
        thread_.join();
        io_service_->restart();
    }
    // A start after a stop (the engine restarted in this process) runs the host again:
    // the flag clears, the tracker client takes requests again, and the host listens on
    // the BitTorrent UDP port of the network I/O now running (the stop's release
    // detached it from the previous one). No io_context thread runs here, so the tracker
    // manager may be touched on this thread.
    stopping_.store(false, std::memory_order_release);
    tracker_manager_->resume();
    if (attached_subject() == nullptr) ::libvelmora::net_io::attach2net_subject(this);
    // The trackers announce the BitTorrent TCP port network I/O actually bound.
    net_io::set_listen_port_source(
        [](int kind) { return static_cast<std::uint16_t>(::libvelmora::net_io::get_listen_port(kind)); });
    arm_tick();
    dht_ = make_dht_host(*io_service_, [this](char const* data, int len, sockaddr_in const& to, int mode) {
        return len < 0 ? -1 : send(data, static_cast<std::uint32_t>(len), &to, mode);
    });
    if (dht_) {
        // The BitTorrent UDP port network I/O bound: the DHT's own endpoint.
        dht_->set_own_port(static_cast<unsigned short>(::libvelmora::net_io::get_listen_port(1)));
        dht_->init();
    }
    run_.fetch_add(1, std::memory_order_acq_rel);
    thread_.start([this] { return !stopping_.load(std::memory_order_acquire); },
                  [] { log_line(bt_tracker_log_module, boost::format("bt_service_manager_operater()_err|")); });
}

void bt_service_manager::stop() {
    stopping_.store(true, std::memory_order_release);
    // Without a thread there is nothing to stop. The stop step carries the run it
    // stops, so one left queued (the thread had ended already) is ignored by a later run.
    if (!thread_.joinable()) return;
    boost::asio::post(*io_service_, [this, run = run_.load(std::memory_order_acquire)] {
        if (run == run_.load(std::memory_order_acquire)) stop_imp();
    });
    // Called on the io_context thread itself, join only asks: the thread ends after this
    // handler and is joined by the next start, stop or the destructor.
    thread_.join();
    if (thread_.joinable()) return;
    io_service_->restart();
    drop_dht();
}

void bt_service_manager::drop_dht() {
    // The DHT host saves its state when it goes. Handlers still queued hold it (its
    // cancelled timers, posted announces and datagrams): they run now, on this thread
    // while no io_context thread runs, and each does nothing more once the host has
    // stopped; then the last reference goes here.
    // A stop step among them stops the io_context again: go on until none is left.
    while (io_service_->poll() != 0) io_service_->restart();
    io_service_->restart();
    std::shared_ptr<dht_host> dht;
    {
        std::lock_guard lock(mutex_);
        dht.swap(dht_);
    }
    dht.reset();
}

void bt_service_manager::stop_imp() {
    boost::system::error_code ec;
    tick_timer_.cancel(ec);
    if (auto const dht = current_dht()) dht->stop();
    tracker_manager_->abort_all_requests(true);
    io_service_->stop();
}

void bt_service_manager::release() { detach2sub(); }

// ---- the tick --------------------------------------------------------------------------

void bt_service_manager::arm_tick() {
    tick_timer_.expires_after(tick_interval);
    tick_timer_.async_wait([this](boost::system::error_code const& ec) { tick(ec); });
}

void bt_service_manager::tick(boost::system::error_code const& ec) {
    if (ec) return;  // cancelled by the stop
    if (auto const dht = current_dht()) dht->update_node_id(ntohl(p2p::get_nat_public_address()));
    arm_tick();
}

// ---- announcing ------------------------------------------------------------------------

void bt_service_manager::announce(std::string const& info_hash, std::vector<utility::announce_entry> const& trackers) {
    if (stopping_.load(std::memory_order_acquire)) return;
    utility::sha1_hash const ih(info_hash);
    if (auto dht = current_dht()) {
        log_line(dht_log_module, boost::format("async announce|ih=%1%|") % utility::id2string(info_hash));
        int const port = ::libvelmora::net_io::get_listen_port(2);
        boost::asio::post(*io_service_, [this, dht = std::move(dht), ih, port, info_hash] {
            dht->announce(ih, port, 0, [this, info_hash](std::vector<boost::asio::ip::tcp::endpoint> const& peers) {
                announce_return(info_hash, peers, false);
            });
        });
    }
    log_line(bt_tracker_log_module, boost::format("async announce|ih=%1%|trackers_size=%2%|") %
                                        utility::id2string(info_hash) % trackers.size());
    boost::asio::post(*io_service_, [this, ih, trackers] { tracker_manager_->announce(ih, trackers); });
}

void bt_service_manager::stop(std::string const& info_hash) {
    if (callback_handler_.load(std::memory_order_acquire) == nullptr || stopping_.load(std::memory_order_acquire))
        return;
    boost::asio::post(*io_service_, [this, ih = utility::sha1_hash(info_hash)] { tracker_manager_->stop(ih); });
}

void bt_service_manager::add_node(ipport const& node) {
    auto dht = current_dht();
    if (!dht) {
        log_line(dht_log_module, boost::format("add_node dht_ is null|"));
        return;
    }
    boost::asio::ip::udp::endpoint const ep(boost::asio::ip::address_v4(node.ip), node.port);
    boost::asio::post(*io_service_, [dht = std::move(dht), ep] { dht->add_node(ep); });
}

void bt_service_manager::announce_return(std::string const& info_hash,
                                         std::vector<boost::asio::ip::tcp::endpoint> const& peers, bool from_tracker) {
    callback_handler* const handler = callback_handler_.load(std::memory_order_acquire);
    if (handler == nullptr || stopping_.load(std::memory_order_acquire) || peers.empty()) return;
    announce_return_info info;
    info.ih = info_hash;
    info.origin_ = from_tracker ? utility::peer_link_node::source_bt_tracker : utility::peer_link_node::source_dht;
    info.peer_num = 0;
    info.seed_num_ = 0;
    for (auto const& ep : peers) {
        if (!ep.address().is_v4()) continue;  // the engine's peers are IPv4
        utility::peer_info peer;
        peer.public_ip_ = ep.address().to_v4().to_uint();
        peer.tcpport = ep.port();
        info.peer_list.push_back(peer);
    }
    log_line(dht_log_module, boost::format("async announce callback|ih=%1%|peers_num=%2%|") %
                                 utility::id2string(info_hash) % peers.size());
    handler->announce_callback(info);
}

void bt_service_manager::get_task_stats(std::string const& info_hash, std::int64_t& downloaded,
                                        std::int64_t& uploaded, std::int64_t& left) {
    callback_handler* const handler = callback_handler_.load(std::memory_order_acquire);
    if (handler == nullptr || stopping_.load(std::memory_order_acquire)) return;
    long d = static_cast<long>(downloaded);
    long u = static_cast<long>(uploaded);
    long l = static_cast<long>(left);
    handler->get_task_stats(info_hash, d, u, l);
    downloaded = d;
    uploaded = u;
    left = l;
}

// ---- datagrams -------------------------------------------------------------------------

int bt_service_manager::on_recv(char const* data, sockaddr_in const* from, std::uint32_t len, std::uint8_t,
                                int error) {
    if (stopping_.load(std::memory_order_acquire) || from == nullptr) return 0;
    boost::asio::ip::udp::endpoint const ep(boost::asio::ip::address_v4(ntohl(from->sin_addr.s_addr)),
                                            ntohs(from->sin_port));
    if (error != 0) {
        boost::asio::post(*io_service_, [this, ep] { incoming_error(ep); });
        return 0;
    }
    std::vector<char> bytes;
    if (data != nullptr) bytes.assign(data, data + len);
    boost::asio::post(*io_service_, [this, ep, bytes = std::move(bytes)] { incoming_packet(ep, bytes); });
    return 0;
}

void bt_service_manager::incoming_packet(boost::asio::ip::udp::endpoint const& from, std::vector<char> const& data) {
    // Only a bencoded dictionary can be a DHT message; the rest is the trackers'.
    if (data.size() > 20 && data.front() == 'd' && data.back() == 'e') {
        if (auto const dht = current_dht(); dht && dht->incoming_packet(from, data.data(), int(data.size()))) return;
    }
    tracker_manager_->incoming_packet(from, {data.data(), int(data.size())});
}

void bt_service_manager::incoming_error(boost::asio::ip::udp::endpoint const& endpoint) {
    if (auto const dht = current_dht()) dht->incoming_error(endpoint);
    tracker_manager_->incoming_error(endpoint);
}

int bt_service_manager::send(char const* data, std::uint32_t len, sockaddr_in const* to, int) {
    ::libvelmora::net_io::net_io_subject* const subject = attached_subject();
    if (to == nullptr || subject == nullptr) return -1;
    auto record = std::make_unique<::libvelmora::net_io::net_io_udp_data>(0);
    record->set_remote_addr(*to);
    record->add_flag(observer_id);
    record->copy_data(data, len);
    record->sock_type = bt_udp_socket_kind;
    int const result = subject->send(record.get());
    if (result != -1) record.release();  // the socket owns it now
    return result;
}

}  // namespace libvelmora::bt
