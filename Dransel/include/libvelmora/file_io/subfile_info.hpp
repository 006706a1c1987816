// One sub-file of a task as piece storage receives it from the task record: where it
// lies in the task's whole content (all sub-files end to end in index order), its
// length, its own piece bit array and its name.
#pragma once

#include "libvelmora/utility/bitfield.hpp"

#include <cstdint>
#include <string>

namespace libvelmora::file_io {

struct subfile_info {
    // Index of the sub-file within the task; the key of the layout's sub-file map.
    std::uint32_t index = 0;
    // Byte offset of the sub-file's first byte within the task's whole content.
    std::uint64_t offset = 0;
    // Length in bytes; 0 is allowed.
    std::uint64_t length = 0;
    // Bit 0 stands for the piece holding the sub-file's first byte (offset / piece
    // length), one bit per piece up to the one holding its last byte; a set bit means
    // the piece is stored and verified. A copy of the record's array, not shared.
    utility::bitfield bitfield;
    // Path relative to the task's folder, components joined by "//".
    std::wstring name;
    // The bare file name on disk when an earlier run claimed another one than the last
    // component of `name` (a file of that name was taken); empty otherwise.
    std::wstring disk_name;
};

}  // namespace libvelmora::file_io
