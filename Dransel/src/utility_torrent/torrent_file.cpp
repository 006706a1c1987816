// File entries of an info dictionary into a file list, path-element sanitising, UTF-8
// repair and the case-blind path hash and equality.
#include "libvelmora/utility_torrent/torrent_file.hpp"

#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/path.hpp"
#include "libvelmora/utility/utf.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::utility {

namespace {

// Printable characters refused in file names besides the control bytes: none.
char const invalid_chars[] = "";

// Written bytes after which an element is cut, and how far back from its end a '.'
// may stand to keep the extension after the cut.
constexpr int max_element_bytes = 240;
constexpr int max_extension_reach = 10;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// p moved by off bytes into the caller's copy of the info section; computed on the
// integer value since the result points into another buffer.
char const* rebase(char const* p, std::ptrdiff_t off) {
    return reinterpret_cast<char const*>(reinterpret_cast<std::uintptr_t>(p) +
                                         static_cast<std::uintptr_t>(off));
}

void fail(boost::system::error_code& ec, errors::error_code_enum e) {
    ec = errors::make_error_code(e);
}

}  // namespace

bool valid_path_character(char c) {
    unsigned char const b = static_cast<unsigned char>(c);
    if (b >= 0x80) return true;
    if (b < 0x20) return false;
    return std::strchr(invalid_chars, c) == nullptr;
}

void sanitize_append_path_element(std::string& path, char const* element, int element_len) {
    if (element_len == 1 && element[0] == '.') return;

    std::size_t const start = path.size();
    if (!path.empty()) path += '/';

    if (element_len <= 0) {
        path += '_';
        return;
    }

    int added = 0;
    int num_dots = 0;
    bool found_extension = false;
    for (int i = 0; i < element_len; ++i) {
        unsigned char const c = static_cast<unsigned char>(element[i]);
        if (c == '/' || c == '\\') continue;   // an element is never split
        if (c == '.') ++num_dots;

        int written = 1;
        int const left = element_len - i;   // bytes from i to the end
        if (c < 0x80) {
            path += valid_path_character(char(c)) ? char(c) : '_';
        } else if ((c & 0xe0) == 0xc0) {
            // Two bytes; C0 only leads overlong forms.
            if (left < 2 || !is_continuation(element[i + 1]) || (c & 0x1f) == 0) {
                path += '_';
            } else {
                path.append(element + i, 2);
                written = 2;
            }
            i += 1;
        } else if ((c & 0xf0) == 0xe0) {
            // Three bytes; every sequence led by E0 is refused.
            if (left < 3 || !is_continuation(element[i + 1]) || !is_continuation(element[i + 2]) ||
                (c & 0x0f) == 0) {
                path += '_';
            } else {
                path.append(element + i, 3);
                written = 3;
            }
            i += 2;
        } else if ((c & 0xf8) == 0xf0) {
            // Four bytes; F0 80 .. .. is overlong.
            if (left < 4 || !is_continuation(element[i + 1]) || !is_continuation(element[i + 2]) ||
                !is_continuation(element[i + 3]) ||
                ((c & 0x07) == 0 && (static_cast<unsigned char>(element[i + 1]) & 0x3f) == 0)) {
                path += '_';
            } else {
                path.append(element + i, 4);
                written = 4;
            }
            i += 3;
        } else {
            path += '_';   // a stray continuation byte, or F8-FF
        }
        added += written;

        if (added >= max_element_bytes && !found_extension) {
            // Cut here, unless a '.' near the end (after this character) starts an
            // extension worth keeping: then copy on from that '.' without a limit.
            int const stop = std::max(element_len - max_extension_reach, i);
            int dot = -1;
            for (int j = element_len - 1; j > stop; --j) {
                if (element[j] == '.') {
                    dot = j;
                    break;
                }
            }
            if (dot == -1) break;
            found_extension = true;
            i = dot - 1;
        }
    }

    // Only dots were written and at most two ('..', or separators and dots): the
    // element leaves no trace, its separator included.
    if (added == num_dots && num_dots <= 2) path.resize(start);
}

