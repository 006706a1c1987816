// Merkle tree index arithmetic (see merkle.hpp).
#include "libvelmora/utility_torrent/merkle.hpp"

namespace libvelmora::utility {

int merkle_get_parent(int n) { return (n - 1) / 2; }

int merkle_get_sibling(int n) { return (n & 1) ? n + 1 : n - 1; }

int merkle_num_nodes(int leafs) { return 2 * leafs - 1; }

int merkle_num_leafs(int pieces) {
    int ret = 1;
    // Counts above 2^30 stop at 2^30 instead of overflowing.
    while (pieces > ret && ret < (1 << 30)) ret <<= 1;
    return ret;
}

}  // namespace libvelmora::utility
