// The NAT detector client: context, task manager, tasks, factory and thread (see
// nat_detector.hpp).
#include "libvelmora/p2p_nat_service/nat_detector.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/net_io/net_io_udp_data.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "libvelmora/net_io/udp_header.hpp"
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/agentd_client.hpp"
#include "libvelmora/p2p_nat_service/nat_analysis.hpp"
#include "libvelmora/p2p_nat_service/nat_sessions.hpp"
#include "libvelmora/p2p_nat_service/relay_connect.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/nat_type.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>

namespace libvelmora::p2p {

namespace {

// Base limit for tasks that don't override check_timeout. The detector and keep-alive tasks use
// their own limits.
constexpr std::int64_t task_timeout_ms = 3000;
constexpr std::int64_t keep_alive_timeout_ms = 500;
constexpr std::uint32_t keep_alive_wait_ms = 500;
constexpr std::uint32_t detector_wait_ms = 30000;
// Both fail counts are compared with >, so a count of 3 still gets through and 4 ends the task.
constexpr int detector_tries = 3;
constexpr int reply_timeout_step_ms = 300;
constexpr std::int32_t pass_interval_ms = 100;

// The address is in network order. Both excluded values mean there is no single host to send to;
// INADDR_BROADCAST has the same bits as INADDR_NONE, the usual mark of a failed address
// conversion.
bool usable_destination(std::uint32_t address) {
    return address != htonl(INADDR_ANY) && address != htonl(INADDR_BROADCAST);
}

std::uint16_t port_setting(wchar_t const* name, std::uint16_t def) {
    return static_cast<std::uint16_t>(logger::deployment::positive_value_of(name, def, 65535));
}

// Reads the command of a message about to be sent, high byte first, for the log line in send.
// Requests carry it at bytes 8 and 9, while validate_msg reads bytes 6 and 7 of a reply. Bytes
// 0x04 0x81 give 1153; anything shorter than 10 bytes gives 0.
std::uint16_t outgoing_command(char const* data, int len) {
    if (data == nullptr || len < 10) return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data[8]) << 8 | static_cast<unsigned char>(data[9]));
}

}  // namespace

// Read on each start_thread call that finds no running worker, so changed settings take effect at
// the next start. The ports have defaults, the host names have none here.
nat_server_config nat_server_config::from_settings() {
    namespace d = logger::deployment;
    nat_server_config c;
    c.server_1 = d::value_of(d::nat_server_1);
    c.server_2 = d::value_of(d::nat_server_2);
    c.port_1 = port_setting(d::nat_server_port_1, 8000);
    c.port_2 = port_setting(d::nat_server_port_2, 8080);
    c.keepalive_host = d::value_of(d::nat_keepalive_host);
    c.keepalive_port = port_setting(d::nat_keepalive_port, 9900);
    return c;
}

// ---- context ---------------------------------------------------------------------------

nat_detector_context::nat_detector_context(nat_detector_task_manager* manager, std::function<void()> wake)
    : manager_(manager), wake_(std::move(wake)) {
    // Comes after manager_ and wake_ are set, because a datagram may be delivered as soon as the
    // observer is attached.
    net_io::attach2net_subject(this);
}

nat_detector_context::~nat_detector_context() { detach2sub(); }

int nat_detector_context::get_observerid() const { return net_io::observer_nat_detector; }

// Called by the network side. It only copies the datagram and its sender into the queue; parsing
// waits for the next pass, when recv_msg_from_context drains the queue on the detector's thread.
int nat_detector_context::on_recv(char const* payload, sockaddr_in const* from, std::uint32_t len, std::uint8_t, int) {
    if (payload == nullptr || from == nullptr) return 0;
    {
        std::lock_guard lock(queue_lock_);
        queue_.push_back(nat_recv_msg{std::string(payload, len), *from});
    }
    // Called after the queue lock is released, so the woken thread doesn't have to wait for it.
    if (wake_) wake_();
    return 0;
}

// Returns -1 without building a record when the context is detached, the data is empty or the
// destination is unusable. If the subject itself returns -1, the record is still owned here and is
// freed on return.
int nat_detector_context::send(char const* data, int len, sockaddr_in& to) {
    net_io::net_io_subject* const subject = attached_subject();
    if (subject == nullptr || data == nullptr || len <= 0 || !usable_destination(to.sin_addr.s_addr)) return -1;
    auto record = std::make_unique<net_io::net_io_udp_data>(0);
    record->set_remote_addr(to);
    record->data.assign(data, static_cast<std::size_t>(len));
    record->data_len = static_cast<std::uint32_t>(len);
    record->sock_type = net_io::udp_kind_engine;
    const int result = subject->send(record.get());
    if (result != -1) record.release();  // the socket owns it now
    return result;
}

