// Piece backup files: naming, writing through a temporary name, reading, and parsing
// names back into (file index, piece index, length).
#include "libvelmora/file_io/backup.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include <boost/format.hpp>

#include <cerrno>
#include <fcntl.h>

namespace libvelmora::file_io {

std::wstring backup::file_name(std::wstring const& dir, std::string const& infohash, int file_idx,
                               int piece_idx, int length) {
    boost::format f("%5%sppart_%1%_%2%_%3%_%4%.dat");
    f % utility::id2string(infohash) % file_idx % piece_idx % length % utility::wstring2string(dir);
    return utility::string2wstring(f.str());
}

int backup::write_data(std::wstring const& dir, char const* data, std::string const& infohash, int file_idx,
                       int piece_idx, int length, int offset, int count) {
    if (data == nullptr || count <= 0 || offset < 0 || offset > length ||
        static_cast<std::int64_t>(offset) + count > length)
        return -1;
    const std::wstring name = file_name(dir, infohash, file_idx, piece_idx, length);
    const std::wstring temp = name + L".part";
    int err = 0;
    // A range short of the whole piece keeps the rest of an existing backup.
    if ((offset != 0 || count != length) && utility::is_file_exist(name) == 0 &&
        utility::copy_file(name, temp) != 0)
        return -1;
    std::uint32_t fd = utility::closed_descriptor;
    if (utility::create_file(temp, fd, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, err) != 0)
        return err == ENOSPC ? -2 : -1;
    const int written = utility::write_file(fd, data, static_cast<std::uint64_t>(offset), count, err);
    utility::close_file(fd);
    int ignored = 0;
    if (written != 0) {
        utility::delete_file(temp, ignored);
        return err == ENOSPC ? -2 : -1;
    }
    if (utility::rename_file(temp, name, err) != 0) {
        utility::delete_file(temp, ignored);
        return -1;
    }
    return 0;
}

int backup::read_data(std::wstring const& dir, char* buffer, std::string const& infohash, int file_idx,
                      int piece_idx, int length, int offset, int count) {
    if (buffer == nullptr || count <= 0 || offset < 0 || offset > length ||
        static_cast<std::int64_t>(offset) + count > length)
        return -1;
    const std::wstring name = file_name(dir, infohash, file_idx, piece_idx, length);
    std::uint32_t fd = utility::closed_descriptor;
    int err = 0;
    if (utility::create_file(name, fd, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, err) != 0) return -1;
    const int result = utility::read_file(fd, buffer, static_cast<std::uint64_t>(offset), count, err);
    utility::close_file(fd);
    return result == 0 ? 0 : -1;
}

int backup::get_backup_piece_info(wchar_t const* name, int name_len, std::wstring const& hash_text,
                                  int& file_idx, int& piece_idx, std::uint32_t& length) {
    static constexpr int header_len = 7;
    if (name == nullptr || name_len < header_len) return -1;
    if (std::wstring(name, header_len) != sppart_header) return -1;
    wchar_t const* cursor = name + header_len;
    int remaining = name_len - header_len;
    const int hash_len = static_cast<int>(hash_text.size());
    if (remaining < hash_len || std::wstring(cursor, static_cast<std::size_t>(hash_len)) != hash_text)
        return -1;
    if (!eat_slide(cursor, remaining)) return -1;
    file_idx = get_number(cursor, remaining);
    if (!eat_slide(cursor, remaining)) return -1;
    piece_idx = get_number(cursor, remaining);
    if (!eat_slide(cursor, remaining)) return -1;
    length = static_cast<std::uint32_t>(get_number(cursor, remaining));
    return 0;
}

int backup::get_number(wchar_t const*& cursor, int& remaining) {
    std::int64_t number = 0;
    while (remaining > 0 && *cursor >= L'0' && *cursor <= L'9') {
        number = number * 10 + (*cursor - L'0');
        ++cursor;
        --remaining;
        if (number > 0x7FFFFFFF) return -1;
    }
    return static_cast<int>(number);
}

bool backup::eat_slide(wchar_t const*& cursor, int& remaining) {
    while (remaining > 0 && *cursor != L'_') {
        ++cursor;
        --remaining;
    }
    if (remaining < 1) return false;
    ++cursor;
    --remaining;
    return true;
}

}  // namespace libvelmora::file_io
