// Platform table, client type, version texts and CPUID feature tests.
#include "libvelmora/utility/platform_info.hpp"

#include <atomic>
#include <string_view>

#include "libvelmora/utility/conversions.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace libvelmora::utility {

namespace {

// Maps platform numbers to names and back by scanning one small table, holds the current client
// type, and supplies version texts and CPUID results. The client type is one atomic shared by all
// threads, and set_client_type stores it without checking it against the table. cpuid fills four
// words that the feature tests read.
struct platform_row {
    int id;
    std::string_view name;
};

constexpr platform_row k_platforms[] = {
    {136, "PC"},     {197, "iphone"}, {198, "ipad"}, {199, "aphone"}, {200, "apad"},
    {201, "wphone"}, {202, "wpad"},   {203, "tv"},   {204, "imac"},
};

constexpr std::string_view k_version = "2.0.0.37Beta";

std::atomic<std::int32_t> s_client_type{136};

}  // namespace

// The match is exact and case-sensitive; an unknown name gives -1.
int get_platform_id(const std::string& name) {
    for (const platform_row& row : k_platforms)
        if (row.name == name) return row.id;
    return -1;
}

std::string get_platform_name(int id) {
    for (const platform_row& row : k_platforms)
        if (row.id == id) return std::string(row.name);
    return std::string();
}

// Relaxed order is enough for the number itself, but it does not make other data written
// beforehand visible to readers.
void set_client_type(std::int32_t type) { s_client_type.store(type, std::memory_order_relaxed); }

std::int32_t get_client_type() { return s_client_type.load(std::memory_order_relaxed); }

std::string versionA() { return std::string(k_version); }
std::string versionmA() { return std::string(k_version); }
std::wstring version() { return x2wstring(versionA()); }
std::wstring versionm() { return x2wstring(versionmA()); }

void cpuid(std::uint32_t info[4], std::uint32_t leaf) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid(leaf, a, b, c, d);
    info[0] = a;
    info[1] = b;
    info[2] = c;
    info[3] = d;
#else
    // Zeros make the feature tests answer false on other processors.
    info[0] = info[1] = info[2] = info[3] = 0;
#endif
}

bool supports_sse42() {
    std::uint32_t info[4];
    cpuid(info, 1);
    return (info[2] & (1u << 20)) != 0;
}

bool supports_mmx() {
    std::uint32_t info[4];
    cpuid(info, 1);
    return (info[2] & (1u << 23)) != 0;
}

// Set during static initialisation; an initialiser elsewhere that runs earlier reads false.
const bool sse42_support = supports_sse42();
const bool mmx_support = supports_mmx();

}  // namespace libvelmora::utility
