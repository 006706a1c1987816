// The handler of "/play?": streams one file of a download task to a video player,
// asking the engine for the file's size and then its bytes over the message pipe,
// 256 KiB at a time, while the task may still be downloading.
//
// The HTTP exchange:
//   request   any method, "/play?infohash=<40 hex digits>&file_name=<URL-encoded UTF-8>",
//             optional "Range: bytes=S-E | bytes=S- | bytes=-N | bytes=-"
//   answers   400 Content-Length 0    bad or missing parameters, wrong Host, size unknown
//             416 Content-Length 0    range not satisfiable, or an empty file with "Range"
//             200 Content-Length 0    an empty file without "Range"
//             200 whole file          no "Range" (Accept-Ranges: bytes)
//             206 the range           "Content-Range: bytes S-E/<size>" (Accept-Ranges: bytes)
//   Every answer carries "X-Content-Type-Options: nosniff" and
//   "Content-Security-Policy: sandbox", so a downloaded page or script served here
//   runs in no origin. A response that ends short of its length closes the connection.
//
// Bounds (deployment keys): each wait for a pipe reply ("web_reply_wait_ms", 60 s by
// default) and each stall on bytes not downloaded yet ("play_stall_ms", 300 s by
// default); a stall also ends once the player has closed its connection.
//
// The read buffer is shared with every data request the handler sends, so a request
// still queued when the handler gives up (server stop, time-out) writes into memory
// that stays alive until the pipe drops the request.
//
// Threads: one of the HTTP server's worker threads, which it blocks for the whole
// stream; one object serves one request.
#pragma once

#include "libvelmora/msg_pipe_records/pipe_records.hpp"
#include "libvelmora/web_server/web_server_base_handler.hpp"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace libvelmora::web_server {

inline constexpr std::uint32_t play_chunk_size = 262144;        // bytes per data request
inline constexpr std::int64_t default_play_stall_ms = 300000;

// First and last byte (inclusive) of a satisfiable range.
struct byte_range {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

class web_server_play_handler : public web_server_base_handler {
public:
    explicit web_server_play_handler(std::uint32_t handler_id);
    ~web_server_play_handler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

    // Asks the engine for the file's size: 0 when it is known (stored), -1 otherwise.
    int get_file_size(Poco::Net::HTTPServerRequest& request);
    // Sets range start, range end and send position from "Range": 0, or -1 when the
    // range cannot be satisfied. Needs the file size.
    int parse_range(Poco::Net::HTTPServerRequest& request);
    // The content type for the request's "file_name".
    std::string get_content_type(Poco::Net::HTTPServerRequest& request) const;
    // One chunk from the send position: 0 written; 2 bytes not downloaded yet; 1 or 3
    // the engine's failure status; -1 server stopping, reply wait over, a reply of
    // another kind, or the output stream failed.
    int send_data(Poco::Net::HTTPServerRequest& request, std::ostream& out);
    // Tells the engine the file starts or stops being played; no reply.
    void set_play_status(std::string const& info_hash, std::wstring const& file_name, bool playing);

    // The range for a "Range" value (`has_range` false: the whole file) of a file of
    // `file_size` > 0 bytes: 0 and `out` set, or -1 when not satisfiable.
    static int parse_range_value(bool has_range, std::string const& value, std::int64_t file_size,
                                 byte_range& out);
    // The content type for a file name, by the text after its last '.'.
    static std::string content_type_of(std::string const& file_name);

    std::int64_t file_size() const { return file_size_; }
    byte_range range() const { return {range_start_, range_end_}; }
    std::int64_t send_position() const { return send_pos_; }

private:
    // Sends the request and waits for its reply (null: stopping or the wait bound
    // passed; the handler then abandons the reply).
    std::unique_ptr<msg_pipe::resp_msg> exchange(msg_pipe::req_msg* request);
    // True once the player has closed its end of the connection.
    static bool client_gone(Poco::Net::HTTPServerRequest& request);
    // The body loop: chunks until the range is sent or the stream must end.
    void stream_body(Poco::Net::HTTPServerRequest& request, std::ostream& out);

    std::uint32_t handler_id_;
    std::int64_t range_start_ = 0;
    std::int64_t range_end_ = 0;
    std::int64_t send_pos_ = 0;
    std::int64_t file_size_ = -1;
    std::shared_ptr<char[]> buffer_;    // play_chunk_size bytes, lent to every data request
};

}  // namespace libvelmora::web_server
