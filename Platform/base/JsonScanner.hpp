// A cursor over JSON text (RFC 8259) for the readers in the tree: white space, single
// bytes, literals, strings and numbers, each taken only when it follows the grammar.
// JsonValue reads any JSON with it; fixed-shape decoders (the FILE_LIST codec) read
// their shape with it, so every reader decodes strings and numbers the same way.
//
// Tokens read:
//   white space  %x20 / %x09 / %x0A / %x0D
//   string       '"' chars '"'; a raw byte below 0x20 is refused, raw bytes from 0x80
//                must form well-formed UTF-8 (see JsonString.hpp); escapes \" \\ \/ \b
//                \f \n \r \t \uXXXX (hex digits of either case), a high surrogate
//                escape must be followed by a low one (\uD83D\uDE00), a lone low one is
//                refused; decoded to UTF-8
//   number       -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?  without fraction and
//                exponent an integer when it fits 64 signed bits; otherwise a double,
//                which must be finite
//
// Threads: a plain value over a text the caller keeps alive; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// A JSON number as read: an integer or a double.
using JsonNumber = std::variant<std::int64_t, double>;

class JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : s_(text) {}

    bool atEnd() const { return pos_ >= s_.size(); }
    // The byte at the cursor; only when !atEnd().
    char peek() const { return s_[pos_]; }

    // Skips white space.
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Takes the byte c when it comes next.
    bool eat(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Takes `word` when the text continues with it.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Reads the string whose opening quote comes next and appends its decoded text to
    // out. False when it breaks the grammar above (out and the cursor are then left
    // part-way).
    bool string(std::string& out);
    // Reads a string that holds no escape and no byte below 0x20 and gives the bytes
    // between its quotes as they stand (not checked for UTF-8): for keys compared byte
    // for byte with fixed names. None for any other string.
    std::optional<std::string_view> plainString();

    // What becomes of an integer beyond 64 signed bits.
    enum class WideIntegers { Reject, AsDouble };
    // Reads the number that comes next; none when it breaks the grammar above, or is a
    // wide integer refused by `wide`.
    std::optional<JsonNumber> number(WideIntegers wide);

private:
    bool digits();
    bool hex4(std::uint32_t& out);

    std::string_view s_;
    std::size_t pos_ = 0;
};

} // namespace platform
