// Case-blind CRC-32C path hashes of the file list: every directory it implies, and
// one file's full path.
#include "libvelmora/utility_torrent/path_hash.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/file_storage.hpp"

#include <cstring>

namespace libvelmora::utility {

void process_string_lowercase(crc32c_t& crc, char const* str, int len) {
    for (int i = 0; i < len; ++i) crc.process_byte(static_cast<unsigned char>(to_lower(str[i])));
}

// The checksum is taken by value, so each path continues from the caller's prefix without
// disturbing it for the next one.
void process_path_lowercase(std::unordered_set<std::uint32_t>& table, crc32c_t crc,
                            char const* str, int len) {
    if (len <= 0) return;
    for (int i = 0; i < len; ++i) {
        // Inserting before the slash is fed keeps the separator out of the directory's hash:
        // "a/b/c" yields prefixed hashes for "a", "a/b" and, after the loop, "a/b/c".
        if (str[i] == '/') table.insert(crc.checksum());
        crc.process_byte(static_cast<unsigned char>(to_lower(str[i])));
    }
    table.insert(crc.checksum());
}

void file_storage::all_path_hashes(std::unordered_set<std::uint32_t>& table) const {
    crc32c_t crc;
    if (!m_name.empty()) {
        process_string_lowercase(crc, m_name.data(), int(m_name.size()));
        crc.process_byte('/');
    }
    for (std::string const& p : m_paths) process_path_lowercase(table, crc, p.data(), int(p.size()));
}

std::uint32_t file_storage::file_path_hash(int index, std::string const& save_path) const {
    internal_file_entry const& e = m_files[std::size_t(index)];
    crc32c_t crc;
    // An empty part adds no slash either, so a missing save path doesn't produce a leading
    // separator.
    auto feed_dir = [&crc](std::string const& s) {
        if (s.empty()) return;
        process_string_lowercase(crc, s.data(), int(s.size()));
        crc.process_byte('/');
    };

    // Negative indexes are markers and must be handled before path_index is used to index m_paths.
    if (e.path_index == -2) {
        // The name is a whole path of its own.
    } else if (e.path_index == -1) {
        feed_dir(save_path);
    } else if (e.no_root_dir) {
        feed_dir(save_path);
        feed_dir(m_paths[std::size_t(e.path_index)]);
    } else {
        // Save path "D", m_name "T", directory "s" and file "F.txt" are hashed as "d/t/s/f.txt".
        feed_dir(save_path);
        process_string_lowercase(crc, m_name.data(), int(m_name.size()));
        crc.process_byte('/');
        feed_dir(m_paths[std::size_t(e.path_index)]);
    }
    // The length is passed explicitly because a name may be borrowed from a larger buffer; without
    // a name, the hash covers only the directories fed so far.
    if (e.name != nullptr) process_string_lowercase(crc, e.name, e.filename_len());
    return crc.checksum();
}

}  // namespace libvelmora::utility
