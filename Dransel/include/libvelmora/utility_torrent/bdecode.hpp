// The flat bencode decoder: `bdecode` turns bencoded bytes into an array of 64-bit
// tokens owned by a root `bdecode_node`; every other node is a light view (token
// array, token index, caller's buffer). Nothing is copied while decoding: string bytes
// and integers are read from the buffer when asked for. Also the "bdecode error"
// category and the diagnostic printer `print_entry`.
//
// Bencoding (BEP 3), as read here:
//   integer     "i" ["-"] digits "e"        e.g. i42e, i-7e (leading zeros accepted)
//   string      length ":" bytes           e.g. 4:spam (length: at most 8 digits)
//   list        "l" value* "e"
//   dictionary  "d" (string-key value)* "e"
//
// Token layout (one 64-bit word, from the least significant bit):
//   bits  0-28  offset  byte offset of the item's first character ("d", "l", "i",
//                       first length digit, the "e" of an end token, or where
//                       decoding stopped for the terminator)
//   bits 29-31  kind    none 0, dict 1, list 2, string 3, integer 4, end 5
//   bits 32-60  skip    tokens from this one to the one after the whole item
//                       (1 for strings, integers and end tokens; 0 for the terminator)
//   bits 61-63  header  strings only: length of the length prefix (digits + ":") - 2
// Tokens are in document order (container, children, end token) and the array always
// ends with one terminator. The length of a string and the text of an integer follow
// from the offset of the next token. Hence the limits: inputs shorter than 2^29 bytes,
// containers of at most 2^29 - 1 tokens, length prefixes of at most 8 digits.
//
// No locks, no threads: a node is used by one thread at a time (the const lookups
// `list_at`, `list_size`, `dict_at`, `dict_size` update a position cache). Separate
// copies of a node may be used on separate threads while the root and buffer live.
#pragma once

#include "libvelmora/utility/bdecode_errors.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::utility {

// ---- Error category ----------------------------------------------------------

// "bdecode error": the codes of bdecode_errors::error_code_enum (0-7) with their
// texts; any other value gives "Unknown error".
class bdecode_error_category : public boost::system::error_category {
public:
    virtual ~bdecode_error_category() = default;
    char const* name() const noexcept override;
    std::string message(int ev) const override;
    boost::system::error_condition default_error_condition(int ev) const noexcept override;
};

// The one instance of the category.
boost::system::error_category& get_bdecode_category();

namespace bdecode_errors {
boost::system::error_code make_error_code(error_code_enum e);
}  // namespace bdecode_errors

}  // namespace libvelmora::utility

namespace boost::system {
template <>
struct is_error_code_enum<libvelmora::utility::bdecode_errors::error_code_enum> {
    static bool const value = true;
};
}  // namespace boost::system

namespace libvelmora::utility {

namespace detail {

// One decoded item; see the layout at the top of this file.
class bdecode_token {
public:
    enum type_t { none = 0, dict = 1, list = 2, string = 3, integer = 4, end = 5 };

    static constexpr std::uint32_t max_offset = (1u << 29) - 1;
    static constexpr std::uint32_t max_skip = (1u << 29) - 1;
    static constexpr std::uint32_t max_header = (1u << 3) - 1;

    // Skip 0, header 0.
    bdecode_token(std::uint32_t offset, type_t kind) noexcept
        : m_bits(std::uint64_t(offset & max_offset) | (std::uint64_t(kind) << 29)) {}
    // header_length is the full prefix length (digits + colon); kept for strings only.
    bdecode_token(std::uint32_t offset, std::uint32_t skip, type_t kind,
                  std::uint32_t header_length) noexcept
        : bdecode_token(offset, kind) {
        set_skip(skip);
        if (kind == string) m_bits |= std::uint64_t((header_length - 2) & max_header) << 61;
    }

    std::uint32_t offset() const noexcept { return std::uint32_t(m_bits & max_offset); }
    type_t type() const noexcept { return type_t((m_bits >> 29) & 7); }
    std::uint32_t skip() const noexcept { return std::uint32_t((m_bits >> 32) & max_skip); }
    std::uint32_t header() const noexcept { return std::uint32_t(m_bits >> 61); }
    // From a string token's offset to its first data byte.
    int start_offset() const noexcept { return int(header()) + 2; }

    void set_skip(std::uint32_t skip) noexcept {
        m_bits = (m_bits & ~(std::uint64_t(max_skip) << 32)) | (std::uint64_t(skip & max_skip) << 32);
    }

private:
    std::uint64_t m_bits;
};

static_assert(sizeof(bdecode_token) == 8);

}  // namespace detail

class bdecode_node;

// Decodes the first bencoded value in [start, end) into `ret`. Returns 0 on success,
// -1 on failure with `ec` set ("bdecode error" category) and, when error_pos is not
// null, the byte offset of the failure in *error_pos. Bytes after the first complete
// value are never looked at. The depth limit bounds the nesting (at most
// depth_limit - 1 nested containers decode), the token limit the number of items and
// "e" bytes. Usual limits: 100 and 1,000,000; DHT datagrams: 10 and 500. After a
// failure `ret` still holds a closed-off tree of what was read (empty for inputs of
// 2^29 bytes or more). The buffer must outlive `ret` and every node made from it.
int bdecode(char const* start, char const* end, bdecode_node& ret,
            boost::system::error_code& ec, int* error_pos = nullptr, int depth_limit = 100,
            int token_limit = 1000000);

// A view of one decoded item. Kind-specific accessors are for nodes of that kind only
// (test `type` first or use the typed lookups) and list/dictionary indexes must stay
// below the element count: a wrong use stops a sanitizer build with a message and
// otherwise returns the empty node, an empty string or 0.
class bdecode_node {
public:
    enum type_t { none_t = 0, dict_t = 1, list_t = 2, string_t = 3, int_t = 4 };

