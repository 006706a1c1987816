// Counts of the NAT traversals this engine attempted and how many succeeded, grouped
// by its own NAT type and the peer's, reported every 600 s as "/vnoV/nat_traversal".
//
// Six pairs of counters (attempts, successes); mode 1 is the requesting side, mode 2
// the requested side:
//   A  own type 1, peer type 1, mode 1        B  own type 1, peer type 1, mode 2
//   C  own type 3, any peer type              D  own type 3, peer type 1
//   E  own type 9, any peer type              F  own type 9, peer type 1
// A session of own type 3 or 9 whose peer has type 1 counts in both pairs of its type;
// any other combination is not counted.
//
// Threads: sessions are counted and the report sent on the p2p service thread; relay
// failure notices arrive on the relay thread. Every read and change of the counters
// holds the object's lock. The singleton is made once (std::call_once) and kept for
// the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace libvelmora::p2p {

class nat_traversal_statistics {
public:
    struct counter_pair {
        std::int64_t attempts = 0;
        std::int64_t successes = 0;
        bool operator==(counter_pair const&) const = default;
    };
    struct counters {
        counter_pair a, b, c, d, e, f;
        bool operator==(counters const&) const = default;
    };

    // The process's statistics, made at first use.
    static nat_traversal_statistics* instance();

    nat_traversal_statistics() = default;
    nat_traversal_statistics(nat_traversal_statistics const&) = delete;
    nat_traversal_statistics& operator=(nat_traversal_statistics const&) = delete;

    // Counts one ended session; a final status of 4 is a success.
    void update_traversal_info(int own_type, int peer_type, std::int64_t status, std::int64_t mode);
    // attempts + 1, and successes + 1 when status equals success_status.
    static void increase_element(std::int64_t& attempts, std::int64_t& successes, std::int64_t status,
                                 std::int64_t success_status);
    // Withdraws one attempt after the relay refused a request to a peer of that type,
    // taking the own type from the NAT detector now. 0.
    int notify_proxy_fail(int peer_type);
    // The same with the own type given. Successes are never withdrawn; counters may go
    // below 0.
    int notify_proxy_fail(int own_type, int peer_type);
    // Sends the report for the own type (public address from the NAT detector) and
    // clears every counter, also when the type has no report.
    void labin_reporter_traversalinfo(int own_type);
    // The report's value "1|<public ip>|<own type>|..." (two pairs, see the .cpp), or
    // empty for an own type other than 1, 3 and 9; public_ip in network byte order.
    std::string traversal_value(int own_type, std::uint32_t public_ip) const;
    // Sets every counter to 0.
    void reset_statistics();
    counters snapshot() const;

private:
    mutable std::recursive_mutex lock_;
    counters counters_;
};

}  // namespace libvelmora::p2p
