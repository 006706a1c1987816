// One layout used from three threads at once: a writer, a reader and a thread that
// keeps handing the layout its sub-file list (update_download_info) and toggling
// selection. Run under ThreadSanitizer by scripts/tsan.sh.
#include "libvelmora/file_io/file.hpp"

#include "layout_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using libvelmora::file_io::file;
using libvelmora::file_io::subfile_info;
using namespace file_layout_test;

namespace {

TEST(file_layout_threads, ReadsAndWritesDuringUpdateDownloadInfo) {
    support::TempDir tmp;
    const std::uint32_t P = 4096;
    // Three sub-files; their last pieces are never written, so no file completes and
    // the list handed in again (no bits) stays true to the disk.
    const std::uint64_t sizes[] = {5 * P + 100, 3 * P + 7, 4 * P};
    std::vector<subfile_info> infos;
    std::uint64_t offset = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        infos.push_back(record(i, offset, sizes[i], P, L"t//f" + std::to_wstring(i)));
        offset += sizes[i];
    }
    const std::string content = random_bytes(offset, 5);
    const std::uint32_t last = static_cast<std::uint32_t>((offset - 1) / P);
    std::vector<std::uint32_t> pieces;
    for (std::uint32_t p = 0; p < last; ++p) {
        bool ends_a_file = false;
        std::uint64_t end = 0;
        for (std::uint64_t s : sizes) {
            end += s;
            if ((end - 1) / P == p) ends_a_file = true;
        }
        if (!ends_a_file) pieces.push_back(p);
    }
    file layout(infohash(), infos, L"t", wide(tmp.path()), P, offset);
    layout.set_start_stop_file_list({}, true);

    std::atomic<bool> stop{false};
    std::atomic<int> bad_reads{0};
    auto write_all = [&] {
        for (std::uint32_t p : pieces) {
            bool flush = false;
            const int r = layout.write(content.data() + std::size_t{p} * P, std::uint64_t{p} * P, P, flush);
            if (r != 0 && r != 1) bad_reads += 1000;   // 1: a deselected sub-file passed over
        }
    };
    std::thread writer([&] {
        for (int round = 0; round < 20; ++round) write_all();
    });
    std::thread reader([&] {
        std::vector<char> out(P);
        while (!stop) {
            for (std::uint32_t p : pieces) {
                if (layout.read(out.data(), p, 0, P) == 0 &&
                    std::string(out.data(), P) != content.substr(std::size_t{p} * P, P))
                    ++bad_reads;
            }
        }
    });
    std::thread updater([&] {
        for (int round = 0; round < 50; ++round) {
            std::vector<subfile_info> again = infos;
            layout.update_download_info(again);
            layout.set_start_stop_file_list({L"t//f1"}, round % 2 == 0);
            std::uint32_t word = 0;
            layout.get_file_status(word);
        }
        layout.set_start_stop_file_list({}, true);
    });
    writer.join();
    updater.join();
    stop = true;
    reader.join();
    EXPECT_EQ(bad_reads.load(), 0);

    write_all();
    std::vector<char> out(P);
    for (std::uint32_t p : pieces) {
        ASSERT_EQ(layout.read(out.data(), p, 0, P), 0) << p;
        EXPECT_EQ(std::string(out.data(), P), content.substr(std::size_t{p} * P, P)) << p;
    }
    EXPECT_EQ(layout.flush_all_file(), 0);
    layout.close_all_file();
}

// The task layer closes a layout's files (a task stop) while the file thread still
// writes: each write either finds the sub-file open or opens it again itself, so no
// block fails and none is diverted into a backup file.
TEST(file_layout_threads, WritesWhileAnotherThreadClosesTheFiles) {
    support::TempDir tmp;
    const std::uint32_t P = 4096;
    // One sub-file of 300 pieces (large enough that a write asks for no sync); only
    // pieces 0 and 1 are written, so it never completes.
    const std::uint64_t size = 300 * std::uint64_t{P};
    const std::vector<subfile_info> infos{record(0, 0, size, P, L"t//f")};
    const std::string block = random_bytes(P, 9);
    file layout(infohash(), infos, L"t", wide(tmp.path()), P, size);
    layout.set_start_stop_file_list({}, true);

    std::atomic<bool> done{false};
    std::thread closer([&] {
        while (!done) layout.close_all_file();
    });
    int by_offset_failures = 0, by_file_failures = 0;
    for (int round = 0; round < 3000; ++round) {
        bool flush = false;
        if (layout.write(block.data(), 0, static_cast<int>(P), flush) != 0) ++by_offset_failures;
        if (layout.write(0u, block.data(), std::uint64_t{P}, static_cast<int>(P), flush) != 0) ++by_file_failures;
    }
    done = true;
    closer.join();
    EXPECT_EQ(by_offset_failures, 0);
    EXPECT_EQ(by_file_failures, 0);
    EXPECT_TRUE(layout.get_backup_pieces().empty());

    std::vector<char> out(P);
    ASSERT_EQ(layout.read(out.data(), 0, 0, P), 0);
    EXPECT_EQ(std::string(out.data(), P), block);
    layout.close_all_file();
}

}  // namespace
