// A JSON value that keeps its type, and its text form. Integers and floating-point
// numbers stay apart (2 is an integer, 2.0 a double; true is not 1), so a value read
// back from its text is the value that was written.
//
// Text form (RFC 8259, UTF-8):
//   null | true | false
//   integer  -?(0|[1-9][0-9]*)                 fits int64 -> Int, else Double
//   double   the same with a fraction and/or an exponent; always written with a '.'
//            or an exponent (2.0, 1e+21), shortest form that reads back exactly
//   string   "..." with \" \\ \/ \b \f \n \r \t \uXXXX escapes (surrogate pairs for
//            characters above U+FFFF); control characters always escaped, other
//            characters raw UTF-8
//   array    [v, ...]   object {"key": v, ...} (keys unique; written sorted)
// The writer indents by two spaces, one member or element per line. The reader
// accepts exactly this grammar with any JSON white space, nesting up to kMaxDepth;
// invalid UTF-8, lone surrogates, numbers out of double range and trailing text
// make the whole text invalid. A duplicate key keeps its last value.
//
// Threads: a plain value type; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;
    enum class Type { Null, Bool, Int, Double, String, Array, Object };
    // Deepest nesting of arrays and objects that is read or written.
    static constexpr int kMaxDepth = 512;

    JsonValue() noexcept : v_(nullptr) {}
    JsonValue(std::nullptr_t) noexcept : v_(nullptr) {}
    JsonValue(bool b) noexcept : v_(b) {}
    // Any integer type. Unsigned values above INT64_MAX become doubles.
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    JsonValue(T i) noexcept {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (i > static_cast<T>(INT64_MAX)) {
                v_ = static_cast<double>(i);
                return;
            }
        }
        v_ = static_cast<std::int64_t>(i);
    }
    JsonValue(double d) noexcept : v_(d) {}
    JsonValue(float f) noexcept : v_(static_cast<double>(f)) {}
    JsonValue(const char* s) : v_(std::string(s)) {}
    JsonValue(std::string s) : v_(std::move(s)) {}
    JsonValue(std::string_view s) : v_(std::string(s)) {}
    JsonValue(Array a) : v_(std::move(a)) {}
    JsonValue(Object o) : v_(std::move(o)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The value when it has exactly that type; nullopt / nullptr otherwise (an Int is
    // not a double, a Bool is not an integer).
    std::optional<bool> boolValue() const;
    std::optional<std::int64_t> intValue() const;
    std::optional<double> doubleValue() const;
    const std::string* stringValue() const { return std::get_if<std::string>(&v_); }
    const Array* arrayValue() const { return std::get_if<Array>(&v_); }
    const Object* objectValue() const { return std::get_if<Object>(&v_); }

    // Same type and same value, recursively (so 2 != 2.0 and true != 1).
    bool operator==(const JsonValue& other) const { return v_ == other.v_; }
    bool operator!=(const JsonValue& other) const { return !(*this == other); }

    // True when the value has a text form that reads back equal: every double finite,
    // every string and key valid UTF-8, nesting within kMaxDepth.
    bool isWritable() const;
    // The text form (see the top of this file). Only for writable values: a
    // non-finite double is written as null, invalid UTF-8 bytes as U+FFFD.
    std::string write() const;
    // Reads a whole text; nullopt when it is not valid JSON as described above.
    static std::optional<JsonValue> parse(std::string_view text);

private:
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> v_;
};

} // namespace platform
