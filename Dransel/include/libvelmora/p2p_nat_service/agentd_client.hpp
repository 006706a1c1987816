// The relay ("agentd") client: keeps the engine logged in to the relay server of the
// peer network, so that other peers can send it connect requests and it can send
// theirs (agentd_protocol.hpp has the messages).
//
// It logs in at the entry server, the BS (the "deployment" keys relay_bs_host, empty by
// default: nothing is contacted, and relay_bs_port, 8000), which accepts the login (400)
// or redirects it (401) to an agentd server where the login is repeated. A cycle has at
// most five attempts, 1-3 over UDP, 4-5 over TCP (UDP only once a redirect came), with
// back-offs of 3000, 5000, 7000, 9000 and 11000 ms; after five failed attempts the
// client waits 300000 ms and starts a new cycle at the BS. Logged in, it sends
// heartbeats (305, answered by 417) and, over UDP, keepalives (307) at the intervals of
// the login answer, and logs in again when the heartbeat fails. Connect requests of the
// traversal code become 308 messages; a 420 answer is handed back as a failure notice;
// a 309 from the server is handed to the traversal code at once. At stop it logs out
// (306) when logged in. Every login outcome is reported as "/vnoV/agentd".
//
// Each message exchange is a task of the client-to-server framework (c2s_task.hpp),
// kept in the manager's task map under its id (login 0, heartbeat 1, keepalive 2,
// logout 3, connect requests 101-65535) and stepped once per pass.
//
// Threads: the relay thread ("agentd") runs the passes under the manager's lock: one
// every 100 ms while a pass has something to do (a request or reply in flight, an open
// connection to read); while every task only waits (a back-off, the pause between
// cycles, the next heartbeat) it sleeps until the earliest wait ends, and with no task
// until it is handed one (a connect request, the logout) or stopped; it alone reads the connection, the reply queue and the process-wide
// values below (but the proxy id counter, used under the lock). The thread calling
// start_visitor makes the manager and reads the local address and peer id before the
// relay thread exists; stop_visitor adds the logout task under the lock and joins the
// thread; the traversal code's thread adds connect requests under the lock and reads
// the login status (atomic). The singletons are made and deleted under locks.
#pragma once

#include "base/WorkerThread.hpp"

#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/p2p_nat_detector/nat_records.hpp"
#include "libvelmora/p2p_nat_service/agentd_protocol.hpp"
#include "libvelmora/p2p_nat_service/c2s_task.hpp"

