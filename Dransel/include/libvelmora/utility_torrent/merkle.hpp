// Index arithmetic of a merkle hash tree over a torrent's pieces (BEP 30). The tree
// is kept breadth first in one array: node 0 is the root, the children of node i are
// 2i+1 and 2i+2 (left children odd, right children even), and the leaves of a tree of
// L leaves start at node L - 1. Pure functions; any thread.
#pragma once

namespace libvelmora::utility {

// (n - 1) / 2 truncated toward zero: node 0 gives 0.
int merkle_get_parent(int n);
// n + 1 for odd n, n - 1 for even n (the root has no sibling; not asked for).
int merkle_get_sibling(int n);
// 2 * leafs - 1.
int merkle_num_nodes(int leafs);
// The smallest power of two that is at least pieces; 1 for a count of 1 or less.
// Defined for counts up to 2^30.
int merkle_num_leafs(int pieces);

}  // namespace libvelmora::utility
