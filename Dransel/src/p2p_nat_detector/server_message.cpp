// The server message header, random tail, check sum, keyed XOR pass and the relay and
// NAT detector scramblers (see server_message.hpp).
#include "libvelmora/p2p_nat_detector/server_message.hpp"

#include "libvelmora/utility/random.hpp"

#include <cstring>

namespace libvelmora::p2p {

// Both tables are wire obfuscation that every client and every server of the family
// shares: not a secret, never to change (a changed byte cuts the engine off from its
// servers), no setting. Chosen once: row r (0-15) is the first 8 bytes of SHA-256 over
// the ASCII text "<seed>:<r>" (r in decimal), with the seed "agentd_keyg_v1" for the
// relay and "natd_keyg_v1" for the NAT detector. Kept as literal values so that no
// build step can change them, and const so that no thread ever sees a half-filled one.
unsigned char const Agentd_ENCRYPT::_secret_key[server_key_table_len] = {
    0xD9, 0x0E, 0xE1, 0x02, 0x15, 0x40, 0x45, 0x56,  //
    0xC1, 0xE9, 0x0A, 0xE4, 0x68, 0x19, 0xC4, 0xFB,  //
    0x8E, 0xE9, 0x1F, 0x89, 0x70, 0x35, 0x23, 0x75,  //
    0x04, 0xF3, 0xF3, 0x42, 0x50, 0xF7, 0xF9, 0x12,  //
    0x0D, 0xBD, 0x70, 0xA9, 0x42, 0xCB, 0x9A, 0x59,  //
    0xDB, 0x97, 0xD0, 0x84, 0xAB, 0xCB, 0xBA, 0xA0,  //
    0x65, 0x08, 0xC4, 0xF5, 0x0B, 0x81, 0x5E, 0x5A,  //
    0xBB, 0xF3, 0x21, 0x1D, 0x69, 0xCF, 0x27, 0x55,  //
    0x65, 0xB1, 0x50, 0x1B, 0x66, 0x99, 0xA3, 0x0C,  //
    0x20, 0x66, 0xBC, 0x31, 0x7E, 0xCE, 0x30, 0xF4,  //
    0xC8, 0xE5, 0x79, 0x4C, 0x44, 0xD8, 0x2A, 0x68,  //
    0xCC, 0xEC, 0x3D, 0x19, 0x69, 0xA8, 0x0A, 0x83,  //
    0xF0, 0x57, 0xC2, 0x83, 0x38, 0x4D, 0xF9, 0x8D,  //
    0x1A, 0x40, 0x4E, 0xAC, 0x0E, 0x9F, 0xF5, 0x31,  //
    0x23, 0x91, 0x70, 0xFF, 0x49, 0x8F, 0x1E, 0xAC,  //
    0xF1, 0x52, 0xFB, 0x5A, 0xEE, 0x0A, 0xE7, 0x59,  //
};

unsigned char const _secret_key[server_key_table_len] = {
    0x35, 0x28, 0xDA, 0xF1, 0xF7, 0xEA, 0x44, 0x1F,  //
    0x3A, 0xC8, 0x9C, 0x81, 0xBC, 0xA0, 0xA7, 0xE7,  //
    0xC0, 0x6A, 0xD1, 0xA4, 0x85, 0xA1, 0xE5, 0x3E,  //
    0x64, 0xED, 0x00, 0xEE, 0xB0, 0x9D, 0xF2, 0x4C,  //
    0x0D, 0x9E, 0xD9, 0xF5, 0x48, 0xE7, 0x70, 0xD7,  //
    0xF6, 0xB7, 0x71, 0x53, 0xE6, 0x1F, 0x03, 0x14,  //
    0x54, 0x70, 0x33, 0x07, 0xDB, 0x20, 0x94, 0xA3,  //
    0xF1, 0xCE, 0x65, 0x8A, 0x70, 0x63, 0x62, 0xED,  //
    0x5C, 0x71, 0x7C, 0xDB, 0x63, 0x63, 0x0B, 0xFA,  //
    0xB1, 0x8A, 0xD0, 0x5C, 0x32, 0xF5, 0x0A, 0x64,  //
    0xD9, 0x5A, 0x8E, 0x51, 0x70, 0x83, 0x2C, 0x1D,  //
    0xD7, 0x9D, 0x54, 0xD9, 0xC1, 0x11, 0x8C, 0x72,  //
    0xCE, 0x82, 0xC6, 0x90, 0x06, 0x41, 0x81, 0x7F,  //
    0xBF, 0x38, 0xD5, 0xCE, 0x5F, 0xC6, 0x9D, 0x16,  //
    0x91, 0xCA, 0xA1, 0x64, 0x19, 0x61, 0x13, 0x44,  //
    0x32, 0xB5, 0x8E, 0xB6, 0xDE, 0x81, 0xA6, 0x30,  //
};

namespace {

int key_row(unsigned char const* msg) { return msg[2] >> 4; }

// Mask word, scheme and key row into bytes 0-2.
void choose_keys(unsigned char* msg, int row) {
    const std::uint32_t mask = utility::random();
    msg[0] = static_cast<unsigned char>(mask >> 8);
    msg[1] = static_cast<unsigned char>(mask);
    msg[2] = static_cast<unsigned char>((row << 4) | 1);
}

// The total length of a scrambled header, as an int.
int announced_len(unsigned char const* table, unsigned char const* msg) {
    return static_cast<int>(announced_length(table, msg));
}

}  // namespace

std::uint32_t announced_length(unsigned char const* table, unsigned char const* msg) {
    if (msg == nullptr) return 0;
    const int pos = 8 * key_row(msg);
    const unsigned char mask[4] = {msg[0], msg[1], msg[0], msg[1]};
    std::uint32_t total = 0;
    for (int k = 0; k < 4; ++k)
        total = (total << 8) | static_cast<unsigned char>(msg[4 + k] ^ mask[k] ^ table[pos + k]);
    return total;
}

int restore_message(unsigned char const* table, key_walk walk, unsigned char* msg, int len) {
    if (msg == nullptr || len < server_header_len || (msg[2] & 0x0F) != 1) return 0;
    msg[3] = static_cast<unsigned char>(msg[3] ^ table[8 * key_row(msg)]);
    const int scrambled = msg[3];
    if (scrambled > len) return 0;
    keyed_xor(table, msg, scrambled, walk);
    return server_check_sum(msg, scrambled) ? scrambled : 0;
}

int keyed_xor(unsigned char const* table, unsigned char* msg, int len, key_walk walk) {
    const bool relay = walk == key_walk::relay;
    const bool nat = walk == key_walk::nat_detector;
    // The relay and tas walks wrap the group position at the table's end.
    const bool wrap_groups = !nat;
    const int scrambled = relay ? (len & 0xFF) : len;
    if (msg == nullptr || scrambled <= 4) return scrambled;
    const int row = key_row(msg);
    const unsigned char mask[4] = {msg[0], msg[1], msg[0], msg[1]};
    const int groups_end = scrambled & ~3;
    int pos = 8 * row;
    int i = 4;
    // A group is XORed as one 32-bit word (XOR works byte by byte, so the word's byte
    // order does not matter).
    std::uint32_t mask_word;
    std::memcpy(&mask_word, mask, 4);
    for (; i < groups_end; i += 4) {
        if (wrap_groups && pos >= server_key_table_len) pos = 0;
        std::uint32_t word, key;
        std::memcpy(&word, msg + i, 4);
        std::memcpy(&key, table + pos, 4);
        word ^= mask_word ^ key;
        std::memcpy(msg + i, &word, 4);
        pos += 4;
        if (nat && pos > 120) pos = 0;
    }
    if (!relay) {
        pos = 8 * row + groups_end;
        if (pos >= server_key_table_len) pos = 0;
    }
    for (; i < scrambled; ++i) {
        if (pos >= server_key_table_len) pos = 0;
        msg[i] = static_cast<unsigned char>(msg[i] ^ table[pos]);
        ++pos;
    }
    return scrambled;
}

bool server_check_sum(unsigned char* msg, int n) {
    if (msg == nullptr || n < server_header_len) return false;
    const unsigned saved = (static_cast<unsigned>(msg[14]) << 8) | msg[15];
    msg[14] = 0;
    msg[15] = 0;
    std::uint32_t sum = 0;
    for (int i = 0; i < n; i += 2) {
        const unsigned low = i + 1 < n ? msg[i + 1] : 0;
        sum += (static_cast<unsigned>(msg[i]) << 8) | low;
    }
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    const unsigned result = ~sum & 0xFFFF;
    msg[14] = static_cast<unsigned char>(result >> 8);
    msg[15] = static_cast<unsigned char>(result);
    return result == saved;
}

void encode_header(unsigned char* buf, int len, int tail_len, std::uint16_t command, std::uint16_t session,
                   std::uint16_t version) {
    const auto total = static_cast<std::uint32_t>(len + tail_len);
    buf[0] = 0;
    buf[1] = 0;
    buf[2] = 0;
    buf[3] = static_cast<unsigned char>(len);
    for (int k = 0; k < 4; ++k) buf[4 + k] = static_cast<unsigned char>(total >> (24 - 8 * k));
    buf[8] = static_cast<unsigned char>(command >> 8);
    buf[9] = static_cast<unsigned char>(command);
    buf[10] = static_cast<unsigned char>(version >> 8);
    buf[11] = static_cast<unsigned char>(version);
    buf[12] = static_cast<unsigned char>(session >> 8);
    buf[13] = static_cast<unsigned char>(session);
    buf[14] = 0;
    buf[15] = 0;
}

int create_random_tail(unsigned char* buf) {
    const int count = static_cast<int>(utility::random() & 7);
    for (int i = 0; i < count; ++i) buf[i] = static_cast<unsigned char>(utility::random());
    return count;
}

int Agentd_ENCRYPT::xxcrypt(unsigned char* msg, int len) { return keyed_xor(_secret_key, msg, len, key_walk::relay); }

bool Agentd_ENCRYPT::check_sum(unsigned short* msg, int len) {
    return server_check_sum(reinterpret_cast<unsigned char*>(msg), len);
}

int krovs_agentd::encrypt(unsigned char* msg, int buf_len) {
    Agentd_ENCRYPT::create_keys();
    if (msg == nullptr || buf_len < server_header_len) return 0;
    const int scrambled = msg[3];
    if (buf_len < scrambled) return 0;
    // The relay client always scrambles with key row 1.
    choose_keys(msg, 1);
    server_check_sum(msg, scrambled);
    msg[3] = static_cast<unsigned char>(scrambled ^ Agentd_ENCRYPT::_secret_key[8]);
    return Agentd_ENCRYPT::xxcrypt(msg, scrambled);
}

int krovs_agentd::decrypt(unsigned char* msg, int len) {
    Agentd_ENCRYPT::create_keys();
    return restore_message(Agentd_ENCRYPT::_secret_key, key_walk::relay, msg, len);
}

int krovs_agentd::getlen(unsigned char const* msg) { return announced_len(Agentd_ENCRYPT::_secret_key, msg); }

int xxcrypt(unsigned char* msg, int len) { return keyed_xor(_secret_key, msg, len, key_walk::nat_detector); }

bool check_sum(unsigned short* msg, int len) { return server_check_sum(reinterpret_cast<unsigned char*>(msg), len); }

int nat_detector::encrypt(unsigned char* msg, int buf_len) {
    if (msg == nullptr || buf_len < server_header_len) return -1;
    create_keys();
    choose_keys(msg, static_cast<int>(utility::random() & 15));
    const int scrambled = msg[3];
    // A message longer than its buffer is left unscrambled; its check sum is not
    // taken either, which would read past the buffer.
    if (scrambled > buf_len) return 0;
    server_check_sum(msg, scrambled);
    msg[3] = static_cast<unsigned char>(scrambled ^ _secret_key[8 * key_row(msg)]);
    return xxcrypt(msg, scrambled);
}

int nat_detector::decrypt(unsigned char* msg, int len) {
    if (msg == nullptr || len < server_header_len) return -1;
    create_keys();
    return restore_message(_secret_key, key_walk::nat_detector, msg, len);
}

int nat_detector::getlen(unsigned char const* msg) { return announced_len(_secret_key, msg); }

}  // namespace libvelmora::p2p
