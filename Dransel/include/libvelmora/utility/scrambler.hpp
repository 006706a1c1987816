// The engine's light scrambler for short packets (at most 255 bytes). It protects the
// access token of the local web server: the token writer scrambles with encrypt(), the
// token check reads the inner length with get_len() and unscrambles with decrypt().
//
// The 128-byte key table is not part of the program. It is drawn from the kernel's
// random source the first time it is needed and kept in "$HOME/Documents/
// .kxkernel_token_key" (mode 0600), so every client of the same user shares it and no
// other user can make a token. When that file cannot be read or written the table drawn
// for this process is used alone. The packet layout is written down in scrambler.cpp.
//
// Any thread: the first filling of the table is serialised; afterwards only the
// packet given is touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace libvelmora::utility {

// Makes sure the key table is filled (loads or creates the key file once per process).
// Returns 0.
int create_keys();

// Whether the table (filled first when it is not) is the one in the key file, so that
// other processes of this user read what this one scrambles. False when the key file
// could neither be read nor stored and the table serves this process alone.
bool keys_shared();

// Applies the body transform to bytes 4 .. len-1 of p using header bytes 0-2 as they
// stand (its own inverse); len below 4 leaves the packet alone. p must hold len bytes.
// Returns len & 0xFF.
int xxcrypt(char* p, int len);

// Scrambles in place a packet whose byte 3 holds its clear length L (header included)
// and whose body is clear; writes a fresh random word, version 1 and key index 1.
// Returns L, or 0 (packet unchanged) when buf_len is below 4 or L exceeds buf_len.
int encrypt(char* p, int buf_len);

// Unscrambles in place. Returns L, or 0 when buf_len is below 4, the version nibble is
// not 1 (nothing changed) or L exceeds buf_len (byte 3 is left unmasked).
int decrypt(char* p, int buf_len);

// The first four body bytes unscrambled, read as a big-endian number; the packet is not
// changed and neither the version nor byte 3 is checked. 0 when buf_len is below 8.
std::uint32_t get_len(char const* p, int buf_len);

// The key table of this process, the scrambler's own: filled once under its lock (from
// the key file, or drawn and stored there), then only read.
class scrambler_keys {
public:
    static constexpr int size = 128;

    // The table, filled first when it is not.
    static unsigned char const* ready();
    // Whether the table is the key file's (ready() first).
    static bool shared() { return shared_.load(); }

private:
    friend struct scrambler_peer;

    // Fills the table; called once, under lock_.
    static void fill();

    static unsigned char bytes_[size];
    static std::atomic<bool> created_;
    static std::atomic<bool> shared_;
    static std::mutex lock_;
};

} // namespace libvelmora::utility
