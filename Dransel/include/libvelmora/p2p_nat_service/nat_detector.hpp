// The NAT detector client: learns the NAT type and public address of the engine's
// shared UDP port from two NAT detector servers (each asked on two ports), publishes
// them as the engine's NAT address record, and acts on the result (a UPnP mapping of
// the public port, a keep-alive for the port-preserving types 1 and 9, a peer-tracker
// log-in again, type 6 once the gateway confirms the public address).
//
// Built on the client-to-server task framework (c2s_task.hpp) without a socket of its
// own: it sends and receives on the shared UDP port as network I/O observer 1024. One
// detection cycle: a resolution task (the server names), detector tasks per endpoint
// and request kind (1025 and 1026 towards ports 8000 and 8080), the analysis
// (nat_analysis.hpp), then the result; a cycle that ends with type 0 is followed by a
// 30 s wait and a new cycle. The messages and state rules are in nat_protocol.hpp.
//
// Servers and keep-alive target come from the "deployment" keys of "kxkernel.ini"
// (nat_server_1, nat_server_2, nat_server_port_1 (8000), nat_server_port_2 (8080),
// nat_keepalive_host, nat_keepalive_port (9900)); empty names mean nothing is
// contacted (no server: the cycle's resolution fails; no keep-alive host: no
// keep-alive).
//
// Threads: the detector thread runs the passes under the manager's task lock, one
// every 100 ms while a pass has something to do (a request or reply in flight, a
// datagram queued, a cycle's analysis to come, a detection pending, the peer tracker's
// log-in to come); while its tasks only wait (the 30 s between failed cycles, the
// keep-alive's pause) it sleeps until the earliest wait ends, and with none until it is
// handed work (a datagram, a network change, a gateway address, an echoed address) or
// stopped. Network I/O's thread only queues received datagrams (and wakes it);
// set_net_status (p2p service thread) takes the task lock; add_external_ip (UPnP
// thread) takes only the gateway-address lock; the record getters may be called from any thread and
// always see one whole record.
#pragma once

#include "base/WorkerThread.hpp"

#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/p2p_nat_service/c2s_task.hpp"
#include "libvelmora/p2p_nat_service/i_nat_context.hpp"
#include "libvelmora/p2p_nat_service/nat_protocol.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace libvelmora::p2p {

// The detector servers and the keep-alive target. Ports in host byte order.
struct nat_server_config {
    std::string server_1;
    std::string server_2;
    std::uint16_t port_1 = 8000;
    std::uint16_t port_2 = 8080;
    std::string keepalive_host;  // empty: no keep-alive
    std::uint16_t keepalive_port = 9900;

    // The "deployment" keys (see above).
    static nat_server_config from_settings();
};

// One detector endpoint of the current cycle.
struct nat_detector_info {
    sockaddr_in endpoint{};     // network byte order
    std::uint16_t request = 0;  // 1025 or 1026
    std::uint16_t reply = 0;    // 1153 or 1154
    int task_id = 0;
};

class nat_detector_task_manager;

// One received datagram and its sender.
struct nat_recv_msg {
    std::string data;
    sockaddr_in from{};
};

// Observer 1024 on the shared UDP port and the engine's own NAT address record.
class nat_detector_context : public net_io::net_io_observer, public i_nat_context {
public:
    // Registers with network I/O (when it runs). `wake`, when given, is called after a
    // datagram was queued (network I/O's thread).
    explicit nat_detector_context(nat_detector_task_manager* manager, std::function<void()> wake = {});
    // Unregisters.
    ~nat_detector_context() override;

    int get_observerid() const override;
    using net_io::net_io_observer::on_recv;
    // Queues the datagram (network I/O thread). 0.
    int on_recv(char const* payload, sockaddr_in const* from, std::uint32_t len, std::uint8_t encrypted,
                int error) override;
    using net_io::net_io_observer::send;
    // Sends exactly these bytes (no engine header) from the shared port: network I/O's
    // result, -1 meaning refused.
    int send(char const* data, int len, sockaddr_in& to) override;
    void save_echo_nat_info(unsigned int ip, unsigned short port) override;
    // The oldest queued datagram: 0, or -1 when none is queued.
    int get_recv_msg(std::string& out, sockaddr_in& from) override;
    void notify_change(int status) override;

