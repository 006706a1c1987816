// The relay client's manager (routing, the pass, relogin, connect requests, logout),
// its thread, front object, engine context and the report (agentd_client.hpp).
#include "libvelmora/p2p_nat_service/agentd_client.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/p2p/connector_support.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/relay_traversal.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace libvelmora::p2p {

namespace {

// Keeps the connection to a relay server alive and passes connect requests through it, as a set of
// tasks run in repeated passes on one worker thread. The visitor sets the server address and port,
// gives the thread a manager and starts it; the loop then runs a pass over each manager's task map
// and sleeps until the next one is due. A successful login adds the heart task, a failed heart
// starts the login over, and a finished logout ends the loop. Messages from the server are either
// handed to the context at once or stored under a task id. Login status decides whether connect
// requests are accepted.
constexpr std::int32_t agentd_pass_interval_ms = 100;
// The largest 32-bit unsigned value takes the place of a duration in the report of a failed login.
constexpr unsigned int failed_attempt_ms = 4294967295u;
// The logout ends the loop within about 3 s of the stop; this only keeps a stop from
// hanging should the loop not end.
constexpr auto stop_join_limit = std::chrono::seconds(30);

}  // namespace

// The counter is raised before it is used, so the first id handed out is 101. It is shared by all
// managers.
std::uint16_t agentd_task_manager::proxy_id_counter_ = 100;

// start_visitor and initialize fill address and port before the worker starts; post_initialize
// turns them into entry 0 of g_agentd_info, the server to connect to.
std::string LQ_REMOTE_BS_ADDR;
std::uint16_t LQ_REMOTE_BS_PORT = 8080;

bool agentd_log_on() { return logger::if_dump(agentd_log_module); }
void agentd_log(boost::format const& line) { logger::dump(agentd_log_module, line); }

// ---- manager -------------------------------------------------------------------------

agentd_task_manager::~agentd_task_manager() {
    std::lock_guard lock(lock_);
    finalize();
}

// Fills the shared entries the encoders read later: 1 is the local address, 2 the 20-byte peer id.
// A null context only clears the pointer and leaves both entries as they were.
int agentd_task_manager::set_context(ikx_agentd_context* context) {
    context_ = context;
    if (context == nullptr) return 0;
    sockaddr_in host{};
    context->get_host_addr(host);
    g_agentd_info.insert_content(1, host);
    g_agentd_info.insert_content(2, context->get_peer_id(), 20);
    return 0;
}

// Entry 0 must hold the server by now: post_initialize writes the configured one and a redirect
// answer replaces it. Any failure of the network object is reduced to -1.
int agentd_task_manager::initialize_NetIO() {
    if (!net_obj) return -1;
    sockaddr_in server{};
    g_agentd_info.get_content_by_key(0, server);
    return net_obj->initialize(server, true) == 0 ? 0 : -1;
}

int agentd_task_manager::encrypt_msg(unsigned char* msg, int len) { return krovs_agentd::encrypt(msg, len); }
int agentd_task_manager::decrypt_msg(unsigned char* msg, int len) { return krovs_agentd::decrypt(msg, len); }
int agentd_task_manager::getlen_msg(unsigned char* msg) { return krovs_agentd::getlen(msg); }

// Returns 0 for rejected messages too, so the result does not tell whether one was used. A
// delivered call goes straight to the context, as no task waits for it; the other answers are
// stored for the task whose id is the key.
int agentd_task_manager::post_recv(char const* msg, int len) {
    unsigned short command = 0;
    if (!agentd_protocol_adapter::validate_msg(msg, command, len)) return 0;
    if (command == agentd_cmd_deliver) {
        kx_proxy_call call;
        agentd_protocol_adapter::decode_deliver_msg(msg, &call);
        if (context_ != nullptr) context_->notify_proxy(&call);
        if (agentd_log_on()) agentd_log(boost::format("Receive proxy message|"));
        return 0;
    }
    // A login answer and a redirect both keep this key, since the login task handles either one.
    int key = login_task_id;
    if (command == agentd_cmd_heart_answer) key = heart_task_id;
    if (command == agentd_cmd_proxy_answer)
        key = static_cast<unsigned char>(msg[18]) << 8 | static_cast<unsigned char>(msg[19]);
    // One reply waits per key: a second one for the same key is dropped.
    received.emplace(key, std::string(msg, static_cast<std::size_t>(len)));
    return 0;
}

