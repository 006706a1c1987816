// Piece hash registry: map of task to piece hash list, and the SHA-1 check of a piece.
#include "libvelmora/file_io/check_sum.hpp"

#include "libvelmora/utility_torrent/sha1.hpp"

#include <cstring>

namespace libvelmora::file_io {

namespace {
// Keeps one list of SHA-1 digests per task and tells whether a piece's bytes match the digest at
// its index. add_SHA1 has to come before chech, since a task without a list fails the check. One
// mutex guards the map and is held through the hashing, so a list cannot be removed during a
// comparison and checks run one at a time.
std::mutex g_instance_mutex;
check_sum* g_instance = nullptr;
}  // namespace

check_sum& check_sum::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new check_sum;
    return *g_instance;
}

void check_sum::finalize() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

int check_sum::add_SHA1(std::string const& infohash, std::shared_ptr<char const> sha_list) {
    if (sha_list == nullptr) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace does not replace: a second list for the same task is refused with -1 and the first
    // stays.
    return sha_map_.emplace(infohash, std::move(sha_list)).second ? 0 : -1;
}

void check_sum::delete_SHA1(std::string const& infohash) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sha_map_.find(infohash);
    if (it != sha_map_.end() && it->second != nullptr) sha_map_.erase(it);
}

bool check_sum::has_SHA1(std::string const& infohash) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sha_map_.find(infohash);
    return it != sha_map_.end() && it->second != nullptr;
}

bool check_sum::chech(std::string const& infohash, std::int32_t piece, char const* data,
                      std::int32_t length) {
    // A negative length would be taken as a huge count: refused.
    if (data == nullptr || length < 0) return false;
    return chech(infohash, piece, one_span(data, static_cast<std::uint64_t>(length)));
}

// False means a mismatch or a missing list; has_SHA1 tells the two apart.
bool check_sum::chech(std::string const& infohash, std::int32_t piece, byte_spans const& bytes) {
    // A negative index would read before the list.
    if (bytes.empty() || piece < 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sha_map_.find(infohash);
    if (it == sha_map_.end() || it->second == nullptr) return false;
    utility::SHA1 sha;
    // The spans are hashed in order as one stream, so how the piece is split does not change the
    // digest.
    for (iovec const& s : bytes) sha.add(static_cast<char const*>(s.iov_base), static_cast<std::uint32_t>(s.iov_len));
    char digest[20];
    sha.get_hash(digest, 20);
    // Digests lie 20 bytes apart: piece 3 is compared with list bytes 60 to 79. The list carries
    // no length, so the caller must pass an index that lies within it.
    return std::memcmp(digest, it->second.get() + static_cast<std::size_t>(piece) * 20, 20) == 0;
}

}  // namespace libvelmora::file_io