// After forget_manager the pointer is null and the echoed address is dropped.
void nat_detector_context::save_echo_nat_info(unsigned int ip, unsigned short port) {
    if (nat_detector_task_manager* m = manager_.load()) m->save_echo_nat_info(ip, port);
}

// Hands out the oldest datagram, so arrival order is kept. The -1 for an empty queue is what ends
// the drain loop in recv_msg_from_context.
int nat_detector_context::get_recv_msg(std::string& out, sockaddr_in& from) {
    std::lock_guard lock(queue_lock_);
    if (queue_.empty()) return -1;
    out = std::move(queue_.front().data);
    from = queue_.front().from;
    queue_.pop_front();
    return 0;
}

// The loaded pointer must stay valid during the call. The detector ensures this by calling with
// its life lock held, which release needs before it can destroy the manager.
void nat_detector_context::notify_change(int status) {
    if (nat_detector_task_manager* m = manager_.load()) m->set_network_status(status);
}

void nat_detector_context::forget_manager() { manager_.store(nullptr); }

// ---- tasks -----------------------------------------------------------------------------

nat_task::nat_task(nat_detector_task_manager* m, int task_id, int task_type) : ic2s_task(m, task_id, task_type) {}

// Gives the task its first state, the init state. createTask calls this last, once the adapter and
// destination are in place.
int nat_task::initialize() {
    make_states(new nat_init_state(this));
    return 0;
}

int nat_task::send_msg(char const* data, int len, sockaddr_in& to) { return nat_manager()->send(data, len, to); }

int nat_task::check_timeout() { return utility::run_time() - last_send_time > task_timeout_ms ? -1 : 0; }

// The name lookup is the whole job of this task: resolve_servers fills the server map, and
// post_execute then builds one detector task from each entry.
int nat_dns_parse_task::post_init() { return nat_manager()->resolve_servers(); }

// Refuses another round once either fail count is above 3. Otherwise it sets how long to wait for
// the reply, growing with the failed sends.
int nat_detector_task::post_init() {
    if (send_fail_count > detector_tries || recv_fail_count > detector_tries) return 1;
    // With 0 failed sends the old value is multiplied away, giving 300 ms. If the count then rises
    // by one per round, the waits are 1*300+300=600, 2*600+300=1500 and 3*1500+300=4800 ms. Failed
    // receives alone leave it at 300.
    reply_timeout_ = send_fail_count * reply_timeout_ + reply_timeout_step_ms;
    return 0;
}

// The decoder needs no output string, hence the nullptr; it stores the answer in nat_analysis
// itself. Code 5 marks a reply that couldn't be decoded, such as one shorter than 6 bytes.
int nat_detector_task::post_recv() { return adapter->decode(nullptr, &recv_buffer) == -1 ? 5 : 0; }

int nat_detector_task::check_timeout() { return reply_timeout_ < utility::run_time() - last_send_time ? -1 : 0; }

// Starts in the wait state instead of the init state, so the first message goes out after a pause.
// From there the states run wait, init, send and back to wait, until a step fails or the task is
// deleted.
int nat_keep_alive_task::initialize() {
    nat_task::initialize();
    states[state_wait].reset(new nat_wait_state(this, keep_alive_wait_ms));
    current_state = states.find(state_wait);
    return 0;
}

int nat_keep_alive_task::check_timeout() {
    return utility::run_time() - last_send_time > keep_alive_timeout_ms ? -1 : 0;
}

// Sits in the wait state for 30 seconds, then moves to init, where nat_init_state ends any task
// that is neither detector nor keep-alive. post_execute takes that end as the cue to try detection
// again.
int nat_detector_wait_task::initialize() {
    nat_task::initialize();
    states[state_wait].reset(new nat_wait_state(this, detector_wait_ms));
    current_state = states.find(state_wait);
    return 0;
}

namespace {
std::mutex g_factory_mutex;
nat_task_factory* g_factory = nullptr;
}  // namespace

