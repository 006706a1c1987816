// The in-memory bencode value `entry`, the bencode writer, the small recursive reader
// that decodes straight into an `entry`, and the decimal formatter of the writer.
//
// Writer output (BEP 3 bencoding):
//   integer        "i" decimal "e"                 i0e, i-1e
//   string         decimal-length ":" bytes        4:spam, 0:
//   list           "l" elements "e"                le
//   dictionary     "d" (key-as-string value)* "e"  keys in unsigned byte order
//   undefined      "0:" (an empty string)
//   preformatted   its bytes, unchanged
//
// No locks, no threads: a value and its subtree are used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace libvelmora::utility {

class bdecode_node;

// Thrown by `throw_error` when a typed accessor of `entry` meets a value of another
// type, or the read-only operator[] a missing key: both are programming errors
// (callers test `type` or use `find_key` first).
class entry_type_error : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The error hook of the entry module; never returns.
[[noreturn]] void throw_error();

class entry {
public:
    // Keys order bytewise as unsigned bytes, a proper prefix before its extensions
    // (std::string's own order).
    using dictionary_type = std::map<std::string, entry>;
    using string_type = std::string;
    using list_type = std::list<entry>;
    using integer_type = std::int64_t;
    using preformatted_type = std::vector<char>;

    enum data_type {
        integer_data = 0,
        string_data = 1,
        list_data = 2,
        dictionary_data = 3,
        undefined_data = 4,
        preformatted_data = 5,
    };

    entry();                      // undefined
    entry(data_type t);           // empty value of that type
    entry(entry const& e);        // deep copy
    entry(dictionary_type const& v);
    entry(string_type const& v);
    entry(list_type const& v);
    entry(preformatted_type const& v);
    entry(long long v);
    ~entry();

    entry& operator=(entry const& e);
    entry& operator=(dictionary_type const& v);
    entry& operator=(string_type const& v);
    entry& operator=(list_type const& v);
    entry& operator=(preformatted_type const& v);
    entry& operator=(long long v);
    // Converts a decoded tree into this value without clearing it first: dictionaries
    // merge member by member, lists append, strings and integers are replaced. A
    // target of another type than the node's is a programming error (`throw_error`).
    // A node that holds no value makes this value undefined. Outside input may repeat
    // a dictionary key with values of different kinds, which meet the same rule: code
    // converting untrusted trees catches entry_type_error.
    entry& operator=(bdecode_node const& e);

    data_type type() const { return data_type(m_type); }

    // Writable accessors: an undefined value first becomes an empty value of the asked
    // type; any other type than the asked one calls `throw_error`.
    integer_type& integer();
    string_type& string();
    list_type& list();
    dictionary_type& dict();
    preformatted_type& preformatted();
    // Read-only accessors: the value must hold the asked type.
    integer_type const& integer() const;
    string_type const& string() const;
    list_type const& list() const;
    dictionary_type const& dict() const;
    preformatted_type const& preformatted() const;

    // Writable: the member with that key, inserted undefined when missing (an undefined
    // value becomes a dictionary first). Read-only: the key must be present.
    entry& operator[](char const* key);
    entry& operator[](std::string const& key);
    entry const& operator[](char const* key) const;
    entry const& operator[](std::string const& key) const;

    // Pointer to the member or null. The writable forms go through `dict()`.
    entry* find_key(char const* key);
    entry* find_key(std::string const& key);
    entry const* find_key(char const* key) const;
    entry const* find_key(std::string const& key) const;

    // Deep equality: same type and same payload (dictionaries member by member in key
    // order, lists element by element).
    bool operator==(entry const& e) const;
    bool operator!=(entry const& e) const { return !(*this == e); }

    // A readable multi-line text of the tree (see to_string_impl in entry.cpp).
    std::string to_string() const;

private:
    // The size of the storage block every value owns: the largest payload.
    static constexpr std::size_t get_storage_size();
    static std::size_t const m_storage_size;

