// Platform ids of the client kinds, the client type given at engine start, the
// engine's version text and the two processor feature tests.
// All functions may be called from any thread.
//
// Platform table (the same in both directions):
//   136 "PC"   197 "iphone"  198 "ipad"  199 "aphone"  200 "apad"
//   201 "wphone"  202 "wpad"  203 "tv"  204 "imac"
#pragma once

#include <cstdint>
#include <string>

namespace libvelmora::utility {

// Id of the row whose name equals name exactly (case-sensitive), or -1.
int get_platform_id(const std::string& name);

// Name of the row with this id, or the empty string.
std::string get_platform_name(int id);

// The client type the engine start received; 136 ("PC") until set.
void set_client_type(std::int32_t type);
std::int32_t get_client_type();

// The engine version "2.0.0.37Beta", narrow and wide.
std::string versionA();
std::string versionmA();
std::wstring version();
std::wstring versionm();

// Fills info with EAX, EBX, ECX, EDX of the CPUID instruction for leaf (sub-leaf
// 0, no check of the highest supported leaf). Zeros on processors without CPUID.
void cpuid(std::uint32_t info[4], std::uint32_t leaf);

// Bit 20 of ECX of leaf 1 (SSE4.2).
bool supports_sse42();
// Bit 23 of ECX of leaf 1. Only picks the bit-scan instruction of
// sha1_hash::count_leading_zeroes, whose result never depends on it.
bool supports_mmx();

// supports_sse42() and supports_mmx(), computed once while the program loads.
extern const bool sse42_support;
extern const bool mmx_support;

}  // namespace libvelmora::utility