// Takes ownership whatever the result: if the id is already in the map, the new task is destroyed
// and false comes back, so the caller must not touch the pointer afterwards.
bool agentd_task_manager::add_task(agentd_task* task) {
    if (task == nullptr) return false;
    auto const [at, added] = tasks.emplace(task->get_task_id(), std::unique_ptr<ic2s_task>(task));
    (void)at;
    return added;
}

int agentd_task_manager::post_initialize() {
    // relogin gets here from post_execute, which already holds lock_, so the lock has to allow the
    // same thread to take it again.
    std::lock_guard lock(lock_);
    add_task(agentd_task_factory::instance()->createTask(this, login_task_id, agentd_task_login));
    // Entry 0 goes back to the configured server, so a login after a redirect does not start at
    // the server it was last sent to.
    g_agentd_info.insert_content(0, TaskManager::sock_addr(LQ_REMOTE_BS_ADDR, LQ_REMOTE_BS_PORT));
    return 0;
}

int agentd_task_manager::post_logout() {
    std::lock_guard lock(lock_);
    // The id is fixed, so a second logout request while one is still in the map adds nothing.
    add_task(agentd_task_factory::instance()->createTask(this, logout_task_id, agentd_task_logout));
    return 0;
}

// Result 1 stands for a login, 0 for a redirect and 2 for a failure. A failure is sent with
// address and port 0 but still names the transport.
void agentd_task_manager::report(int result, unsigned int ms) {
    if (context_ == nullptr) return;
    const int transport = net_obj ? net_obj->get_type() : 0;
    const bool failed = result == 2;
    const std::uint32_t ip = failed || !net_obj ? 0 : net_obj->get_ip();
    const std::uint16_t port = failed || !net_obj ? 0 : net_obj->get_port();
    context_->reporter_agentd_info(result, ms, 1, transport, ip, port);
}

// One pass over the tasks. From execute, -1 leaves the task alone, 1 means finished and 2 failed;
// other results keep the task in the map, and for a login the code then tells what happened. The
// pass returns -1 only when a logout is over, which ends the thread's loop.
int agentd_task_manager::post_execute() {
    std::lock_guard lock(lock_);
    int code = 0;
    for (auto it = tasks.begin(); it != tasks.end();) {
        // The iterator moves on before the task is handled, because erasing the current entry
        // invalidates the iterator to it.
        auto const current = it++;
        const int id = current->first;
        ic2s_task* const task = current->second.get();
        const int result = task->execute(code);
        if (result == -1) continue;
        if (result == 1) {
            if (id == login_task_id) {
                auto const* login = static_cast<agentd_login_task*>(task);
                const auto ms = static_cast<unsigned int>(login->get_spent_time());
                report(1, ms);
                if (agentd_log_on())
                    agentd_log(boost::format(
                                   "agentd_login_server_success|spent time=%1%|ip=%2%|port=%3%|login type=%4%|") %
                               ms % (net_obj ? net_obj->get_ip() : 0u) % (net_obj ? net_obj->get_port() : 0u) %
                               (net_obj ? net_obj->get_type() : 0));
                login_success();
                set_login_status(agentd_logged_in);
                // The erase destroys the login task, so it comes after its spent time has been
                // read and reported.
                tasks.erase(current);
                continue;
            }
            if (id == logout_task_id) {
                if (agentd_log_on()) agentd_log(boost::format("agentd_logout_server|"));
                return -1;
            }
            delete_task_from_map(current);
            continue;
        }
        if (result == 2) {
            if (id == heart_task_id) {
                // While logging out no new login starts: the logout still runs.
                if (tasks.count(logout_task_id) != 0) continue;
                relogin();
                // The pass stops here, because relogin has run finalize and changed the task map
                // that this loop walks.
                return 0;
            }
            if (id == keepalive_task_id) {
                if (agentd_log_on()) agentd_log(boost::format("Keepalive task failed |"));
                // The old task must go first: add_task refuses an id that is still in the map, and
                // no keepalive would remain.
                tasks.erase(current);
                add_task(agentd_task_factory::instance()->createTask(this, keepalive_task_id, agentd_task_keepalive));
                return 0;
            }
            delete_task_from_map(current);
            continue;
        }
        if (id == login_task_id) {
            auto const* login = static_cast<agentd_login_task*>(task);
            const int transport = net_obj ? net_obj->get_type() : 0;
            const unsigned int server = net_obj ? net_obj->get_ip() : 0u;
            // The login task stays in the map after a redirect, so a later pass carries on with
            // it, now with the address the decoder stored in entry 0.
            if (code == agentd_code_redirect) {
                report(0, static_cast<unsigned int>(login->get_spent_time()));
                if (agentd_log_on())
                    agentd_log(boost::format("Login BS success|spent time=%1%|server ip=%2%|login type=%3%|") %
                               login->get_spent_time() % server % transport);
                set_login_status(agentd_redirected);
            } else if (code == agentd_code_cycle_over) {
                if (agentd_log_on()) agentd_log(boost::format("Login totally failed|waitting for 5 mins|"));
                // After a full round of failures the next attempt begins at the configured server
                // again. The login status is not changed here.
                g_agentd_info.insert_content(0, TaskManager::sock_addr(LQ_REMOTE_BS_ADDR, LQ_REMOTE_BS_PORT));
            } else if (code != step_done && code != step_not_yet) {
                report(2, failed_attempt_ms);
                if (agentd_log_on())
                    agentd_log(boost::format("Login fail|server ip=%1%|login type=%2%|reason=%3%|") % server %
                               transport % code);
                set_login_status(agentd_login_failed);
            }
        } else if (id == logout_task_id && login_status_.load() != agentd_logged_in) {
            if (agentd_log_on()) agentd_log(boost::format("agentd_logout_server_fail|"));
            return -1;
        }
    }
    return 0;
}