#include <boost/format.hpp>

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::p2p {

// Log module 18, "[agentd component]" (setting 151 enable_agentd_dump).
inline constexpr int agentd_log_module = 18;
bool agentd_log_on();
void agentd_log(boost::format const& line);

// The BS: host name (empty: no server) and port (host byte order). Set by
// start_visitor (from the "deployment" keys) and initialize before the relay thread
// starts; read by it.
extern std::string LQ_REMOTE_BS_ADDR;
extern std::uint16_t LQ_REMOTE_BS_PORT;

// Task types (the framework's), with the login task's redirected type.
enum agentd_task_type : int {
    agentd_task_login = 0,
    agentd_task_heart = 1,
    agentd_task_keepalive = 2,
    agentd_task_logout = 3,
    agentd_task_redirected = 4,
    agentd_task_proxy = 6,
};

// Login status.
enum agentd_login_status : int {
    agentd_not_logged_in = 1,
    agentd_login_failed = 2,
    agentd_redirected = 3,
    agentd_logged_in = 4,
};

// Step codes beyond the framework's (0 done, 3 send failed, 4 timed out, 6 not yet).
enum agentd_step_code : int {
    agentd_code_refused = 1,        // post_init refuses: the task fails
    agentd_code_no_connection = 2,  // the login's connection could not be set up
    agentd_code_bad_reply = 5,
    agentd_code_redirect = 8,
    agentd_code_cycle_over = 9,     // five attempts used up: the 300000 ms pause
};

// What the client needs from the rest of the engine.
class ikx_agentd_context {
public:
    virtual ~ikx_agentd_context() = default;
    virtual int get_isp() = 0;
    // The local address sent in the login (network byte order). 0.
    virtual int get_host_addr(sockaddr_in& out) = 0;
    // 20 bytes, valid while the context lives.
    virtual char const* get_peer_id() = 0;
    // A connect request the server delivered; the callee copies what it keeps.
    virtual int notify_proxy(kx_proxy_call* call) = 0;
    virtual int notify_proxy_fail(int remote_nat_type, int fail_type, unsigned int ms) = 0;
    // The "/vnoV/agentd" report of one login outcome.
    virtual int reporter_agentd_info(int result, unsigned int ms, int one, int transport, unsigned int ip,
                                     unsigned short port) = 0;
};

// The engine's context: the NAT detector's local address, the peer-network service
// manager's peer id and public address, the traversal code through the
// relay_traversal seam (relay_traversal.hpp), the reporter.
class agentd_context : public ikx_agentd_context {
public:
    int get_isp() override { return 16; }
    int get_host_addr(sockaddr_in& out) override;
    char const* get_peer_id() override;
    int notify_proxy(kx_proxy_call* call) override;
    int notify_proxy_fail(int remote_nat_type, int fail_type, unsigned int ms) override;
    int reporter_agentd_info(int result, unsigned int ms, int one, int transport, unsigned int ip,
                             unsigned short port) override;

private:
    std::string peer_id_;
};

// The report's value text: "1|<public ip>|<ms>|<result>|<transport>|<one>|<ip>|<port>".
std::string agentd_info_value(std::string const& public_ip, int result, unsigned int ms, int one, int transport,
                              unsigned int ip, unsigned short port);

class ikx_agentd_thread {
public:
    virtual ~ikx_agentd_thread() = default;
    virtual int start_thread() = 0;
    virtual int stop_thread() = 0;
    virtual int initialize(ikx_agentd_context* context, unsigned short port) = 0;
    virtual int proxy(kx_proxy_call const* call, sockaddr_in addr, int nat_type) = 0;
};

class agentd_task;

class agentd_task_manager : public ic2s_task_manager {
public:
    static constexpr int login_task_id = 0;
    static constexpr int heart_task_id = 1;
    static constexpr int keepalive_task_id = 2;
    static constexpr int logout_task_id = 3;

    agentd_task_manager() = default;
    ~agentd_task_manager() override;

    // Keeps the context; key 1 of g_agentd_info := its host address, key 2 := its peer
    // id. 0.
    int set_context(ikx_agentd_context* context);
    ikx_agentd_context* context() const { return context_; }

    // Sets up the connection towards key 0 (non-blocking): 0, or -1 without a
    // connection object or when the set-up fails.
    int initialize_NetIO() override;
    int encrypt_msg(unsigned char* msg, int len) override;
    // Routes one received message: 309 to the context at once, 400/401 under key 0,
    // 417 under key 1, 420 under its proxy id (one queued per key). 0.
    int post_recv(char const* msg, int len) override;
    // A new login task; key 0 := the BS resolved. 0.
    int post_initialize() override;
    // One pass over the tasks under the lock: 0, or -1 when the client is done.
    int post_execute() override;
    // When the next pass has something to do (next_due), under the lock.
    std::int64_t next_pass_at(std::int64_t now) const;
    // Adds the logout task under the lock. 0.
    int post_logout() override;
    int decrypt_msg(unsigned char* msg, int len) override;
    int getlen_msg(unsigned char* msg) override;

    // The heartbeat task, and the keepalive task when its interval is not 0 and the
    // connection is not TCP.
    void login_success();
    void set_login_status(int status);
    int get_login_status() const { return login_status_.load(); }
    // Zeroes the back-off, the heartbeat limit and both intervals. 0.
    int ready_for_relogin();
    // A connect-request task when logged in (else only a log line); always 0.
    int proxy(kx_proxy_call const* call, sockaddr_in addr, int nat_type);
    int notify_proxy_fail(int remote_nat_type, int fail_type, unsigned int ms);
    // The next connect-request id: 101 to 65535, then 101 again. Under the lock.
    unsigned short get_task_id();

private:
    friend struct nat_service_peer;

    void relogin();
    void report(int result, unsigned int ms);
    bool add_task(agentd_task* task);

    // The last connect-request id handed out, shared by every manager of the process.
    static std::uint16_t proxy_id_counter_;

    ikx_agentd_context* context_ = nullptr;
    mutable std::recursive_mutex lock_;
    std::atomic<int> login_status_{agentd_not_logged_in};
};

// Base of the relay tasks: states 1-4 with an init state current, the failure-counter
// test before a send, a 3000 ms time-out.
class agentd_task : public ic2s_task {
public:
    agentd_task(agentd_task_manager* manager, int task_id, int task_type) : ic2s_task(manager, task_id, task_type) {}
    int initialize() override;
    // 1 when either failure counter is above 1, else 0.
    int post_init() override;
    int check_timeout() override;

    agentd_task_manager* agentd_manager() const { return static_cast<agentd_task_manager*>(manager); }
    // When the last encoding or complete send was (run time).
    std::int64_t last_send() const { return last_send_time; }

protected:
    // Puts a wait state of `ms` under id 2 and makes it current.
    void start_with_wait(std::uint32_t ms);
};

class agentd_login_task : public agentd_task {
public:
    // The back-off of the current attempt (its wait after a failure and its time-out).
    static int wait_time_;

    agentd_login_task(agentd_task_manager* manager, int task_id) : agentd_task(manager, task_id, agentd_task_login) {}
    // One attempt's preparation (see the file comment); codes 0, 2, 9.
    int post_init() override;
    // The reply: 0 accepted, 5 bad, 8 redirect.
    int post_recv() override;
    int check_timeout() override;

    // 2 (TCP) for attempts 4 and 5 while the fallback flag is set, else 1 (UDP).
    int login_type() const;
    void set_task_type(int type) { task_type = type; }
    // After an answer: the attempt's milliseconds; before: its start (run time).
    int get_spent_time() const { return static_cast<int>(spent_time_); }
    int attempts() const { return attempt_; }

private:
    int attempt_ = 0;
    std::int64_t spent_time_ = 0;
    int tcp_fallback_ = 1;
};

class agentd_heart_task : public agentd_task {
public:
    // Most consecutive failures tolerated; the interval (and reply time-out), ms.
    static int max_count_;
    static int time_intervals_;

    agentd_heart_task(agentd_task_manager* manager, int task_id) : agentd_task(manager, task_id, agentd_task_heart) {}
    // Starts with a wait of one interval.
    int initialize() override;
    // 1 once either failure counter is above max_count_.
    int post_init() override;
    // 5 for a refusing answer.
    int post_recv() override;
    int check_timeout() override;
};

class agentd_keepalive_task : public agentd_task {
public:
    // The interval (and send time-out), ms; 0: no keepalive.
    static int time_intervals_;

    agentd_keepalive_task(agentd_task_manager* manager, int task_id)
        : agentd_task(manager, task_id, agentd_task_keepalive) {}
    int initialize() override;
    int post_send() override;
    int check_timeout() override;
};

class agentd_logout_task : public agentd_task {
public:
    agentd_logout_task(agentd_task_manager* manager, int task_id) : agentd_task(manager, task_id, agentd_task_logout) {}
};

class agentd_proxy_task : public agentd_task {
public:
    agentd_proxy_task(agentd_task_manager* manager, int task_id, int task_type, sockaddr_in const& remote,
                      int remote_nat_type)
        : agentd_task(manager, task_id, task_type), remote_addr_(remote), remote_nat_type_(remote_nat_type) {}
    // Hands the answer's fail type on as a failure notice. 0.
    int post_recv() override;
    int check_timeout() override;

    sockaddr_in const& remote_addr() const { return remote_addr_; }
    int remote_nat_type() const { return remote_nat_type_; }

private:
    sockaddr_in remote_addr_;
    int remote_nat_type_;
};

// Builds the tasks with their encoder and decoder. Made once, never freed.
class agentd_task_factory {
public:
    static agentd_task_factory* instance();
    // Login, heartbeat, keepalive or logout (types 0-3); null for another type.
    agentd_task* createTask(agentd_task_manager* manager, int task_id, int type);
    // A connect request for `call` (its first 20 bytes name the target); null for a
    // null call.
    agentd_task* createTask(agentd_task_manager* manager, int task_id, int type, kx_proxy_call const* call,
                            sockaddr_in const& addr, int nat_type);

private:
    agentd_task_factory() = default;
};

// The relay rules for leaving each state; post_handle gives the pass's result (0 going
// on, 1 done, 2 failed).
class agentd_init_state : public ic2s_init_state {
public:
    explicit agentd_init_state(ic2s_task* task) : ic2s_init_state(task, state_init) {}
    int post_handle(int code) override;
};

class agentd_wait_state : public ic2s_wait_state {
public:
    agentd_wait_state(ic2s_task* task, std::uint32_t wait_ms) : ic2s_wait_state(task, state_wait, wait_ms) {}
    int post_handle(int code) override;
};

class agentd_send_state : public ic2s_send_state {
public:
    explicit agentd_send_state(ic2s_task* task) : ic2s_send_state(task, state_send) {}
    int post_handle(int code) override;
};

class agentd_recv_state : public ic2s_recv_state {
public:
    explicit agentd_recv_state(ic2s_task* task) : ic2s_recv_state(task, state_recv) {}
    int post_handle(int code) override;
};

// The relay thread and its managers.
class ckx_agentd_thread : public ikx_agentd_thread {
public:
    // Made on first use / deleted (both under a lock).
    static ckx_agentd_thread* instance();
    static void finalize();

    ckx_agentd_thread() = default;
    // Joins the thread (when still running), then deletes every manager.
    ~ckx_agentd_thread() override;

    int start_thread() override;
    // Logs out every manager, wakes the thread for the logout, then joins it. 0.
    int stop_thread() override;
    // LQ_REMOTE_BS_PORT := port; one new manager given the context. 0.
    int initialize(ikx_agentd_context* context, unsigned short port) override;
    // -1 for a null call; else the first manager's result other than -1 (-1 for none).
    // Wakes the thread for the request.
    int proxy(kx_proxy_call const* call, sockaddr_in addr, int nat_type) override;

private:
    friend struct nat_service_peer;

    // The loop's parts: the managers' framework initialize (login task, BS resolved),
    // and one turn over the managers (-1 when a manager is done).
    void prepare();
    int run_pass();
    // When the pause after a pass ends (c2s_pause_end over the managers' next passes).
    platform::Clock::steady_time pause_end() const;
    // The pauses the thread has gone into: a sleeping thread's count stands still.
    std::uint64_t sleeps() const { return worker_.waits(); }
    void loop();

    std::list<agentd_task_manager*> managers_;
    platform::WorkerThread worker_{"agentd"};
};

// The client's front: one context and the thread object.
class agentd_visitor {
public:
    // Made on first use (under a lock): takes the thread object and makes a context.
    static agentd_visitor* instance();
    // The visitor if one exists, else null.
    static agentd_visitor* current();
    // Deletes the visitor: its context and, through release_agentd_obj, the thread
    // object.
    static void finalize();

    // LQ_REMOTE_BS_ADDR := relay_bs_host; initialize with the context and relay_bs_port
    // (8000), then start_thread. 0.
    int start_visitor();
    // stop_thread: returns when the relay thread has ended. 0.
    int stop_visitor();
    // Forwards to the thread object. 0.
    int proxy(kx_proxy_call* call, sockaddr_in addr, int nat_type);

    agentd_visitor(agentd_visitor const&) = delete;
    agentd_visitor& operator=(agentd_visitor const&) = delete;

private:
    agentd_visitor();
    ~agentd_visitor();

    std::unique_ptr<agentd_context> context_;
    ikx_agentd_thread* thread_ = nullptr;
};

// The adapter behind p2p::get_agentd_visitor() (nat_hooks.hpp) that the engine's
// install puts there: start, stop and finalize of the singleton above.
i_agentd_visitor* agentd_visitor_hook();

}  // namespace libvelmora::p2p