// Created on first use, and again on the first call after finalize. The lock covers only the
// creation, so a pointer obtained earlier must not be used once finalize has run.
nat_task_factory* nat_task_factory::instance() {
    std::lock_guard lock(g_factory_mutex);
    if (g_factory == nullptr) g_factory = new nat_task_factory;
    return g_factory;
}

void nat_task_factory::finalize() {
    std::lock_guard lock(g_factory_mutex);
    delete g_factory;
    g_factory = nullptr;
}

// Builds a task with its adapter and returns it to the caller, who owns it until add_task takes it
// over. An unknown type gives nullptr, which add_task rejects. The request and reply commands
// matter only for the detector type.
nat_task* nat_task_factory::createTask(nat_detector_task_manager* manager, int task_id, int type,
                                       sockaddr_in const& to, std::uint16_t request, std::uint16_t reply) {
    nat_task* task = nullptr;
    ic2s_msg_encoder* encoder = nullptr;
    ic2s_msg_decoder* decoder = nullptr;
    switch (type) {
        case nat_task_keep_alive:
            task = new nat_keep_alive_task(manager, task_id);
            encoder = new nat_keep_alive_encoder;
            break;
        case nat_task_logout:
            task = new nat_logout_task(manager, task_id);
            break;
        case nat_task_dns_parse:
            task = new nat_dns_parse_task(manager, task_id);
            break;
        case nat_task_detector:
            task = new nat_detector_task(manager, task_id);
            encoder = new nat_detector_encoder(request);
            // The decoder keeps the task pointer because it needs the task's destination to file
            // the answer under the right server endpoint.
            decoder = new nat_detector_decoder(task, reply);
            break;
        case nat_task_wait:
            task = new nat_detector_wait_task(manager, task_id);
            break;
        default:
            return nullptr;
    }
    auto* adapter = new ic2s_protocol_adapter;
    adapter->initialize(encoder, decoder);
    task->set_adapter(adapter);
    // Only tasks with an encoder send anything, so the others ignore the address, and callers pass
    // an empty one.
    if (encoder != nullptr) {
        sockaddr_in destination = to;
        task->set_destination(destination);
    }
    task->initialize();
    return task;
}

// ---- manager -----------------------------------------------------------------------------

nat_detector_task_manager::nat_detector_task_manager(nat_server_config servers)
    : config_(std::move(servers)), network_up_(global_info::get_instance()->net_type() == 1) {}

// The lock keeps finalize from running while another thread is inside a method that holds the task
// lock.
nat_detector_task_manager::~nat_detector_task_manager() {
    std::lock_guard lock(task_lock_);
    finalize();
}

int nat_detector_task_manager::encrypt_msg(unsigned char* msg, int len) { return nat_detector::encrypt(msg, len); }
int nat_detector_task_manager::decrypt_msg(unsigned char* msg, int len) { return nat_detector::decrypt(msg, len); }
int nat_detector_task_manager::getlen_msg(unsigned char* msg) { return nat_detector::getlen(msg); }

// Must run before the first pass, which uses context_ throughout. It also records the host
// address, so that later network changes have something to be compared with.
int nat_detector_task_manager::set_context(i_nat_context* context) {
    context_ = context;
    reset_local_addr();
    return 0;
}

// Key 1 holds the local address. nat_detector_encoder puts it into each request, and
// set_network_status compares it with the current host address.
void nat_detector_task_manager::reset_local_addr() {
    if (context_ == nullptr) return;
    sockaddr_in host{};
    context_->get_host_addr(host);
    g_nat_detector_info.insert_content(1, host);
}

// Takes ownership whatever the outcome: a task whose id is already present is deleted and the
// existing one stays. Callers hold the task lock.
bool nat_detector_task_manager::add_task(nat_task* task) {
    if (task == nullptr) return false;
    if (tasks.count(task->get_task_id()) != 0) {
        delete task;
        return false;
    }
    tasks.emplace(task->get_task_id(), std::unique_ptr<ic2s_task>(task));
    return true;
}

// Only queues the logout. The stop comes when the task finishes and post_execute returns -1.
int nat_detector_task_manager::post_logout() {
    std::lock_guard lock(task_lock_);
    add_task(nat_task_factory::instance()->createTask(this, logout_task_id, nat_task_logout, {}, 0, 0));
    return 0;
}