std::int64_t agentd_task_manager::next_pass_at(std::int64_t now) const {
    std::lock_guard lock(lock_);
    return next_due(now);
}

// Runs with lock_ held by post_execute. The status drops first, so proxy refuses new requests, and
// the old limits are cleared before the new login is queued, so that they do not carry over into
// it.
void agentd_task_manager::relogin() {
    finalize();
    set_login_status(agentd_login_failed);
    ready_for_relogin();
    post_initialize();
}

void agentd_task_manager::login_success() {
    add_task(agentd_task_factory::instance()->createTask(this, heart_task_id, agentd_task_heart));
    // The interval comes from the login answer. An answer that says to keep the current value
    // leaves 0 after a relogin, and then no keepalive is sent; over TCP there is none in any case.
    if (agentd_keepalive_task::time_intervals_ != 0 && net_obj && net_obj->get_type() != c2s_tcp)
        add_task(agentd_task_factory::instance()->createTask(this, keepalive_task_id, agentd_task_keepalive));
}

void agentd_task_manager::set_login_status(int status) {
    if (agentd_log_on())
        agentd_log(boost::format("Agentd login status|last status=%1%|next status=%2%|") % login_status_.load() %
                   status);
    login_status_.store(status);
}

// These values are static, so the reset reaches the tasks of every manager, not just this one.
int agentd_task_manager::ready_for_relogin() {
    agentd_login_task::wait_time_ = 0;
    agentd_heart_task::max_count_ = 0;
    agentd_heart_task::time_intervals_ = 0;
    agentd_keepalive_task::time_intervals_ = 0;
    return 0;
}

// Ids run from 101 to 65535: once 65535 has been given out, the counter returns to 100 and the
// next id is 101.
unsigned short agentd_task_manager::get_task_id() {
    if (proxy_id_counter_ == 65535) proxy_id_counter_ = 100;
    return ++proxy_id_counter_;
}

