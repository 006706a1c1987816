// The free-memory figure as the engine's free-memory parameter (global parameter 5)
// takes it. Both programs that report it, the interface layer and dransel-host, turn
// the machine's free bytes (platform::DeviceFacts::freeMemory) into it here.
#pragma once

#include <cstdint>

namespace libvelmora::utility {

// Free bytes as KiB, rounded down, at most 4294967295 (the engine reads the parameter
// as an unsigned 32-bit number).
constexpr std::uint32_t free_memory_kib(std::uint64_t bytes) {
    std::uint64_t const kib = bytes / 1024;
    return kib > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kib);
}

}  // namespace libvelmora::utility
