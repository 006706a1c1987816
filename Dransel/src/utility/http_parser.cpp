// Incremental HTTP/1.x message parsing: first line, header fields, body framing
// and chunked transfer coding (the rules are listed in http_parser.hpp).
#include "libvelmora/utility/http_parser.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace libvelmora::utility {

namespace {

// First LF in [from, end), or null.
char const* find_lf(char const* from, char const* end) {
    if (from >= end) return nullptr;
    return static_cast<char const*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
}

std::string lowered(char const* begin, char const* end) {
    std::string s(begin, end);
    for (char& c : s) c = to_lower(c);
    return s;
}

// A field value starts after the colon and any spaces and tabs; trailing white
// space stays.
std::string field_value(char const* colon, char const* line_end) {
    char const* v = colon + 1;
    while (v < line_end && (*v == ' ' || *v == '\t')) ++v;
    return std::string(v, line_end);
}

// White space as the C library's strto* functions skip it.
bool c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A chunk-size line [p, end) read as strtoll does in base 16: leading white space,
// optional sign, optional "0x"/"0X", hex digits up to the first other byte; a value
// past the signed 64-bit range is clamped to it; no digits read as 0. Never reads
// past the line.
std::int64_t read_chunk_size(char const* p, char const* end) {
    while (p < end && c_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;

    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; p < end; ++p) {
        int const d = hex_digit(*p);
        if (d < 0) break;
        if (magnitude > (UINT64_MAX >> 4)) {
            overflow = true;
        } else {
            magnitude = (magnitude << 4) | static_cast<std::uint64_t>(d);
        }
    }
    std::uint64_t const max_positive = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (overflow || magnitude > max_positive + 1) return INT64_MIN;
        return magnitude == max_positive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (overflow || magnitude > max_positive) return INT64_MAX;
    return static_cast<std::int64_t>(magnitude);
}

// The status word read as atoi does (white space, sign, digits; 0 without any),
// saturated to the int range.
int read_status_code(std::string const& word) {
    long long const v = std::strtoll(word.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

http_parser::http_parser(int flags) : m_flags(flags) {}

std::string http_parser::read_until(char const*& pos, char delimiter, char const* end) {
    char const* p = pos;
    while (p < end && *p != delimiter) ++p;
    std::string text(pos, p);
    while (p < end && *p == delimiter) ++p;
    pos = p;
    return text;
}

std::string const& http_parser::header(char const* key) const {
    static std::string const empty;
    auto const it = m_header.lower_bound(key);  // the first of equal names
    if (it == m_header.end() || it->first != key) return empty;
    return it->second;
}

bool http_parser::parse_field(char const* begin, char const* end) {
    char const* colon = static_cast<char const*>(std::memchr(begin, ':', static_cast<std::size_t>(end - begin)));
    std::string name = lowered(begin, colon);
    std::string value = field_value(colon, end);
    auto const field = m_header.emplace(std::move(name), std::move(value));  // after equal names
    std::string const& key = field->first;
    char const* v = field->second.c_str();

    if (key == "content-length") {
        m_content_length = string2int64(field->second);
    } else if (key == "connection") {
        m_connection_close = string_begins_no_case("close", v);
    } else if (key == "content-range") {
        if (string_begins_no_case("bytes ", v)) v += 6;
        char* after = nullptr;
        m_range_start = std::strtoll(v, &after, 10);
        bool good = after != v && *after == '-';
        if (good) {
            char const* second = after + 1;
            m_range_end = std::strtoll(second, &after, 10);
            good = after != second && m_range_end >= m_range_start;
        }
        // An inclusive length that does not fit in 64 bits is refused like a
        // reversed range.
        std::int64_t span = 0;
        std::int64_t length = 0;
        if (good && (__builtin_sub_overflow(m_range_end, m_range_start, &span) ||
                     __builtin_add_overflow(span, std::int64_t{1}, &length))) {
            good = false;
        }
        if (!good) {
            m_state = error_state;
            return false;
        }
        m_content_length = length;
    } else if (key == "transfer-encoding") {
        m_chunked_encoding = string_begins_no_case("chunked", v);
    }
    return true;
}

std::pair<int, int> http_parser::incoming(buffer::const_interval recv_buffer, bool& error) {
    std::int64_t payload = 0;
    std::int64_t protocol = 0;
    auto const result = [&] { return std::pair<int, int>(static_cast<int>(payload), static_cast<int>(protocol)); };

    std::int64_t start_pos = m_recv_buffer.left();
    std::int64_t const len = recv_buffer.left();
    if (len == start_pos) return result();
    if (len < start_pos) {
        // The buffer lost bytes it held before: every kept offset could point past
        // its end. Refuse it and keep the buffer the offsets belong to.
        m_state = error_state;
        error = true;
        return result();
    }

    m_recv_buffer = recv_buffer;
    if (m_state == error_state) {
        error = true;
        return result();
    }

    char const* const buf = recv_buffer.start;
    char const* const buf_end = recv_buffer.end;
    std::int64_t pos = m_recv_pos;

    for (;;) {
        if (m_state == read_status) {
            char const* const lf = find_lf(buf + pos, buf_end);
            if (lf == nullptr) {
                protocol += len - start_pos;  // the line is incomplete
                return result();
            }
            std::int64_t const lf_pos = lf - buf;
            if (lf_pos == pos) {
                m_state = error_state;
                error = true;
                return result();
            }
            char const* const line_end = lf[-1] == '\r' ? lf - 1 : lf;
            char const* p = buf + pos;
            m_recv_pos += lf_pos + 1 - pos;
            protocol += lf_pos + 1 - start_pos;
            pos = lf_pos + 1;

            std::string first_word = read_until(p, ' ', line_end);
            if (first_word.compare(0, 5, "HTTP/") == 0) {
                m_protocol = std::move(first_word);
                m_status_code = read_status_code(read_until(p, ' ', line_end));
                m_server_message = read_until(p, '\r', line_end);
                if (m_protocol == "HTTP/1.0") m_connection_close = true;
            } else {
                m_method = lowered(first_word.data(), first_word.data() + first_word.size());
                m_content_length = 0;
                m_protocol.clear();
                m_path = read_until(p, ' ', line_end);
                m_protocol = read_until(p, ' ', line_end);
                m_status_code = 0;
            }
            m_state = read_header;
            start_pos = pos;
        }

        if (m_state == read_header) {
            bool interim_ended = false;
            for (char const* lf = find_lf(buf + pos, buf_end); lf != nullptr && m_state == read_header;
                 lf = find_lf(buf + pos, buf_end)) {
                char const* const line = buf + pos;
                char const* const line_end = (lf > line && lf[-1] == '\r') ? lf - 1 : lf;
                std::int64_t const next = (lf - buf) + 1;
                m_recv_pos += next - pos;
                pos = next;

                if (std::memchr(line, ':', static_cast<std::size_t>(line_end - line)) == nullptr) {
                    if (m_status_code == 100) {
                        // Interim response: read the next first line; its fields
                        // join the ones read so far.
                        protocol += pos - start_pos;
                        start_pos = pos;
                        m_state = read_status;
                        interim_ended = true;
                        break;
                    }
                    m_state = read_body;
                    m_body_start_pos = static_cast<int>(m_recv_pos);
                    break;
                }
                if (!parse_field(line, line_end)) {
                    error = true;
                    return result();
                }
            }
            if (interim_ended) continue;
            // An incomplete last line is counted now, and only once.
            protocol += (m_state == read_header ? len : pos) - start_pos;
        }

        if (m_state == read_body) {
            std::int64_t incoming = len - pos;
            if (m_chunked_encoding && (m_flags & dont_parse_chunks) == 0) {
                if (m_cur_chunk_end == -1) m_cur_chunk_end = m_body_start_pos;
                while (m_cur_chunk_end <= m_recv_pos + incoming && !m_finished && incoming > 0) {
                    std::int64_t const chunk_payload = m_cur_chunk_end - m_recv_pos;
                    if (chunk_payload > 0) {
                        m_recv_pos += chunk_payload;
                        payload += chunk_payload;
                        incoming -= chunk_payload;
                    }

                    std::int64_t size = 0;
                    int header_size = 0;
                    if (parse_chunk_header(buffer::const_interval(buf + m_cur_chunk_end, buf_end), size, header_size)) {
                        // A negative size would move the next header back into
                        // read bytes, a huge one past the 64-bit range.
                        if (size < 0 || size > INT64_MAX - (m_cur_chunk_end + header_size)) {
                            m_state = error_state;
                            error = true;
                            return result();
                        }
                        if (size > 0) {
                            std::int64_t const first = m_cur_chunk_end + header_size;
                            m_chunked_ranges.emplace_back(first, first + size);
                            m_cur_chunk_end = first + size;
                        } else {
                            m_finished = true;
                        }
                        header_size -= m_partial_chunk_header;  // already counted
                        m_partial_chunk_header = 0;
                    } else {
                        m_partial_chunk_header += static_cast<int>(incoming);
                        header_size = static_cast<int>(incoming);
                    }
                    m_chunk_header_size += header_size;
                    m_recv_pos += header_size;
                    protocol += header_size;
                    incoming -= header_size;
                }
                // Payload of a chunk still arriving, or bytes after the trailer.
                m_recv_pos += incoming;
                payload += incoming;
            } else {
                if (m_content_length >= 0) {
                    std::int64_t const have = m_recv_pos - m_body_start_pos;
                    if (have + incoming > m_content_length) incoming = m_content_length - have;
                }
                m_recv_pos += incoming;
                payload += incoming;
            }
            if (m_content_length >= 0 && !m_chunked_encoding && m_recv_pos - m_body_start_pos >= m_content_length) {
                m_finished = true;
            }
        }
        return result();
    }
}

bool http_parser::parse_chunk_header(buffer::const_interval buf, std::int64_t& chunk_size, int& header_size) {
    char const* p = buf.start;
    char const* const end = buf.end;
    // The line break that closes the previous chunk's payload.
    if (p < end && *p == '\r') ++p;
    if (p < end && *p == '\n') ++p;
    if (p >= end) return false;

    char const* const lf = find_lf(p, end);
    if (lf == nullptr) return false;
    chunk_size = read_chunk_size(p, lf);  // extensions after ";" are ignored
    if (chunk_size != 0) {
        header_size = static_cast<int>(lf + 1 - buf.start);
        return true;
    }

    // The last chunk: trailer fields up to the first line without a colon. Only
    // the first value of each name is kept; nothing is stored until it is whole.
    std::map<std::string, std::string> trailer;
    char const* line = lf + 1;
    for (;;) {
        char const* const nl = find_lf(line, end);
        if (nl == nullptr) return false;
        char const* const line_end = (nl > line && nl[-1] == '\r') ? nl - 1 : nl;
        char const* const colon =
            static_cast<char const*>(std::memchr(line, ':', static_cast<std::size_t>(line_end - line)));
        if (colon == nullptr) {
            header_size = static_cast<int>(nl + 1 - buf.start);
            for (auto& field : trailer) m_header.emplace(field.first, std::move(field.second));
            return true;
        }
        trailer.emplace(lowered(line, colon), field_value(colon, line_end));
        line = nl + 1;
    }
}

buffer::const_interval http_parser::get_body() const {
    std::int64_t end = m_recv_pos;
    if (m_chunked_encoding && !m_chunked_ranges.empty()) {
        end = std::min(m_chunked_ranges.back().second, m_recv_pos);
    } else if (m_content_length >= 0 && m_content_length < m_recv_pos - m_body_start_pos) {
        // Compared as a length so a content length near the 64-bit maximum does not
        // overflow.
        end = m_body_start_pos + m_content_length;
    }
    return {m_recv_buffer.start + m_body_start_pos, m_recv_buffer.start + end};
}

int http_parser::collapse_chunk_headers(char* buffer, int size) const {
    if (!m_chunked_encoding) return size;
    char* write = buffer;
    for (auto const& range : m_chunked_ranges) {
        std::int64_t const offset = range.first - m_body_start_pos;
        std::int64_t length = range.second - range.first;
        if (offset + length > size) length = size - offset;
        if (length <= 0) break;  // this range and the later ones lie past `size`
        std::memmove(write, buffer + offset, static_cast<std::size_t>(length));
        write += length;
    }
    return static_cast<int>(write - buffer);
}

void http_parser::reset() {
    m_method.clear();
    m_recv_pos = 0;
    m_body_start_pos = 0;
    m_status_code = -1;
    m_content_length = -1;
    m_range_start = -1;
    m_range_end = -1;
    m_cur_chunk_end = -1;
    m_finished = false;
    m_chunked_encoding = false;
    m_state = read_status;
    m_recv_buffer = buffer::const_interval(nullptr, nullptr);
    m_header.clear();
    m_chunked_ranges.clear();
    m_chunk_header_size = 0;
    m_partial_chunk_header = 0;
}

}  // namespace libvelmora::utility
