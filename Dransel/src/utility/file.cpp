// The file handle with positioned vector I/O.
#include "libvelmora/utility/file.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libvelmora/utility/path.hpp"

namespace libvelmora::utility {

namespace {

using boost::system::error_code;

// One positioned call per buffer, in order. A negative result ends the loop with -1
// (bytes moved by earlier buffers are not reported); a short count ends it with the
// total so far.
template <class Call>
std::int64_t transfer(std::int64_t offset, iovec const* bufs, int num_bufs, error_code& ec, Call call) {
    std::int32_t total = 0;
    for (int i = 0; i < num_bufs; ++i) {
        const ssize_t n = call(bufs[i], offset);
        if (n < 0) {
            ec.assign(errno, boost::system::system_category());
            return -1;
        }
        offset += n;
        total += static_cast<std::int32_t>(n);
        if (static_cast<std::size_t>(n) < bufs[i].iov_len) break;
    }
    return total;
}

}  // namespace

std::int32_t bufs_size(iovec const* bufs, int num_bufs) {
    std::int32_t size = 0;
    for (int i = 0; i < num_bufs; ++i) size += static_cast<std::int32_t>(bufs[i].iov_len);
    return size;
}

file::file(std::string const& path, int mode, error_code& ec) { open(path, mode, ec); }

file::~file() { close(); }

bool file::open(std::string const& path, int mode, error_code& ec) {
    close();
    const mode_t permissions = (mode & attribute_executable) ? 0777 : 0666;
    int flags = O_CLOEXEC;
    switch (mode & rw_mask) {
        case read_only: flags |= O_RDONLY; break;
        case write_only: flags |= O_WRONLY | O_CREAT; break;
        default: flags |= O_RDWR | O_CREAT; break;
    }
    if (mode & no_buffer) flags |= O_SYNC;
    const int fd = ::open(convert_to_native(path).c_str(), flags, permissions);
    if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
        return false;
    }
    m_fd = fd;
    m_open_mode = mode;
    if (mode & no_buffer) drop_cache(0, 0);   // 0 length: the whole file
    return true;
}

void file::close() {
    if (m_fd != -1) ::close(m_fd);
    m_fd = -1;
    m_open_mode = 0;
}

void file::drop_cache(std::int64_t offset, std::int64_t length) const {
    // Advice only: its result changes nothing for the caller.
    ::posix_fadvise(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

std::int64_t file::readv(std::int64_t file_offset, iovec const* bufs, int num_bufs, error_code& ec, int flags) {
    return transfer_buffers(file_offset, bufs, num_bufs, ec, flags, false);
}

std::int64_t file::writev(std::int64_t file_offset, iovec const* bufs, int num_bufs, error_code& ec, int flags) {
    return transfer_buffers(file_offset, bufs, num_bufs, ec, flags, true);
}

std::int64_t file::transfer_buffers(std::int64_t file_offset, iovec const* bufs, int num_bufs, error_code& ec,
                                    int flags, bool writing) {
    if (!is_open()) {
        ec = boost::system::errc::make_error_code(boost::system::errc::bad_file_descriptor);
        return -1;
    }
    ec.clear();
    const int fd = m_fd;
    auto one = [fd, writing](iovec const& b, std::int64_t at) {
        return writing ? ::pwrite(fd, b.iov_base, b.iov_len, static_cast<off_t>(at))
                       : ::pread(fd, b.iov_base, b.iov_len, static_cast<off_t>(at));
    };
    std::int64_t result = 0;
    std::unique_ptr<char[]> block;
    if ((flags & coalesce_buffers) && num_bufs > 1)
        block.reset(new (std::nothrow) char[static_cast<std::size_t>(bufs_size(bufs, num_bufs))]);
    if (block) {
        // One call for the whole block: a write gathers the buffers into it first, a read
        // hands it out to them after (every buffer receives its full length; past a short
        // read the bytes are whatever the block held).
        const iovec whole{block.get(), static_cast<std::size_t>(bufs_size(bufs, num_bufs))};
        char* p = block.get();
        if (writing)
            for (int i = 0; i < num_bufs; p += bufs[i].iov_len, ++i) std::memcpy(p, bufs[i].iov_base, bufs[i].iov_len);
        result = transfer(file_offset, &whole, 1, ec, one);
        p = block.get();
        if (!writing && !ec)
            for (int i = 0; i < num_bufs; p += bufs[i].iov_len, ++i) std::memcpy(bufs[i].iov_base, p, bufs[i].iov_len);
    } else {
        result = transfer(file_offset, bufs, num_bufs, ec, one);
    }
    if ((m_open_mode & no_buffer) && result > 0) drop_cache(file_offset, result);
    return result;
}

bool file::set_size(std::int64_t size, error_code& ec) {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        ec.assign(errno, boost::system::system_category());
        return false;
    }
    if (st.st_size != size) {
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
            ec.assign(errno, boost::system::system_category());
            return false;
        }
        if (::fstat(m_fd, &st) != 0) {
            ec.assign(errno, boost::system::system_category());
            return false;
        }
    }
    if (m_open_mode & sparse) return true;
    // st_blocks counts 512-byte units on Linux, whatever the file system's block size.
    if (static_cast<std::int64_t>(st.st_blocks) * 512 >= size) return true;
    if (::fallocate(m_fd, 0, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        ec.assign(errno, boost::system::system_category());
        return false;
    }
    // The file system cannot reserve natively: the C library writes the blocks.
    const int err = ::posix_fallocate(m_fd, 0, static_cast<off_t>(size));
    if (err == 0) return true;
    ec.assign(err, boost::system::system_category());
    return false;
}

std::int64_t file::get_size(error_code& ec) const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        ec.assign(errno, boost::system::system_category());
        return -1;
    }
    return st.st_size;
}

}  // namespace libvelmora::utility
