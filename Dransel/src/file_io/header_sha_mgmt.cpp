// The header hasher's single pending request and its 1 MiB read buffer.
#include "libvelmora/file_io/header_sha_mgmt.hpp"

namespace libvelmora::file_io {

namespace {
std::mutex g_instance_mutex;
header_sha_mgmt* g_instance = nullptr;
}  // namespace

header_sha_mgmt::header_sha_mgmt() : buffer_(new char[header_size]) {}

header_sha_mgmt& header_sha_mgmt::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new header_sha_mgmt;
    return *g_instance;
}

void header_sha_mgmt::finalize() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

void header_sha_mgmt::add_file_info(std::string const& infohash, std::uint32_t file_idx,
                                    std::uint64_t offset) {
    // The comparison is made under the lock too, so it never reads a request that
    // another thread is replacing.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (infohash == infohash_ && static_cast<std::int32_t>(file_idx) == file_idx_) return;
    infohash_ = infohash;
    file_idx_ = static_cast<std::int32_t>(file_idx);
    offset_ = offset;
}

void header_sha_mgmt::reset_file_info() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    infohash_.clear();
    file_idx_ = -1;
    offset_ = ~std::uint64_t{0};
}

bool header_sha_mgmt::get_file_info(std::string& infohash, std::int32_t& file_idx,
                                    std::uint64_t& offset) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (infohash_.empty()) return false;
    infohash = infohash_;
    file_idx = file_idx_;
    offset = offset_;
    return true;
}

}  // namespace libvelmora::file_io
