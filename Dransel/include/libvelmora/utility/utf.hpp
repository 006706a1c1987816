// Conversions between the Unicode encoding forms UTF-8, UTF-16 and UTF-32, and
// UTF-8 validators.
//
// The six converters share one calling convention: a source range whose begin
// pointer is passed by address and advanced past what was consumed, a target range
// handled the same way, and a flag (strictConversion or lenientConversion). They
// return:
//   0 conversionOK     everything converted;
//   1 sourceExhausted  the source ends inside a multi-unit sequence (none of that
//                      sequence consumed);
//   2 targetExhausted  the next output does not fit (its source unit not consumed);
//   3 sourceIllegal    illegal source (see below).
// Illegal input, by direction and flag ("stop" leaves the source at the offending
// unit):
//   UTF-32 -> UTF-16  surrogate value        strict: stop, 3     lenient: U+FFFD
//                     value above 0x10FFFF   strict: skipped, 3, goes on
//                                                                lenient: U+FFFD
//   UTF-32 -> UTF-8   surrogate value        strict: stop, 3     lenient: encoded as is
//                     value above 0x10FFFF   both: U+FFFD, 3, goes on
//   UTF-16 -> 32/8    unpaired surrogate     strict: stop, 3     lenient: passed on
//                     high surrogate last    both: stop, 1
//   UTF-8  -> 16/32   ill-formed sequence    both: stop, 3
//                     sequence cut by end    both: stop, 1
//
// UTF-16 text carried in a std::wstring holds one 16-bit code unit per element.
//
// All functions are re-entrant; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace libvelmora::utility {

using UTF32 = std::uint32_t;
using UTF16 = std::uint16_t;
using UTF8 = std::uint8_t;

enum ConversionResult {
    conversionOK = 0,
    sourceExhausted = 1,
    targetExhausted = 2,
    sourceIllegal = 3,
};

enum ConversionFlags {
    strictConversion = 0,
    lenientConversion = 1,
};

// Extra bytes that follow a lead byte: 0 for 0x00-0xBF, 1 for 0xC0-0xDF, 2 for
// 0xE0-0xEF, 3 for 0xF0-0xF7, 4 for 0xF8-0xFB, 5 for 0xFC-0xFF.
extern char const trailingBytesForUTF8[256];
// What the shift-and-add decoding of a sequence with k extra bytes leaves over
// from the lead and continuation markers; subtracted to get the code point.
extern UTF32 const offsetsFromUTF8[6];
// The marker bits of a lead byte, by the total length of the sequence (1-6).
extern UTF8 const firstByteMark[7];

ConversionResult ConvertUTF32toUTF16(UTF32 const** sourceStart, UTF32 const* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd,
                                     ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(UTF16 const** sourceStart, UTF16 const* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd,
                                     ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(UTF16 const** sourceStart, UTF16 const* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd,
                                    ConversionFlags flags);
ConversionResult ConvertUTF8toUTF16(UTF8 const** sourceStart, UTF8 const* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd,
                                    ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(UTF32 const** sourceStart, UTF32 const* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd,
                                    ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(UTF8 const** sourceStart, UTF8 const* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd,
                                    ConversionFlags flags);

// Whether the `length` bytes at `source` (length 1-4; any other length is false)
// form one well-formed UTF-8 sequence: right continuation bytes, no overlong form,
// no surrogate, nothing above U+10FFFF. Reads exactly `length` bytes.
bool isLegalUTF8(UTF8 const* source, int length);

// ---- String-level wrappers -------------------------------------------------
// Strict conversions of a whole string; any result other than conversionOK gives
// the empty string. The output is cut at its first NUL.

std::wstring UTF8toUTF32(std::string const& s);
std::string UTF32toUTF8(std::wstring const& s);
std::wstring UTF8toUTF16(std::string const& s);
// An element above 0xFFFF is not a UTF-16 code unit: the result is empty.
std::string UTF16toUTF8(std::wstring const& s);
std::wstring UTF32toUTF16(std::wstring const& s);
std::wstring UTF16toUTF32(std::wstring const& s);
// wstring2string (the narrow/wide conversion), not the UTF-32 converter above.
std::string UNICODEtoUTF8(std::wstring const& s);

// ---- Buffer helpers of the wrappers ----------------------------------------
// A zero-filled buffer of (n + 1) * 8 bytes for the output of converting n source
// elements (always room for the worst case plus a terminator); `end` receives its
// end. Release it with the matching return_..._and_release_buffer.
UTF8* alloc_out_buffer(std::size_t n, UTF8*& end);
UTF16* alloc_out_buffer(std::size_t n, UTF16*& end);
UTF32* alloc_out_buffer(std::size_t n, UTF32*& end);
// Result 0: the buffer's text up to its first NUL; otherwise the empty string.
// The buffer is freed in both cases.
std::string return_string_and_release_buffer(UTF8* buffer, ConversionResult result);
std::wstring return_wstring_and_release_buffer(UTF16* buffer, ConversionResult result);
std::wstring return_wstring_and_release_buffer(UTF32* buffer, ConversionResult result);

}  // namespace libvelmora::utility

// True when [source, sourceEnd) is a run of well-formed UTF-8 sequences (an empty
// range is true). A sequence whose lead byte claims more bytes than remain is false.
bool isLegalUTF8Sequence(libvelmora::utility::UTF8 const* source,
                         libvelmora::utility::UTF8 const* sourceEnd);

// Whether `str` is well-formed UTF-8. `max_len` bytes are checked (NUL bytes count
// as text); a negative `max_len` means strlen(str). A max_len of 0 is true; a null
// `str` with a non-zero max_len is false. `end`, when not null, receives the end of
// the text on true and the start of the first bad sequence on false.
bool tr_utf8_validate(char const* str, int max_len, char const** end);