bool verify_encoding(std::string& target) {
    if (target.empty()) return true;

    std::string out;
    out.reserve(target.size());
    bool valid = true;
    UTF8 const* ptr = reinterpret_cast<UTF8 const*>(target.data());
    UTF8 const* const end = ptr + target.size();
    while (ptr < end) {
        // Room for exactly one code point: the call stops after it (or at a bad
        // sequence right behind it).
        UTF32 cp = 0;
        UTF32* out_ptr = &cp;
        ConversionResult const r = ConvertUTF8toUTF32(&ptr, end, &out_ptr, &cp + 1, lenientConversion);
        if (out_ptr != &cp) {
            if (cp == 0xfffd) {
                out += '_';
                valid = false;
            } else {
                UTF8 buf[4];
                UTF8* buf_ptr = buf;
                UTF32 const* cp_ptr = &cp;
                ConvertUTF32toUTF8(&cp_ptr, &cp + 1, &buf_ptr, buf + 4, lenientConversion);
                out.append(reinterpret_cast<char const*>(buf), std::size_t(buf_ptr - buf));
            }
        }
        if (r == sourceExhausted) {
            // The lead byte claims more bytes than remain: one '_' for the rest.
            out += '_';
            valid = false;
            break;
        }
        if (r == sourceIllegal) {
            out += '_';
            valid = false;
            ++ptr;
        }
    }
    if (!valid) target = std::move(out);
    return valid;
}

std::size_t string_hash_no_case::operator()(std::string const& s) const {
    std::uint64_t h = 5381;
    for (char const c : s) {
        if (c == '\0') break;
        h = (h * 33) ^ std::uint64_t(std::int64_t(static_cast<std::int8_t>(to_lower(c))));
    }
    return std::size_t(h);
}

bool string_eq_no_case::operator()(std::string const& lhs, std::string const& rhs) const {
    char const* a = lhs.c_str();
    char const* b = rhs.c_str();
    while (*a != '\0' && *b != '\0') {
        if (to_lower(*a) != to_lower(*b)) return false;
        ++a;
        ++b;
    }
    return *a == *b;
}

namespace {

// The largest size and end offset the file list's 48-bit fields hold.
constexpr std::int64_t max_file_list_size = (std::int64_t(1) << 48) - 1;

// Whether an integer node's text ("i...e") is a zero (any sign, leading zeros) rather
// than a value the decoder could not hold.
bool integer_text_is_zero(bdecode_node const& n) {
    auto const [text, len] = n.data_section();
    for (int i = 1; i + 1 < len; ++i)
        if (text[i] != '0' && text[i] != '-') return false;
    return true;
}

}  // namespace

