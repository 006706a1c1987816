// `file`: the owner of one POSIX descriptor, read and written at explicit offsets
// through arrays of buffers (optionally copied through one contiguous block), with
// sizing that reserves the file's disk space. Paths are UTF-8; failures come back as
// Boost.System error codes.
//
// No lock: transfers use positioned calls and may overlap on one handle, but opening,
// closing and sizing must not overlap with anything else on the same handle.
#pragma once

#include <cstdint>
#include <string>

#include <sys/uio.h>

#include <boost/system/error_code.hpp>

namespace libvelmora::utility {

class file {
public:
    // Open mode bits. The access mode (bits 0x03) is one of read_only, write_only or
    // read_write; 3 is not a valid access mode.
    static constexpr int read_only = 0;
    static constexpr int write_only = 1;   // created when missing
    static constexpr int read_write = 2;   // created when missing
    static constexpr int rw_mask = 0x03;
    // set_size does not reserve disk space.
    static constexpr int sparse = 0x04;
    // Synchronous writes (O_SYNC), and the file's cached pages are dropped after
    // opening and after every transfer (posix_fadvise DONTNEED).
    static constexpr int no_buffer = 0x40;
    // A created file gets 0777 instead of 0666 (before the process mask). Only for
    // files the engine itself means to run; nothing from outside selects it.
    static constexpr int attribute_executable = 0x400;

    // Transfer flag of readv and writev: move the buffers through one contiguous
    // block with a single positioned call (ignored for a single buffer).
    static constexpr int coalesce_buffers = 0x100;

    file() = default;
    file(std::string const& path, int mode, boost::system::error_code& ec);
    ~file();
    file(file const&) = delete;
    file& operator=(file const&) = delete;

    // Closes what is open, then opens the path. True when open; false with errno in
    // ec. On success ec is not touched.
    bool open(std::string const& path, int mode, boost::system::error_code& ec);
    void close();
    bool is_open() const { return m_fd != -1; }

    // Read into / write from `num_bufs` buffers at file_offset, buffer after buffer.
    // Returns the bytes moved (a short transfer ends the call; less than 2 GiB per
    // call) or -1 with errno in ec; a closed handle gives -1 with EBADF (generic
    // category). Both clear ec on entry.
    std::int64_t readv(std::int64_t file_offset, iovec const* bufs, int num_bufs,
                       boost::system::error_code& ec, int flags = 0);
    std::int64_t writev(std::int64_t file_offset, iovec const* bufs, int num_bufs,
                        boost::system::error_code& ec, int flags = 0);

    // Truncates or extends the file to `size`; then, unless the handle is sparse or
    // the allocated blocks already cover the size, reserves the whole length on disk
    // (fallocate, else posix_fallocate). False with errno in ec, also when only the
    // reservation failed (the length is then already set).
    bool set_size(std::int64_t size, boost::system::error_code& ec);
    // The size from fstat; -1 with errno in ec.
    std::int64_t get_size(boost::system::error_code& ec) const;
    // The offset unchanged: holes are not looked for.
    std::int64_t sparse_end(std::int64_t offset) const { return offset; }

private:
    void drop_cache(std::int64_t offset, std::int64_t length) const;
    // The body of readv (writing false) and writev.
    std::int64_t transfer_buffers(std::int64_t file_offset, iovec const* bufs, int num_bufs,
                                  boost::system::error_code& ec, int flags, bool writing);

    int m_fd = -1;
    int m_open_mode = 0;
};

// Sum of the buffer lengths (32-bit).
std::int32_t bufs_size(iovec const* bufs, int num_bufs);

}  // namespace libvelmora::utility
