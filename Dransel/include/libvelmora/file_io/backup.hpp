// Piece backup files: the bytes of a verified piece that could not be written into its
// sub-files, kept in a file of its own in the task folder until they are merged back.
//
// File name (directory as narrow text, numbers signed 32-bit decimal, no leading zeros):
//   <dir>sppart_<40 upper-case hex of the info-hash>_<file index>_<piece index>_<length>.dat
// File content: the piece's bytes from offset 0, exactly <length> of them; no header,
// no checksum.
//
// A backup is written under its name plus ".part" and renamed over the name when
// complete, so a failed write never destroys an older backup of the same piece; a
// failed write removes only its ".part" file.
//
// Callers (the task file layout) serialise writers of one piece. The one shared state
// is the reading of folders (their backup names, their resolved paths) while a
// `shared_listing` is alive (below).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace libvelmora::file_io {

class backup {
public:
    static constexpr wchar_t const* sppart_header = L"sppart_";

    // The backup file name of a piece (a wide path under dir).
    static std::wstring file_name(std::wstring const& dir, std::string const& infohash, int file_idx,
                                  int piece_idx, int length);
    // Writes data[0, count) at offset in the piece's backup file of the given length.
    // 0 written; -1 bad arguments, open or write error; -2 no space left.
    static int write_data(std::wstring const& dir, char const* data, std::string const& infohash,
                          int file_idx, int piece_idx, int length, int offset, int count);
    // Reads count bytes at offset from the backup file: 0, or -1 (bad arguments, missing
    // file, short read).
    static int read_data(std::wstring const& dir, char* buffer, std::string const& infohash, int file_idx,
                         int piece_idx, int length, int offset, int count);
    // Parses "sppart_<hash text>_<file>_<piece>_<length>..." over the first name_len
    // characters of name: 0 with the three numbers, or -1.
    static int get_backup_piece_info(wchar_t const* name, int name_len, std::wstring const& hash_text,
                                     int& file_idx, int& piece_idx, std::uint32_t& length);
    // The decimal number at the cursor (0 when no digit); -1 when it does not fit a
    // signed 32-bit value. Advances past the digits.
    static int get_number(wchar_t const*& cursor, int& remaining);
    // Steps past the next "_": true, or false when the name ends before one.
    static bool eat_slide(wchar_t const*& cursor, int& remaining);

    // The names (not paths) in dir that begin with "sppart_" followed by hash_text, in
    // name order; sub-folders are not entered. Outside a `shared_listing` each call
    // reads the folder; inside one, a folder is read once and its backup names serve
    // every task saved there.
    static std::vector<std::wstring> names_in(std::wstring const& dir, std::wstring const& hash_text);
    // The backup files of dir changed (written, merged, deleted): a shared reading of
    // dir is dropped, so the next `names_in` reads the folder again.
    static void forget_listing(std::wstring const& dir);

    // While at least one is alive, `names_in` shares one reading per folder, and the
    // sub-files' name claims resolve each task folder once (links and all). The start
    // holds one while it rebuilds its tasks: N tasks saved in one folder of M files
    // then read M entries and walk the folder's path once instead of N times; the
    // readings go with the last one.
    class shared_listing {
    public:
        shared_listing();
        ~shared_listing();
        shared_listing(shared_listing const&) = delete;
        shared_listing& operator=(shared_listing const&) = delete;
    };
};

}  // namespace libvelmora::file_io