    // Forgets the manager (it is being deleted); datagrams are still queued.
    void forget_manager();
    // Datagrams waiting for the next pass.
    std::size_t queued() {
        std::lock_guard lock(queue_lock_);
        return queue_.size();
    }
    // The manager of a restarted detector.
    void set_manager(nat_detector_task_manager* manager) { manager_.store(manager); }

private:
    std::recursive_mutex queue_lock_;
    std::list<nat_recv_msg> queue_;
    std::atomic<nat_detector_task_manager*> manager_;
    const std::function<void()> wake_;
};

class nat_task;

class nat_detector_task_manager : public ic2s_task_manager {
public:
    // Task ids of the single tasks; detector tasks take ids from first_detector_task_id.
    static constexpr int keep_alive_task_id = 0;
    static constexpr int dns_task_id = 1;
    static constexpr int wait_task_id = 2;
    static constexpr int logout_task_id = 3;
    static constexpr int first_detector_task_id = 16;

    explicit nat_detector_task_manager(nat_server_config servers);
    ~nat_detector_task_manager() override;

    int initialize_NetIO() override { return 0; }
    int encrypt_msg(unsigned char* msg, int len) override;
    int post_recv(char const*, int) override { return 0; }
    int post_initialize() override { return 0; }
    // One pass: 0, or -1 to end the thread loop.
    int post_execute() override;
    // When the next pass has something to do (run time, ms): `now` while
    // a detection is pending or a cycle's analysis is to come on a network that is up;
    // else the tasks' next_due, or the peer tracker's log-in (ptt_login_wait_ms) when
    // sooner. INT64_MAX: nothing until the thread is handed work.
    std::int64_t next_pass_at(std::int64_t now);
    int post_logout() override;
    using ic2s_task_manager::send;
    int decrypt_msg(unsigned char* msg, int len) override;
    int getlen_msg(unsigned char* msg) override;

    // Keeps the context and stores its host address as key 1 of g_nat_detector_info.
    int set_context(i_nat_context* context);
    void recv_msg_from_context();
    using ic2s_task_manager::recv;
    // One received datagram body (see the pass).
    void recv(char const* data, int len, sockaddr_in& from);
    // The context's send: len, or -1 (reported as error 6).
    int send(char const* data, int len, sockaddr_in& to);

    void ready_for_detect();
    void create_nat_task();
    // 1 when the resolved address was saved, 0 when it did not resolve.
    int save_nat_server(sockaddr_in& server);
    int save_nat_detector_info(sockaddr_in const& endpoint, int pair);
    void delete_nat_detector_task_from_map();
    void post_analysis();
    void post_analysis_success(int type, std::uint32_t address, std::uint16_t port);
    bool reset_nat_type(nataddr& record);

    void set_network_status(int status);
    void add_external_ip(std::uint32_t address);
    bool is_finished_detector() const;
    void save_echo_nat_info(unsigned int address, unsigned short port);

    // The resolution task's work (network byte order results in the server map).
    int resolve_servers();

private:
    friend struct nat_service_peer;

    void reset_local_addr();
    bool add_task(nat_task* task);
    bool has_task(int id) const { return tasks.count(id) != 0; }

    i_nat_context* context_ = nullptr;
    nat_server_config config_;
    bool detection_pending_ = true;
    bool network_up_;
    mutable std::recursive_mutex task_lock_;
    // By exact endpoint and request pair (1: 1025/1153, 2: 1026/1154).
    std::map<std::tuple<std::uint32_t, std::uint16_t, int>, nat_detector_info> server_map_;
    std::recursive_mutex gateway_lock_;
    std::uint32_t gateway_address_ = 0;
};

