// The flat bencode decoder, its node views, the "bdecode error" category and the
// diagnostic printer. The token layout is described in bdecode.hpp.
#include "libvelmora/utility_torrent/bdecode.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Misuse of a node accessor (wrong kind, index out of range) stops sanitizer builds,
// where tests and fuzzers run, and degrades to an empty result elsewhere.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_NODE_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The inner #if
// stays nested because a preprocessor without __has_feature could not parse the call, even behind
// a defined() test on the same line.
#define VELMORA_NODE_CHECKS 1
#endif
#endif

namespace libvelmora::utility {

using detail::bdecode_token;

// ---- Error category ----------------------------------------------------------

char const* bdecode_error_category::name() const noexcept { return "bdecode error"; }

// The table is indexed by the numeric error code, so its order must follow the enumerators. Codes
// outside it, negative ones included, get the fallback text.
std::string bdecode_error_category::message(int ev) const {
    static char const* const msgs[] = {
        "no error",
        "expected digit in bencoded string",
        "expected colon in bencoded string",
        "unexpected end of file in bencoded string",
        "expected value (list, dict, int or string) in bencoded string",
        "bencoded nesting depth exceeded",
        "bencoded item count limit exceeded",
        "integer overflow",
    };
    if (ev < 0 || ev >= int(sizeof(msgs) / sizeof(msgs[0]))) return "Unknown error";
    return msgs[ev];
}

boost::system::error_condition bdecode_error_category::default_error_condition(
    int ev) const noexcept {
    return boost::system::error_condition(ev, *this);
}

// Error categories compare by address, so the codes made here must all refer to this one static
// object, built on first use.
boost::system::error_category& get_bdecode_category() {
    static bdecode_error_category category;
    return category;
}

namespace bdecode_errors {
boost::system::error_code make_error_code(error_code_enum e) {
    return boost::system::error_code(int(e), get_bdecode_category());
}
}  // namespace bdecode_errors

// ---- Decoder -------------------------------------------------------------------

namespace {

// One open container while decoding: bits 0-30 its token index, bit 31 the
// dictionary state (0: a key comes next, 1: a value comes next).
class stack_frame {
public:
    stack_frame() = default;
    // A new frame starts in state 0, so a dictionary expects a key first. The mask keeps the token
    // index out of the state bit.
    explicit stack_frame(int token) : m_bits(std::uint32_t(token) & 0x7fffffffu) {}
    int token() const { return int(m_bits & 0x7fffffffu); }
    std::uint32_t state() const { return m_bits >> 31; }
    void toggle_state() { m_bits ^= 0x80000000u; }

private:
    std::uint32_t m_bits = 0;
};

// Frames kept on the call stack; deeper limits use the heap.
constexpr int local_frames = 128;

// Scans the text after an "i". Returns where it stopped: the "e" on success.
char const* check_integer(char const* start, char const* end,
                          bdecode_errors::error_code_enum& e) {
    if (start == end) {
        e = bdecode_errors::unexpected_eof;
        return start;
    }
    if (*start == '-') {
        ++start;
        if (start == end) {
            e = bdecode_errors::unexpected_eof;
            return start;
        }
    }
    int digits = 0;
    // Testing the character before looking for the terminator demands at least one digit: "ie" and
    // "i-e" both stop at the "e" with expected_digit. Leading zeros and "-0" pass.
    do {
        if (!numeric(*start)) {
            e = bdecode_errors::expected_digit;
            break;
        }
        ++start;
        ++digits;
        if (start == end) {
            e = bdecode_errors::unexpected_eof;
            break;
        }
    } while (*start != 'e');
    // Only a coarse limit on length: 20 digits pass although an int64 holds at most 19, so
    // int_value does its own error check. This replaces an error set in the loop.
    if (digits > 20) e = bdecode_errors::integer_overflow;
    return start;
}

}  // namespace

// Decodes one value in a single forward pass, without recursion: a stack of open containers tracks
// nesting, and tokens go into ret's flat vector in input order. Tokens hold offsets, not text, so
// the input buffer must stay alive as long as ret or its views read from it. Returns 0, or -1 with
// ec set; apart from the size check just below, a failure still leaves ret holding what was read.
int bdecode(char const* start, char const* end, bdecode_node& ret,
            boost::system::error_code& ec, int* error_pos, int depth_limit, int token_limit) {
    ec.clear();
    ret.clear();

    // The input length itself must fit in a token offset, because the closing tokens can point
    // just past the last byte. On this path ret stays cleared.
    if (end - start >= std::ptrdiff_t(bdecode_token::max_offset) + 1) {
        if (error_pos) *error_pos = 0;
        ec = bdecode_errors::make_error_code(bdecode_errors::item_limit_exceeded);
        return -1;
    }

    char const* const orig_start = start;
    std::vector<bdecode_token>& tokens = ret.m_tokens;

    // Every open container begins with one byte, so the input length bounds the
    // frames needed as well as the depth limit does.
    std::ptrdiff_t const frames_needed =
        std::min<std::ptrdiff_t>(std::max(depth_limit, 0), end - start);
    stack_frame local[local_frames];
    std::unique_ptr<stack_frame[]> heap;
    stack_frame* stack = local;
    // A push needs sp below depth_limit and uses up one input byte, so sp cannot pass
    // frames_needed in either array.
    if (frames_needed > local_frames) {
        heap.reset(new stack_frame[std::size_t(frames_needed)]);
        stack = heap.get();
    }
    int sp = 0;

    // Only records the error and its position; the caller must still leave the loop, and with it
    // reach the closing pass.
    auto fail = [&](bdecode_errors::error_code_enum e, char const* where) {
        if (error_pos) *error_pos = int(where - orig_start);
        ec = bdecode_errors::make_error_code(e);
    };
    auto offset_of = [&](char const* p) { return std::uint32_t(p - orig_start); };

    if (start == end) {
        fail(bdecode_errors::unexpected_eof, start);
    } else {
        for (;;) {
            if (start >= end) {
                fail(bdecode_errors::unexpected_eof, start);
                break;
            }
            // Tested before the next byte is looked at, even for an "e" or an integer, so
            // depth_limit containers can be opened but the innermost cannot be closed. With a
            // limit of 2, "li1ee" decodes and "llee" fails at offset 2.
            if (sp >= depth_limit) {
                fail(bdecode_errors::depth_exceeded, start);
                break;
            }
            // Every value start and every "e" costs one unit of the item budget.
            if (token_limit <= 0) {
                fail(bdecode_errors::item_limit_exceeded, start);
                break;
            }
            // Units are not given back when a container closes: "li1ee" costs three, for the "l",
            // the "i" and the last "e".
            --token_limit;

            char const t = *start;
            // Taken before the switch changes sp, so a child container flips its parent's state
            // when it opens, not when it closes. At an "e" the flip below hits the frame just
            // popped, which the next push overwrites.
            int const current_frame = sp;

            // A dictionary waiting for a key accepts only a string or its end.
            if (sp > 0 && tokens[stack[sp - 1].token()].type() == bdecode_token::dict &&
                stack[sp - 1].state() == 0 && !numeric(t) && t != 'e') {
                fail(bdecode_errors::expected_digit, start);
                break;
            }

            bool failed = false;
            switch (t) {
            case 'd':
            case 'l': {
                // The container's skip is not known yet; it is filled in at the matching "e" or by
                // the closing pass. The frame remembers an index, not a pointer, since the vector
                // may move as it grows.
                stack[sp++] = stack_frame(int(tokens.size()));
                tokens.emplace_back(offset_of(start),
                                    t == 'd' ? bdecode_token::dict : bdecode_token::list);
                ++start;
                break;
            }
            case 'e': {
                if (sp == 0) {
                    fail(bdecode_errors::unexpected_eof, start);
                    failed = true;
                    break;
                }
                stack_frame const& top = stack[sp - 1];
                if (tokens[top.token()].type() == bdecode_token::dict && top.state() == 1) {
                    // A key without its value.
                    fail(bdecode_errors::expected_value, start);
                    failed = true;
                    break;
                }
                // The container's skip reaches just past its end token; it must fit
                // in 29 bits. (Checked before the end token goes in, so a failure
                // leaves no stray end token for the closing pass to duplicate.)
                std::size_t const skip = tokens.size() + 1 - std::size_t(top.token());
                if (skip > bdecode_token::max_skip) {
                    fail(bdecode_errors::item_limit_exceeded, start);
                    failed = true;
                    break;
                }
                // For "d1:ai1ee" the tokens are dict at 0, string at 1, integer at 4, end at 7 and
                // the final end at 8. The dict's skip is 3 + 1 - 0 = 4, the index of that final
                // token.
                tokens.emplace_back(offset_of(start), 1, bdecode_token::end, 0);
                tokens[top.token()].set_skip(std::uint32_t(skip));
                --sp;
                ++start;
                break;
            }
            case 'i': {
                char const* const int_start = start;
                bdecode_errors::error_code_enum e = bdecode_errors::no_error;
                start = check_integer(start + 1, end, e);
                if (e != bdecode_errors::no_error) {
                    // The reported position is where the scan stopped, so it must be taken before
                    // start goes back to the "i".
                    fail(e, start);
                    // Open containers are closed at the "i".
                    start = int_start;
                    failed = true;
                    break;
                }
                tokens.emplace_back(offset_of(int_start), 1, bdecode_token::integer, 0);
                ++start;  // past the "e"
                break;
            }
            default: {
                if (!numeric(t)) {
                    fail(bdecode_errors::expected_value, start);
                    failed = true;
                    break;
                }
                char const* const str_start = start;
                // The first digit seeds len and parse_int carries on from the next character: for
                // "12:" len starts as 1 and parsing resumes at the "2".
                std::int64_t len = t - '0';
                bdecode_errors::error_code_enum e = bdecode_errors::no_error;
                start = parse_int(start + 1, end, ':', len, e);
                if (e != bdecode_errors::no_error) {
                    fail(e, start);
                    failed = true;
                    break;
                }
                // start is at the colon; the bytes left after it:
                if (len > end - start - 1) {
                    fail(bdecode_errors::unexpected_eof, start);
                    failed = true;
                    break;
                }
                ++start;
                if (start >= end) {
                    fail(bdecode_errors::unexpected_eof, start);
                    failed = true;
                    break;
                }
                // Counts the length digits and the colon: 2 for "1:a", 3 for "12:". No header is
                // shorter than 2, which is why the range check subtracts 2.
                std::ptrdiff_t const header = start - str_start;
                if (header - 2 > std::ptrdiff_t(bdecode_token::max_header)) {
                    fail(bdecode_errors::item_limit_exceeded, start);
                    failed = true;
                    break;
                }
                tokens.emplace_back(offset_of(str_start), 1, bdecode_token::string,
                                    std::uint32_t(header));
                start += len;
                break;
            }
            }
            // A break inside the switch leaves only the switch; the flag carries the failure out
            // of the loop.
            if (failed) break;

            // A parent dictionary alternates key and value once per child.
            if (current_frame > 0 &&
                tokens[stack[current_frame - 1].token()].type() == bdecode_token::dict)
                stack[current_frame - 1].toggle_state();

            // Bytes after the first complete value are neither read nor reported as an error;
            // m_buffer_size shows how many were used.
            if (sp == 0) break;  // the first complete value is done
        }
    }

    // Close whatever is still open at the stop position, so that a failed decode still
    // leaves a well-formed tree of what was read.
    std::uint32_t const stop = offset_of(start);
    // Works from the innermost container outwards, so each skip covers the end tokens already
    // added for its children. For "d1:a" the stop is 4: dict and string are followed by an empty
    // dict, its end and the outer end, all at 4, and the outer skip becomes 5.
    while (sp > 0) {
        --sp;
        int const top = stack[sp].token();
        if (tokens[top].type() == bdecode_token::dict && stack[sp].state() == 1) {
            // The key that lacks a value gets an empty dictionary.
            tokens.emplace_back(stop, 2, bdecode_token::dict, 0);
            tokens.emplace_back(stop, 1, bdecode_token::end, 0);
        }
        tokens.emplace_back(stop, 1, bdecode_token::end, 0);
        tokens[top].set_skip(std::uint32_t(tokens.size() - std::size_t(top)));
    }
    // Accessors find where a value ends from the offset of the token after it, so the last value
    // needs a follower too.
    tokens.emplace_back(stop, 0, bdecode_token::end, 0);

    ret.m_token_idx = 0;
    ret.m_buffer = orig_start;
    ret.m_buffer_size = int(start - orig_start);
    // Taken only now that the vector has stopped growing, as earlier insertions may have moved its
    // storage.
    ret.m_root_tokens = tokens.data();

    return ec ? -1 : 0;
}

// ---- Node ------------------------------------------------------------------------

bdecode_node::bdecode_node(bdecode_token const* tokens, char const* buf, int len, int idx)
    : m_root_tokens(tokens), m_buffer(buf), m_buffer_size(len), m_token_idx(idx) {}

// A copied owner gets its own token vector, so its root pointer must be turned to that vector;
// otherwise it would still point into other's tokens. A view has an empty m_tokens and keeps
// sharing the owner's array, which must outlive it.
bdecode_node::bdecode_node(bdecode_node const& other)
    : m_tokens(other.m_tokens),
      m_root_tokens(other.m_root_tokens),
      m_buffer(other.m_buffer),
      m_buffer_size(other.m_buffer_size),
      m_token_idx(other.m_token_idx),
      m_last_index(other.m_last_index),
      m_last_token(other.m_last_token),
      m_size(other.m_size) {
    if (!m_tokens.empty()) m_root_tokens = m_tokens.data();
}

bdecode_node& bdecode_node::operator=(bdecode_node const& other) {
    if (&other == this) return *this;
    m_tokens = other.m_tokens;
    m_root_tokens = other.m_root_tokens;
    m_buffer = other.m_buffer;
    m_buffer_size = other.m_buffer_size;
    m_token_idx = other.m_token_idx;
    m_last_index = other.m_last_index;
    m_last_token = other.m_last_token;
    m_size = other.m_size;
    // Same rule as in the copy constructor: an owner points at its own vector, a view at the array
    // it was made from.
    if (!m_tokens.empty()) m_root_tokens = m_tokens.data();
    return *this;
}

// Gives a view that shares this node's tokens instead of copying them. It is valid only while the
// owner lives and its tokens are not cleared, decoded again or moved.
bdecode_node bdecode_node::non_owning() const {
    if (m_tokens.empty()) return *this;
    return bdecode_node(m_tokens.data(), m_buffer, m_buffer_size, m_token_idx);
}

// Forgets the tokens and cached positions but leaves m_buffer as it was. Clearing a vector keeps
// its capacity, so decoding into the same node again can reuse the memory.
void bdecode_node::clear() {
    m_tokens.clear();
    m_root_tokens = nullptr;
    m_token_idx = -1;
    m_size = -1;
    m_last_index = -1;
    m_last_token = -1;
}

// Tokens store offsets, so moving the input only takes a new base pointer, provided the new buffer
// holds the same bytes. Has no effect on a view, and views made earlier keep the old pointer.
void bdecode_node::switch_underlying_buffer(char const* buffer) noexcept {
    if (m_tokens.empty()) return;
    m_buffer = buffer;
}

// Swapping vectors exchanges their storage without moving the elements, so the swapped root
// pointers stay correct.
void bdecode_node::swap(bdecode_node& other) noexcept {
    m_tokens.swap(other.m_tokens);
    std::swap(m_root_tokens, other.m_root_tokens);
    std::swap(m_buffer, other.m_buffer);
    std::swap(m_buffer_size, other.m_buffer_size);
    std::swap(m_token_idx, other.m_token_idx);
    std::swap(m_last_index, other.m_last_index);
    std::swap(m_last_token, other.m_last_token);
    std::swap(m_size, other.m_size);
}

// Meant for use before bdecode, which clears the vector but keeps its capacity. On a decoded node,
// growing could move the tokens while m_root_tokens kept the old address.
void bdecode_node::reserve(int tokens) { m_tokens.reserve(std::size_t(std::max(tokens, 0))); }

// The cast relies on type_t and the token types using the same numbers. Index -1 marks a node that
// refers to no value.
bdecode_node::type_t bdecode_node::type() const noexcept {
    if (m_token_idx == -1) return none_t;
    return type_t(token(m_token_idx).type());
}

// Returns the raw encoded bytes of the value, prefix and terminator included. Following skip leads
// to the token just after the value, whose offset is the end: in "d1:ai1ee" the root spans 8 - 0 =
// 8 bytes.
std::pair<char const*, int> bdecode_node::data_section() const noexcept {
    if (m_token_idx == -1) return {m_buffer, 0};
    bdecode_token const& t = token(m_token_idx);
    bdecode_token const& next = token(m_token_idx + int(t.skip()));
    return {m_buffer + t.offset(), int(next.offset() - t.offset())};
}

// In builds with VELMORA_NODE_CHECKS a mismatch aborts and this never returns false; elsewhere the
// caller must handle false with its own empty result.
bool bdecode_node::check_kind(type_t want, char const* what) const {
    if (type() == want) return true;
#ifdef VELMORA_NODE_CHECKS
    std::fprintf(stderr, "bdecode_node::%s on a node of kind %d\n", what, int(type()));
    std::abort();
#else
    return false;
#endif
}

// Finds the token of item i by hopping from sibling to sibling with skip, one token per item for
// lists and two for dictionaries. It resumes from the cached item when that is not past i, so
// visiting items in rising order costs one walk in total, while a smaller index starts again at
// the first child. Although const, it writes the cache, so threads sharing a node need their own
// locking.
int bdecode_node::element_token(int i, int tokens_per_item, bool remember) const {
    int item = 0;
    int tok = m_token_idx + 1;
    if (m_last_index != -1 && m_last_index <= i) {
        item = m_last_index;
        tok = m_last_token;
    }
    if (i < 0) tok = -1;
    while (tok != -1 && item < i) {
        for (int k = 0; k < tokens_per_item; ++k) {
            if (token(tok).type() == bdecode_token::end) {
                tok = -1;
                break;
            }
            tok += int(token(tok).skip());
        }
        ++item;
    }
    // An index equal to the item count ends the walk exactly on the container's end token, which
    // is not an item.
    if (tok != -1 && token(tok).type() == bdecode_token::end) tok = -1;
    if (tok == -1) {
#ifdef VELMORA_NODE_CHECKS
        std::fprintf(stderr, "bdecode_node: element %d is out of range\n", i);
        std::abort();
#else
        return -1;
#endif
    }
    if (remember) {
        m_last_index = i;
        m_last_token = tok;
    }
    return tok;
}

bdecode_node bdecode_node::list_at(int i) const {
    if (!check_kind(list_t, "list_at")) return bdecode_node();
    int const tok = element_token(i, 1, true);
    if (tok == -1) return bdecode_node();
    // The result is a view into the same token array, so it depends on the owner's lifetime.
    return bdecode_node(m_root_tokens, m_buffer, m_buffer_size, tok);
}

// Counts once and keeps the result in m_size. If an earlier lookup cached a position, counting
// continues from there: with item 5 cached, count starts at 5 on that item's token.
int bdecode_node::list_size() const {
    if (!check_kind(list_t, "list_size")) return 0;
    if (m_size != -1) return m_size;
    int count = 0;
    int tok = m_token_idx + 1;
    if (m_last_index != -1) {
        count = m_last_index;
        tok = m_last_token;
    }
    while (token(tok).type() != bdecode_token::end) {
        tok += int(token(tok).skip());
        ++count;
    }
    m_size = count;
    return count;
}

// default_val must be a valid C string, since it is used when the element is missing or of another
// kind. With node checks on, an index out of range aborts in list_at before the default matters.
std::string bdecode_node::list_string_value_at(int i, char const* default_val) const {
    bdecode_node const n = list_at(i);
    if (n.type() != string_t) return std::string(default_val);
    return n.string_value();
}

std::int64_t bdecode_node::list_int_value_at(int i, std::int64_t default_val) const {
    bdecode_node const n = list_at(i);
    if (n.type() != int_t) return default_val;
    return n.int_value();
}

// Items are counted in pairs, in input order. The value's token directly follows the key's; an
// index out of range gives an empty string and an empty node.
std::pair<std::string, bdecode_node> bdecode_node::dict_at(int i) const {
    if (!check_kind(dict_t, "dict_at")) return {};
    int const key = element_token(i, 2, i > 0);
    if (key == -1) return {};
    bdecode_node const key_node(m_root_tokens, m_buffer, m_buffer_size, key);
    int const value = key + int(token(key).skip());
    return {key_node.string_value(), bdecode_node(m_root_tokens, m_buffer, m_buffer_size, value)};
}

int bdecode_node::dict_size() const {
    if (!check_kind(dict_t, "dict_size")) return 0;
    if (m_size != -1) return m_size;
    int count = 0;
    int tok = m_token_idx + 1;
    if (m_last_index != -1) {
        // The cached index counts pairs but this loop counts single tokens, hence the doubling
        // here and the halving at the end: cached pair 3 means 6 tokens already passed.
        count = m_last_index * 2;
        tok = m_last_token;
    }
    while (token(tok).type() != bdecode_token::end) {
        tok += int(token(tok).skip());
        ++count;
    }
    m_size = count / 2;
    return m_size;
}

namespace {

// The C-string key matches `len` bytes at str exactly: equal bytes, none zero, and
// the key ends right there.
bool string_equal(char const* key, char const* str, int len) {
    // Testing the key for its terminator first keeps the loop from reading past a key shorter than
    // len. The last test rejects a longer one: key "ab" does not match the single byte "a".
    for (int i = 0; i < len; ++i) {
        if (key[i] == 0 || key[i] != str[i]) return false;
    }
    return key[len] == 0;
}

struct key_view {
    char const* data;
    int len;  // -1 for a NUL-terminated C string
};

// Shared scan of dict_find's two forms: the keys in order, first match wins; the
// position cache is neither used nor updated. Returns the value's token or -1.
int find_value(bdecode_token const* tokens, char const* buffer, int dict_idx,
                      key_view key) {
    int tok = dict_idx + 1;
    while (tokens[tok].type() != bdecode_token::end) {
        bdecode_token const& k = tokens[tok];
        int const next = tok + int(k.skip());
        // The key's text runs from the end of its header to the offset of the value's token: in
        // "d1:ai1ee" that is 4 - 1 - 2 = 1 byte.
        int const len = int(tokens[next].offset() - k.offset()) - k.start_offset();
        char const* const bytes = buffer + k.offset() + k.start_offset();
        bool const match = key.len < 0
                               ? string_equal(key.data, bytes, len)
                               : (len == key.len && std::memcmp(bytes, key.data, std::size_t(len)) == 0);
        if (match) return next;
        tok = next + int(tokens[next].skip());
    }
    return -1;
}

// Turns a value of another kind into an empty node, so callers of the typed lookups test one
// condition for both missing and mistyped. Unlike check_kind it does not abort.
bdecode_node of_kind(bdecode_node n, bdecode_node::type_t want) {
    if (n.type() != want) return bdecode_node();
    return n;
}

}  // namespace

// Compares by length and bytes, so a key containing zero bytes can be found. The search is linear
// and does not rely on sorted keys.
bdecode_node bdecode_node::dict_find(std::string const& key) const {
    if (!check_kind(dict_t, "dict_find")) return bdecode_node();
    int const v = find_value(m_root_tokens, m_buffer, m_token_idx,
                             key_view{key.data(), int(key.size())});
    if (v == -1) return bdecode_node();
    return bdecode_node(m_root_tokens, m_buffer, m_buffer_size, v);
}

// A C string ends at its first zero byte, so keys that contain one can only be found through the
// std::string form.
bdecode_node bdecode_node::dict_find(char const* key) const {
    if (!check_kind(dict_t, "dict_find")) return bdecode_node();
    int const v = find_value(m_root_tokens, m_buffer, m_token_idx, key_view{key, -1});
    if (v == -1) return bdecode_node();
    return bdecode_node(m_root_tokens, m_buffer, m_buffer_size, v);
}

bdecode_node bdecode_node::dict_find_dict(char const* key) const {
    return of_kind(dict_find(key), dict_t);
}
bdecode_node bdecode_node::dict_find_dict(std::string const& key) const {
    return of_kind(dict_find(key), dict_t);
}
bdecode_node bdecode_node::dict_find_list(char const* key) const {
    return of_kind(dict_find(key), list_t);
}
bdecode_node bdecode_node::dict_find_string(char const* key) const {
    return of_kind(dict_find(key), string_t);
}
bdecode_node bdecode_node::dict_find_int(char const* key) const {
    return of_kind(dict_find(key), int_t);
}

// The default stands in for both a missing key and a value that is not a string. It must be a
// valid C string whenever it is used.
std::string bdecode_node::dict_find_string_value(char const* key,
                                                 char const* default_value) const {
    bdecode_node const n = dict_find(key);
    if (n.type() != string_t) return std::string(default_value);
    return n.string_value();
}

std::int64_t bdecode_node::dict_find_int_value(char const* key, std::int64_t default_val) const {
    bdecode_node const n = dict_find(key);
    if (n.type() != int_t) return default_val;
    return n.int_value();
}

// Copies the bytes by length, so embedded zeros are kept.
std::string bdecode_node::string_value() const {
    if (!check_kind(string_t, "string_value")) return std::string();
    return std::string(string_ptr(), std::size_t(string_length()));
}

// Points into the input buffer, and the text is not zero-terminated; use it together with
// string_length.
char const* bdecode_node::string_ptr() const {
    if (!check_kind(string_t, "string_ptr")) return m_buffer;
    bdecode_token const& t = token(m_token_idx);
    return m_buffer + t.offset() + t.start_offset();
}

int bdecode_node::string_length() const {
    if (!check_kind(string_t, "string_length")) return 0;
    bdecode_token const& t = token(m_token_idx);
    // A string is a single token, so the next index is its follower: its offset, less this token's
    // offset and header, leaves the text length.
    return int(token(m_token_idx + 1).offset() - t.offset()) - t.start_offset();
}

// The decoder stores only where the number is, so each call parses the text again. For "i-42e" the
// sign is skipped, 42 is parsed and the result negated.
std::int64_t bdecode_node::int_value() const {
    if (!check_kind(int_t, "int_value")) return 0;
    bdecode_token const& t = token(m_token_idx);
    // The next token begins right after the closing "e", which therefore comes
    // before this bound.
    char const* const end = m_buffer + token(m_token_idx + 1).offset();
    char const* p = m_buffer + t.offset() + 1;  // past the "i"
    bool const negative = *p == '-';
    if (negative) ++p;
    std::int64_t val = 0;
    bdecode_errors::error_code_enum e = bdecode_errors::no_error;
    parse_int(p, end, 'e', val, e);
    // Callers cannot tell this 0 from a stored "i0e".
    if (e != bdecode_errors::no_error) return 0;
    return negative ? -val : val;
}

// ---- Printer --------------------------------------------------------------------

std::string escape_string(char const* str, int len) {
    std::string ret;
    ret.reserve(std::size_t(std::max(len, 0)));
    for (int i = 0; i < len; ++i) {
        unsigned char const c = static_cast<unsigned char>(str[i]);
        if (c < 0x20 || c >= 0x7f) {
            // Room for a backslash, an "x", two hex digits and the terminating zero: a newline
            // becomes \x0a.
            char tmp[5];
            std::snprintf(tmp, sizeof(tmp), "\\x%02x", unsigned(c));
            ret += tmp;
        } else {
            ret += char(c);
        }
    }
    return ret;
}

// One byte outside printable ASCII switches the whole string to escaped form. Only single_line
// shortens the output.
std::string print_string(char const* str, int len, bool single_line) {
    bool printable = true;
    for (int i = 0; i < len; ++i) {
        unsigned char const c = static_cast<unsigned char>(str[i]);
        if (c < 0x20 || c > 0x7e) {
            printable = false;
            break;
        }
    }
    std::string ret = "'";
    if (printable) {
        // Cutting only above 30 bytes keeps the two 14-byte ends from overlapping.
        if (single_line && len > 30) {
            ret.append(str, 14);
            ret += "...";
            ret.append(str + len - 14, 14);
        } else {
            ret.append(str, std::size_t(len));
        }
    } else {
        // Lower limits than above because each escaped byte may take four characters; 9 + 9 bytes
        // still fit without overlap above 20.
        if (single_line && len > 20) {
            ret += escape_string(str, 9);
            ret += "...";
            ret += escape_string(str + len - 9, 9);
        } else {
            ret += escape_string(str, len);
        }
    }
    ret += "'";
    return ret;
}

// Estimates the printed width of e, or returns -1 once it passes limit. Each child receives only
// the budget still left, so the recursion stops early on large trees. A list of 1 and 2 gives 4 +
// (3 + 2) + (3 + 2) = 14.
int line_longer_than(bdecode_node const& e, int limit) {
    int line_len = 0;
    switch (e.type()) {
    case bdecode_node::list_t:
        line_len += 4;
        if (line_len > limit) return -1;
        for (int i = 0; i < e.list_size(); ++i) {
            int const ret = line_longer_than(e.list_at(i), limit - line_len);
            if (ret == -1) return -1;
            line_len += ret + 2;
        }
        break;
    case bdecode_node::dict_t:
        line_len += 4;
        if (line_len > limit) return -1;
        for (int i = 0; i < e.dict_size(); ++i) {
            std::pair<std::string, bdecode_node> const member = e.dict_at(i);
            // Charges the key and its quotes and punctuation before the value is measured: a
            // dictionary with key "a" and value 1 gives 4 + 5 + 3 + 1 = 13.
            line_len += int(member.first.size()) + 4;
            if (line_len > limit) return -1;
            int const ret = line_longer_than(member.second, limit - line_len);
            if (ret == -1) return -1;
            line_len += ret + 1;
        }
        break;
    case bdecode_node::string_t:
        // Uses the raw byte count, so the extra width of escaped bytes is not included.
        line_len = e.string_length() + 3;
        break;
    case bdecode_node::int_t:
        for (std::int64_t val = e.int_value(); val > 0; val /= 10) ++line_len;
        line_len += 2;
        break;
    case bdecode_node::none_t:
        line_len = 4;
        break;
    default:
        break;
    }
    if (line_len > limit) return -1;
    return line_len;
}

// Recurses once per nesting level, raising indent by 2. Each container decides for itself whether
// it fits on one line, so a broken-up outer list can hold one-line children.
std::string print_entry(bdecode_node const& e, bool single_line, int indent) {
    // ",\n" and up to 197 spaces; newline-and-indent is the same text from the "\n".
    int const spaces = (indent < 0 || indent >= 197) ? 197 : indent;
    std::string const separator = ",\n" + std::string(std::size_t(spaces), ' ');
    // Points into separator, which must therefore stay unchanged while this call runs.
    char const* const newline_indent = separator.c_str() + 1;

    std::string ret;
    switch (e.type()) {
    case bdecode_node::none_t:
        return "none";
    case bdecode_node::int_t: {
        char buf[40];
        std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(e.int_value()));
        return buf;
    }
    case bdecode_node::string_t:
        return print_string(e.string_ptr(), e.string_length(), single_line);
    case bdecode_node::list_t: {
        ret += '[';
        // The 200 limit measures the container alone, without its indentation. An empty list
        // always fits, and since the loop adds nothing it prints as "[]".
        bool const one_liner = line_longer_than(e, 200) != -1 || single_line;
        if (!one_liner) ret += newline_indent;
        int const n = e.list_size();
        for (int i = 0; i < n; ++i) {
            if (i == 0 && one_liner) ret += ' ';
            ret += print_entry(e.list_at(i), single_line, indent + 2);
            // The last item gets no comma but a newline and the items' own indent, so a closing
            // bracket on its own line stands level with the items.
            if (i < n - 1) ret += one_liner ? ", " : separator.c_str();
            else ret += one_liner ? " " : newline_indent;
        }
        ret += ']';
        return ret;
    }
    case bdecode_node::dict_t: {
        ret += '{';
        bool const one_liner = line_longer_than(e, 200) != -1 || single_line;
        if (!one_liner) ret += newline_indent;
        int const n = e.dict_size();
        for (int i = 0; i < n; ++i) {
            if (i == 0 && one_liner) ret += ' ';
            std::pair<std::string, bdecode_node> const member = e.dict_at(i);
            // Keys are printed in single-line form whatever the caller asked for, so a long key is
            // shortened even in multi-line output.
            ret += print_string(member.first.data(), int(member.first.size()), true);
            ret += ": ";
            ret += print_entry(member.second, single_line, indent + 2);
            if (i < n - 1) ret += one_liner ? ", " : separator.c_str();
            else ret += one_liner ? " " : newline_indent;
        }
        ret += '}';
        return ret;
    }
    default:
        return std::string();
    }
}

}  // namespace libvelmora::utility
