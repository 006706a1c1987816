// Piece hash registry: for each task (keyed by its 20-byte raw info-hash) the task's
// piece hash list, and the check of a piece's bytes against its digest.
//
// Piece hash list layout:
//   offset i * 20 .. i * 20 + 19 : SHA-1 digest of piece i, for every piece in order
//
// The registry shares ownership of each list it is given, so a list stays readable for
// as long as the task's entry exists, also when the task that handed it over (and its
// metainfo) is freed first: an engine shutdown releases every task while their layouts,
// and the file thread verifying their queued pieces, live on. The list's bytes must not
// change while they are shared.
//
// Threads: registration on the task layer's thread, checks on the file thread, removal
// where a task's file layout is destroyed. One lock guards the map and is held for each
// operation, digest computation included.
#pragma once

#include "libvelmora/file_io/byte_spans.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::file_io {

class check_sum {
public:
    // The process-wide registry, made on first use (safe from any thread).
    static check_sum& instance();
    // Destroys the registry; the next instance() makes a fresh, empty one.
    static void finalize();

    // 0 when registered; -1 for a null list or a task that already has an entry (the
    // first list stays, and so does its owner's share).
    int add_SHA1(std::string const& infohash, std::shared_ptr<char const> sha_list);
    // Forgets the task's list; nothing happens when it has none.
    void delete_SHA1(std::string const& infohash);
    // True when the SHA-1 of data[0, length) equals the digest of the piece. False for
    // null data, a negative piece index or length, or a task without an entry.
    bool chech(std::string const& infohash, std::int32_t piece, char const* data, std::int32_t length);
    // The same over bytes held in several buffers, hashed in order (false when empty).
    bool chech(std::string const& infohash, std::int32_t piece, byte_spans const& bytes);
    // Whether the task has a hash list registered.
    bool has_SHA1(std::string const& infohash);

private:
    check_sum() = default;

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<char const>> sha_map_;
};

}  // namespace libvelmora::file_io