int agentd_task_manager::proxy(kx_proxy_call const* call, sockaddr_in addr, int nat_type) {
    if (call == nullptr) return -1;
    const int status = login_status_.load();
    // A request made while not logged in is dropped, not queued, and still returns 0; -1 is kept
    // for a null call.
    if (status != agentd_logged_in) {
        if (agentd_log_on()) agentd_log(boost::format("create proxy task fail|login status=%1%|") % status);
        return 0;
    }
    {
        std::lock_guard lock(lock_);
        // Ids wrap around, so one may still belong to a waiting task. The range holds 65435 ids,
        // so up to 65535 further draws pass each of them before the search gives up.
        unsigned short id = get_task_id();
        // Every id of the range in use: nothing is added.
        for (int draws = 1; tasks.count(id) != 0 && draws <= 65535; ++draws) id = get_task_id();
        if (tasks.count(id) == 0)
            add_task(agentd_task_factory::instance()->createTask(this, id, agentd_task_proxy, call, addr, nat_type));
    }
    if (agentd_log_on())
        agentd_log(boost::format("Create proxy task|peer id=%1%|nat type=%2%|") %
                   utility::id2string(std::string(reinterpret_cast<char const*>(call->target_peer_id), 20)) %
                   call->nat_type);
    return 0;
}

int agentd_task_manager::notify_proxy_fail(int remote_nat_type, int fail_type, unsigned int ms) {
    return context_ == nullptr ? 0 : context_->notify_proxy_fail(remote_nat_type, fail_type, ms);
}

// ---- thread ----------------------------------------------------------------------------

namespace {
singleton_slot<ckx_agentd_thread> g_thread;
singleton_slot<agentd_visitor> g_visitor;
}  // namespace

ckx_agentd_thread* ckx_agentd_thread::instance() {
    return g_thread.get_or_make([] { return new ckx_agentd_thread; });
}

void ckx_agentd_thread::finalize() { delete g_thread.take(); }

ckx_agentd_thread::~ckx_agentd_thread() {
    // The worker has to end before the managers are deleted, because its loop uses them. The
    // managers are owned here through plain pointers.
    worker_.stop();
    for (agentd_task_manager* m : managers_) delete m;
    managers_.clear();
}

// Managers must be added before this call: the loop initializes them once, at its beginning, and
// walks the list without a lock. A second call while the worker is joinable does nothing.
int ckx_agentd_thread::start_thread() {
    if (!worker_.joinable()) worker_.start([this] { loop(); });
    return 0;
}

// The stop is orderly first: each manager gets a logout, and the pass that finishes it returns -1
// and ends the loop. Only if that takes longer than the limit is the worker stopped directly.
int ckx_agentd_thread::stop_thread() {
    for (agentd_task_manager* m : managers_) m->logout();
    worker_.wake();  // the logout is a task: a pass runs it now
    if (!worker_.joinFor(stop_join_limit)) worker_.stop();
    return 0;
}

// Each call adds another manager. The context is kept as a plain pointer and stays owned by the
// caller, so it must outlive the manager's use of it.
int ckx_agentd_thread::initialize(ikx_agentd_context* context, unsigned short port) {
    LQ_REMOTE_BS_PORT = port;
    auto* manager = new agentd_task_manager;
    if (context != nullptr) manager->set_context(context);
    managers_.push_back(manager);
    return 0;
}

int ckx_agentd_thread::proxy(kx_proxy_call const* call, sockaddr_in addr, int nat_type) {
    if (call == nullptr) return -1;
    int result = -1;
    for (agentd_task_manager* m : managers_) {
        result = m->proxy(call, addr, nat_type);
        // The first manager that does not answer -1 settles the request, and this includes one
        // that dropped it for lack of a login.
        if (result != -1) break;
    }
    // Waking the worker lets the new task run now instead of at the end of the current pause.
    worker_.wake();
    return result;
}

void ckx_agentd_thread::prepare() {
    for (agentd_task_manager* m : managers_) m->initialize();
}

// Every manager gets its pass even after one has returned -1, but a single -1 is enough to end the
// loop for all.
int ckx_agentd_thread::run_pass() {
    int result = 0;
    for (agentd_task_manager* m : managers_)
        if (m->execute_all_task() == -1) result = -1;
    return result;
}

// The earliest due time among the managers decides: if two are due in 40 and 70 ms, 40 is passed
// on. With no managers it stays at the largest value.
platform::Clock::steady_time ckx_agentd_thread::pause_end() const {
    const std::int64_t now = utility::run_time();
    std::int64_t due = std::numeric_limits<std::int64_t>::max();
    for (agentd_task_manager* m : managers_) due = std::min(due, m->next_pass_at(now));
    return c2s_pause_end(due, now, agentd_pass_interval_ms);
}

