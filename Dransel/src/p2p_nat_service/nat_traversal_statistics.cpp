// The traversal counters and their "/vnoV/nat_traversal" report.
#include "libvelmora/p2p_nat_service/nat_traversal_statistics.hpp"

#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/nat_type.hpp"

#include <boost/format.hpp>

namespace libvelmora::p2p {

namespace {
constexpr int restricted_cone = utility::nt_restricted_cone;  // 1
constexpr int public_type = utility::nt_public;               // 3
constexpr int full_cone = utility::nt_full_cone;              // 9
// Compared with the status a session reports on destruction, so it has to equal the strategies'
// success status.
constexpr std::int64_t status_succeeded = 4;
}  // namespace

nat_traversal_statistics* nat_traversal_statistics::instance() {
    static std::once_flag once;
    static nat_traversal_statistics* made = nullptr;
    // Never deleted: the relay thread may still report a failure while the process ends.
    std::call_once(once, [] { made = new nat_traversal_statistics; });
    return made;
}

// Each call counts one attempt; any status other than success_status, even an unfinished one,
// leaves the successes unchanged.
void nat_traversal_statistics::increase_element(std::int64_t& attempts, std::int64_t& successes, std::int64_t status,
                                                std::int64_t success_status) {
    ++attempts;
    if (status == success_status) ++successes;
}

void nat_traversal_statistics::update_traversal_info(int own_type, int peer_type, std::int64_t status,
                                                     std::int64_t mode) {
    std::lock_guard lock(lock_);
    auto count = [&](counter_pair& p) { increase_element(p.attempts, p.successes, status, status_succeeded); };
    // Between two restricted cones the mode picks the pair. For the other two own types the mode
    // is ignored and the pairs overlap: own type 3 with peer type 1 counts in both c and d, with
    // peer type 9 in c alone. Own type 1 with peer type 9 counts nowhere.
    if (own_type == restricted_cone && peer_type == restricted_cone) {
        if (mode == 1) count(counters_.a);
        if (mode == 2) count(counters_.b);
    } else if (own_type == public_type) {
        count(counters_.c);
        if (peer_type == restricted_cone) count(counters_.d);
    } else if (own_type == full_cone) {
        count(counters_.e);
        if (peer_type == restricted_cone) count(counters_.f);
    }
}

int nat_traversal_statistics::notify_proxy_fail(int peer_type) {
    // Read before the lock: the detector's record has a lock of its own.
    return notify_proxy_fail(get_nat_detector()->nat_addr().type(), peer_type);
}

// Takes back one attempt from the pairs an active session of these types counts in; successes stay
// as they are. The counts are signed, so one may read -1 until the session that adds the attempt
// is destroyed.
int nat_traversal_statistics::notify_proxy_fail(int own_type, int peer_type) {
    std::lock_guard lock(lock_);
    if (own_type == restricted_cone && peer_type == restricted_cone) {
        --counters_.a.attempts;
    } else if (own_type == public_type) {
        --counters_.c.attempts;
        if (peer_type == restricted_cone) --counters_.d.attempts;
    } else if (own_type == full_cone) {
        --counters_.e.attempts;
        if (peer_type == restricted_cone) --counters_.f.attempts;
    }
    return 0;
}

std::string nat_traversal_statistics::traversal_value(int own_type, std::uint32_t public_ip) const {
    std::lock_guard lock(lock_);
    counter_pair const* first = nullptr;
    counter_pair const* second = nullptr;
    if (own_type == restricted_cone) {
        first = &counters_.a;
        second = &counters_.b;
    } else if (own_type == public_type) {
        first = &counters_.d;
        second = &counters_.c;
    } else if (own_type == full_cone) {
        first = &counters_.f;
        second = &counters_.e;
    } else {
        // Other own types have no counters to show; the empty text makes the caller skip the
        // report.
        return {};
    }
    return (boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") % static_cast<int>(reporter::report_version_common) %
            utility::ip2string(public_ip) % own_type % first->attempts % first->successes % second->attempts %
            second->successes)
        .str();
}

void nat_traversal_statistics::labin_reporter_traversalinfo(int own_type) {
    std::uint32_t const public_ip = get_nat_detector()->get_nat_public_addr();
    std::string value;
    {
        // Text and reset share one hold of the lock, so no count is lost between them. Both calls
        // lock again, which requires a recursive mutex.
        std::lock_guard lock(lock_);
        value = traversal_value(own_type, public_ip);
        reset_statistics();
    }
    // The report is sent after the lock is released, so sessions can go on counting meanwhile.
    if (!value.empty())
        reporter::report(reporter::report_query("nat_traversal", value, reporter::report_buffer_medium).c_str());
}

void nat_traversal_statistics::reset_statistics() {
    std::lock_guard lock(lock_);
    counters_ = counters{};
}

// Returns a copy taken under the lock, so the pairs all belong to the same moment.
nat_traversal_statistics::counters nat_traversal_statistics::snapshot() const {
    std::lock_guard lock(lock_);
    return counters_;
}

}  // namespace libvelmora::p2p
