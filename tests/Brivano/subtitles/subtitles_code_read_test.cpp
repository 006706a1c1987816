// The file code reads one mebibyte however large the file is: the bytes this process
// reads (the kernel's count in /proc/self/io) while a 3 MiB file is coded.
#include "Brivano/classes/UI/Player/ZelPlayerCalculateFileId.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// "rchar" of /proc/self/io: bytes read by this process's read calls so far.
std::uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

} // namespace

TEST(SubtitleFileCode, ReadsOneMebibyteOfALargeFile) {
    const std::size_t MiB = ZelPlayerCalculateFileId::kCodeBytes;
    const auto path = std::filesystem::temp_directory_path() / ("brivano_code_read_" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << std::string(3 * MiB, 'v');
    ZelPlayerCalculateFileId code;
    code.filePath = path.string();
    const std::uint64_t before = bytesRead();
    ASSERT_GT(before, 0u) << "no rchar in /proc/self/io";
    EXPECT_EQ(code.calculateFileId().size(), 40u);
    const std::uint64_t read = bytesRead() - before;
    EXPECT_GE(read, MiB);
    // The slack covers the reads of /proc/self/io itself.
    EXPECT_LT(read, MiB + 64 * 1024) << "bytes read for the code";
    std::filesystem::remove(path);
}
