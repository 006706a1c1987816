// The header hasher's single pending request, its 1 MiB read buffer, and serving the
// request on the file thread.
#include "libvelmora/file_io/header_sha_mgmt.hpp"

#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/file_io/file_pool.hpp"
#include "libvelmora/file_io/file_thread.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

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
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (infohash == infohash_ && static_cast<std::int32_t>(file_idx) == file_idx_) return;
        infohash_ = infohash;
        file_idx_ = static_cast<std::int32_t>(file_idx);
        offset_ = offset;
    }
    file_thread::wake_current();
}

bool header_sha_mgmt::has_request() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return !infohash_.empty();
}

void header_sha_mgmt::reset_file_info() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    infohash_.clear();
    file_idx_ = -1;
    offset_ = ~std::uint64_t{0};
}

bool header_sha_mgmt::reset_file_info_if(std::string const& infohash, std::int32_t file_idx,
                                         std::uint64_t offset) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (infohash_ != infohash || file_idx_ != file_idx || offset_ != offset) return false;
    reset_file_info();
    return true;
}

int header_sha_mgmt::do_run() {
    std::string infohash;
    std::int32_t file_idx = -1;
    std::uint64_t offset = 0;
    if (!get_file_info(infohash, file_idx, offset)) return 0;

    // A header that lies past the end of the content, or a task with no layout, can
    // never be read: drop the request instead of retrying it every cycle.
    if (!file_pool::instance().is_in_content(infohash, offset, header_size)) {
        reset_file_info_if(infohash, file_idx, offset);
        return 0;
    }
    if (file_io::read(infohash, buffer_.get(), offset, header_size, false) != 0) return 0;   // tried again next cycle

    utility::SHA1 sha;
    sha.add(buffer_.get(), header_size);
    file_pool::instance().set_file_header_hash(infohash, file_idx, sha.get_hash_string());
    reset_file_info_if(infohash, file_idx, offset);
    return 0;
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