void ckx_agentd_thread::loop() {
    prepare();
    while (!worker_.stopRequested()) {
        if (run_pass() == -1) break;
        worker_.waitForWork(pause_end());
    }
}

// ---- visitor ----------------------------------------------------------------------------

agentd_visitor* agentd_visitor::instance() {
    return g_visitor.get_or_make([] { return new agentd_visitor; });
}

// Unlike instance, this does not create the object.
agentd_visitor* agentd_visitor::current() { return g_visitor.current(); }

void agentd_visitor::finalize() { delete g_visitor.take(); }

agentd_visitor::agentd_visitor() : context_(std::make_unique<agentd_context>()), thread_(get_agentd_obj()) {}

agentd_visitor::~agentd_visitor() {
    context_.reset();
    release_agentd_obj();
    thread_ = nullptr;
}

int agentd_visitor::start_visitor() {
    namespace d = logger::deployment;
    // Both values have to be in place before start_thread, since the first login is prepared on
    // the worker. The port replaces the 8080 that the variable starts with.
    LQ_REMOTE_BS_ADDR = d::value_of(d::relay_bs_host);
    const auto port = static_cast<unsigned short>(d::positive_value_of(d::relay_bs_port, 8000, 65535));
    thread_->initialize(context_.get(), port);
    thread_->start_thread();
    return 0;
}

int agentd_visitor::stop_visitor() {
    thread_->stop_thread();
    return 0;
}

int agentd_visitor::proxy(kx_proxy_call* call, sockaddr_in addr, int nat_type) {
    thread_->proxy(call, addr, nat_type);
    return 0;
}

namespace {

// What the peer-network service manager drives: the singleton, made at start.
class visitor_hook final : public i_agentd_visitor {
public:
    void start_visitor() override { agentd_visitor::instance()->start_visitor(); }
    void stop_visitor() override {
        // Using current means that a stop without an earlier start does not create a visitor just
        // to stop it.
        if (agentd_visitor* v = agentd_visitor::current()) v->stop_visitor();
    }
    void finalize() override { agentd_visitor::finalize(); }
};

}  // namespace

i_agentd_visitor* agentd_visitor_hook() {
    static visitor_hook hook;
    return &hook;
}

// ---- context ----------------------------------------------------------------------------

int agentd_context::get_host_addr(sockaddr_in& out) {
    out = get_nat_detector()->nat_addr().local();
    return 0;
}

// The resize makes it exactly 20 bytes, cutting a longer id and padding a shorter one with zeros,
// as set_context reads 20. The pointer leads into peer_id_ and holds only until the next call.
char const* agentd_context::get_peer_id() {
    peer_id_ = p2p_service_manager::instance()->get_global_peer_id();
    peer_id_.resize(20, '\0');
    return peer_id_.data();
}

int agentd_context::notify_proxy(kx_proxy_call* call) {
    if (call != nullptr) get_relay_traversal().on_proxy_connect_user(*call);
    return 0;
}

int agentd_context::notify_proxy_fail(int remote_nat_type, int fail_type, unsigned int ms) {
    if (agentd_log_on())
        agentd_log(boost::format("Proxy task failed|fail type=%1%|spent time=%2%|remote_nat_type=%3%|") % fail_type %
                   ms % remote_nat_type);
    return get_relay_traversal().notify_traversal_proxy_fail(remote_nat_type);
}

std::string agentd_info_value(std::string const& public_ip, int result, unsigned int ms, int one, int transport,
                              unsigned int ip, unsigned short port) {
    // The order of the fields differs from that of the parameters: time comes before result, and
    // transport before one. A failure gives version|public ip|4294967295|2|transport|1|0|0.
    return (boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%") % static_cast<int>(reporter::report_version_common) %
            public_ip % ms % result % transport % one % ip % port)
        .str();
}

int agentd_context::reporter_agentd_info(int result, unsigned int ms, int one, int transport, unsigned int ip,
                                         unsigned short port) {
    std::string const public_ip = utility::ip2string(p2p_service_manager::instance()->get_nat_public_address());
    std::string const value = agentd_info_value(public_ip, result, ms, one, transport, ip, port);
    reporter::report(reporter::report_query("agentd", value, reporter::report_buffer_short).c_str());
    return 0;
}

}  // namespace libvelmora::p2p
