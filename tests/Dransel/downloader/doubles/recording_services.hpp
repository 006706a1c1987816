// Recording stand-ins for what the scheduler calls outside itself: the own network's
// connector and NAT port (p2p facade), the media-server connector (p2m facade), the
// BitTorrent service (bt facade) and the download manager's hooks. Each installs
// itself for its lifetime and puts the previous implementation back at its end.
// Connectors answer 0 (queued) unless the test scripts another answer.
// Header-only; other test folders include it by relative path.
//
// Threads: the test's thread only.
#pragma once

#include "libvelmora/bt_facade/bt_facade.hpp"
#include "libvelmora/downloader_scheduler/manager_hooks.hpp"
#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/p2m_facade/p2m_facade.hpp"
#include "libvelmora/p2p_facade/p2p_facade.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::downloader::testing {

// Both connectors: every order in the order given, tagged with the connector.
class recording_connectors {
public:
    struct order {
        utility::link_node_with_ih what;
        bool media_server_connector = false;
    };

    recording_connectors() {
        previous_p2p_ = p2p::set_p2p_service(&p2p_);
        previous_p2m_ = p2m::set_p2m_service(&p2m_);
    }
    ~recording_connectors() {
        p2p::set_p2p_service(previous_p2p_);
        p2m::set_p2m_service(previous_p2m_);
    }
    recording_connectors(recording_connectors const&) = delete;
    recording_connectors& operator=(recording_connectors const&) = delete;

    std::vector<order> orders;
    std::vector<std::string> stops;
    std::uint16_t nat_public_port = 0;  // network byte order
    // The connector's answer for an order (0 queued, -1 refused); unset: 0.
    std::function<int(utility::link_node_with_ih const&)> answer;

private:
    int take(utility::link_node_with_ih const& o, bool media_server) {
        orders.push_back({o, media_server});
        return answer ? answer(o) : 0;
    }

    struct own_network final : p2p::p2p_service {
        explicit own_network(recording_connectors& r) : owner(r) {}
        int post_connect(utility::link_node_with_ih const& o) override { return owner.take(o, false); }
        void stop(std::string const& info_hash) override { owner.stops.push_back(info_hash); }
        std::uint16_t get_nat_public_port() override { return owner.nat_public_port; }
        recording_connectors& owner;
    };
    struct media_servers final : p2m::p2m_service {
        explicit media_servers(recording_connectors& r) : owner(r) {}
        int post_connect(utility::link_node_with_ih const& o) override { return owner.take(o, true); }
        recording_connectors& owner;
    };

    own_network p2p_{*this};
    media_servers p2m_{*this};
    p2p::p2p_service* previous_p2p_ = nullptr;
    p2m::p2m_service* previous_p2m_ = nullptr;
};

class recording_bt_service : public bt::bt_service {
public:
    recording_bt_service() { previous_ = bt::set_bt_service(this); }
    ~recording_bt_service() override { bt::set_bt_service(previous_); }
    recording_bt_service(recording_bt_service const&) = delete;
    recording_bt_service& operator=(recording_bt_service const&) = delete;

    void add_node(std::uint32_t address, std::uint16_t port) override { nodes.emplace_back(address, port); }
    void stop(std::string const& info_hash) override { stops.push_back(info_hash); }

    std::vector<std::pair<std::uint32_t, std::uint16_t>> nodes;
    std::vector<std::string> stops;

private:
    bt::bt_service* previous_ = nullptr;
};

class recording_manager : public manager_hooks {
public:
    recording_manager() { previous_ = set_manager_hooks(this); }
    ~recording_manager() override { set_manager_hooks(previous_); }
    recording_manager(recording_manager const&) = delete;
    recording_manager& operator=(recording_manager const&) = delete;

    void register_task(peers_pool_interface* pool) override { registered.push_back(pool); }
    void unregister_task(peers_pool_interface* pool) override { unregistered.push_back(pool); }
    void set_dispatch_task() override { ++dispatch_requests; }
    std::uint32_t get_upload_rate_limit_per_peer() override { return upload_rate_limit_per_peer; }
    downloader_global_rate_limit* global_rate_limit() override { return nullptr; }

    std::vector<peers_pool_interface*> registered;
    std::vector<peers_pool_interface*> unregistered;
    int dispatch_requests = 0;
    std::uint32_t upload_rate_limit_per_peer = initial_upload_rate_limit_per_peer;

private:
    manager_hooks* previous_ = nullptr;
};

}  // namespace libvelmora::downloader::testing
