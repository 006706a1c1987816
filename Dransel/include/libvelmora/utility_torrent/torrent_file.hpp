// Reading a metainfo's file entries into a file list, and the text rules that make
// every path element safe as a file name on the local disk.
//
// `extract_files` walks the "files" list of a multi-file info dictionary;
// `extract_single_file` reads one file entry (or the info dictionary itself in the
// single-file form) and appends one entry to the file list. Every path element goes
// through `sanitize_append_path_element`, so a path built here holds no empty, "." or
// ".." element, no '/' or '\' inside an element, no byte below 0x20 and no element
// longer than 252 bytes. A single-file name that sanitises to nothing is refused.
//
// "symlink path" targets are kept as text only and are not sanitised: they may be
// absolute or hold "..". They come back through file_storage::symlink and nothing in
// the engine creates a link from them.
//
// `verify_encoding` repairs text that is not well-formed UTF-8;
// `string_hash_no_case` and `string_eq_no_case` hash and compare paths with ASCII
// letters folded (the toolbox's `to_lower`), for sets of paths that ignore case.
//
// Keys read from a file entry (BEP 3, BEP 47):
//   "length" int   "mtime" int   "path.utf-8" / "path" list of strings
//   "name.utf-8" / "name" string (single-file form)   "attr" string of flag letters
//   ('p' pad, 'h' hidden, 'x' executable, 'l' symlink)   "sha1" 20-byte string
//   "symlink path" list of strings
//
// Nothing here locks or keeps state: every routine works on the caller's objects on
// the caller's thread.
#pragma once

#include "libvelmora/utility/conversions.hpp"   // to_lower: 'A'-'Z' to 'a'-'z', nothing else
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/file_storage.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace libvelmora::utility {

// Appends an entry of `files` (a "files" list node) to `target` for each element, every
// path built under root_dir (the already sanitised torrent name). info_ptr_diff is the
// byte distance from the decoded buffer to the copy of the info section that keeps the
// lent names and file hashes alive. False with ec set on the first bad element (code
// 10 when `files` is not a list or an element is not a dictionary); the entries
// appended before it stay.
bool extract_files(bdecode_node const& files, file_storage& target, std::string const& root_dir,
                   std::ptrdiff_t info_ptr_diff, boost::system::error_code& ec);

// Appends one entry read from `dict`. With top_level on, `dict` is the info
// dictionary of a single-file torrent and root_dir is empty. False with ec set: code 10
// when dict is not a dictionary, 9 for a missing or negative "length", 7 for a missing
// or empty name or path, a path element that is not a string, or a single-file name
// that sanitises to nothing.
bool extract_single_file(bdecode_node const& dict, file_storage& files, std::string const& root_dir,
                         std::ptrdiff_t info_ptr_diff, bool top_level,
                         boost::system::error_code& ec);

// Appends one path element to path, '/' first when path is not empty. The element is
// never split ('/' and '\' are dropped); control bytes and malformed or overlong
// UTF-8 become '_'; an empty element becomes "_"; "." adds nothing and an element that
// leaves at most two dots (".." or only separators and dots) leaves no trace at all.
// Elements are cut after 240 written bytes, keeping an extension of up to 9 bytes.
void sanitize_append_path_element(std::string& path, char const* element, int element_len);

// True for bytes with the high bit set and for bytes 0x20 and above; false for the
// control bytes 0x00-0x1F.
bool valid_path_character(char c);

// Replaces every malformed UTF-8 sequence (and every U+FFFD already present) with
// '_'; a sequence cut off by the end of the text drops the rest of it. True when the
// text was well-formed and is unchanged.
bool verify_encoding(std::string& target);

// djb2-xor of the ASCII-lower-cased bytes up to the first NUL.
struct string_hash_no_case {
    std::size_t operator()(std::string const& s) const;
};

// Equality with ASCII letters folded, up to the first NUL of either string.
struct string_eq_no_case {
    bool operator()(std::string const& lhs, std::string const& rhs) const;
};

}  // namespace libvelmora::utility
