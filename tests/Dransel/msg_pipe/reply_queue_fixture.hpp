// A fixture for the reply-writing tests: the message pipe's reply queue is empty before
// and after each test, and `take_replies` hands over what a write queued (owned).
#pragma once

#include "libvelmora/msg_pipe/message_pipe.hpp"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <vector>

namespace msg_pipe_test {

class reply_queue_test : public ::testing::Test {
protected:
    void SetUp() override { take_replies(); }
    void TearDown() override { take_replies(); }

    static std::vector<std::unique_ptr<libvelmora::msg_pipe::resp_msg>> take_replies() {
        std::list<libvelmora::msg_pipe::resp_msg*> queued;
        libvelmora::msg_pipe::recv_msg(queued);
        std::vector<std::unique_ptr<libvelmora::msg_pipe::resp_msg>> out;
        for (auto* r : queued) out.emplace_back(r);
        return out;
    }
};

}  // namespace msg_pipe_test
