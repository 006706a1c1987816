// The engine's process-wide random number source and its source of secret bytes.
//
// `random()` draws from one shared 32-bit Mersenne-twister generator, created on
// first use and seeded with 624 words from the kernel (getrandom). Calls from any
// thread are serialised by a mutex and never throw. The generator is predictable
// once enough of its output is seen: anything secret (keys, tokens) comes from
// `secure_random_bytes` instead, which reads the kernel's CSPRNG directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace libvelmora::utility {

// Next value of the shared generator, uniform over 0 .. 4294967295.
// Any thread; takes the generator's lock.
std::uint32_t random() noexcept;

// random() modulo n. n must be greater than 0.
std::uint32_t randint(std::uint32_t n) noexcept;

// Fills out[0, n) with bytes from the kernel's CSPRNG (getrandom(2)), looping over
// short reads and EINTR. If the kernel offers no random source at all the process
// is aborted: handing out predictable bytes as secrets would be worse.
// Any thread; no lock.
void secure_random_bytes(void* out, std::size_t n) noexcept;

}  // namespace libvelmora::utility