    void init_storage();
    void construct(data_type t);
    void destruct();
    void copy(entry const& e);
    // Replaces the payload with a `T` made from `value` (type `tag`). The new payload is
    // made before the old one goes: `value` may live inside the old payload. Returns
    // this value.
    template <class T, class V>
    entry& set_payload(V&& value, data_type tag);
    void to_string_impl(std::string& out, int indent) const;

    template <class T>
    T& payload() { return *static_cast<T*>(m_data); }
    template <class T>
    T const& payload() const { return *static_cast<T const*>(m_data); }

    // The payload object, constructed in place at the start of the storage block that
    // this value allocates once and frees in its destructor.
    void* m_data = nullptr;
    std::uint8_t m_type : 7;
};

// True for the bytes 0x20 to 0x7E.
bool is_print(char c);

// ---- Recursive reader ----------------------------------------------------------------

// Decodes the first bencoded value in [start, end) into an entry and sets len to the
// bytes read (also on failure). Returns an undefined value when the input is
// malformed; a dictionary key that is not a string ends that dictionary early without
// an error. Nesting is limited to 100 levels.
entry bdecode(char const* start, char const* end, int& len);

namespace detail {

// Decimal text of val written backwards into buf, which must hold at least 21 bytes
// (20 characters and a NUL). Returns a pointer to the first character.
char const* integer_to_str(char* buf, int size, std::int64_t val);

// Reads one value at the input position into ret (see entry.cpp); sets err on
// malformed input and never clears it.
void bdecode_recursive(char const*& in, char const* end, entry& ret, bool& err, int depth);

template <class OutIt>
int write_char(OutIt& out, char c) {
    *out = c;
    ++out;
    return 1;
}

template <class OutIt>
int write_string(OutIt& out, char const* str, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        *out = str[i];
        ++out;
    }
    return int(len);
}

template <class OutIt>
int write_integer(OutIt& out, std::int64_t val) {
    char buf[21];
    char const* const str = integer_to_str(buf, sizeof(buf), val);
    return write_string(out, str, std::strlen(str));
}

template <class OutIt>
int bencode_recursive(OutIt& out, entry const& e) {
    int ret = 0;
    switch (e.type()) {
    case entry::integer_data:
        ret += write_char(out, 'i');
        ret += write_integer(out, e.integer());
        ret += write_char(out, 'e');
        break;
    case entry::string_data:
        ret += write_integer(out, std::int64_t(e.string().size()));
        ret += write_char(out, ':');
        ret += write_string(out, e.string().data(), e.string().size());
        break;
    case entry::list_data:
        ret += write_char(out, 'l');
        for (entry const& child : e.list()) ret += bencode_recursive(out, child);
        ret += write_char(out, 'e');
        break;
    case entry::dictionary_data:
        ret += write_char(out, 'd');
        for (auto const& member : e.dict()) {
            ret += write_integer(out, std::int64_t(member.first.size()));
            ret += write_char(out, ':');
            ret += write_string(out, member.first.data(), member.first.size());
            ret += bencode_recursive(out, member.second);
        }
        ret += write_char(out, 'e');
        break;
    case entry::undefined_data:
        ret += write_char(out, '0');
        ret += write_char(out, ':');
        break;
    case entry::preformatted_data:
        ret += write_string(out, e.preformatted().data(), e.preformatted().size());
        break;
    default:
        break;
    }
    return ret;
}

}  // namespace detail

// ---- Writer -------------------------------------------------------------------------

// Writes e bencoded at out and returns the byte count. Two output forms are used:
// a std::back_insert_iterator on a std::vector<char>, which grows as needed, and a
// raw char pointer, which is NOT bound-checked: the caller's buffer must hold the
// whole encoding (size it from the count the back-inserter form returns).
template <class OutIt>
int bencode(OutIt out, entry const& e) {
    return detail::bencode_recursive(out, e);
}

}  // namespace libvelmora::utility
