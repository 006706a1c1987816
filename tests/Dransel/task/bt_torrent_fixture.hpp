// Real torrents for the BitTorrent task tests: content files written into a temporary
// folder and a .torrent made from them by mktorrent.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bt_test {

inline std::string read_all(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_all(std::string const& path, std::string const& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Writes `files` (relative path, bytes) under `root`/`top` and makes `torrent_path`
// from the folder `top` with pieces of 2^piece_log2 bytes. True when mktorrent succeeded.
inline bool make_torrent(std::string const& root, std::string const& top,
                         std::vector<std::pair<std::string, std::string>> const& files,
                         std::string const& torrent_path, int piece_log2 = 15) {
    for (auto const& [name, bytes] : files) write_all(root + "/" + top + "/" + name, bytes);
    std::string const cmd = "cd '" + root + "' && mktorrent -l " + std::to_string(piece_log2) +
                            " -a http://127.0.0.1:6969/announce -o '" + torrent_path + "' '" + top +
                            "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace bt_test
