// The bencode value `entry`: storage, accessors, conversion from decoded nodes,
// equality and the printer; the recursive reader and the decimal formatter.
#include "libvelmora/utility_torrent/entry.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

namespace libvelmora::utility {

void throw_error() { throw entry_type_error("invalid entry access: wrong type or missing key"); }

// ---- Storage --------------------------------------------------------------------

constexpr std::size_t entry::get_storage_size() {
    return std::max({sizeof(integer_type), sizeof(string_type), sizeof(list_type),
                     sizeof(dictionary_type), sizeof(preformatted_type)});
}

// Constant-initialised, so values built during other units' static initialisation
// already see it.
constinit std::size_t const entry::m_storage_size = entry::get_storage_size();

static_assert(alignof(std::max_align_t) >= alignof(entry::dictionary_type) &&
              alignof(std::max_align_t) >= alignof(entry::list_type) &&
              alignof(std::max_align_t) >= alignof(entry::string_type) &&
              alignof(std::max_align_t) >= alignof(entry::preformatted_type) &&
              alignof(std::max_align_t) >= alignof(entry::integer_type));

void entry::init_storage() {
    if (m_data == nullptr) m_data = ::operator new(m_storage_size);
}

void entry::construct(data_type t) {
    switch (t) {
    case integer_data: new (m_data) integer_type(0); break;
    case string_data: new (m_data) string_type(); break;
    case list_data: new (m_data) list_type(); break;
    case dictionary_data: new (m_data) dictionary_type(); break;
    case preformatted_data: new (m_data) preformatted_type(); break;
    default: t = undefined_data; break;
    }
    m_type = t;
}

void entry::destruct() {
    switch (type()) {
    case integer_data: break;
    case string_data: payload<string_type>().~string_type(); break;
    case list_data: payload<list_type>().~list_type(); break;
    case dictionary_data: payload<dictionary_type>().~dictionary_type(); break;
    case preformatted_data: payload<preformatted_type>().~preformatted_type(); break;
    default: break;
    }
    m_type = undefined_data;
}

void entry::copy(entry const& e) {
    switch (e.type()) {
    case integer_data: new (m_data) integer_type(e.payload<integer_type>()); break;
    case string_data: new (m_data) string_type(e.payload<string_type>()); break;
    case list_data: new (m_data) list_type(e.payload<list_type>()); break;
    case dictionary_data: new (m_data) dictionary_type(e.payload<dictionary_type>()); break;
    case preformatted_data:
        new (m_data) preformatted_type(e.payload<preformatted_type>());
        break;
    default: break;
    }
    m_type = e.type();
}

template <class T, class V>
entry& entry::set_payload(V&& value, data_type tag) {
    T made(std::forward<V>(value));
    destruct();
    new (m_data) T(std::move(made));
    m_type = tag;
    return *this;
}

entry::entry() : m_type(undefined_data) { init_storage(); }

entry::entry(data_type t) : m_type(undefined_data) {
    init_storage();
    construct(t);
}

entry::entry(entry const& e) : m_type(undefined_data) {
    init_storage();
    copy(e);
}

entry::entry(dictionary_type const& v) : entry() { set_payload<dictionary_type>(v, dictionary_data); }
entry::entry(string_type const& v) : entry() { set_payload<string_type>(v, string_data); }
entry::entry(list_type const& v) : entry() { set_payload<list_type>(v, list_data); }
entry::entry(preformatted_type const& v) : entry() { set_payload<preformatted_type>(v, preformatted_data); }
entry::entry(long long v) : entry() { set_payload<integer_type>(v, integer_data); }

entry::~entry() {
    destruct();
    ::operator delete(m_data);
}

entry& entry::operator=(entry const& e) {
    if (&e == this) return *this;
    // The source may live inside this value's payload (a member or an element), so
    // copy it first, then take over the copy's block; the old payload goes with the
    // copy's destructor.
    entry tmp(e);
    std::swap(m_data, tmp.m_data);
    data_type const t = type();
    m_type = tmp.type();
    tmp.m_type = t;
    return *this;
}

entry& entry::operator=(dictionary_type const& v) { return set_payload<dictionary_type>(v, dictionary_data); }
entry& entry::operator=(string_type const& v) { return set_payload<string_type>(v, string_data); }
entry& entry::operator=(list_type const& v) { return set_payload<list_type>(v, list_data); }
entry& entry::operator=(preformatted_type const& v) { return set_payload<preformatted_type>(v, preformatted_data); }
entry& entry::operator=(long long v) { return set_payload<integer_type>(v, integer_data); }

// ---- Accessors ------------------------------------------------------------------

#define VELMORA_ENTRY_ACCESSOR(name, type_name, tag)                    \
    entry::type_name& entry::name() {                                   \
        if (type() == undefined_data) construct(tag);                   \
        if (type() != tag) throw_error();                               \
        return payload<type_name>();                                    \
    }                                                                   \
    entry::type_name const& entry::name() const {                       \
        if (type() != tag) throw_error();                               \
        return payload<type_name>();                                    \
    }

VELMORA_ENTRY_ACCESSOR(integer, integer_type, integer_data)
VELMORA_ENTRY_ACCESSOR(string, string_type, string_data)
VELMORA_ENTRY_ACCESSOR(list, list_type, list_data)
VELMORA_ENTRY_ACCESSOR(dict, dictionary_type, dictionary_data)
VELMORA_ENTRY_ACCESSOR(preformatted, preformatted_type, preformatted_data)

#undef VELMORA_ENTRY_ACCESSOR

entry& entry::operator[](char const* key) { return dict()[std::string(key)]; }

entry& entry::operator[](std::string const& key) { return dict()[key]; }

entry const& entry::operator[](char const* key) const { return (*this)[std::string(key)]; }

entry const& entry::operator[](std::string const& key) const {
    dictionary_type const& d = dict();
    auto const i = d.find(key);
    if (i == d.end()) throw_error();
    return i->second;
}

entry* entry::find_key(char const* key) { return find_key(std::string(key)); }

entry* entry::find_key(std::string const& key) {
    dictionary_type& d = dict();
    auto const i = d.find(key);
    return i == d.end() ? nullptr : &i->second;
}

entry const* entry::find_key(char const* key) const { return find_key(std::string(key)); }

entry const* entry::find_key(std::string const& key) const {
    dictionary_type const& d = dict();
    auto const i = d.find(key);
    return i == d.end() ? nullptr : &i->second;
}

// ---- Conversion from a decoded node ---------------------------------------------

entry& entry::operator=(bdecode_node const& e) {
    switch (e.type()) {
    case bdecode_node::string_t:
        string() = e.string_value();
        break;
    case bdecode_node::int_t:
        integer() = e.int_value();
        break;
    case bdecode_node::dict_t: {
        dictionary_type& d = dict();
        int const n = e.dict_size();
        for (int i = 0; i < n; ++i) {
            std::pair<std::string, bdecode_node> const member = e.dict_at(i);
            d[member.first] = member.second;
        }
        break;
    }
    case bdecode_node::list_t: {
        list_type& l = list();
        int const n = e.list_size();
        for (int i = 0; i < n; ++i) {
            l.emplace_back();
            l.back() = e.list_at(i);
        }
        break;
    }
    default:
        // The empty node (and the bare terminator of a failed empty decode) holds no
        // value.
        destruct();
        break;
    }
    return *this;
}

// ---- Equality and printing ------------------------------------------------------

bool entry::operator==(entry const& e) const {
    if (type() != e.type()) return false;
    switch (type()) {
    case integer_data: return payload<integer_type>() == e.payload<integer_type>();
    case string_data: return payload<string_type>() == e.payload<string_type>();
    case list_data: return payload<list_type>() == e.payload<list_type>();
    case dictionary_data: return payload<dictionary_type>() == e.payload<dictionary_type>();
    case preformatted_data:
        return payload<preformatted_type>() == e.payload<preformatted_type>();
    default: return true;  // two undefined values
    }
}

bool is_print(char c) { return c >= 0x20 && c < 0x7f; }

namespace {

// The bytes themselves when all are printable, else their upper-case hex text.
std::string printable_or_hex(std::string const& s) {
    bool const printable = std::all_of(s.begin(), s.end(), is_print);
    return printable ? s : hex2string(s);
}

}  // namespace

std::string entry::to_string() const {
    std::string ret;
    to_string_impl(ret, 0);
    return ret;
}

// One line per value, indented one space per level:
//   integer       its decimal text
//   string        the bytes, or upper-case hex when any byte is not printable
//   list          "list", then each element one level deeper
//   dictionary    "dictionary", then per member " [key]" and the value two levels
//                 deeper: on the key's line for integers and strings, below otherwise
//   preformatted  "<preformatted>"; undefined "<uninitialized>"
void entry::to_string_impl(std::string& out, int indent) const {
    out.append(std::size_t(indent), ' ');
    switch (type()) {
    case integer_data:
        out += int642string(payload<integer_type>());
        out += '\n';
        break;
    case string_data:
        out += printable_or_hex(payload<string_type>());
        out += '\n';
        break;
    case list_data:
        out += "list\n";
        for (entry const& child : payload<list_type>()) child.to_string_impl(out, indent + 1);
        break;
    case dictionary_data:
        out += "dictionary\n";
        for (auto const& member : payload<dictionary_type>()) {
            out.append(std::size_t(indent + 1), ' ');
            out += '[';
            out += printable_or_hex(member.first);
            out += ']';
            data_type const t = member.second.type();
            out += (t == integer_data || t == string_data) ? ' ' : '\n';
            member.second.to_string_impl(out, indent + 2);
        }
        break;
    case preformatted_data:
        out += "<preformatted>\n";
        break;
    default:
        out += "<uninitialized>\n";
        break;
    }
}

// ---- Decimal formatter ----------------------------------------------------------

namespace detail {

char const* integer_to_str(char* buf, int size, std::int64_t val) {
    char* p = buf + size - 1;
    *p = '\0';
    // The magnitude as unsigned, so the most negative value needs no special case.
    std::uint64_t un = val < 0 ? std::uint64_t(0) - std::uint64_t(val) : std::uint64_t(val);
    if (un == 0) {
        *--p = '0';
    } else {
        while (un > 0) {
            *--p = char('0' + un % 10);
            un /= 10;
        }
        if (val < 0) *--p = '-';
    }
    return p;
}

// ---- Recursive reader -----------------------------------------------------------

namespace {

constexpr int max_depth = 100;

// Collects the bytes up to end_token and leaves `in` on it; err when the input ends
// first.
std::string read_until(char const*& in, char const* end, char end_token, bool& err) {
    std::string ret;
    if (in == end) {
        err = true;
        return ret;
    }
    char const* const first = in;
    while (*in != end_token) {
        ++in;
        if (in == end) {
            err = true;
            break;
        }
    }
    ret.assign(first, std::size_t(in - first));
    return ret;
}

// Appends exactly len bytes; err when fewer are left.
void read_string(char const*& in, char const* end, std::int64_t len, std::string& str,
                 bool& err) {
    if (end - in < len) {
        err = true;
        return;
    }
    str.assign(in, std::size_t(len));
    in += len;
}

// Reads a list's or dictionary's items from after its opening byte through its "e",
// one `item` call each; `item` returns false to stop there (with `err` set, or
// without error for a dictionary key that is not a string).
template <class Item>
void read_items(char const*& in, char const* end, bool& err, Item item) {
    ++in;
    if (in == end) {
        err = true;
        return;
    }
    while (*in != 'e') {
        if (!item()) return;
        if (in == end) {
            err = true;
            return;
        }
    }
    ++in;
}

}  // namespace

// Grammar read here, with the reader's leniencies:
//   "i" text "e"  text read like strtoll: leading white space, one sign, digits up to
//                 the first other byte, clamped to the 64-bit range; no digit: error
//   digits ":"    the leading digit run of the text before ":" is the length
//   "l" ... "e", "d" key value ... "e"   a later duplicate key replaces the earlier
//                 value; a key that is not a string ends the dictionary without error
void bdecode_recursive(char const*& in, char const* end, entry& ret, bool& err, int depth) {
    if (depth >= max_depth || in == end) {
        err = true;
        return;
    }
    switch (*in) {
    case 'i': {
        ++in;
        std::string const text = read_until(in, end, 'e', err);
        if (err) return;
        ++in;  // the "e"
        ret = entry(entry::integer_data);
        // Stops at the first NUL byte too, which is not a digit either.
        char const* const first = text.c_str();
        char* stop = nullptr;
        int const saved_errno = errno;
        long long const value = std::strtoll(first, &stop, 10);
        errno = saved_errno;
        if (stop == first) {
            err = true;
            return;
        }
        ret.integer() = value;
        break;
    }
    case 'l':
        ret = entry(entry::list_data);
        read_items(in, end, err, [&] {
            ret.list().emplace_back();
            bdecode_recursive(in, end, ret.list().back(), err, depth + 1);
            return !err;
        });
        break;
    case 'd':
        ret = entry(entry::dictionary_data);
        read_items(in, end, err, [&] {
            entry key;
            bdecode_recursive(in, end, key, err, depth + 1);
            if (err || key.type() != entry::string_data) return false;
            bdecode_recursive(in, end, ret[key.string()], err, depth + 1);
            return !err;
        });
        break;
    default: {
        if (!numeric(*in)) {
            err = true;
            return;
        }
        std::string const len_text = read_until(in, end, ':', err);
        if (err) return;
        ++in;  // the ":"
        // Refuse a length beyond the bytes left while reading its digits, so no
        // length, however long its text, can overflow or reach past the end.
        std::int64_t const left = end - in;
        std::int64_t len = 0;
        for (char const c : len_text) {
            if (!numeric(c)) break;
            len = len * 10 + (c - '0');
            if (len > left) {
                err = true;
                return;
            }
        }
        ret = entry(entry::string_data);
        read_string(in, end, len, ret.string(), err);
        break;
    }
    }
}

}  // namespace detail

entry bdecode(char const* start, char const* end, int& len) {
    entry e;
    bool err = false;
    char const* in = start;
    detail::bdecode_recursive(in, end, e, err, 0);
    len = int(in - start);
    if (err) return entry();
    return e;
}

}  // namespace libvelmora::utility
