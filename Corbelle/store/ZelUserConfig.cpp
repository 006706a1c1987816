// The user configuration: text conversions and the user-defaults reads and writes.
#include "Corbelle/store/ZelUserConfig.hpp"

#include "base/UserDefaults.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace corbelle {

namespace {

// The name the value is stored under; with another text, values already saved would no longer be
// found.
constexpr std::string_view kInstallKey = "UserConfig_Install_version";

// A fixed ASCII set, so parsing does not change with the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives an index, not a shortened text; for nothing but white space it is the size, so callers
// test the bound before reading.
std::size_t skipSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

// %g with the given precision, then ".0" when the text shows no point, exponent or
// non-number.
std::string floatingText(double value, int precision) {
    char buf[64];
    // Unlike printf, to_chars ignores the locale, so the decimal sign is a point.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
    std::string text = ec == std::errc() ? std::string(buf, end) : std::string("0");
    // The n catches both "inf" and "nan". So 3 gives "3" and then "3.0", while 1e+20 stays as it
    // is.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// The longest leading decimal number of `text` after white space: an optional sign,
// digits with an optional point (at least one digit in all), then an exponent when
// it has at least one digit. Converted exactly by from_chars; out of the type's range
// it is an infinity (too large) or zero (too small), with its sign.
template <class T>
T leadingNumber(std::string_view text) {
    std::size_t i = skipSpace(text);
    bool negative = false;
    // The sign is taken here because from_chars accepts no plus; it is put back on the result at
    // the end.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t begin = i; // first character from_chars sees (it takes no sign)
    std::size_t intDigits = 0, fracDigits = 0;
    // Counted in digits without the point: in "0.05" the 5 is at position 2.
    std::size_t firstNonZero = std::string_view::npos; // mantissa position of the first non-zero digit
    std::size_t position = 0;
    while (i < text.size() && isDigit(text[i])) {
        if (text[i] != '0' && firstNonZero == std::string_view::npos) firstNonZero = position;
        ++i, ++intDigits, ++position;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            if (text[i] != '0' && firstNonZero == std::string_view::npos) firstNonZero = position;
            ++i, ++fracDigits, ++position;
        }
    }
    if (intDigits + fracDigits == 0) return T(0);
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Scans ahead with j and moves i only when a digit follows, so "2e" and "2e+" read as 2
        // and the rest is ignored.
        std::size_t j = i + 1;
        bool expNegative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) expNegative = text[j++] == '-';
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) {
                // Later digits are skipped once the exponent reaches a billion, so it stays below
                // ten billion and cannot overflow.
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[j] - '0');
                ++j;
            }
            if (expNegative) exponent = -exponent;
            i = j;
        }
    }
    T value {};
    const auto [end, ec] = std::from_chars(text.data() + begin, text.data() + i, value, std::chars_format::general);
    // The error does not tell too large from too small, so the scanned digits decide.
    if (ec == std::errc::result_out_of_range) {
        // Zeros alone have no leading digit to measure; the result is zero with its sign.
        if (firstNonZero == std::string_view::npos) return negative ? -T(0) : T(0);
        // Decimal magnitude of the first non-zero digit decides: too large or too small.
        const long long magnitude = static_cast<long long>(intDigits) - 1 - static_cast<long long>(firstNonZero) + exponent;
        // For "1e400" the magnitude is 1 - 1 - 0 + 400 = 400, giving infinity; for "0.001e-400" it
        // is 1 - 1 - 3 - 400 = -403, giving zero.
        const T result = magnitude > 0 ? std::numeric_limits<T>::infinity() : T(0);
        return negative ? -result : result;
    }
    // The conversion must use exactly the characters scanned above; otherwise the result is zero.
    if (ec != std::errc() || end != text.data() + i) return T(0);
    return negative ? -value : value;
}

} // namespace

std::optional<ZelUserConfig::UserConfig> ZelUserConfig::UserConfig::fromRawValue(std::string_view raw) {
    // An exact match, case included.
    if (raw == kInstallKey) return UserConfig_Install;
    return std::nullopt;
}

