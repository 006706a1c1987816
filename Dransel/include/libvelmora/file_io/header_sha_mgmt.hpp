// The header hasher's request slot. A sub-file's header hash is the SHA-1 (40 lower-case
// hex characters) of the 0x100000 bytes starting at the sub-file's first byte in the
// task's whole content. A sub-file that lacks it sets a request here; the file thread
// serves the one pending request with the buffer below and clears it.
//
// Threads: add_file_info on the thread asking for a header hash (task layer queries);
// do_run, get_file_info, the buffer and the resets on the file thread. The lock guards
// the request fields; the buffer belongs to the file thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::file_io {

class header_sha_mgmt {
public:
    static constexpr std::uint32_t header_size = 0x100000;

    // The process-wide hasher, created on first use (safe from any thread).
    static header_sha_mgmt& instance();
    // Destroys the hasher and clears the instance; nothing in the engine calls it.
    static void finalize();

    // Sets the pending request, replacing any other; the same task and index again
    // leave the request (and its offset) as it is. A new request wakes the file thread.
    void add_file_info(std::string const& infohash, std::uint32_t file_idx, std::uint64_t offset);
    // Back to idle: empty info-hash, index -1, offset all bits set.
    void reset_file_info();
    // Serves the pending request (file thread only): reads the header through the
    // storage facade, hashes it and stores the text in the sub-file through the file
    // pool. A read that fails is retried on the next call; a request that can never be
    // served (its task has no layout, or less than header_size bytes of content follow
    // the sub-file's start) is dropped at once and its hash stays empty. The request is
    // copied under the lock, the hash is stored only under the request it was computed
    // for, and a request that arrived during the read is kept. Always 0.
    int do_run();
    // Back to idle only while the pending request is still this one; true when cleared.
    bool reset_file_info_if(std::string const& infohash, std::int32_t file_idx, std::uint64_t offset);
    // A copy of the pending request; false (outputs untouched) when idle.
    bool get_file_info(std::string& infohash, std::int32_t& file_idx, std::uint64_t& offset);
    // Whether a request is pending.
    bool has_request();
    // The one read buffer of header_size bytes, allocated with the object.
    char* buffer() { return buffer_.get(); }

private:
    header_sha_mgmt();

    std::unique_ptr<char[]> buffer_;
    std::recursive_mutex mutex_;
    std::string infohash_;
    std::int32_t file_idx_ = -1;
    std::uint64_t offset_ = ~std::uint64_t{0};
};

}  // namespace libvelmora::file_io
