// Helpers of the task tracker client (see tas_util.hpp).
#include "libvelmora/p2p/tas_util.hpp"

#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/gzip.hpp"

#include <cstring>
#include <vector>

namespace libvelmora::p2p {

std::uint16_t create_sessionid() {
    static std::uint16_t _sessionid = 0;
    return ++_sessionid;
}

std::int64_t get_systime_ms() { return utility::get_tick_count(); }

std::uint32_t get_systime_s() { return static_cast<std::uint32_t>(get_systime_ms() / 1000); }

std::int64_t tas_now_ms() { return utility::run_time(); }

long tas_now_s() { return static_cast<long>(utility::run_time() / 1000); }

int un_gzip(unsigned char* out, std::uint32_t& out_len, unsigned char const* in, std::uint32_t in_len) {
    if (out == nullptr || in == nullptr || out_len == 0 || in_len > 0x7FFFFFFF || out_len > 0x7FFFFFFF) return -1;
    std::vector<char> inflated;
    boost::system::error_code error;
    utility::inflate_gzip(reinterpret_cast<char const*>(in), static_cast<int>(in_len), inflated,
                          static_cast<int>(out_len), error);
    if (error || inflated.size() > out_len) return -1;
    if (!inflated.empty()) std::memcpy(out, inflated.data(), inflated.size());
    out_len = static_cast<std::uint32_t>(inflated.size());
    return 0;
}

int gzip(unsigned char*, std::uint32_t*, unsigned char const*, std::uint32_t) { return 0; }

}  // namespace libvelmora::p2p
