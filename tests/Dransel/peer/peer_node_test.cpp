// peer_node: the payload moves with the node and is freed exactly once (the address
// sanitizer reports a double free or a leak); send_window stays with each node.
#include "libvelmora/peer/peer_node.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <list>

namespace {

using libvelmora::peer::peer_node;

char* buffer_of(char const* text) {
    char* b = new char[std::strlen(text)];
    std::memcpy(b, text, std::strlen(text));
    return b;
}

TEST(peer_codec_node, FreshNode) {
    peer_node n(6);
    EXPECT_EQ(n.type, 6);
    EXPECT_EQ(n.payload, nullptr);
    EXPECT_EQ(n.payload_len, 0);
    EXPECT_EQ(n.send_window, 1);
    EXPECT_EQ(n.mark, 0);
    EXPECT_EQ(n.timeout, 0xFFFFFFFFu);
    EXPECT_EQ(n.send_time, 0xFFFFFFFFu);
    EXPECT_EQ(n.req_state, 0);
    n.set_index(7);
    n.set_begin(16384);
    n.set_length(16384);
    n.timeout = 5;
    n.req_state = 2;
    n.reset();
    EXPECT_EQ(n.timeout, 0xFFFFFFFFu);
    EXPECT_EQ(n.req_state, 0);
    EXPECT_EQ(n.index(), 7u);  // reset leaves the header alone
    // Port and extended id overlay the start of the index.
    n.set_port(0x1AE1);
    EXPECT_EQ(n.port(), 0x1AE1);
    n.set_ext_id(3);
    EXPECT_EQ(n.ext_id(), 3);
}

TEST(peer_codec_node, MoveIntoQueueAndOutFreesOnce) {
    std::list<peer_node> queue;
    {
        peer_node local(7);
        local.set_index(3);
        local.set_begin(32768);
        local.timeout = 100;
        local.send_time = 50;
        local.req_state = 2;
        local.mark = 9;
        local.send_window = 4;
        local.attach_payload(buffer_of("block"), 5);
        queue.push_back(std::move(local));
        EXPECT_EQ(local.payload, nullptr);
        EXPECT_EQ(local.payload_len, 0);
    }  // the moved-from node frees nothing
    peer_node& queued = queue.front();
    EXPECT_EQ(queued.type, 7);
    EXPECT_EQ(queued.index(), 3u);
    EXPECT_EQ(queued.begin(), 32768u);
    EXPECT_EQ(queued.timeout, 100u);
    EXPECT_EQ(queued.send_time, 50u);
    EXPECT_EQ(queued.req_state, 2);
    EXPECT_EQ(queued.mark, 9);
    EXPECT_EQ(queued.send_window, 1) << "a move-constructed node starts with its own window";
    EXPECT_EQ(std::string(queued.payload, queued.payload_len), "block");

    peer_node fresh(-1);
    fresh.send_window = 8;
    fresh.attach_payload(buffer_of("old"), 3);  // replaced: freed by the assignment
    fresh = std::move(queued);
    EXPECT_EQ(fresh.send_window, 8) << "an assigned node keeps its window";
    EXPECT_EQ(fresh.mark, 9);
    EXPECT_EQ(std::string(fresh.payload, fresh.payload_len), "block");
    EXPECT_EQ(queued.payload, nullptr);
    queue.pop_front();
}

TEST(peer_codec_node, AttachReplacesAndSelfMoveKeeps) {
    peer_node n(5);
    char* b = buffer_of("ab");
    n.attach_payload(b, 2);
    n.attach_payload(b, 2);  // the same buffer again: kept, not freed
    EXPECT_EQ(std::string(n.payload, 2), "ab");
    n.attach_payload(buffer_of("xyz"), 3);
    EXPECT_EQ(std::string(n.payload, 3), "xyz");
    peer_node& alias = n;
    n = std::move(alias);
    EXPECT_EQ(std::string(n.payload, 3), "xyz");
    n.free_payload();
    EXPECT_EQ(n.payload, nullptr);
    EXPECT_EQ(n.payload_len, 0);
}

}  // namespace
