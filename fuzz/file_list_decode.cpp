// links: corbelle
// Fuzz target for the FILE_LIST decoder of the Download table: any bytes either read as
// no list or as a list that encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Corbelle/store/FileListCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto list = corbelle::FileListCodec::decode(std::span<const std::uint8_t>(data, size));
    if (!list) return 0;
    const auto again = corbelle::FileListCodec::decode(corbelle::FileListCodec::encode(*list));
    if (!again || *again != *list) std::abort();
    return 0;
}
