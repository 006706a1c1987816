// Error codes of the bencode reader and its digit test, shared with the
// decimal scanner `parse_int` of the conversions toolbox.
#pragma once

namespace libvelmora::utility {

namespace bdecode_errors {

// The bencode reader's error codes. The numbering is part of the error
// category's contract (messages are looked up by value), so never renumber.
enum error_code_enum {
    no_error = 0,             // "no error"
    expected_digit = 1,       // "expected digit in bencoded string"
    expected_colon = 2,       // "expected colon in bencoded string"
    unexpected_eof = 3,       // "unexpected end of file in bencoded string"
    expected_value = 4,       // "expected value (list, dict, int or string) in bencoded string"
    depth_exceeded = 5,       // "bencoded nesting depth exceeded"
    item_limit_exceeded = 6,  // "bencoded item count limit exceeded"
    integer_overflow = 7,     // "integer overflow"
};

}  // namespace bdecode_errors

// True for the ASCII digits "0" to "9" only. The subtraction wraps as an
// unsigned byte, so every other byte value lands at 10 or above.
inline bool numeric(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

}  // namespace libvelmora::utility
