// The records that travel through the message pipe: the request envelope `req_msg`
// and the reply envelope `resp_msg`, and the records derived from them. Every record
// is made with `new` and deleted through its virtual destructor; ownership moves with
// the pointer (creator -> pipe -> reply map -> waiting handler).
//
// Request types:  1..5 commands, 6 data, 7 file size, 50 play status, 100 JSON command.
// Reply types:    101..105 command replies, 106 data, 107 file size.
//
// A record is touched by one thread at a time (its creator, then the pipe's worker,
// then the web server's thread, then the handler that takes the reply). The one
// exception is a `data_req`'s buffer, which the worker fills while the requesting
// handler waits; the buffer is shared-owned by both, so a handler that gives up
// before the read is done never leaves the worker writing into freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace libvelmora::msg_pipe {

enum req_type : std::int32_t {
    req_data = 6,
    req_file_size = 7,
    req_play_status = 50,
    req_json = 100,
};

enum resp_type : std::int32_t {
    resp_data = 106,
    resp_file_size = 107,
};

// Request envelope. Fields start at zero; the creator sets both.
struct req_msg {
    virtual ~req_msg() = default;

    std::uint32_t handler_id = 0;   // id of the web handler that sent it; copied into the reply
    std::int32_t type = 0;          // see req_type
};

// Reply envelope. Fields start at zero; the creator sets them.
struct resp_msg {
    virtual ~resp_msg() = default;

    std::int32_t status = 0;        // 0 carried out; otherwise the record's failure code
    std::uint32_t handler_id = 0;   // the handler id of the request answered
    std::int32_t type = 0;          // set where a reader tells replies apart by it
};

// A JSON command as taken from the form field "data" (type 100).
struct json_msg : req_msg {
    std::string json_text;
};

// The JSON reply to a command; status always 0.
struct json_resp : resp_msg {
    std::string json_text;
};

// Read `length` bytes at `offset` of a task's file into `buffer` (type 6).
struct data_req : req_msg {
    std::string info_hash;                  // 20 raw bytes
    std::wstring file_name;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::shared_ptr<char[]> buffer;         // at least `length` bytes, shared with the requester
};

// Status 0 read done (offset and length copied), 1 info-hash or file name empty,
// 2 the task's read failed, 3 any other failure (no such task included).
struct data_resp : resp_msg {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// The size of a task's file (type 7).
struct file_size_req : req_msg {
    std::string info_hash;
    std::wstring file_name;
};

// Status 0 size given, 1 info-hash or file name empty, 3 no such task or negative size.
struct file_size_resp : resp_msg {
    std::int64_t size = 0;
};

// Mark a task's file as played or not (type 50); never answered.
struct set_play_status_msg : req_msg {
    bool playing = false;
    std::string info_hash;
    std::wstring file_name;
};

}  // namespace libvelmora::msg_pipe
