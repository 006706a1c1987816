// The NAT service's tests' view of the relay client and the NAT detector's manager:
// what they read (the tasks present, the queued replies, the server endpoints, the
// flags) and the relay loop's parts they run by hand on the test's thread instead of
// the worker thread.
#pragma once

#include "libvelmora/p2p_nat_service/agentd_client.hpp"
#include "libvelmora/p2p_nat_service/nat_detector.hpp"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

namespace libvelmora::p2p {

struct nat_service_peer {
    // ---- relay client ----
    // The tasks present: id -> type.
    static std::map<int, int> task_types(agentd_task_manager const& m) {
        std::lock_guard lock(m.lock_);
        std::map<int, int> out;
        for (auto const& [id, task] : m.tasks) out.emplace(id, task->get_task_type());
        return out;
    }
    // Whether a reply waits under `key`.
    static bool has_reply(agentd_task_manager const& m, int key) { return m.received.count(key) != 0; }
    // Sets the last connect-request id handed out (the wrap's cases).
    static void set_proxy_id_counter(std::uint16_t value) { agentd_task_manager::proxy_id_counter_ = value; }
    // The relay thread's loop, one part at a time.
    static void prepare(ckx_agentd_thread& t) { t.prepare(); }
    static int run_pass(ckx_agentd_thread& t) { return t.run_pass(); }
    static std::list<agentd_task_manager*> const& managers(ckx_agentd_thread const& t) { return t.managers_; }
    // The pauses the relay thread has gone into: a sleeping thread's count stands still.
    static std::uint64_t sleeps(ckx_agentd_thread const& t) { return t.sleeps(); }

    // ---- NAT detector ----
    // The task ids present: id -> type.
    static std::map<int, int> task_types(nat_detector_task_manager const& m) {
        std::lock_guard lock(m.task_lock_);
        std::map<int, int> out;
        for (auto const& [id, task] : m.tasks) out.emplace(id, task->get_task_type());
        return out;
    }
    // The endpoints of the cycle.
    static std::map<std::tuple<std::uint32_t, std::uint16_t, int>, nat_detector_info> servers(
        nat_detector_task_manager const& m) {
        std::lock_guard lock(m.task_lock_);
        return m.server_map_;
    }
    static bool detection_pending(nat_detector_task_manager const& m) { return m.detection_pending_; }
    static bool network_up(nat_detector_task_manager const& m) { return m.network_up_; }
    // The pauses the detector thread has gone into.
    static std::uint64_t sleeps(nat_detector_thread const& d) { return d.sleeps(); }
};

}  // namespace libvelmora::p2p