// One pass: move queued datagrams to the tasks, run each task once, then act on what the analysis
// concludes. Returns -1 only when the logout task is done. Result 1 from a task means finished, 2
// means failed, and in both cases the task is removed.
int nat_detector_task_manager::post_execute() {
    bool re_login = false;
    {
        std::lock_guard lock(task_lock_);
        nat_analysis* const analysis = nat_analysis::instance();
        // Done before the tasks run, so that a reply which has already arrived can be picked up in
        // this pass rather than counted as late.
        recv_msg_from_context();
        for (auto it = tasks.begin(); it != tasks.end();) {
            // The loop iterator moves on first, because the current entry may be erased below.
            auto const current = it++;
            ic2s_task* const task = current->second.get();
            int code = -1;
            const int result = task->execute(code);
            const int type = task->get_task_type();
            if (result == 1) {
                if (type == nat_task_logout) return -1;
                if (type == nat_task_dns_parse) {
                    // The servers are known now, so the detector tasks replace the lookup task.
                    // The pass ends here since the map has changed under the loop; the new tasks
                    // first run in the next pass.
                    create_nat_task();
                    tasks.erase(dns_task_id);
                    return 0;
                }
                // The pause after a failed detection is over. If there is still no type, a new
                // cycle is requested, and it starts below in this same pass when the network is
                // up.
                if (type == nat_task_wait && analysis->get_nat_addr().type() == utility::nt_undetected)
                    detection_pending_ = true;
                delete_task_from_map(current);
            } else if (result == 2) {
                if (type == nat_task_dns_parse) {
                    // No server could be stored. The failure is reported as error 3 and a wait
                    // task is added, so the lookup is repeated after 30 seconds instead of at
                    // once.
                    nat_detector_statistics::instance()->reporter_detector_err(3, analysis->get_nat_addr().type());
                    add_task(nat_task_factory::instance()->createTask(this, wait_task_id, nat_task_wait, {}, 0, 0));
                }
                delete_task_from_map(current);
            }
        }
        // While the network is down nothing is started or published. A pending detection stays
        // pending until the status returns to 1.
        if (network_up_) {
            if (detection_pending_) ready_for_detect();
            if (analysis->analysis() == 0) post_analysis();
            // A 0 from peer_detect means the record is to be published again, with the same
            // follow-up as after the main analysis.
            if (analysis->peer_detect() == 0) {
                nataddr const record = analysis->get_nat_addr();
                context_->set_address_info(record);
                post_analysis_success(record.type(), record.public_addr().sin_addr.s_addr, record.public_addr().sin_port);
            }
            if (analysis->is_nat_finished()) {
                nataddr copy = context_->nat_addr_copy();
                // Works on a copy; the context gets the new record only if the type really
                // changed. The log-in is only noted here and made after the lock is released.
                if (reset_nat_type(copy)) {
                    context_->set_address_info(copy);
                    re_login = true;
                }
            }
        }
    }
    // The peer-tracker calls leave this component and run without the task lock: the
    // tracker asks the detector for its record under the detector's own lock, and the
    // detector takes the task lock while holding that one (its stop, a network change).
    if (re_login) context_->ptt_re_login();
    context_->ptt_login();
    return 0;
}

// Tells the thread how long it may sleep. During a detection cycle the answer is now, so passes
// follow each other. Otherwise it is the earlier of the next task's due time and the tracker's
// log-in time.
std::int64_t nat_detector_task_manager::next_pass_at(std::int64_t now) {
    // A datagram queued, a network change, a gateway address and an echoed address each
    // wake the thread when they come: they need no look here.
    std::int64_t due = 0;
    {
        std::lock_guard lock(task_lock_);
        if (network_up_ && (detection_pending_ || nat_analysis::instance()->cycle_running())) return now;
        due = next_due(now);
        if (due <= now) return now;
    }
    // Asked without the task lock, as the pass's log-in is (see post_execute).
    const std::int64_t login = context_ == nullptr ? -1 : context_->ptt_login_wait_ms();
    // A negative wait means there is no log-in to plan for. With now=1000, due=5000 and a wait of
    // 200 the result is 1200; with a wait of -1 it is 5000.
    return login < 0 ? due : std::min(due, now + login);
}

void nat_detector_task_manager::recv_msg_from_context() {
    if (context_ == nullptr) return;
    std::string data;
    sockaddr_in from{};
    while (context_->get_recv_msg(data, from) == 0) recv(data.data(), static_cast<int>(data.size()), from);
}

