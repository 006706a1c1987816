// Case-blind path hashing for the file list's clash check: CRC-32C (Castagnoli
// polynomial 0x1EDC6F41, reflected input and output, initial value and final XOR
// 0xFFFFFFFF) over path bytes whose ASCII letters 'A'-'Z' are fed as 'a'-'z'. Bytes
// from 0x80 up are fed unchanged, so non-ASCII letters keep their case.
// Check value: CRC-32C("123456789") = 0xE3069283.
//
// The file list's own operations (file_storage::all_path_hashes and
// file_storage::file_path_hash) are declared with the list; these are their steps.
// Pure functions on the caller's objects; any thread.
#pragma once

#include <boost/crc.hpp>

#include <cstdint>
#include <unordered_set>

namespace libvelmora::utility {

using crc32c_t = boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true>;

// Feeds len bytes from str into crc, ASCII letters lower-cased.
void process_string_lowercase(crc32c_t& crc, char const* str, int len);

// Continues from crc over the path string of len bytes and inserts into table the
// checksum at every '/' (the part before it) and after the last byte; an empty string
// inserts nothing.
void process_path_lowercase(std::unordered_set<std::uint32_t>& table, crc32c_t crc,
                            char const* str, int len);

}  // namespace libvelmora::utility
