// The install table beside the engine's start steps against the seams of the program:
// every seam a subsystem fills belongs to a subsystem the table names, and every row
// of the table has seams, so the seam list at start never calls a seam's subsystem
// "not built" by mistake.
#include "libvelmora/engine/engine_steps.hpp"

#include "libvelmora/utility/replaceable.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using libvelmora::utility::seam_use;

TEST(engine_install_table, names_the_subsystem_of_every_product_seam) {
    std::set<std::string> rows;
    for (auto const& row : libvelmora::install_steps()) {
        EXPECT_TRUE(rows.insert(row.subsystem).second) << row.subsystem << " has two rows";
        // A row runs an install only when it names it.
        if (row.install != nullptr) EXPECT_NE(row.install_name, nullptr) << row.subsystem;
    }
    std::set<std::string> filled;
    for (auto const& seam : libvelmora::utility::seam_states()) {
        if (seam.use == seam_use::test_only) continue;
        filled.insert(seam.subsystem);
        EXPECT_TRUE(rows.count(seam.subsystem)) << seam.name << " belongs to " << seam.subsystem
                                                << ", which the install table does not name";
    }
    for (auto const& row : rows) EXPECT_TRUE(filled.count(row)) << row << " has a row but no seam";
}

// The NAT row's install fills the NAT detector's, the relay client's and the
// traversal sessions' seams: no traversal is left on its refusing default.
TEST(engine_install_table, nat_row_installs_the_traversal_sessions) {
    std::string const row_name = "p2p/nat_detector";
    bool ran = false;
    for (auto const& row : libvelmora::install_steps()) {
        if (row.subsystem != row_name || row.install == nullptr) continue;
        row.install();
        ran = true;
    }
    ASSERT_TRUE(ran) << "no install for " << row_name;
    std::set<std::string> installed;
    for (auto const& seam : libvelmora::utility::seam_states())
        if (seam.subsystem == row_name && seam.installed) installed.insert(seam.name);
    for (char const* name : {"p2p::set_nat_detector", "p2p::set_agentd_visitor", "p2p::set_nat_sessions"})
        EXPECT_TRUE(installed.count(name)) << name << " keeps its default";
}

}  // namespace