// Filters a datagram and routes it. An answer is stored under the id of the task that asked for
// it; an open answer belongs to no task and only changes the analysis.
void nat_detector_task_manager::recv(char const* data, int len, sockaddr_in& from) {
    std::uint16_t command = 0;
    if (!nat_protocol_adapter::validate_msg(data, command, len)) return;
    if (nat_log_on())
        nat_log(boost::format("Receive message from address=%1%:%2%|type=%3%|") %
                utility::ip2string(from.sin_addr.s_addr) % ntohs(from.sin_port) % command);
    // Only this cycle's servers are heard: a 1154 from any of a server's ports, a 1153
    // from exactly the endpoint that was asked.
    bool from_server = false;
    // Compares addresses only and so has to walk the whole map, whose keys also contain port and
    // pair.
    for (auto const& entry : server_map_) from_server |= entry.second.endpoint.sin_addr.s_addr == from.sin_addr.s_addr;
    // Pair 1 is the plain detect request. Both address and port are in network order, as in the
    // stored keys.
    auto const asked = server_map_.find({from.sin_addr.s_addr, from.sin_port, 1});
    if (!from_server || (command == nat_cmd_answer && asked == server_map_.end())) {
        if (nat_log_on())
            nat_log(boost::format("Drop message from address=%1%:%2%|type=%3%|") %
                    utility::ip2string(from.sin_addr.s_addr) % ntohs(from.sin_port) % command);
        return;
    }
    if (command == nat_cmd_answer_open) {
        // A reply to the open request did arrive, so the restriction that decoded answers assume
        // by default is lifted.
        nat_analysis::instance()->set_restrict(false);
        return;
    }
    // The lookup result is valid here: validate_msg lets through two commands, the open one has
    // returned above, and a plain answer without an entry was dropped.
    received.emplace(asked->second.task_id, std::string(data, static_cast<std::size_t>(len)));
}

// Returns the length on success, whatever non-negative or other value the context gave, and -1 on
// failure, which is also reported as error 6. The log line is written in both cases.
int nat_detector_task_manager::send(char const* data, int len, sockaddr_in& to) {
    const int result = context_ == nullptr ? -1 : context_->send(data, len, to);
    if (nat_log_on())
        nat_log(boost::format("Send message to address=%1%:%2%|type=%3%|length=%4%|") %
                utility::ip2string(to.sin_addr.s_addr) % ntohs(to.sin_port) % outgoing_command(data, len) % len);
    if (result == -1) {
        nat_detector_statistics::instance()->reporter_detector_err(6, nat_analysis::instance()->get_nat_addr().type());
        return -1;
    }
    return len;
}

// Starts a new cycle. Old tasks go first, then the lookup task is added, and the server map is
// emptied for that task to refill. Clearing the flag keeps the next pass from starting the cycle
// over.
void nat_detector_task_manager::ready_for_detect() {
    delete_nat_detector_task_from_map();
    add_task(nat_task_factory::instance()->createTask(this, dns_task_id, nat_task_dns_parse, {}, 0, 0));
    detection_pending_ = false;
    server_map_.clear();
}

// Leaves the lookup and logout tasks alone. Stored replies go too, because the next cycle uses the
// same task ids and would otherwise be handed answers from this one.
void nat_detector_task_manager::delete_nat_detector_task_from_map() {
    for (auto it = tasks.begin(); it != tasks.end();) {
        const int type = it->second->get_task_type();
        if (type == nat_task_detector || type == nat_task_wait || type == nat_task_keep_alive)
            it = tasks.erase(it);
        else
            ++it;
    }
    received.clear();
}

// One usable server is enough for 0; the result is 1 only if neither could be stored. The analysis
// is reset first because save_nat_server registers each endpoint with it.
int nat_detector_task_manager::resolve_servers() {
    nat_analysis::instance()->reset_nat_analysis();
    sockaddr_in first = TaskManager::sock_addr(config_.server_1, config_.port_1);
    int saved = save_nat_server(first);
    sockaddr_in second = TaskManager::sock_addr(config_.server_2, config_.port_1);
    // Two names that resolve to the same address count as one server.
    if (second.sin_addr.s_addr != first.sin_addr.s_addr) saved += save_nat_server(second);
    return saved > 0 ? 0 : 1;
}