    // The empty node: kind none, tests false.
    bdecode_node() = default;
    // Copies the own token array (if any) and refers to the same buffer.
    bdecode_node(bdecode_node const& other);
    bdecode_node& operator=(bdecode_node const& other);
    ~bdecode_node() = default;

    // A node sharing this node's token array without owning it; valid while this
    // node lives and is not decoded into again, cleared or assigned.
    bdecode_node non_owning() const;
    // Empties the node: drops the tokens (keeping their capacity); the buffer pointer
    // and buffer size stay as they were.
    void clear();
    // Points a root (a node owning tokens) at a copy of its buffer; does nothing on a
    // view. Views made before the switch keep the old pointer.
    void switch_underlying_buffer(char const* buffer) noexcept;
    void swap(bdecode_node& other) noexcept;
    void reserve(int tokens);

    // The item's kind; none_t for the empty node. The root of a failed decode of an
    // empty input holds only the terminator and reports its kind, 5.
    type_t type() const noexcept;
    explicit operator bool() const noexcept { return m_token_idx != -1; }

    // The item's complete bencoded text (pointer, length); (buffer, 0) when empty.
    std::pair<char const*, int> data_section() const noexcept;

    // Lists.
    bdecode_node list_at(int i) const;
    int list_size() const;
    std::string list_string_value_at(int i, char const* default_val = "") const;
    std::int64_t list_int_value_at(int i, std::int64_t default_val = 0) const;

    // Dictionaries. dict_at gives (key bytes, value). Lookups scan the keys in order
    // and the first match wins. A C-string key matches a stored key of the same bytes
    // with no zero byte; keys holding zero bytes are found with a std::string only.
    std::pair<std::string, bdecode_node> dict_at(int i) const;
    int dict_size() const;
    bdecode_node dict_find(std::string const& key) const;
    bdecode_node dict_find(char const* key) const;
    bdecode_node dict_find_dict(char const* key) const;
    bdecode_node dict_find_dict(std::string const& key) const;
    bdecode_node dict_find_list(char const* key) const;
    bdecode_node dict_find_string(char const* key) const;
    bdecode_node dict_find_int(char const* key) const;
    std::string dict_find_string_value(char const* key, char const* default_value = "") const;
    std::int64_t dict_find_int_value(char const* key, std::int64_t default_val = 0) const;

    // Strings: the bytes, a pointer into the buffer and the byte count.
    std::string string_value() const;
    char const* string_ptr() const;
    int string_length() const;

    // Integers: the value, or 0 when its magnitude does not fit in 63 bits.
    std::int64_t int_value() const;

private:
    friend int bdecode(char const* start, char const* end, bdecode_node& ret,
                       boost::system::error_code& ec, int* error_pos, int depth_limit,
                       int token_limit);

    // A child view.
    bdecode_node(detail::bdecode_token const* tokens, char const* buf, int len, int idx);

    detail::bdecode_token const& token(int i) const noexcept { return m_root_tokens[i]; }
    // Stops a sanitizer build when the node is not of the kind `want`; false otherwise.
    bool check_kind(type_t want, char const* what) const;
    // Token index of list element i or dictionary entry i (its key), or -1 when the
    // index is at or beyond the element count. tokens_per_item is 1 or 2.
    int element_token(int i, int tokens_per_item, bool remember) const;

    std::vector<detail::bdecode_token> m_tokens;
    detail::bdecode_token const* m_root_tokens = nullptr;
    char const* m_buffer = nullptr;
    int m_buffer_size = 0;
    int m_token_idx = -1;
    // Position cache of list_at/dict_at and the cached element count.
    mutable int m_last_index = -1;
    mutable int m_last_token = -1;
    mutable int m_size = -1;
};

// ---- Diagnostic printer --------------------------------------------------------

// A readable text of the tree: containers that fit in 200 columns on one line, the
// others one element a line indented by `indent` (at most 197 spaces).
std::string print_entry(bdecode_node const& e, bool single_line = false, int indent = 0);
// A string between single quotes: printable ones as they are, others escaped; single
// line mode shortens long ones to their head, "..." and tail.
std::string print_string(char const* str, int len, bool single_line);
// Bytes below 0x20 and from 0x7f up as "\x" and two lower-case hex digits.
std::string escape_string(char const* str, int len);
// Estimated one-line width of the node, or -1 when it exceeds limit.
int line_longer_than(bdecode_node const& e, int limit);

}  // namespace libvelmora::utility
