// The NAT type analysis (see nat_analysis.hpp).
#include "libvelmora/p2p_nat_service/nat_analysis.hpp"

#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/p2p_nat_service/c2s_task.hpp"
#include "libvelmora/p2p_nat_service/nat_protocol.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/nat_type.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

namespace libvelmora::p2p {

namespace {

// Works out the NAT type by comparing the public address and port that servers saw for the same
// local socket. A cycle starts with reset_nat_analysis, registers its endpoints through
// initialize_nat_analysis and collects answers with save_response; analysis then judges each
// server, picks the best record and publishes it through finished_. If the type is still
// undetected, peer_detect tries again with the last two echoed addresses. Addresses and ports are
// kept in network byte order throughout.
constexpr double result_window_s = 6.0;
// The analyses in a row that end with type 0 before the failure is reported.
constexpr int failures_before_report = 10;
// Upload-log message of each analysis' result.
constexpr logger::upload_logger_id upload_nat_result = 203;

// Guards only the pointer. A caller must not use an instance it obtained before finalize, which
// deletes the object.
std::mutex g_instance_mutex;
nat_analysis* g_instance = nullptr;

sockaddr_in local_address() {
    sockaddr_in local{};
    // A missing key leaves a zeroed address, so only the family needs setting.
    g_nat_detector_info.get_content_by_key(1, local);
    local.sin_family = AF_INET;
    return local;
}

sockaddr_in public_of(nat_resp const& r) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = r.address;
    a.sin_port = r.port;
    return a;
}

}  // namespace

nat_analysis::nat_analysis() = default;

nat_analysis* nat_analysis::instance() {
    std::lock_guard lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new nat_analysis;
    return g_instance;
}