// Registers both ports with both request pairs, so a server yields 4 entries and two servers yield
// 8. The port in the caller's structure is overwritten on the way. Returns the number of servers
// stored, 0 or 1.
int nat_detector_task_manager::save_nat_server(sockaddr_in& server) {
    if (!usable_destination(server.sin_addr.s_addr)) return 0;
    if (nat_log_on()) nat_log(boost::format("save_nat_server|ip=%1%|") % utility::ip2string(server.sin_addr.s_addr));
    nat_analysis* const analysis = nat_analysis::instance();
    for (std::uint16_t const port : {config_.port_1, config_.port_2}) {
        server.sin_port = htons(port);
        save_nat_detector_info(server, 1);
        save_nat_detector_info(server, 2);
        analysis->initialize_nat_analysis(server);
    }
    return 1;
}

// Adds one endpoint and pair. A known key is left as it is, so equal ports in the settings yield 2
// entries per server rather than 4.
int nat_detector_task_manager::save_nat_detector_info(sockaddr_in const& endpoint, int pair) {
    auto const key = std::make_tuple(endpoint.sin_addr.s_addr, endpoint.sin_port, pair);
    if (server_map_.count(key) != 0) return 0;
    nat_detector_info info;
    info.endpoint = endpoint;
    info.endpoint.sin_family = AF_INET;
    info.request = pair == 1 ? nat_cmd_detect : nat_cmd_detect_open;
    info.reply = pair == 1 ? nat_cmd_answer : nat_cmd_answer_open;
    // The current map size serves as the index, so the ids run consecutively: the first entry gets
    // first_detector_task_id, the eighth that plus 7. They stay unique because entries are only
    // ever cleared together.
    info.task_id = first_detector_task_id + static_cast<int>(server_map_.size());
    server_map_.emplace(key, info);
    return 0;
}

// The map is sorted by address, port and pair, so the entries are first put back in id order, the
// order in which they were saved. The pointers refer into server_map_, which must not change
// during the loop.
void nat_detector_task_manager::create_nat_task() {
    std::map<int, nat_detector_info const*> by_id;
    for (auto const& entry : server_map_) by_id.emplace(entry.second.task_id, &entry.second);
    for (auto const& [id, info] : by_id)
        add_task(nat_task_factory::instance()->createTask(this, id, nat_task_detector, info->endpoint, info->request,
                                                          info->reply));
    nat_analysis::instance()->reset_timer();
}

// Ends the cycle. The record is published even when no type was found; in that case a wait task
// delays the next attempt, otherwise the success steps follow.
void nat_detector_task_manager::post_analysis() {
    delete_nat_detector_task_from_map();
    nataddr const record = nat_analysis::instance()->get_nat_addr();
    context_->set_address_info(record);
    if (record.type() != utility::nt_undetected) {
        post_analysis_success(record.type(), record.public_addr().sin_addr.s_addr, record.public_addr().sin_port);
        return;
    }
    if (has_task(wait_task_id)) return;
    if (nat_log_on()) nat_log(boost::format("Nat detector failed, wait a moment|"));
    add_task(nat_task_factory::instance()->createTask(this, wait_task_id, nat_task_wait, {}, 0, 0));
}

// Steps after a type is known. The address and port arrive in network order, so the port is
// converted for the mapping request. That request is made only for net type 1 with the UPnP
// setting at 1, its default.
void nat_detector_task_manager::post_analysis_success(int type, std::uint32_t address, std::uint16_t port) {
    nat_analysis::instance()->reset_count();
    context_->ptt_re_login();
    if (global_info::get_instance()->net_type() == 1 &&
        logger::config::lvalue_of(logger::config::enable_upnp, 1) == 1)
        request_udp_mapping(utility::ip2string(address), ntohs(port), net_io::get_listen_port(0));
    // Only the two cone types get a keep-alive. The function may run again in the same cycle after
    // peer_detect, and then a task that is already there is kept.
    if ((type != utility::nt_restricted_cone && type != utility::nt_full_cone) || has_task(keep_alive_task_id)) return;
    // No keep-alive target set (or none that resolves): the mapping is not kept open.
    sockaddr_in target = TaskManager::sock_addr(config_.keepalive_host, config_.keepalive_port);
    if (!usable_destination(target.sin_addr.s_addr)) return;
    if (nat_log_on()) nat_log(boost::format("Keep alive task start|"));
    add_task(nat_task_factory::instance()->createTask(this, keep_alive_task_id, nat_task_keep_alive, target,
                                                      nat_cmd_keep_alive, 0));
}

