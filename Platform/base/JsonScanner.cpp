// The JSON cursor's strings and numbers (grammar in JsonScanner.hpp).
#include "base/JsonScanner.hpp"

#include "base/JsonString.hpp"

#include <charconv>
#include <cmath>

namespace platform {

namespace {

// Example: U+20AC takes the three-byte branch and gives E2 82 AC. The caller passes no surrogate
// halves, and a joined pair reaches 0x10FFFF at most, so four bytes suffice.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ASCII bytes a string holds as they are: 0x20-0x7F but '"' and '\\'.
bool plainAscii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

} // namespace

bool JsonScanner::hex4(std::uint32_t& out) {
    if (s_.size() - pos_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = s_[pos_++];
        // Each digit moves the earlier ones up four bits: "00e9" ends as 0xE9. A bad digit returns
        // with the cursor already past it.
        out <<= 4;
        if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return false;
    }
    return true;
}

bool JsonScanner::string(std::string& out) {
    // Skipped without a check, so the caller must have seen the quote at the cursor. Text is
    // appended to out, which is not cleared first.
    ++pos_; // opening quote
    for (;;) {
        // Copy a run of plain bytes at once: most text has few or no escapes.
        const std::size_t run = pos_;
        while (pos_ < s_.size() && plainAscii(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        out.append(s_.substr(run, pos_ - run));
        if (atEnd()) return false;
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20) return false;
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(s_, pos_);
            if (n == 0) return false;
            // The multi-byte sequence is copied as it stands; only escapes are re-encoded.
            out.append(s_.substr(pos_, n));
            pos_ += n;
            continue;
        }
        // Backslash escape.
        ++pos_;
        if (atEnd()) return false;
        // The cursor passes the escape letter before its case runs, so for 'u' hex4 starts at the
        // first digit.
        switch (s_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false; // a low half alone
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::uint32_t low = 0;
                if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, cp);
            break;
        }
        default: return false;
        }
    }
}

std::optional<std::string_view> JsonScanner::plainString() {
    if (!eat('"')) return std::nullopt;
    const std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != '"') {
        // With an escape the raw bytes would differ from the decoded text, so no view of them can
        // serve. The opening quote is already taken by then, so a caller that wants to try
        // string() instead must start from an earlier copy of the cursor.
        if (s_[pos_] == '\\' || static_cast<unsigned char>(s_[pos_]) < 0x20) return std::nullopt;
        ++pos_;
    }
    if (atEnd()) return std::nullopt;
    // pos_ is at the closing quote when the length is computed and moves past it afterwards, so
    // the view excludes both quotes. It points into the scanned text and lives only as long as
    // that does.
    return s_.substr(start, pos_++ - start);
}

bool JsonScanner::digits() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
}

std::optional<JsonNumber> JsonScanner::number(WideIntegers wide) {
    const std::size_t start = pos_;
    eat('-');
    // After a zero no more integer digits are taken: "012" reads as 0 and leaves the cursor at
    // "12" for the caller to deal with.
    if (eat('0')) {
        // a leading zero stands alone
    } else if (!atEnd() && s_[pos_] >= '1' && s_[pos_] <= '9') {
        // The result can be ignored, since the test above has already seen one digit.
        digits();
    } else {
        return std::nullopt;
    }
    bool integral = true;
    if (eat('.')) {
        if (!digits()) return std::nullopt;
        integral = false;
    }
    if (eat('e') || eat('E')) {
        // At most one sign is taken, so "1e+-5" fails at the digits that must follow.
        if (!eat('+')) eat('-');
        if (!digits()) return std::nullopt;
        integral = false;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (integral) {
        std::int64_t i = 0;
        const auto r = std::from_chars(first, last, i);
        // 9223372036854775807 still fits and returns here. One more overflows, and then `wide`
        // decides between no number and the double below.
        if (r.ec == std::errc() && r.ptr == last) return i;
        if (wide == WideIntegers::Reject) return std::nullopt;
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    // A magnitude too large for a double, such as 1e400, is refused and not turned into infinity.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) return std::nullopt;
    return d;
}

} // namespace platform