void nat_analysis::finalize() {
    std::lock_guard lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

// Echoed addresses and the analysis count are left alone and carry over into the next cycle.
void nat_analysis::reset_nat_analysis() {
    finished_.store(false, std::memory_order_release);
    result_.public_addr() = sockaddr_in{};
    result_.public_addr().sin_family = AF_INET;
    result_.set_type(utility::nt_undetected);
    result_.set_location(0);
    // Assumed until something clears it; while it holds, the analysis waits for the whole time
    // window.
    restricted_ = true;
    answers_.clear();
    servers_.clear();
    ports_.clear();
    records_.clear();
    timer_.restart();
}

// Registration order matters: the first two ports are the pair compared for each server, and the
// first two servers are the pair compared by port. Registering an endpoint twice keeps its
// existing answer.
int nat_analysis::initialize_nat_analysis(sockaddr_in const& endpoint) {
    const std::uint32_t server = endpoint.sin_addr.s_addr;
    if (std::find(servers_.begin(), servers_.end(), server) == servers_.end()) servers_.push_back(server);
    if (std::find(ports_.begin(), ports_.end(), endpoint.sin_port) == ports_.end()) ports_.push_back(endpoint.sin_port);
    answers_.try_emplace({server, endpoint.sin_port});
    if (records_.find(server) == records_.end()) {
        nataddr record;
        record.local() = local_address();
        records_.emplace(server, record);
    }
    return 0;
}

// Stamps the answer with the cycle's current restricted_ value. Answers from unregistered
// endpoints are dropped, and the first received answer for an endpoint stands against later ones.
void nat_analysis::save_response(sockaddr_in const& endpoint, nat_resp answer) {
    answer.restricted = restricted_;
    auto const it = answers_.find({endpoint.sin_addr.s_addr, endpoint.sin_port});
    if (it == answers_.end() || it->second.received) return;
    it->second = answer;
}

void nat_analysis::save_echo_nat_info(unsigned int address, unsigned short port) {
    echo_[echo_index_] = {address, port};
    // Alternates between slots 0 and 1, so a third echo replaces the first.
    echo_index_ ^= 1;
}

bool nat_analysis::is_cycle_server(std::uint32_t address) const {
    return std::find(servers_.begin(), servers_.end(), address) != servers_.end();
}

nat_resp nat_analysis::answer_of(std::uint32_t server, std::uint16_t port) const {
    auto const it = answers_.find({server, port});
    // The empty answer has address 0, which analyse_nat treats as no answer.
    return it == answers_.end() ? nat_resp{} : it->second;
}

// Gives 1 only if the server answered on every port with the same public address, and 0 with no
// ports; the caller adds these up.
int nat_analysis::check_ns_detector(std::uint32_t server) const {
    if (ports_.empty()) return 0;
    auto const first = answers_.find({server, ports_.front()});
    for (std::uint16_t const port : ports_) {
        auto const it = answers_.find({server, port});
        if (it == answers_.end() || !it->second.received) return 0;
        if (first == answers_.end() || it->second.address != first->second.address) return 0;
    }
    return 1;
}

bool nat_analysis::check_nat_response() const {
    int complete = 0;
    for (std::uint32_t const server : servers_) complete += check_ns_detector(server);
    // An early end needs both a cleared restricted_ and one complete server. Otherwise the six
    // seconds must run out, since a missing answer can only be told from a late one by waiting.
    return (!restricted_ && complete >= 1) || timer_.elapsed() > result_window_s;
}

// Equal ports mean the mapping is reused (cone); different ports mean a symmetric mapping whose
// sign is the direction of change. Ports 5000 then 4998 give negative and keep 4998; 5000 then
// 5003 give positive and keep 5000, so the lower port is stored in both cases. A missing answer or
// two different addresses leave the type undetected, with the local address as the public one.
void nat_analysis::analyse_nat(nat_resp const& a, nat_resp const& b, nataddr& record) const {
    sockaddr_in const local = record.local();
    if (a.address == 0 || b.address == 0 || a.address != b.address) {
        record.set_type(utility::nt_undetected);
        record.public_addr() = local;
    } else if (a.address == local.sin_addr.s_addr && b.address == local.sin_addr.s_addr &&
               a.port == local.sin_port && b.port == local.sin_port) {
        record.set_type(utility::nt_public);
        record.public_addr() = local;
    } else if (a.port == b.port) {
        record.set_type(restricted_ ? utility::nt_restricted_cone : utility::nt_full_cone);
        // The order test needs ntohs, because network-order values do not compare by size on a
        // little-endian host; the equality test above works without it.
        record.public_addr() = public_of(a);
    } else if (ntohs(a.port) > ntohs(b.port)) {
        record.set_type(restricted_ ? utility::nt_symmetric_negative : utility::nt_symmetric_negative_open);
        record.public_addr() = public_of(b);
    } else {
        record.set_type(restricted_ ? utility::nt_symmetric_positive : utility::nt_symmetric_positive_open);
        record.public_addr() = public_of(a);
    }
    record.public_addr().sin_family = AF_INET;
}

// The score starts at 1 and doubles for a detected type and for each answered port: two answers
// with a type give 8, one answer without a type gives 2. On a tie the server registered first
// wins.
std::uint32_t nat_analysis::find_optimal_resp() const {
    std::uint32_t best = 0;
    int best_score = 0;
    for (std::uint32_t const server : servers_) {
        int score = 1;
        auto const record = records_.find(server);
        if (record != records_.end() && record->second.type() != utility::nt_undetected) score *= 2;
        for (std::uint16_t const port : ports_)
            if (answer_of(server, port).received) score *= 2;
        if (score > best_score) {
            best_score = score;
            best = server;
        }
    }
    return best;
}

// Compares two servers on the same port, where the main pass compares two ports of one server.
// With a single server b stays empty and nothing is detected; the record is changed only on
// success.
void nat_analysis::analyse_nat_by_port(nataddr& record) const {
    nat_resp a, b;
    nataddr work;
    work.local() = record.local();
    for (std::uint16_t const port : ports_) {
        if (auto const it = answers_.find({server_at(0), port}); it != answers_.end()) a = it->second;
        if (servers_.size() >= 2)
            if (auto const it = answers_.find({server_at(1), port}); it != answers_.end()) b = it->second;
        analyse_nat(a, b, work);
        if (work.type() != utility::nt_undetected) break;
    }
    if (work.type() != utility::nt_undetected) {
        record.set_type(work.type());
        record.public_addr() = work.public_addr();
    }
}

int nat_analysis::analysis() {
    // Returns -1 while answers are still awaited, so it can be called repeatedly; once finished it
    // does nothing until the next reset.
    if (is_nat_finished() || servers_.empty() || !check_nat_response()) return -1;
    for (std::uint32_t const server : servers_) {
        const std::uint16_t first_port = ports_.empty() ? 0 : ports_[0];
        // With one port the second lookup uses port 0, normally finds nothing, and the server's
        // type stays undetected.
        const std::uint16_t second_port = ports_.size() < 2 ? 0 : ports_[1];
        analyse_nat(answer_of(server, first_port), answer_of(server, second_port), records_[server]);
    }
    const std::uint32_t best = find_optimal_resp();
    ++count_;
    result_ = records_[best];
    if (result_.type() == utility::nt_undetected) analyse_nat_by_port(result_);
    if (result_.type() == utility::nt_undetected)
        nat_detector_statistics::instance()->reporter_detector_err(5, utility::nt_undetected);
    // A detected type is reported each time, an undetected one only when the count is exactly 10,
    // which keeps repeated failures from repeating the report.
    if (result_.type() != utility::nt_undetected || count_ == failures_before_report)
        nat_detector_statistics::instance()->reporter_natinfo(result_, 1, server_at(0), server_at(1));
    sockaddr_in const& pub = result_.public_addr();
    sockaddr_in const& local = result_.local();
    if (nat_log_on())
        nat_log(boost::format("Public address=%1%:%2%|local address=%3%:%4%|nat type=%5%|") %
                utility::ip2string(pub.sin_addr.s_addr) % ntohs(pub.sin_port) %
                utility::ip2string(local.sin_addr.s_addr) % ntohs(local.sin_port) % result_.type());
    if (logger::upload_log::if_upload(upload_nat_result))
        logger::upload_log::record_log(upload_nat_result,
                                       boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") % ntohl(pub.sin_addr.s_addr) %
                                           ntohs(pub.sin_port) % ntohl(local.sin_addr.s_addr) % ntohs(local.sin_port) %
                                           result_.type() % ntohl(server_at(0)) % ntohl(server_at(1)));
    // Stored last with release order, so a thread that reads true with acquire order also sees the
    // completed result_.
    finished_.store(true, std::memory_order_release);
    return 0;
}

// Runs only after an analysis that ended undetected, and returns -1 if the echoes do not settle
// the type either. On success only the type in result_ changes, not its public address, and the
// analysis count starts again from 0.
int nat_analysis::peer_detect() {
    if (!is_nat_finished() || result_.type() != utility::nt_undetected) return -1;
    nat_resp a{echo_[0].first, echo_[0].second, true, false};
    nat_resp b{echo_[1].first, echo_[1].second, true, false};
    nataddr work;
    work.local() = local_address();
    analyse_nat(a, b, work);
    if (work.type() == utility::nt_undetected) return -1;
    count_ = 0;
    result_.set_type(work.type());
    const std::uint32_t second_port = ports_.size() < 2 ? 0 : ports_[1];
    nat_detector_statistics::instance()->reporter_natinfo(work, 2, server_at(0), second_port);
    if (nat_log_on()) nat_log(boost::format("Peer detector success|nat type=%1%|") % work.type());
    return 0;
}

}  // namespace libvelmora::p2p
