// Raw DEFLATE decoding (RFC 1951): stored, fixed-code and dynamic-code blocks.
//
// Bits are taken least significant first. Huffman codes are canonical: a table
// holds the number of codes of each length and the symbols in code order, and a
// code is decoded one bit at a time against those counts. Every read checks the
// input length and every write the output capacity, so a bad or cut stream ends
// with a result code, never with an access outside the caller's buffers.
#include "libvelmora/utility/puff.hpp"

#include <cstring>

namespace libvelmora::utility {

namespace {

constexpr int max_bits = 15;          // longest code
constexpr int max_lcodes = 286;       // literal/length codes a dynamic block may have
constexpr int max_dcodes = 30;        // distance codes a dynamic block may have
constexpr int fix_lcodes = 288;       // literal/length symbols of the fixed code

// Decoder state. When the input runs out the bit reader sets `input_ended`; each
// caller checks it before acting on what it read, which abandons the decode with
// result 2 exactly where the missing byte was needed.
struct state {
    unsigned char* out;          // may be null: count only
    std::uint32_t outlen;        // capacity of out
    std::uint32_t outcnt;        // bytes produced
    unsigned char const* in;
    std::uint32_t inlen;
    std::uint32_t incnt;         // bytes read
    std::int32_t bitbuf;         // bits not yet used, lowest first
    std::int32_t bitcnt;         // how many (always below 8 between reads)
    bool input_ended;
};

// `need` bits (0 to 13) as a number, first bit lowest. Sets input_ended and
// answers 0 when the input does not hold them.
int bits(state& s, int need) {
    std::uint32_t val = static_cast<std::uint32_t>(s.bitbuf);
    while (s.bitcnt < need) {
        if (s.incnt == s.inlen) {
            s.input_ended = true;
            return 0;
        }
        val |= static_cast<std::uint32_t>(s.in[s.incnt++]) << s.bitcnt;
        s.bitcnt += 8;
    }
    s.bitbuf = static_cast<std::int32_t>(val >> need);
    s.bitcnt -= need;
    return static_cast<int>(val & ((1u << need) - 1));
}

// One canonical Huffman code: count[len] codes of each length (count[0] counts
// the symbols without a code), and the coded symbols ordered by code.
struct huffman {
    short count[max_bits + 1];
    short* symbol;
};

// Builds `h` from the code length of each of the n symbols. Answers 0 for a
// complete code, a positive number for an incomplete one (a code with no symbols
// at all counts as incomplete) and a negative one when over-subscribed.
int construct(huffman& h, short const* length, int n) {
    for (short& c : h.count) c = 0;
    for (int symbol = 0; symbol < n; ++symbol) ++h.count[length[symbol]];

    int left = 1;  // codes still free at the current length
    for (int len = 1; len <= max_bits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return left;
    }

    short offs[max_bits + 1];  // first slot of each length in h.symbol
    offs[1] = 0;
    for (int len = 1; len < max_bits; ++len) offs[len + 1] = static_cast<short>(offs[len] + h.count[len]);
    for (int symbol = 0; symbol < n; ++symbol) {
        if (length[symbol] != 0) h.symbol[offs[length[symbol]]++] = static_cast<short>(symbol);
    }
    return left;
}

// Symbols with a code (a non-zero length) in `h`, built from n lengths.
int coded_symbols(huffman const& h, int n) { return n - h.count[0]; }

// The next symbol, read bit by bit: at each length the codes of that length are
// the numbers first .. first + count - 1. Answers -1 when no code of up to 15 bits
// matches, or when the input ended (input_ended is set then).
int decode(state& s, huffman const& h) {
    int code = 0;   // bits read so far, first bit highest
    int first = 0;  // first code of the current length
    int index = 0;  // position of that code's symbol in h.symbol
    for (int len = 1; len <= max_bits; ++len) {
        if (s.bitcnt == 0) {
            if (s.incnt == s.inlen) {
                s.input_ended = true;
                return -1;
            }
            s.bitbuf = s.in[s.incnt++];
            s.bitcnt = 8;
        }
        code |= s.bitbuf & 1;
        s.bitbuf >>= 1;
        --s.bitcnt;
        int const count = h.count[len];
        if (code - first < count) return h.symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// Length and distance bases and extra bits of RFC 1951, section 3.2.5.
constexpr short length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr short length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned short dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                          33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                          1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr short dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Block type 0: byte-aligned LEN, NLEN (little-endian, NLEN = ~LEN), LEN bytes.
int stored(state& s) {
    s.bitbuf = 0;  // the rest of the current byte is padding
    s.bitcnt = 0;
    if (s.inlen - s.incnt < 4) return 2;
    std::uint32_t const len = s.in[s.incnt] | (static_cast<std::uint32_t>(s.in[s.incnt + 1]) << 8);
    std::uint32_t const nlen = s.in[s.incnt + 2] | (static_cast<std::uint32_t>(s.in[s.incnt + 3]) << 8);
    s.incnt += 4;
    if (nlen != (~len & 0xffffu)) return -2;
    if (s.inlen - s.incnt < len) return 2;
    if (s.out != nullptr) {
        if (s.outlen - s.outcnt < len) return 1;
        std::memcpy(s.out + s.outcnt, s.in + s.incnt, len);
    }
    s.outcnt += len;
    s.incnt += len;
    return 0;
}

// The literal/length and distance codes of one compressed block, up to its
// end-of-block symbol 256.
int codes(state& s, huffman const& lencode, huffman const& distcode) {
    for (;;) {
        int symbol = decode(s, lencode);
        if (s.input_ended) return 2;
        if (symbol < 0) return -9;
        if (symbol < 256) {  // literal
            if (s.out != nullptr) {
                if (s.outcnt == s.outlen) return 1;
                s.out[s.outcnt] = static_cast<unsigned char>(symbol);
            }
            ++s.outcnt;
            continue;
        }
        if (symbol == 256) return 0;

        symbol -= 257;  // length/distance pair
        if (symbol >= 29) return -9;
        std::uint32_t const len = static_cast<std::uint32_t>(length_base[symbol] + bits(s, length_extra[symbol]));
        if (s.input_ended) return 2;
        symbol = decode(s, distcode);
        if (s.input_ended) return 2;
        if (symbol < 0) return -9;
        std::uint32_t const dist = dist_base[symbol] + static_cast<std::uint32_t>(bits(s, dist_extra[symbol]));
        if (s.input_ended) return 2;
        if (dist > s.outcnt) return -10;
        if (s.out != nullptr) {
            if (s.outlen - s.outcnt < len) return 1;
            unsigned char* to = s.out + s.outcnt;
            unsigned char const* from = to - dist;
            if (dist >= len) {
                std::memcpy(to, from, len);
            } else {
                // Overlapping: each byte may be one this copy just wrote, which
                // repeats the last `dist` bytes.
                for (std::uint32_t i = 0; i < len; ++i) to[i] = from[i];
            }
        }
        s.outcnt += len;
    }
}

// The fixed codes of RFC 1951, section 3.2.6: 288 literal/length symbols
// (0-143: 8 bits, 144-255: 9, 256-279: 7, 280-287: 8) and 30 distance symbols of
// 5 bits. Symbols 286, 287 and distances 30, 31 are never valid.
struct fixed_tables {
    short lensym[fix_lcodes];
    short distsym[max_dcodes];
    huffman lencode;
    huffman distcode;

    fixed_tables() {
        short lengths[fix_lcodes];
        int symbol = 0;
        for (; symbol < 144; ++symbol) lengths[symbol] = 8;
        for (; symbol < 256; ++symbol) lengths[symbol] = 9;
        for (; symbol < 280; ++symbol) lengths[symbol] = 7;
        for (; symbol < fix_lcodes; ++symbol) lengths[symbol] = 8;
        lencode.symbol = lensym;
        construct(lencode, lengths, fix_lcodes);

        for (symbol = 0; symbol < max_dcodes; ++symbol) lengths[symbol] = 5;
        distcode.symbol = distsym;
        construct(distcode, lengths, max_dcodes);
    }
    fixed_tables(fixed_tables const&) = delete;
    fixed_tables& operator=(fixed_tables const&) = delete;
};

// Block type 1. The tables are built on the first fixed block (thread-safe local
// static initialisation) and only read afterwards.
int fixed(state& s) {
    static fixed_tables const tables;
    return codes(s, tables.lencode, tables.distcode);
}

// Order in which the code-length code lengths are sent (RFC 1951, 3.2.7).
constexpr short code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Block type 2: HLIT, HDIST, HCLEN, the code-length code, the literal/length and
// distance code lengths (run-length coded), then the data.
int dynamic(state& s) {
    short lengths[max_lcodes + max_dcodes];
    short lensym[max_lcodes];
    short distsym[max_dcodes];
    huffman lencode;
    huffman distcode;
    lencode.symbol = lensym;
    distcode.symbol = distsym;

    int const nlen = bits(s, 5) + 257;
    int const ndist = bits(s, 5) + 1;
    int const ncode = bits(s, 4) + 4;
    if (s.input_ended) return 2;
    if (nlen > max_lcodes || ndist > max_dcodes) return -3;

    int index = 0;
    for (; index < ncode; ++index) lengths[code_length_order[index]] = static_cast<short>(bits(s, 3));
    if (s.input_ended) return 2;
    for (; index < 19; ++index) lengths[code_length_order[index]] = 0;
    // The code-length code must be complete (an empty one is not).
    if (construct(lencode, lengths, 19) != 0) return -4;

    index = 0;
    while (index < nlen + ndist) {
        int symbol = decode(s, lencode);
        if (s.input_ended) return 2;
        if (symbol < 0) return -4;  // cannot happen with a complete code
        if (symbol < 16) {
            lengths[index++] = static_cast<short>(symbol);
            continue;
        }
        short len = 0;  // the length to repeat
        if (symbol == 16) {
            if (index == 0) return -5;
            len = lengths[index - 1];
            symbol = 3 + bits(s, 2);
        } else if (symbol == 17) {
            symbol = 3 + bits(s, 3);
        } else {
            symbol = 11 + bits(s, 7);
        }
        if (s.input_ended) return 2;
        if (index + symbol > nlen + ndist) return -6;
        while (symbol-- > 0) lengths[index++] = len;
    }

    // A literal/length code may be incomplete only when it holds a single code.
    int err = construct(lencode, lengths, nlen);
    if (err < 0 || (err > 0 && coded_symbols(lencode, nlen) != 1)) return -7;

    // The same for distances; a distance code without any code is allowed too
    // (RFC 1951: a block of literals only), any distance it meets is then -9.
    err = construct(distcode, lengths + nlen, ndist);
    int const dist_codes = coded_symbols(distcode, ndist);
    if (err < 0 || (err > 0 && dist_codes > 1)) return -8;

    return codes(s, lencode, distcode);
}

}  // namespace

int puff(unsigned char* out, std::uint32_t* out_len, unsigned char const* in, std::uint32_t* in_len) {
    state s{out, *out_len, 0, in, *in_len, 0, 0, 0, false};

    int err = 0;
    int last = 0;
    do {
        last = bits(s, 1);
        int const type = bits(s, 2);
        if (s.input_ended) {
            err = 2;
            break;
        }
        switch (type) {
            case 0: err = stored(s); break;
            case 1: err = fixed(s); break;
            case 2: err = dynamic(s); break;
            default: err = -1; break;
        }
    } while (err == 0 && last == 0);

    if (err <= 0) {
        *out_len = s.outcnt;
        *in_len = s.incnt;
    }
    return err;
}

}  // namespace libvelmora::utility
