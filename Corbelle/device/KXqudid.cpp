// The identifier record: building, masking, unmasking and checking; hex conversion.
#include "Corbelle/device/KXqudid.hpp"

#include "base/Clock.hpp"

#include <chrono>
#include <cstring>
#include <random>

namespace corbelle {

namespace KXqudid {

// Obfuscation only (see the header): any values serve, as long as every side of the
// codec uses the same ones.
const std::uint16_t qudid_check = 0x5A3C;
// Sixteen entries match the four-bit index computed in mask(), so the lookup stays inside the
// table. Changing an entry makes records already masked with it unmask to different words.
const std::array<std::uint16_t, 16> qudid_keys = {
    0x7E21, 0x13C4, 0xA95B, 0x4F08, 0xD236, 0x68E7, 0x0B9D, 0xC571,
    0x2A4E, 0x91F3, 0x5D82, 0xE60F, 0x37BA, 0x8C15, 0xF4D9, 0x1667,
};

namespace {

// Assembling the word byte by byte keeps the record format independent of the host's byte order
// and alignment: bytes 3C 5A read as 0x5A3C on every machine.
std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void putWord(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putLong(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t longAt(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// XOR of the fourteen words at bytes 4-31.
std::uint16_t wordSum(const std::uint8_t* record) {
    // The sum starts at byte 4, leaving out the check word itself, so it comes out the same before
    // that word is filled in and after decoding.
    std::uint16_t sum = 0;
    for (std::size_t at = 4; at < kRecordSize; at += 2) sum ^= word(record + at);
    return sum;
}

// XORs the fifteen words at bytes 2-31 with the mask chosen by the random word.
void mask(std::uint8_t* record) {
    // The random word is read first and the loop starts behind it, so it stays readable and a
    // second call with the same bytes undoes the first. For r = 0x1234 the index is 3, the key
    // 0x4F08 and the mask 0x5D3C.
    const std::uint16_t r = word(record);
    const std::uint16_t m = static_cast<std::uint16_t>(r ^ qudid_keys[(r >> 4) & 0x0F]);
    for (std::size_t at = 2; at < kRecordSize; at += 2) putWord(record + at, word(record + at) ^ m);
}

// The codec's own generator, seeded with the current second.
std::minstd_rand secondSeededGenerator() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::clock().wallNow().time_since_epoch()).count();
    return std::minstd_rand(static_cast<std::minstd_rand::result_type>(static_cast<std::uint64_t>(seconds)));
}

void writeHead(std::uint8_t* record, std::uint16_t r, std::uint16_t kind, int value, std::uint32_t time) {
    putWord(record, r);
    // The check word is only a placeholder here; finish() fills it once every other field and the
    // text are in place.
    putWord(record + 2, 0);
    putWord(record + 4, 1);
    putWord(record + 6, kind);
    // The cast keeps the bit pattern of a negative value: -1 is stored as FF FF FF FF, and
    // decode() casts it back to -1.
    putLong(record + 8, static_cast<std::uint32_t>(value));
    putLong(record + 12, time);
}

void finish(std::uint8_t* record, std::uint8_t* out) {
    // The check is taken over the plain words, so it has to come before mask(); checkValid()
    // likewise unmasks first and sums afterwards.
    putWord(record + 2, wordSum(record) ^ qudid_check);
    mask(record);
    std::memcpy(out, record, kRecordSize);
}

} // namespace

int encode(std::uint16_t kind, int value, std::uint32_t time, const char* text, std::uint8_t* out) {
    if (!text || !out) return -1;
    auto generator = secondSeededGenerator();
    std::uint8_t record[kRecordSize] = {};
    writeHead(record, static_cast<std::uint16_t>(generator()), kind, value, time);
    // Copies a fixed 16 bytes without looking for a terminator, so the caller must supply at least
    // 16 readable bytes.
    std::memcpy(record + 16, text, 16);
    finish(record, out);
    return 0;
}

int encode(std::uint16_t kind, int value, std::uint32_t time, const char* text1, const char* text2,
           std::uint8_t* out) {
    if (!text1 || !text2 || !out) return -1;
    auto generator = secondSeededGenerator();
    std::uint8_t record[kRecordSize] = {};
    writeHead(record, static_cast<std::uint16_t>(generator()), kind, value, time);
    std::memcpy(record + 16, text1, 8);
    // This is the generator's second draw, after the one passed to writeHead(). The 8, 2 and 6
    // bytes together fill the same 16-byte text area as the first form.
    putWord(record + 24, static_cast<std::uint16_t>(generator()));
    std::memcpy(record + 26, text2, 6);
    finish(record, out);
    return 0;
}

int decode(const std::uint8_t* in, qudid_t* record) {
    if (!in || !record) return -1;
    std::uint8_t copy[kRecordSize];
    // mask() works in place, so unmasking a copy leaves the caller's record masked.
    std::memcpy(copy, in, kRecordSize);
    mask(copy);
    record->random = word(copy);
    record->check = word(copy + 2);
    record->version = word(copy + 4);
    record->kind = word(copy + 6);
    record->value = static_cast<std::int32_t>(longAt(copy + 8));
    record->time = longAt(copy + 12);
    std::memcpy(record->text.data(), copy + 16, 16);
    return 0;
}

int checkValid(const std::uint8_t* in) {
    if (!in) return -1;
    std::uint8_t copy[kRecordSize];
    std::memcpy(copy, in, kRecordSize);
    mask(copy);
    // Only the check word is compared; version and kind are not looked at, so a caller that
    // depends on them has to decode() the record.
    return word(copy + 2) == static_cast<std::uint16_t>(wordSum(copy) ^ qudid_check) ? 0 : -1;
}

} // namespace KXqudid

std::string byte2hexstr(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    if (!bytes) return out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

int hexstr2byte(std::uint8_t* out, const char* hex, int length) {
    if (!out || !hex || length <= 0) return -1;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The bound i + 1 < length drops an odd last digit, and a length of 1 returns 0 with nothing
    // written. "A7" becomes 10 << 4 | 7 = 167. On a refused character, the pairs before it have
    // already been written to out.
    for (int i = 0; i + 1 < length; i += 2) {
        const int high = digit(hex[i]);
        // The high digit is tested before the low one is read, so a terminator in the high
        // position ends the loop without touching the byte after it.
        if (high < 0) return -1;
        const int low = digit(hex[i + 1]);
        if (low < 0) return -1;
        out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return 0;
}

} // namespace corbelle