// If the gateway's external address equals the detected public address, the type becomes UPnP.
// Public, full cone and UPnP records stay as they are.
bool nat_detector_task_manager::reset_nat_type(nataddr& record) {
    std::lock_guard lock(gateway_lock_);
    const std::uint32_t gateway = gateway_address_;
    // Taken once, whether or not it matches, so a single report from the gateway is examined by
    // one pass only.
    gateway_address_ = 0;
    if (gateway == 0) return false;
    const int type = record.type();
    if (type == utility::nt_public || type == utility::nt_full_cone || type == utility::nt_upnp) return false;
    if (record.public_addr().sin_addr.s_addr != gateway) return false;
    if (nat_log_on()) nat_log(boost::format("reset_nat_type|old=%1%|new=%2%|") % type % int{utility::nt_upnp});
    record.set_type(utility::nt_upnp);
    return true;
}

// Status 1 means up, 2 and 3 mean down, and other values do nothing. Going down already requests a
// new detection, so 3 followed by 1 starts a cycle even if the host address is unchanged.
void nat_detector_task_manager::set_network_status(int status) {
    std::lock_guard lock(task_lock_);
    if (status == 1) {
        network_up_ = true;
        if (context_ != nullptr) {
            sockaddr_in host{};
            context_->get_host_addr(host);
            sockaddr_in stored{};
            g_nat_detector_info.get_content_by_key(1, stored);
            // Without a preceding down status, only a different host address makes a new detection
            // necessary; the port isn't compared.
            if (host.sin_addr.s_addr != stored.sin_addr.s_addr) {
                g_nat_detector_info.insert_content(1, host);
                detection_pending_ = true;
                if (nat_log_on()) nat_log(boost::format("local_ip_changed|"));
            }
        }
        if (nat_log_on()) nat_log(boost::format("local_connect|"));
    } else if (status == 2 || status == 3) {
        network_up_ = false;
        detection_pending_ = true;
        if (nat_log_on()) nat_log(boost::format("local_connect_failed|type=%1%|") % status);
    }
}

// Zero is refused because gateway_address_ uses it for "nothing reported". The separate lock lets
// the gateway side deliver its address without waiting for a running pass.
void nat_detector_task_manager::add_external_ip(std::uint32_t address) {
    if (address == 0) return;
    std::lock_guard lock(gateway_lock_);
    gateway_address_ = address;
    if (nat_log_on()) nat_log(boost::format("add_external_ip|ip=%1%|") % utility::ip2string(address));
}

bool nat_detector_task_manager::is_finished_detector() const { return nat_analysis::instance()->is_nat_finished(); }

void nat_detector_task_manager::save_echo_nat_info(unsigned int address, unsigned short port) {
    nat_analysis::instance()->save_echo_nat_info(address, port);
}

// ---- the detector ------------------------------------------------------------------------

nat_detector_thread::~nat_detector_thread() {
    // The worker has to be gone before the context is destroyed, since its passes use the context.
    stop_thread();
    context_.reset();
}

// Does nothing while a manager exists. The context is passed to the manager before the manager's
// own initialize runs; datagrams that arrive earlier just wait in the context's queue.
void nat_detector_thread::initialize(nat_server_config servers) {
    std::lock_guard lock(life_lock_);
    if (manager_) return;
    manager_ = std::make_unique<nat_detector_task_manager>(std::move(servers));
    if (context_) {
        // A restart after a stop: the context (and the record it holds) stays.
        context_->set_manager(manager_.get());
        // release detached the kept context, so it has to be attached again. A new context does
        // this in its constructor.
        net_io::attach2net_subject(context_.get());
    } else {
        context_ = std::make_unique<nat_detector_context>(manager_.get(), [this] { worker_.wake(); });
    }
    manager_->set_context(context_.get());
    manager_->initialize();
}

// The context forgets the manager and leaves the network before the manager is destroyed, so no
// call can reach it through the context. The context itself is kept, and with it the last record
// for nat_addr.
void nat_detector_thread::release() {
    std::lock_guard lock(life_lock_);
    if (!manager_) return;
    context_->forget_manager();
    context_->detach2sub();
    manager_.reset();
}

void nat_detector_thread::start_thread() {
    if (worker_.joinable()) return;
    initialize(nat_server_config::from_settings());
    worker_.start([this] { (*this)(); });
}

// The worker is stopped first because its passes use the manager without the life lock. That lock
// isn't held while stopping: the worker takes it in each pass and could then never be joined.
void nat_detector_thread::stop_thread() {
    worker_.stop();
    release();
}