std::string ZelUserConfig::UserConfig::rawValue() const {
    switch (case_) {
    case Case::UserConfig_Install:
        return std::string(kInstallKey);
    }
    return std::string();
}

// One text that suits each typed reader: it reads as 0, 0.0 and false.
std::string ZelUserConfig::UserConfig::defaultValue() const { return "0"; }

ZelUserConfig& ZelUserConfig::shareInstance() {
    static ZelUserConfig* instance = new ZelUserConfig();
    return *instance;
}

ZelUserConfig::ZelUserConfig() : defaults_(platform::UserDefaults::standard()) {}

ZelUserConfig::ZelUserConfig(platform::UserDefaults& defaults) : defaults_(defaults) {}

std::string ZelUserConfig::findString(UserConfig key) {
    auto text = defaults_.string(key.rawValue());
    // The default stands in only when no text is found, and it is not written back.
    return text ? *text : key.defaultValue();
}

void ZelUserConfig::setString(UserConfig key, const std::string& value) { defaults_.set(key.rawValue(), value); }

// All typed access goes through text, so a value may be written as one type and read as another:
// "12" read as a bool is true, and "true" read as an integer is 0.
std::int64_t ZelUserConfig::findInt(UserConfig key) { return intOfText(findString(key)); }
void ZelUserConfig::setInt(UserConfig key, std::int64_t value) { setString(key, textOfInt(value)); }
double ZelUserConfig::findDouble(UserConfig key) { return doubleOfText(findString(key)); }
void ZelUserConfig::setDouble(UserConfig key, double value) { setString(key, textOfDouble(value)); }
float ZelUserConfig::findFloat(UserConfig key) { return floatOfText(findString(key)); }
void ZelUserConfig::setFloat(UserConfig key, float value) { setString(key, textOfFloat(value)); }
bool ZelUserConfig::findBool(UserConfig key) { return boolOfText(findString(key)); }
// boolOfText() decides on the first letter, t or f, when it reads these back.
void ZelUserConfig::setBool(UserConfig key, bool value) { setString(key, value ? "true" : "false"); }

std::string ZelUserConfig::textOfInt(std::int64_t value) {
    // The longest value has a minus and 19 digits, 20 characters, so the conversion cannot run out
    // of room and ec is not looked at.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

std::string ZelUserConfig::textOfDouble(double value) { return floatingText(value, 15); }

// Widening to double is exact, and six digits hide the tail it would show: 0.1f gives "0.1".
std::string ZelUserConfig::textOfFloat(float value) { return floatingText(static_cast<double>(value), 6); }

std::int64_t ZelUserConfig::intOfText(std::string_view text) {
    std::size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate towards the sign's side so that the smallest value fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const int d = text[i] - '0';
        if (negative) {
            // Tested before multiplying, so the step cannot overflow. With value
            // -922337203685477580, a digit 8 passes and gives exactly kMin; a digit 9 makes the
            // bound -922337203685477579, so the result is held at kMin.
            if (value < (kMin + d) / 10) return kMin;
            value = value * 10 - d;
        } else {
            // The mirror case: after 922337203685477580 a digit 7 still fits and gives kMax, while
            // an 8 returns kMax early.
            if (value > (kMax - d) / 10) return kMax;
            value = value * 10 + d;
        }
    }
    // Reading stops at the first character that is no digit: "3.9" gives 3, and a text without
    // leading digits gives 0.
    return value;
}

double ZelUserConfig::doubleOfText(std::string_view text) { return leadingNumber<double>(text); }

float ZelUserConfig::floatOfText(std::string_view text) { return leadingNumber<float>(text); }

bool ZelUserConfig::boolOfText(std::string_view text) {
    std::size_t i = skipSpace(text);
    // A sign and leading zeros carry no answer, so the first character after them decides: "-1"
    // and "007" are true.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Nothing but zeros, or an empty text, is false.
    if (i >= text.size()) return false;
    const char c = text[i];
    // In "0.5" the deciding character is the point, so it is false.
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace corbelle
