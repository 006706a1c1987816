// The download scheduler's calls into the task layer, by info-hash.
#include "libvelmora/task/task_interface_for_downloader.hpp"

#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/task/task_container.hpp"

namespace libvelmora::task {

// Runs inside call_task, so the task cannot be removed while it reads. With no task under the key
// the answer is the fallback 0, not a negative code.
int read(std::string const& key, char* buffer, std::uint32_t piece, std::uint32_t offset,
         std::uint32_t length) {
    return task_container::instance()->call_task(key, 0, [&](task_base_interface& task) {
        return task.read_piece(buffer, piece, offset, length);
    });
}

// Goes straight to the file layer by key, with no task lookup, so call_task's container lock is
// not taken here.
int write(std::string const& key, char const* buffer, std::uint32_t piece, std::uint32_t offset,
          std::uint32_t length) {
    if (!buffer) return -1;
    return file_io::write(key, buffer, piece, offset, length);
}

// The block is taken by value: the caller has given it up whatever the answer is.
int write(std::string const& key, std::unique_ptr<char[]> block, std::uint32_t piece, std::uint32_t offset,
          std::uint32_t length) {
    if (!block) return -1;
    return file_io::write(key, std::move(block), piece, offset, length);
}

// The answer is 0 whatever the file layer finds, so a caller learns something only from the list.
int get_checked_piece(std::string const& key,
                      std::vector<std::pair<std::uint32_t, std::uint32_t>>& pieces) {
    file_io::get_checked_piece(key, pieces);
    return 0;
}

int on_downloaded(std::string const& key, std::uint32_t piece) {
    return task_container::instance()->call_task(
        key, 0, [&](task_base_interface& task) { return task.on_downloaded(piece); });
}

// Disk full is tested first: a status with both bits set gives task_disk_full. Bits other than
// these two give task_ok.
int status_error_code(std::uint32_t status) {
    if (status & file_io::status_disk_full) return task_disk_full;
    if (status & file_io::status_file_error) return task_file_error;
    return task_ok;
}

// The status is read before call_task takes the container lock. The task's error code is set on
// each call, with task_ok too when neither error bit is set, and the raw status is returned even
// if no task has the key.
std::uint32_t get_status(std::string const& key) {
    std::uint32_t const status = file_io::get_status(key);
    int const code = status_error_code(status);
    task_container::instance()->call_task(key, 0, [&](task_base_interface& task) {
        task.set_error_code(code);
        return 0;
    });
    return status;
}

// An unknown key answers -1 here, where on_downloaded answers 0. The URL is this call's own copy,
// so it can be moved on.
int on_downloaded_torrent(std::string const& key, char const* data, int length,
                          char const* server_address, std::string torrent_url,
                          std::uint32_t size, torrent_dld_type how) {
    return task_container::instance()->call_task(key, -1, [&](task_base_interface& task) {
        return task.on_downloaded_torrent(data, length, server_address, std::move(torrent_url),
                                          size, how);
    });
}

int on_torrent_fail(std::string const& key, int error, std::uint32_t received,
                    char const* server_address, std::string torrent_url, std::uint32_t size) {
    return task_container::instance()->call_task(key, -1, [&](task_base_interface& task) {
        return task.on_torrent_fail(error, received, server_address, std::move(torrent_url),
                                    size);
    });
}

// An unknown key gives an empty pointer, so test it before use.
std::shared_ptr<char[]> get_metadata(std::string const& key) {
    return task_container::instance()->call_task(
        key, std::shared_ptr<char[]>(),
        [](task_base_interface& task) { return task.get_metadata(); });
}

}  // namespace libvelmora::task
