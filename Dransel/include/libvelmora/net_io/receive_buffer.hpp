// The bytes a TCP connection has read and not yet decoded (`receive_buffer`). The
// socket reads straight into the room at its tail; a decoded frame is dropped from the
// front by moving an offset, not by moving the bytes behind it. The bytes still held are
// moved to the front only once more than half of what the storage holds has been
// consumed, so each byte is moved at most about once however many frames one read holds.
//
// Threads: none of its own; its owner serialises every call.
#pragma once

#include <cstddef>
#include <memory>

namespace libvelmora::net_io {

class receive_buffer {
public:
    receive_buffer() = default;
    receive_buffer(receive_buffer const&) = delete;
    receive_buffer& operator=(receive_buffer const&) = delete;

    // The bytes held, oldest first.
    char const* data() const { return storage_.get() + start_; }
    char* data() { return storage_.get() + start_; }
    std::size_t size() const { return end_ - start_; }
    bool empty() const { return start_ == end_; }

    // Room for at least `n` more bytes behind the held ones; the bytes written there
    // count once `commit` is called. The pointer stays valid until the next call that
    // changes the buffer.
    char* prepare(std::size_t n);
    // Takes `n` bytes written at `prepare`'s pointer (at most the room asked for).
    void commit(std::size_t n);
    // prepare + copy + commit.
    void append(char const* bytes, std::size_t n);
    // Drops the first `n` held bytes (at most size()).
    void consume(std::size_t n);
    // Drops every byte and frees the storage.
    void clear();

private:
    friend struct net_io_peer;

    void compact();

    std::unique_ptr<char[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;  // first held byte
    std::size_t end_ = 0;    // one past the last held byte
};

}  // namespace libvelmora::net_io
