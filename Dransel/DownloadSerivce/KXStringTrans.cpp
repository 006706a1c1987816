// The download service's text conversions (see KXStringTrans.hpp).
#include "KXStringTrans.hpp"

#include "libvelmora/utility/conversions.hpp"

std::string KXStringTrans::stringFromNString(std::string const& text) { return text; }

std::optional<std::string> KXStringTrans::nsstringFromString(std::string const& bytes) {
    // With no zero byte, find gives npos and substr keeps the whole text; "ab", a zero byte and
    // "cd" give "ab". The cut comes first so that the round trip below compares only the part that
    // will be returned.
    std::string const text = bytes.substr(0, bytes.find('\0'));
    // Well-formed UTF-8 survives the round trip whole; anything ill-formed is cut short.
    if (libvelmora::utility::wstring2string(libvelmora::utility::string2wstring(text)) != text) return std::nullopt;
    return text;
}

std::wstring KXStringTrans::wstringFromString(std::string const& bytes) {
    return libvelmora::utility::string2wstring(bytes);
}

std::wstring KXStringTrans::wstringFromCharP(char const* bytes) {
    // The null test has to come first, since building a std::string from a null pointer is
    // undefined; null reads as empty text.
    return bytes ? wstringFromString(std::string(bytes)) : std::wstring();
}

std::wstring KXStringTrans::wstringFromNString(std::string const& text) {
    return wstringFromString(stringFromNString(text));
}

std::string KXStringTrans::stringFromWString(std::wstring const& wide) {
    return libvelmora::utility::wstring2string(wide);
}

std::string KXStringTrans::stringFromWCharT(wchar_t const* wide) {
    return wide ? stringFromWString(std::wstring(wide)) : std::string();
}

std::wstring KXStringTrans::wstringFromWCharT(wchar_t const* wide) { return wide ? std::wstring(wide) : std::wstring(); }

std::optional<std::string> KXStringTrans::nsstringFromWString(std::wstring const& wide) {
    // A wide value that is no character has already ended the text in stringFromWString, so the
    // caller gets the part before it rather than none.
    return nsstringFromString(stringFromWString(wide));
}

std::optional<std::string> KXStringTrans::nsstringFromWCharT(wchar_t const* wide) {
    return nsstringFromString(stringFromWCharT(wide));
}

std::string KXStringTrans::hashID20FromHashID40(std::string const& hash40) {
    if (hash40.size() != 40) return {};
    // The buffer must have its full size before decoding, because from_hex writes through the raw
    // pointer: 40 digits at two per byte fill exactly 20.
    std::string bytes(20, '\0');
    // One bad digit rejects the whole hash, and the partly filled buffer is dropped.
    if (!libvelmora::utility::from_hex(hash40.data(), 40, bytes.data())) return {};
    return bytes;
}

std::string KXStringTrans::hashID40FromHashID20(std::string const& hash20) {
    // The length is the string's own size, so zero bytes inside a raw hash count like any other
    // byte.
    if (hash20.size() != 20) return {};
    return libvelmora::utility::to_hex(hash20);
}
