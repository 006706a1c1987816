// Shared helpers for the storage facade, file pool and file thread tests: a task of
// real sub-files in a temp folder with random content and its piece hashes, loaded
// through the facade; and a fixture that leaves no singleton state behind.
#pragma once

#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/file_io/file_thread.hpp"
#include "libvelmora/file_io/header_sha_mgmt.hpp"

#include "layout_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace file_io_test {

using namespace file_layout_test;
namespace fio = libvelmora::file_io;

// A task of sub-files laid end to end, named "task//f<i>", with random content.
struct task_files {
    std::string ih;
    std::uint32_t piece_len;
    std::vector<std::uint64_t> sizes;
    std::string content;
    std::string hashes;
    std::vector<fio::subfile_info> infos;
    std::string media_dir;

    task_files(std::string infohash, std::uint32_t p, std::vector<std::uint64_t> file_sizes, std::string dir,
               unsigned seed = 1)
        : ih(std::move(infohash)), piece_len(p), sizes(std::move(file_sizes)), media_dir(std::move(dir)) {
        std::uint64_t offset = 0;
        for (std::uint32_t i = 0; i < sizes.size(); ++i) {
            infos.push_back(record(i, offset, sizes[i], p, L"task//f" + std::to_wstring(i)));
            offset += sizes[i];
        }
        content = random_bytes(offset, seed);
        hashes = piece_hashes(content, p);
    }

    std::uint64_t total() const { return content.size(); }
    std::uint32_t pieces() const { return static_cast<std::uint32_t>((total() + piece_len - 1) / piece_len); }
    std::string file_path(std::size_t i) const { return media_dir + "/task/f" + std::to_string(i); }

    // load, set_sha and select every sub-file.
    void load() const {
        fio::load(ih, infos, L"task", wide(media_dir), piece_len, total());
        fio::set_sha(ih, shared_bytes(hashes));
        fio::set_start_stop_file_list(ih, {}, true);
    }
    // Every 16 KiB block of the piece through the facade; the first non-zero answer.
    int feed_piece(std::uint32_t piece) const {
        const std::uint64_t begin = static_cast<std::uint64_t>(piece) * piece_len;
        const std::uint64_t end = std::min<std::uint64_t>(begin + piece_len, total());
        for (std::uint64_t at = begin; at < end; at += 16384) {
            const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(16384, end - at));
            const int r = fio::write(ih, content.data() + at, piece, static_cast<std::uint32_t>(at - begin), n);
            if (r != 0) return r;
        }
        return 0;
    }
};

// Tears every storage singleton down after each test, so tests share nothing.
class storage_test : public ::testing::Test {
protected:
    void TearDown() override {
        fio::file_thread::finalize();
        fio::header_sha_mgmt::instance().reset_file_info();
    }
    support::TempDir tmp_;
};

}  // namespace file_io_test
