// One sub-file of a task as its record keeps it, with the piece bit array that the
// record, the task and the scheduler share.
#pragma once

#include "libvelmora/utility/bitfield.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace libvelmora::task {

// Values of a record's and a sub-file's "state".
constexpr std::int32_t record_state_running = 1281;   // being downloaded
constexpr std::int32_t record_state_stopped = 1282;   // the default

struct sub_file_info {
    std::uint32_t index = 0;     // file index within the task (its torrent file index)
    std::uint64_t offset = 0;    // byte offset within the task's content
    std::uint64_t len = 0;       // length in bytes
    std::int32_t state = record_state_stopped;
    std::wstring name;           // the key of every lookup by file name
    // The bare file name on disk when piece storage claimed another one than the last
    // component of `name` (that one was taken in the folder); empty otherwise. Stored
    // as "disk_name" only when non-empty.
    std::wstring disk_name;
    // One bit per piece the sub-file touches: bit k is piece offset / piece_len + k.
    // Copies of this record share the array; it lives as long as any holder.
    std::shared_ptr<utility::bitfield> bits;
};

}  // namespace libvelmora::task
