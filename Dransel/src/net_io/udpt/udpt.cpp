// The udpt connection base: fields, posted receives and the two age tests.
#include "libvelmora/net_io/udpt/udpt.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"

#include <atomic>

namespace libvelmora::net_io {

namespace {
// Stamps each connection with its start time and a process-wide serial when it is built, and owns
// the posted receives until a derived layer takes them from rcv_irp_queue.
constexpr int default_udpt_time_out_ms = 60000;
constexpr std::int32_t new_syn_age_ms = 2000;

std::atomic<std::uint64_t> g_next_serial{1};

std::int32_t udpt_time_out_ms() {
    // Read on first use and then kept, so a later change of the setting has no effect.
    static const std::int32_t value = logger::config::lvalue_of(logger::config::udpt_time_out, default_udpt_time_out_ms);
    return value;
}
}  // namespace

udpt::udpt(std::uint32_t ip, std::uint16_t port, int state)
    : start_time(udpt_now()), serial(g_next_serial.fetch_add(1)), peer_ip(ip), peer_port(port), udpt_state(state) {}

udpt::~udpt() {
    while (!rcv_irp_queue.empty()) {
        delete rcv_irp_queue.front();
        rcv_irp_queue.pop_front();
    }
}

int udpt::queue_rcv_irp(net_io_packet* pkt) {
    if (pkt != nullptr) rcv_irp_queue.push_back(pkt);
    return 0;
}

bool udpt::if_time_out() const { return udpt_elapsed(udpt_now(), start_time) > udpt_time_out_ms(); }

// Turns true with age: 1999 ms after start_time gives false, 2000 ms gives true.
bool udpt::is_new_syn() const { return udpt_elapsed(udpt_now(), start_time) >= new_syn_age_ms; }

}  // namespace libvelmora::net_io
