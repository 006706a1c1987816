// KXStringTrans: text conversions between UTF-8 text, wide (UTF-32) text and the two
// forms of an info-hash; locale-free. Its own file, so the service facade and the engine
// command objects both use it without including each other.
#pragma once

#include <optional>
#include <string>

class KXStringTrans {
public:
    // Text → bytes: the text's UTF-8 bytes.
    static std::string stringFromNString(std::string const& text);
    // Bytes up to the first zero byte, when they are well-formed UTF-8; none otherwise.
    static std::optional<std::string> nsstringFromString(std::string const& bytes);
    // UTF-8 → UTF-32, up to the first zero byte (and the first ill-formed sequence).
    static std::wstring wstringFromString(std::string const& bytes);
    static std::wstring wstringFromCharP(char const* bytes);
    static std::wstring wstringFromNString(std::string const& text);
    // UTF-32 → UTF-8, up to the first zero (and the first value that is no character).
    static std::string stringFromWString(std::wstring const& wide);
    static std::string stringFromWCharT(wchar_t const* wide);
    static std::wstring wstringFromWCharT(wchar_t const* wide);
    static std::optional<std::string> nsstringFromWString(std::wstring const& wide);
    static std::optional<std::string> nsstringFromWCharT(wchar_t const* wide);
    // 40 hexadecimal digits (either case) → 20 raw bytes; any other text → empty.
    static std::string hashID20FromHashID40(std::string const& hash40);
    // 20 raw bytes → 40 lower-case hexadecimal digits; any other length → empty.
    static std::string hashID40FromHashID20(std::string const& hash20);
};
