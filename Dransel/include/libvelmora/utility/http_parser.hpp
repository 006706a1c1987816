// http_parser: reads one HTTP/1.x message (normally a response, or a request line
// such as UPnP's NOTIFY) incrementally out of a receive buffer that grows as bytes
// arrive. It never copies the body: the caller keeps the whole message from its
// first byte in one contiguous buffer and passes the grown buffer on every call;
// every position the parser keeps is a byte offset from that first byte.
//
// Message layout as read here (a line ends at LF; one CR before it is dropped):
//   first line   "HTTP/x.y" SP status SP reason        (a status line), or
//                method SP path SP protocol             (anything else)
//   header       name ":" value, one field a line; the first line without a ":"
//                (normally the empty line) ends the header. An interim status 100
//                header is skipped and the next first line read.
//   body         content-length (or content-range) bytes; or, with chunked
//                transfer coding, chunks:
//                  hex-size [";" extensions] CRLF, size payload bytes, CRLF
//                ending with a size-0 chunk, trailer fields and a line without ":".
//
// Where this differs from RFC 7230 / RFC 7233, on purpose:
// - any header line without a colon ends the header (so does a folded line); a
//   bare LF ends a line like CR LF;
// - field names are not validated and keep white space before the colon; values
//   keep trailing white space;
// - a first line whose first word does not begin with "HTTP/" is a request line;
//   neither method nor version is checked;
// - of the interim responses only 100 is skipped; bodiless responses (1xx, 204,
//   304, HEAD) are not recognised: without a length they run to connection close;
// - chunked coding only when "transfer-encoding" begins with "chunked";
// - repeated "content-length" fields: the last wins; no digits reads 0, a negative
//   value leaves the length unknown;
// - "content-range" is read on any status, "bytes " optional in any case, "*" is an
//   error, the complete length after "/" is ignored;
// - chunk-size lines are read leniently (white space, sign, "0x"), extensions are
//   ignored, a size line without hex digits is the last chunk; trailer fields are
//   merged into the header fields.
//
// Bounds kept on outside input: a negative chunk size, one that would move the
// chunk end past the signed 64-bit range, or a "content-range" whose length does not
// fit puts the parser in the error state; no kept position lies before the body
// start or past the buffer end; a status code past the 32-bit range saturates.
//
// Threads: none of its own, no locking; one thread at a time uses a parser (the
// owning connection's I/O thread, or the UPnP thread for discovery datagrams).
#pragma once

#include "libvelmora/utility/const_interval.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::utility {

class http_parser {
public:
    // Flag bit: consume a chunked body like a plain one (no chunk ranges; the
    // message then never finishes). The engine's own users pass 0.
    static constexpr int dont_parse_chunks = 1;

    explicit http_parser(int flags = 0);

    // Feeds the message so far: `recv_buffer` starts at the message's first byte
    // and holds at least the bytes of the previous call, unchanged (it may have
    // moved). Returns (payload bytes, protocol bytes) consumed by this call. Sets
    // `error` on malformed input (never clears it); the error state lasts until
    // reset. A call whose buffer has the same length as the previous one returns
    // (0, 0) and changes nothing; a shorter buffer breaks the contract and puts the
    // parser in the error state.
    std::pair<int, int> incoming(buffer::const_interval recv_buffer, bool& error);

    // -1 before the first line is complete, 0 after a request line.
    int status_code() const { return m_status_code; }
    bool header_finished() const { return m_state == read_body; }
    bool finished() const { return m_finished; }

    // Value of the first field received with exactly this (lower-case) name, or a
    // shared empty string.
    std::string const& header(char const* key) const;
    // Lower-cased method of a request line; empty for a response.
    std::string const& method() const { return m_method; }
    // Target of a request line.
    std::string const& path() const { return m_path; }
    // First word of a status line ("HTTP/1.1"), or the third word of a request line.
    std::string const& protocol() const { return m_protocol; }
    // Reason text of a status line.
    std::string const& message() const { return m_server_message; }
    // Body length; negative when unknown.
    std::int64_t content_length() const { return m_content_length; }
    // Set by an "HTTP/1.0" status line, then by each "connection" field.
    bool connection_close() const { return m_connection_close; }

    // The body received so far, within the buffer of the latest incoming call;
    // meaningful once header_finished() (not checked). A chunked body still holds
    // its chunk framing.
    buffer::const_interval get_body() const;
    int body_start() const { return m_body_start_pos; }
    bool chunked_encoding() const { return m_chunked_encoding; }
    // Where each chunk's payload lies: [first, second) offsets in the buffer.
    std::vector<std::pair<std::int64_t, std::int64_t>> const& chunks() const { return m_chunked_ranges; }
    // Bytes of chunk framing consumed so far (size lines, CR LF after payloads,
    // last chunk and trailer).
    int chunk_header_size() const { return m_chunk_header_size; }

    // Removes the chunk framing in place from the body at `buffer` (its first byte)
    // of `size` bytes (the length get_body() gives) and returns the payload length.
    // A body that is not chunked is left alone and `size` returned.
    int collapse_chunk_headers(char* buffer, int size) const;

    // True when `buf` starts with a complete chunk header (for the last chunk: with
    // its trailer, whose fields are then merged into the header fields). `chunk_size`
    // is its size, `header_size` the framing bytes including the CR LF that closes
    // the previous payload. Used by incoming.
    bool parse_chunk_header(buffer::const_interval buf, std::int64_t& chunk_size, int& header_size);

    // Ready for a new message on the same object. Flags, path, protocol, server
    // message and connection-close keep their values until overwritten.
    void reset();

private:
    enum state_t { read_status = 0, read_header = 1, read_body = 2, error_state = 3 };

    // Copies from `pos` up to the first `delimiter` or `end`, then moves `pos` past
    // every consecutive delimiter that follows.
    static std::string read_until(char const*& pos, char delimiter, char const* end);

    // Reads one header field line [begin, end); false when it is a bad
    // "content-range" (the parser is then in the error state).
    bool parse_field(char const* begin, char const* end);

    std::int64_t m_recv_pos = 0;
    std::string m_method;
    std::string m_path;
    std::string m_protocol;
    std::string m_server_message;
    std::int64_t m_content_length = -1;
    std::int64_t m_range_start = -1;
    std::int64_t m_range_end = -1;
    std::multimap<std::string, std::string> m_header;
    buffer::const_interval m_recv_buffer{nullptr, nullptr};
    std::vector<std::pair<std::int64_t, std::int64_t>> m_chunked_ranges;
    std::int64_t m_cur_chunk_end = -1;
    int m_status_code = -1;
    int m_chunk_header_size = 0;
    int m_partial_chunk_header = 0;
    int m_flags;
    int m_body_start_pos = 0;
    state_t m_state = read_status;
    bool m_connection_close = false;
    bool m_chunked_encoding = false;
    bool m_finished = false;
};

}  // namespace libvelmora::utility