bool extract_single_file(bdecode_node const& dict, file_storage& files, std::string const& root_dir,
                         std::ptrdiff_t info_ptr_diff, bool top_level,
                         boost::system::error_code& ec) {
    if (dict.type() != bdecode_node::dict_t) {
        fail(ec, errors::torrent_file_parse_failed);
        return false;
    }

    // The size must be a real 64-bit value (the decoder reads an overflowing integer as
    // 0), and it and the file's end must fit the file list's 48-bit fields: a torrent
    // beyond that would otherwise load with sizes and offsets taken modulo 2^48.
    bdecode_node const length_node = dict.dict_find_int("length");
    std::int64_t file_size = length_node ? length_node.int_value() : -1;
    if (file_size == 0 && length_node && !integer_text_is_zero(length_node)) file_size = -1;
    if (file_size < 0 || file_size > max_file_list_size ||
        files.total_size() > max_file_list_size - file_size) {
        fail(ec, errors::torrent_invalid_length);
        return false;
    }
    std::int64_t const mtime = dict.dict_find_int_value("mtime", 0);

    std::string path = root_dir;
    char const* lent_name = nullptr;   // the last element as it stands in the buffer
    int lent_len = 0;

    if (top_level) {
        bdecode_node n = dict.dict_find_string("name.utf-8");
        if (!n) n = dict.dict_find_string("name");
        if (!n || n.string_length() == 0) {
            fail(ec, errors::torrent_missing_name);
            return false;
        }
        lent_name = n.string_ptr();
        lent_len = n.string_length();
        sanitize_append_path_element(path, lent_name, lent_len);
        // A name that sanitises to nothing ('.', '..', '/') would make the task folder
        // itself the file.
        if (path.empty()) {
            fail(ec, errors::torrent_missing_name);
            return false;
        }
    } else {
        bdecode_node p = dict.dict_find_list("path.utf-8");
        if (!p) p = dict.dict_find_list("path");
        if (!p || p.list_size() == 0) {
            fail(ec, errors::torrent_missing_name);
            return false;
        }
        int const count = p.list_size();
        std::size_t reserve = path.size();
        for (int i = 0; i < count; ++i) {
            bdecode_node const e = p.list_at(i);
            if (e.type() != bdecode_node::string_t) {
                fail(ec, errors::torrent_missing_name);
                return false;
            }
            reserve += std::size_t(e.string_length()) + 1;
        }
        path.reserve(reserve);
        for (int i = 0; i < count; ++i) {
            bdecode_node const e = p.list_at(i);
            sanitize_append_path_element(path, e.string_ptr(), e.string_length());
            if (i == count - 1) {
                lent_name = e.string_ptr();
                lent_len = e.string_length();
            }
        }
    }

    std::uint32_t file_flags = 0;
    if (path.find("_____padding_file_") != std::string::npos) file_flags = file_storage::flag_pad_file;

    bdecode_node const attr = dict.dict_find_string("attr");
    if (attr) {
        char const* a = attr.string_ptr();
        for (int i = 0; i < attr.string_length(); ++i) {
            switch (a[i]) {
            case 'p': file_flags |= file_storage::flag_pad_file; break;
            case 'h': file_flags |= file_storage::flag_hidden; break;
            case 'x': file_flags |= file_storage::flag_executable; break;
            case 'l':
                file_flags |= file_storage::flag_symlink;
                file_size = 0;
                break;
            default: break;
            }
        }
    }

    char const* filehash = nullptr;
    bdecode_node const fh = dict.dict_find_string("sha1");
    if (fh && fh.string_length() == 20) filehash = rebase(fh.string_ptr(), info_ptr_diff);

    // Kept as text only, exactly as given: never sanitised, never used as a path.
    std::string symlink_path;
    bdecode_node const s_p = dict.dict_find_list("symlink path");
    if (s_p && (file_flags & file_storage::flag_symlink)) {
        int const count = s_p.list_size();
        for (int i = 0; i < count; ++i)
            symlink_path = combine_path(symlink_path, s_p.list_string_value_at(i));
    } else {
        file_flags &= ~std::uint32_t(file_storage::flag_symlink);
    }

    // The name is lent from the buffer only when it is exactly the path's last element,
    // that is, sanitising left it unchanged; otherwise the list copies the element.
    bool const lend = lent_name != nullptr && std::size_t(lent_len) <= path.size() &&
                      std::memcmp(path.data() + (path.size() - std::size_t(lent_len)), lent_name,
                                  std::size_t(lent_len)) == 0 &&
                      (std::size_t(lent_len) == path.size() ||
                       path[path.size() - std::size_t(lent_len) - 1] == '/');
    if (lend) {
        lent_name = rebase(lent_name, info_ptr_diff);
    } else {
        lent_name = nullptr;
        lent_len = 0;
    }

    files.add_file_borrow(lent_name, lent_len, path, file_size, file_flags, filehash, mtime,
                          symlink_path);
    return true;
}

bool extract_files(bdecode_node const& files, file_storage& target, std::string const& root_dir,
                   std::ptrdiff_t info_ptr_diff, boost::system::error_code& ec) {
    if (files.type() != bdecode_node::list_t) {
        fail(ec, errors::torrent_file_parse_failed);
        return false;
    }
    int const count = files.list_size();
    target.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (!extract_single_file(files.list_at(i), target, root_dir, info_ptr_diff, false, ec))
            return false;
    }
    return true;
}

}  // namespace libvelmora::utility
