// Bencoding and SHA-1 for torrents, DHT and extension messages: the flat decoder
// `bdecode` with its `bdecode_node` views and "bdecode error" category, the value
// type `entry` with its writer `bencode` and recursive reader, and the SHA-1 digests
// `hasher` and `SHA1` with `is_invalid_infohash`.
#pragma once

#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
