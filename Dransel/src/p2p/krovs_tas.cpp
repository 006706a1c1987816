// The task tracker and tuner scrambler over the server header codec (see krovs_tas.hpp).
#include "libvelmora/p2p/krovs_tas.hpp"

#include "libvelmora/utility/random.hpp"

namespace libvelmora::p2p {

// Wire obfuscation that every client, task tracker and tuner server shares: not a
// secret, never to change (a changed byte cuts the engine off from its servers), no
// setting. Chosen once: row r (0-15) is the first 8 bytes of SHA-256 over the ASCII
// text "tas_keyg_v1:<r>" (r in decimal). Kept as literal values so that no build step
// can change them, and const so that no thread ever sees a half-filled one.
unsigned char const krovs_tas::key_table[server_key_table_len] = {
    0xC4, 0x6F, 0x99, 0x13, 0xE8, 0xDD, 0xF7, 0x5D,  //
    0x06, 0xAA, 0xB3, 0x44, 0x9F, 0xB5, 0x0C, 0x39,  //
    0x1B, 0x19, 0xEA, 0x74, 0xDD, 0x2D, 0xB6, 0xC6,  //
    0xF8, 0xDE, 0xF6, 0x99, 0x7E, 0xD2, 0xE1, 0x95,  //
    0xF4, 0x84, 0x95, 0x63, 0x3F, 0xA4, 0xDD, 0x5E,  //
    0x51, 0x12, 0xBC, 0x2E, 0x48, 0xD5, 0xF5, 0x3D,  //
    0x4A, 0x71, 0xE3, 0xC2, 0x32, 0xF7, 0x76, 0x75,  //
    0x08, 0x39, 0x2B, 0xC9, 0xDB, 0xE3, 0x71, 0xBE,  //
    0xFE, 0x21, 0x35, 0xAB, 0x77, 0xD4, 0xA6, 0x8C,  //
    0xBF, 0x4F, 0x85, 0x85, 0x71, 0x92, 0x95, 0xED,  //
    0xE4, 0x8E, 0x78, 0xCF, 0x33, 0x7B, 0xC8, 0x29,  //
    0x32, 0xA6, 0x7B, 0xC7, 0xE4, 0x0C, 0x25, 0x1A,  //
    0x56, 0x28, 0xF9, 0xFD, 0x89, 0x95, 0x2A, 0x03,  //
    0x05, 0xBF, 0x11, 0xCD, 0x36, 0xEF, 0xE7, 0x0A,  //
    0x34, 0x91, 0x04, 0x77, 0x01, 0xFE, 0x72, 0xA4,  //
    0x82, 0x2D, 0x47, 0x3C, 0xD2, 0xA0, 0x8B, 0x41,  //
};

int krovs_tas::encrypt(unsigned char* msg, int length, int scrambled_len) {
    if (msg == nullptr || length <= 15) return 0;
    // One draw gives the random word (low 16 bits) and the selector (the 4 above).
    const std::uint32_t drawn = utility::randint(1u << 20);
    const int selector = static_cast<int>(drawn >> 16);
    const int start = 8 * selector;
    msg[0] = static_cast<unsigned char>(drawn >> 8);
    msg[1] = static_cast<unsigned char>(drawn);
    // A word equal to the key's first two bytes would cancel them out: draw once more.
    if (msg[0] == key_table[start] && msg[1] == key_table[start + 1]) {
        const std::uint32_t again = utility::randint(0x10000);
        msg[0] = static_cast<unsigned char>(again >> 8);
        msg[1] = static_cast<unsigned char>(again);
    }
    msg[2] = static_cast<unsigned char>((selector << 4) | 1);
    const int n = scrambled_len & 0xFF;
    msg[3] = static_cast<unsigned char>(n);
    // The check word covers the first N bytes: with N past the message it would read
    // and write beyond it, so such a message is refused before.
    if (n > length) return 0;
    server_check_sum(msg, n);
    msg[3] = static_cast<unsigned char>(n ^ key_table[start]);
    xxcrypt(msg, n);
    return n;
}

int krovs_tas::decrypt(unsigned char* msg, int length) {
    return restore_message(key_table, key_walk::tas, msg, length);
}

std::uint32_t krovs_tas::getlen(unsigned char const* msg) { return announced_length(key_table, msg); }

int krovs_tas::xxcrypt(unsigned char* msg, int count) { return keyed_xor(key_table, msg, count, key_walk::tas); }

bool krovs_tas::check_sum(unsigned short* msg, int count) {
    return server_check_sum(reinterpret_cast<unsigned char*>(msg), count);
}

}  // namespace libvelmora::p2p
