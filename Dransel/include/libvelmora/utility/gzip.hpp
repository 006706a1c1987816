// gzip replies of the HTTP client: the "gzip error" category with its 16 codes, the
// member header check and `inflate_gzip`, which decodes one whole gzip member into
// a byte vector with the raw DEFLATE decoder of puff.hpp.
//
// gzip member layout (RFC 1952), all multi-byte numbers little-endian:
//   offset 0  2 bytes  magic 0x1F 0x8B
//          2  1 byte   compression method, 8 (deflate)
//          3  1 byte   flags: 0x01 text, 0x02 header CRC, 0x04 extra field,
//                      0x08 file name, 0x10 comment; 0xE0 reserved (must be 0)
//          4  4 bytes  modification time     (not examined)
//          8  1 byte   extra flags           (not examined)
//          9  1 byte   operating system      (not examined)
//   then, in this order, each only when its flag is set:
//          extra field  2-byte length n, then n bytes
//          file name    bytes up to and including a zero byte
//          comment      bytes up to and including a zero byte
//          header CRC   2 bytes (counted, not checked)
//   then the raw DEFLATE stream, then the trailer: CRC-32 and input size, 4 bytes
//   each. The trailer and anything after the final DEFLATE block are ignored.
//
// Everything here is re-entrant; the category instance is made once, thread-safe.
#pragma once

#include "libvelmora/utility/error_code.hpp"

#include <boost/system/error_code.hpp>

#include <string>
#include <vector>

namespace libvelmora::utility {

namespace gzip_errors {

// Results of inflate_gzip. The numbering is part of the contract: never renumber.
enum error_code_enum {
    no_error = 0,                               // "no error"
    invalid_gzip_header = 1,                    // "invalid gzip header"
    inflated_data_too_large = 2,                // "inflated data too large"
    data_did_not_terminate = 3,                 // "available inflate data did not terminate"
    space_exhausted = 4,                        // "output space exhausted before completing inflate"
    invalid_block_type = 5,                     // "invalid block type (type == 3)"
    invalid_stored_block_length = 6,            // "stored block length did not match one's complement"
    too_many_length_or_distance_codes = 7,      // "dynamic block code description: too many length or distance codes"
    code_lengths_codes_incomplete = 8,          // "dynamic block code description: code lengths codes incomplete"
    repeat_lengths_with_no_first_length = 9,    // "dynamic block code description: repeat lengths with no first length"
    repeat_more_than_specified_lengths = 10,    // "dynamic block code description: repeat more than specified lengths"
    invalid_literal_length_code_lengths = 11,   // "dynamic block code description: invalid literal/length code lengths"
    invalid_distance_code_lengths = 12,         // "dynamic block code description: invalid distance code lengths"
    invalid_literal_code_in_block = 13,         // "invalid literal/length or distance code in fixed or dynamic block"
    distance_too_far_back_in_block = 14,        // "distance is too far back in fixed or dynamic block"
    unknown_gzip_error = 15,                    // "unknown gzip error"

    error_code_max                              // number of values (16), not a code
};

// (e, get_gzip_category()).
boost::system::error_code make_error_code(error_code_enum e);

}  // namespace gzip_errors

// "gzip error": message(v) is the text of value v, "Unknown error" outside 0-15.
class gzip_error_category : public boost::system::error_category {
public:
    char const* name() const noexcept override;
    std::string message(int ev) const override;
    boost::system::error_condition default_error_condition(int ev) const noexcept override;
};

boost::system::error_category const& get_gzip_category();

// Length of the gzip member header at `in` (see the layout above), or -1 when the
// header is malformed or does not fit in `size` bytes (also for a null `in`).
int gzip_header(char const* in, int size);

// Decodes the complete gzip member of `size` bytes at `in` into `buffer`, whose
// earlier contents are discarded. `limit` (> 0) bounds the output. `error` is
// cleared first; on failure it holds a gzip code (1 bad header, 2 output above
// `limit`, 3 the data ended early, 5-14 DEFLATE format errors, 15 anything else)
// or engine code 45 when the buffer cannot be allocated. On success `buffer` holds
// exactly the decoded bytes.
//
// There is no streaming state: when the output does not fit, the member is decoded
// again from its start into a buffer twice the size (the first pass always uses
// 4096 bytes, even below `limit`), capped at `limit`.
void inflate_gzip(char const* in, int size, std::vector<char>& buffer, int limit,
                  boost::system::error_code& error);

}  // namespace libvelmora::utility

namespace boost::system {
// Lets a gzip result construct, be assigned to, or be compared with a
// boost::system::error_code directly (through gzip_errors::make_error_code).
template <>
struct is_error_code_enum<libvelmora::utility::gzip_errors::error_code_enum> {
    static bool const value = true;
};
}  // namespace boost::system
