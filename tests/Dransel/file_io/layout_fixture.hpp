// Shared helpers for the file layout tests: sub-file records, a task folder in a temp
// directory, content with its piece hashes, and whole-file reads.
#pragma once

#include "libvelmora/file_io/subfile_info.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "support/TempDir.hpp"

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace file_layout_test {

inline std::string infohash(char fill = '\x11') { return std::string(20, fill); }

inline std::wstring wide(std::string const& s) { return libvelmora::utility::string2wstring(s); }

// A record for a sub-file at [offset, offset + length) with piece length P; `have`
// sets every bit.
inline libvelmora::file_io::subfile_info record(std::uint32_t index, std::uint64_t offset, std::uint64_t length,
                                                std::uint32_t piece_len, std::wstring name, bool have = false) {
    libvelmora::file_io::subfile_info info;
    info.index = index;
    info.offset = offset;
    info.length = length;
    const std::uint64_t first = offset / piece_len;
    const std::uint64_t end = (offset + (length ? length : 1) - 1) / piece_len;
    info.bitfield.resize(static_cast<int>(end - first + 1));
    if (have)
        for (int i = 0; i < info.bitfield.size(); ++i) info.bitfield.set_bit(i);
    info.name = std::move(name);
    return info;
}

inline bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string slurp(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Bytes handed to piece storage by shared ownership (a piece hash list): a copy the
// storage keeps alive for as long as it holds it.
inline std::shared_ptr<char const> shared_bytes(std::string bytes) {
    auto owner = std::make_shared<std::string>(std::move(bytes));
    return std::shared_ptr<char const>(owner, owner->data());
}

// The concatenated 20-byte SHA-1 digests of each piece of the content.
inline std::string piece_hashes(std::string const& content, std::uint32_t piece_len) {
    std::string out;
    for (std::size_t at = 0; at < content.size(); at += piece_len) {
        libvelmora::utility::SHA1 sha;
        const std::size_t n = std::min<std::size_t>(piece_len, content.size() - at);
        sha.add(content.data() + at, static_cast<std::uint32_t>(n));
        char digest[20];
        sha.get_hash(digest, 20);
        out.append(digest, 20);
    }
    return out;
}

inline std::string sha1_hex(std::string const& bytes) {
    libvelmora::utility::SHA1 sha;
    sha.add(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return sha.get_hash_string();
}

}  // namespace file_layout_test
