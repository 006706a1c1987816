// Fuzz target of the priority blob reader (downloader_load_pri::decode), the bytes a
// remote settings file can put in setting 67. Checks that a refusal hands nothing on,
// that an accepted blob's table has at least two keys, flags and thresholds within the
// format, and that writing the decoded table again gives the same table back.
//
// Input: the blob's bytes. Seeds: writer outputs and the codec tests' cases.
// links: dransel_downloader
#include "libvelmora/downloader/downloader_load_pri.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace dl = libvelmora::downloader;
    if (size > 70000) return 0;
    // An exact-size copy: a read past the blob is caught.
    std::string const blob(reinterpret_cast<char const*>(data), size);
    dl::downloader_load_pri loader;
    dl::pri_key_array keys;
    dl::pri_energy_array energys;
    std::int32_t count = -1;
    int const result = loader.decode(blob, keys, count, energys);
    if (result < 0) {
        check(result == -1 && !keys && !energys && count == -1);
        return 0;
    }
    check(result == static_cast<int>(size) - 3);
    check(keys && energys && count >= 2);
    check(static_cast<std::size_t>(count) * 5 + 39 == size);
    for (int k = 0; k < dl::downloader_load_pri::energy_count; ++k) {
        check(energys[k].level == 6 - k);
        check(energys[k].threshold >= 0 && energys[k].threshold <= 65535);
    }
    for (std::int32_t i = 0; i < count; ++i) {
        check(keys[i].pri % 1024 == 0 && keys[i].pri >= -128 * 1024 && keys[i].pri <= 127 * 1024);
        check(keys[i].run_pri == 0 && keys[i].upload_allowed);
    }

    // Written again and read back: the same table (flag bits beyond the three and the
    // header's first two bytes are not kept, so compare tables, not bytes).
    std::string const again = dl::downloader_load_pri::encode(keys.get(), count, energys.get());
    check(again.size() == size);
    dl::pri_key_array keys2;
    dl::pri_energy_array energys2;
    std::int32_t count2 = 0;
    check(loader.decode(again, keys2, count2, energys2) == result && count2 == count);
    for (std::int32_t i = 0; i < count; ++i) {
        auto const& a = keys[i];
        auto const& b = keys2[i];
        check(a.app == b.app && a.energy == b.energy && a.age == b.age && a.pri == b.pri &&
              a.pause_dld == b.pause_dld && a.pause_seed == b.pause_seed && a.hold_upload == b.hold_upload);
    }
    for (int k = 0; k < dl::downloader_load_pri::energy_count; ++k)
        check(energys[k].threshold == energys2[k].threshold);
    return 0;
}
