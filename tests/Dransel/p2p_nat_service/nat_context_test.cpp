// The NAT detector client's context base: its record and what it reads from the
// peer-network service manager.
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/p2p_nat_service/i_nat_context.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace p2p = libvelmora::p2p;

namespace {

// Fills in the virtual methods with stubs that do nothing, so the test sees the base's own
// behaviour.
struct context : p2p::i_nat_context {
    int send(char const*, int, sockaddr_in&) override { return 0; }
    void save_echo_nat_info(unsigned int, unsigned short) override {}
    int get_recv_msg(std::string&, sockaddr_in&) override { return -1; }
    void notify_change(int) override {}
};

}  // namespace

TEST(NatContext, RecordTakesTheManagersLocalAddress) {
    auto* info = libvelmora::global_info::get_instance();
    p2p::p2p_service_manager* m = p2p::p2p_service_manager::instance();
    // The global info object is shared by the whole process, so its network type is put back at
    // the end. The checks are EXPECTs, which let the test run on to that cleanup after a failure.
    const int before = info->net_type();
    info->set_local_ip(0xC0A80107);
    // Picks a type that differs from the present one: 3 becomes 2, anything else becomes 3.
    info->update_net_type(before == 3 ? 2 : 3);
    m->handle_net_status();  // a new network type refreshes the manager's address

    context c;
    sockaddr_in const& local = c.get_nat_addr().local();
    EXPECT_EQ(local.sin_family, AF_INET);
    EXPECT_EQ(local.sin_addr.s_addr, htonl(0xC0A80107));
    sockaddr_in out{};
    c.get_host_addr(out);
    EXPECT_EQ(std::memcmp(&out, &local, sizeof out), 0);
    EXPECT_EQ(c.get_nat_addr().type(), 0);
    EXPECT_EQ(c.get_peer_id(), m->get_global_peer_id());
    c.ptt_login();  // no peer tracker: nothing happens
    c.ptt_re_login();

    sockaddr_in pub{};
    pub.sin_family = AF_INET;
    pub.sin_addr.s_addr = inet_addr("203.0.113.4");
    // The public port is still 0 here, and the record counts as valid all the same.
    c.set_address_info(p2p::nataddr(pub, out, 9, 2));
    EXPECT_TRUE(c.get_nat_addr().is_valid());
    EXPECT_EQ(c.get_nat_addr().location(), 2);
    info->update_net_type(before);
    if (auto* current = p2p::p2p_service_manager::current()) current->stop();
}
