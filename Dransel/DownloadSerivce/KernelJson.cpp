// Lenient readers of reply members (see KernelJson.hpp).
#include "KernelJson.hpp"

#include "libvelmora/utility/conversions.hpp"

#include "base/LogLine.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kernel_json {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The leading number of a text (blanks, an optional sign, then what from_chars reads).
double leadingNumber(std::string const& text) {
    // std::from_chars skips no blanks and takes no leading "+", so both are stepped over by hand.
    // For " +2.5x" i ends at 2, the number read is 2.5 and the "x" is ignored.
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double value = 0;
    auto const result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan", hence the finite test. Text without a number, and a
    // number too large for a double such as "1e999", come back as an error and give 0.
    if (result.ec != std::errc() || !std::isfinite(value)) return 0;
    return value;
}

std::int64_t truncated(double d) {
    // Outside the signed range (and NaN) there is no integer to give.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
    // The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2. It is undefined for a value
    // that does not fit, so the range test must stay ahead of it.
    return static_cast<std::int64_t>(d);
}

// A member that does not convert reads as nothing; the line names the reader.
void noteUnreadable(char const* reader, std::exception const& e) {
    platform::logFailure("kernel replies", reader, std::string(reader) + ": a member does not read", e);
}

}  // namespace

std::optional<std::string> textOf(Poco::Dynamic::Var const& value) {
    try {
        // A number or boolean is not turned into text here: a member holding 12 gives none, while
        // "12" gives its text.
        if (value.isString()) return value.extract<std::string>();
    } catch (Poco::Exception const& e) {
        noteUnreadable("textOf", e);
    }
    return std::nullopt;
}

std::int64_t integerOf(Poco::Dynamic::Var const& value) {
    try {
        // Missing members arrive as an empty value, and Poco's convert throws on one; answering
        // here keeps an ordinary absence out of the log.
        if (value.isEmpty()) return 0;
        if (value.isString()) return libvelmora::utility::string2int64(value.extract<std::string>());
        if (value.isBoolean()) return value.convert<bool>() ? 1 : 0;
        if (value.isInteger()) {
            if (value.isSigned()) return value.convert<std::int64_t>();
            // Converting to the unsigned type first keeps Poco's range check from throwing on
            // large values; the cast then keeps the bits, so 18446744073709551615 becomes -1.
            return static_cast<std::int64_t>(value.convert<std::uint64_t>());
        }
        if (value.isNumeric()) return truncated(value.convert<double>());
    } catch (std::exception const& e) {   // Poco's conversions, or the copy's allocation
        // After the note, control falls through to the final return, so a failed conversion gives
        // the same 0 as a missing member.
        noteUnreadable("integerOf", e);
    }
    return 0;
}

double doubleOf(Poco::Dynamic::Var const& value) {
    try {
        if (value.isEmpty()) return 0;
        if (value.isString()) return leadingNumber(value.extract<std::string>());
        if (value.isBoolean()) return value.convert<bool>() ? 1 : 0;
        if (value.isInteger()) {
            // Signedness picks the intermediate type: a negative value would fail Poco's
            // conversion to unsigned, and one above the signed range would fail the conversion to
            // signed.
            if (value.isSigned()) return static_cast<double>(value.convert<std::int64_t>());
            return static_cast<double>(value.convert<std::uint64_t>());
        }
        if (value.isNumeric()) {
            double const d = value.convert<double>();
            return std::isfinite(d) ? d : 0;
        }
    } catch (Poco::Exception const& e) {
        noteUnreadable("doubleOf", e);
    }
    return 0;
}

std::optional<std::string> textOf(Poco::JSON::Object const& object, std::string const& key) {
    // The lookup yields an empty value for an absent key, which the one-value reader treats as not
    // a string.
    return textOf(object.get(key));
}

std::int64_t integerOf(Poco::JSON::Object const& object, std::string const& key) {
    return integerOf(object.get(key));
}

std::int32_t int32Of(Poco::JSON::Object const& object, std::string const& key) {
    // Going through the unsigned type keeps just the low 32 bits: 4294967301 gives 5. Values
    // outside 32 bits therefore wrap here and do not saturate.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(integerOf(object, key)));
}

double doubleOf(Poco::JSON::Object const& object, std::string const& key) { return doubleOf(object.get(key)); }

Poco::JSON::Object::Ptr objectOf(Poco::JSON::Object const& object, std::string const& key) {
    try {
        return object.getObject(key);
    } catch (Poco::Exception const& e) {
        noteUnreadable("objectOf", e);
        return {};
    }
}

Poco::JSON::Array::Ptr arrayOf(Poco::JSON::Object const& object, std::string const& key) {
    try {
        return object.getArray(key);
    } catch (Poco::Exception const& e) {
        noteUnreadable("arrayOf", e);
        return {};
    }
}

Poco::JSON::Object::Ptr objectAt(Poco::JSON::Array const& array, std::size_t index) {
    try {
        // The index is compared at its full width before the cast to unsigned. Cast first, with a
        // 32-bit unsigned, 4294967296 would turn into 0 and pick the first element.
        if (index >= array.size()) return {};
        return array.getObject(static_cast<unsigned>(index));
    } catch (Poco::Exception const& e) {
        noteUnreadable("objectAt", e);
        return {};
    }
}

}  // namespace kernel_json
