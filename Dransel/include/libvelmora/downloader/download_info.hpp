// One sub-file as the download scheduler sees it: where it lies in the task's content,
// whether it is chosen, and the live piece bit array of the task record (not a copy).
// The scheduler reads the array on the engine's worker thread, the thread on which the
// record sets its bits.
#pragma once

#include "libvelmora/utility/bitfield.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace libvelmora::downloader {

struct download_info {
    download_info(std::int32_t index_, std::int32_t state_, std::uint64_t offset_,
                  std::uint64_t len_, std::shared_ptr<utility::bitfield const> bits_)
        : index(index_), state(state_), offset(offset_), len(len_), bits(std::move(bits_)) {}

    std::int32_t index;
    std::int32_t state;      // 1281 chosen for download, anything else not chosen
    std::uint64_t offset;    // byte offset of the sub-file within the task's content
    std::uint64_t len;       // length in bytes
    // Bit 0 is the first piece the sub-file touches; a set bit is a piece recorded as
    // done. Shared with the record, so it stays valid after the sub-file is removed.
    std::shared_ptr<utility::bitfield const> bits;
};

}  // namespace libvelmora::downloader