// Runs passes until a stop is requested or run_pass returns -1, which covers a missing manager.
// Between passes it sleeps until the next due time or an earlier wake.
void nat_detector_thread::operator()() {
    while (!worker_.stopRequested()) {
        if (run_pass() == -1) break;
        nat_detector_task_manager* manager = nullptr;
        {
            std::lock_guard lock(life_lock_);
            manager = manager_.get();
        }
        // As in run_pass, the manager stays while this thread runs. Not under the life
        // lock: the peer tracker's log-in time asks this detector for its NAT type.
        const std::int64_t now = utility::run_time();
        const std::int64_t due = manager == nullptr ? std::numeric_limits<std::int64_t>::max() : manager->next_pass_at(now);
        worker_.waitForWork(c2s_pause_end(due, now, pass_interval_ms));
    }
}

// The life lock covers only the read of the pointer. Holding it for the whole pass would block
// nat_addr and the notification calls.
int nat_detector_thread::run_pass() {
    nat_detector_task_manager* manager = nullptr;
    {
        std::lock_guard lock(life_lock_);
        manager = manager_.get();
    }
    // The manager goes only in release, after this thread was joined (or on the
    // thread that runs the passes when no worker thread runs them).
    return manager == nullptr ? -1 : manager->execute_all_task();
}

// Returns a copy, so the caller needs no lock. Before the first start it is a default record;
// after a stop it is still the last one.
nataddr nat_detector_thread::nat_addr() {
    std::lock_guard lock(life_lock_);
    return context_ ? context_->nat_addr_copy() : nataddr{};
}

void nat_detector_thread::align(unsigned short port) {
    std::lock_guard lock(life_lock_);
    if (context_) context_->align(port);
}

bool nat_detector_thread::is_finished_detector() {
    std::lock_guard lock(life_lock_);
    return manager_ && manager_->is_finished_detector();
}

// Each of these takes its own copy of the record. A caller that needs address and port from the
// same moment should call nat_addr once. Both values are in network order.
std::uint32_t nat_detector_thread::get_nat_public_addr() { return nat_addr().public_addr().sin_addr.s_addr; }
int nat_detector_thread::get_nat_type() { return nat_addr().type(); }
std::uint16_t nat_detector_thread::get_nat_public_port() { return nat_addr().public_addr().sin_port; }

// The life lock is taken before the manager's task lock, an order that other code must keep. The
// wake lets the change be handled at once instead of after the current sleep.
void nat_detector_thread::set_net_status(int status) {
    {
        std::lock_guard lock(life_lock_);
        if (context_ && manager_) context_->notify_change(status);
    }
    worker_.wake();
}

void nat_detector_thread::add_external_ip(std::uint32_t address) {
    {
        std::lock_guard lock(life_lock_);
        if (manager_) manager_->add_external_ip(address);
    }
    worker_.wake();
}

// Only the context is checked, because it drops the call itself when it has no manager.
void nat_detector_thread::save_echo_nat_info(unsigned int address, unsigned short port) {
    {
        std::lock_guard lock(life_lock_);
        if (context_) context_->save_echo_nat_info(address, port);
    }
    worker_.wake();
}

// ---- install -----------------------------------------------------------------------------

namespace {

std::uint32_t detector_getlen(unsigned char const* first8) {
    const int len = nat_detector::getlen(first8);
    // The result is unsigned, so a negative error code has to become 0; -1 would otherwise turn
    // into a length of 4294967295.
    return len < 0 ? 0 : static_cast<std::uint32_t>(len);
}

int detector_decrypt(unsigned char* buf, int len) { return nat_detector::decrypt(buf, len); }

}  // namespace

net_io::nat_detector_routines nat_reply_routines() { return {detector_getlen, detector_decrypt}; }

// Publishes the detector and its helper routines but starts no thread; that is left to
// start_thread.
void install_nat_service() {
    // Made once and never destroyed: threads may ask it until the process ends.
    static nat_detector_thread* const detector = new nat_detector_thread;
    set_nat_detector(detector);
    net_io::set_nat_detector_routines(nat_reply_routines());
    set_agentd_visitor(agentd_visitor_hook());
    // The traversal sessions (made once, kept for the process) and the relay's hand-over
    // of delivered connect requests and failure notices to them.
    set_nat_sessions(nat_session_manager::instance());
    set_relay_traversal(traversal_relay_calls());
}

}  // namespace libvelmora::p2p
