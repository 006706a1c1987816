// The p2p connectors: each posted candidate peer becomes one connector that opens its
// link step by step, and every attempt ends in exactly one `connectio_handle_msg`
// handed to the service manager (type 1 with the open connection, type 0 with none).
// A BitTorrent peer gets a direct TCP link (`connector_imp` on a BitTorrent
// transmit); an own-protocol peer a direct reliable-UDP link, preceded by a NAT
// traversal (`connector_session`, whose updater is the direct link) when the remote
// NAT type needs one. Time-outs run on utility::run_time (120 s per stage).
//
// Status of a connector: 0 created, 1 connecting or traversing, 2 direct link up (its
// success record queued), 3 timed out, 4 failed (handling pending), 6 traversal done
// and the updater connecting, 7 completed through the updater, 9 failed for good.
//
// Threads: `post_connect` (and `stop_task`) on the scheduler's thread, `do_run` on the
// p2p service thread; both under the manager's recursive mutex, which `do_run` holds
// while it hands records to the service manager (lock order: this manager, then the
// service manager's connection lock). The traversal sink's calls come from the NAT
// sessions' pass, earlier in the same service pass. Singleton made under a lock.
#pragma once

#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/p2p/connector_support.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace libvelmora::p2p {

class connector_manager;

class connector {
public:
    enum : int {
        st_created = 0, st_connecting = 1, st_linked = 2, st_timed_out = 3, st_failed = 4,
        st_updating = 6, st_completed = 7, st_failed_for_good = 9,
    };
    static constexpr std::uint32_t default_time_out_ms = 120000;

    connector(utility::peer_link_node const& node, std::string const& info_hash, std::uint16_t port);
    virtual ~connector();
    connector(connector const&) = delete;
    connector& operator=(connector const&) = delete;

    virtual void set_session_avail() {}
    virtual int stop_connect() { return 0; }
    virtual int on_fail() = 0;
    virtual int on_avail() = 0;
    virtual int post_connect() = 0;
    virtual bool is_avail() = 0;

    // One step; the status afterwards.
    int check_connect();
    bool is_time_out();
    int updater_post_connect();
    void on_comp_avail();
    int on_comp_fail();
    void set_updater(connector* updater) { updater_ = updater; }
    void set_register(connector* registrant) { registrant_ = registrant; }
    utility::peer_link_node get_link_node() const { return node_; }
    utility::peer_link_node const& node() const { return node_; }
    std::string infohash() const { return info_hash_; }
    void set_remote_udp_port_by_nat_session(std::uint16_t port) { port_ = port; }

    int status() const { return status_; }
    std::uint16_t port() const { return port_; }
    connector* updater() const { return updater_; }

protected:
    connector* updater_ = nullptr;     // owned
    connector* registrant_ = nullptr;  // not owned
    utility::peer_link_node node_;
    std::uint16_t port_;               // network byte order
    std::string info_hash_;
    int status_ = st_created;
    std::uint32_t start_time_;
    std::uint32_t time_out_ = default_time_out_ms;
};

// The direct link over a transmit.
class connector_imp : public connector {
public:
    connector_imp(utility::peer_link_node const& node, std::string const& info_hash, std::uint16_t port,
                  boost::shared_ptr<net_io::net_io_connection_handler> transmit);
    // Shuts a link never handed on (cancelled, torn down or still connecting).
    ~connector_imp() override;
    int on_fail() override;
    int on_avail() override;
    int post_connect() override;
    bool is_avail() override;
    boost::shared_ptr<net_io::net_io_connection_handler> transmit() const { return transmit_; }

protected:
    // Shuts the transmit once (a failed attempt's link).
    void release_transmit();

    boost::shared_ptr<net_io::net_io_connection_handler> transmit_;
    bool released_ = false;
};

// The NAT traversal stage; its updater is the direct link started once the traversal
// succeeded. Deleting it closes the traversal and deletes the updater.
class connector_session : public connector, public nat_session_sink {
public:
    connector_session(utility::peer_link_node const& node, std::string const& info_hash, std::uint16_t udp_port);
    ~connector_session() override;

    void set_session_avail() override { avail_ = true; }
    int on_fail() override;
    int on_avail() override;
    int post_connect() override;
    bool is_avail() override { return avail_; }

    // As the traversal's sink.
    nataddr remote_addr() override;
    void on_fail(int reason) override;
    void on_avail(sockaddr_in const& addr, int reason) override;

private:
    bool avail_ = false;
};

// Cancel by info-hash, the success queue and the pending count come from the
// registry (stop_task also stops each cancelled connector's attempt).
class connector_manager : public connector_registry<connector>, public managed_singleton<connector_manager> {
public:
    ~connector_manager() override;

    // 0 when a connector was made (or a stop request handled), -1 when none could be.
    int post_connect(utility::link_node_with_ih const& order);
    // One step of every pending connector, then the success records; 0.
    int do_run();
    // Wakes the service thread (its doorbell).
    void on_work() override;

    connector* create_tcp(utility::link_node_with_ih const& order);
    connector* create_udp(utility::link_node_with_ih const& order);

private:
    friend class managed_singleton<connector_manager>;
    connector_manager() = default;
};

}  // namespace libvelmora::p2p
