// The forced-peer settings (a test aid that names peers to connect) are local only: the
// remote merge never copies them, as it never copies the web token switch.
#include "libvelmora/logger/config_imp.hpp"

#include <gtest/gtest.h>

namespace {

using libvelmora::logger::config_imp;

TEST(SettingsMergeForcedPeers, RemoteFileCannotNameForcedPeers) {
    for (char const* name : {"just_peer_ip", "JUST_PEER_UDP_PORT", "enable_force_peer", "enable_force_peer_type"})
        EXPECT_EQ(config_imp::merge_name(name), L"") << name;
    // Their neighbours in the table are still merged.
    EXPECT_EQ(config_imp::merge_name("just_peer_port"), L"just_peer_port");
    EXPECT_EQ(config_imp::merge_name("just_media_server"), L"just_media_server");
    EXPECT_EQ(config_imp::merge_name("listening_port"), L"listening_port");
}

}  // namespace