// Base of the detector's tasks: states 1-4, the manager's send, a 3000 ms time-out.
class nat_task : public ic2s_task {
public:
    nat_task(nat_detector_task_manager* manager, int task_id, int task_type);
    int initialize() override;
    int send_msg(char const* data, int len, sockaddr_in& to) override;
    int check_timeout() override;

protected:
    nat_detector_task_manager* nat_manager() { return static_cast<nat_detector_task_manager*>(manager); }
};

class nat_dns_parse_task : public nat_task {
public:
    nat_dns_parse_task(nat_detector_task_manager* m, int id) : nat_task(m, id, nat_task_dns_parse) {}
    int post_init() override;
};

class nat_detector_task : public nat_task {
public:
    nat_detector_task(nat_detector_task_manager* m, int id) : nat_task(m, id, nat_task_detector) {}
    // Fails after three unanswered requests; the reply time-out grows 300, 600, 900 ms.
    int post_init() override;
    int post_recv() override;
    int check_timeout() override;
    int reply_timeout() const { return reply_timeout_; }

private:
    int reply_timeout_ = 0;
};

class nat_keep_alive_task : public nat_task {
public:
    nat_keep_alive_task(nat_detector_task_manager* m, int id) : nat_task(m, id, nat_task_keep_alive) {}
    // Starts with a 500 ms wait.
    int initialize() override;
    int check_timeout() override;
};

class nat_detector_wait_task : public nat_task {
public:
    nat_detector_wait_task(nat_detector_task_manager* m, int id) : nat_task(m, id, nat_task_wait) {}
    // Starts with a 30 s wait.
    int initialize() override;
};

class nat_logout_task : public nat_task {
public:
    nat_logout_task(nat_detector_task_manager* m, int id) : nat_task(m, id, nat_task_logout) {}
};

class nat_task_factory {
public:
    static nat_task_factory* instance();
    static void finalize();
    // A new, initialised task with its encoder and decoder, or null for another type.
    // Ports and addresses of `to` in network byte order.
    nat_task* createTask(nat_detector_task_manager* manager, int task_id, int type, sockaddr_in const& to,
                         std::uint16_t request, std::uint16_t reply);

private:
    nat_task_factory() = default;
};

// The detector behind get_nat_detector(): its thread, manager and context.
class nat_detector_thread : public nat_interface {
public:
    nat_detector_thread() = default;
    ~nat_detector_thread() override;

    void start_thread() override;
    void stop_thread() override;
    nataddr nat_addr() override;
    void align(unsigned short port);
    bool is_finished_detector();
    std::uint32_t get_nat_public_addr() override;
    int get_nat_type() override;
    std::uint16_t get_nat_public_port() override;
    void set_net_status(int status) override;
    void add_external_ip(std::uint32_t address) override;
    void save_echo_nat_info(unsigned int address, unsigned short port);
    // Wakes the thread for a pass (the peer tracker front has come).
    void wake() override { worker_.wake(); }

private:
    friend struct nat_service_peer;

    // start_thread's making of manager and context before the thread starts;
    // stop_thread's deletion once it has been joined.
    void initialize(nat_server_config servers);
    void release();
    // One pass on the calling thread: the manager's result, -1 without one.
    int run_pass();
    // The pauses the thread has gone into: a sleeping thread's count stands still.
    std::uint64_t sleeps() const { return worker_.waits(); }
    void operator()();

    std::mutex life_lock_;  // guards manager_ and context_ against deletion
    std::unique_ptr<nat_detector_task_manager> manager_;
    std::unique_ptr<nat_detector_context> context_;
    platform::WorkerThread worker_{"nat-detector"};
};

// The NAT detector scrambler's getlen and decrypt as network I/O consults them to
// recognise detector replies on the shared UDP port.
net_io::nat_detector_routines nat_reply_routines();

// Installs the detector (made once) behind get_nat_detector() and its reply
// recognition (nat_reply_routines) into network I/O, and the relay client's front
// (agentd_client.hpp) behind get_agentd_visitor(), the NAT traversal session manager
// (nat_sessions.hpp) behind get_nat_sessions() and its relay calls (relay_connect.hpp)
// into the relay client's set_relay_traversal seam. The engine's install table calls it.
void install_nat_service();

}  // namespace libvelmora::p2p
