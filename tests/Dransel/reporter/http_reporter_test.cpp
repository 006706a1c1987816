// One statistics job against a real loopback socket: a written request finishes the
// job whatever the reply, a failed send counts an attempt, and a job with maximum
// retry count N is sent at most N + 1 times before it expires; a failed send writes
// its failure line.
#include "libvelmora/reporter/http_reporter.hpp"

#include "support/LineRecorder.hpp"
#include "support/LoopbackServer.hpp"
#include "support/RequestRecorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using libvelmora::reporter::http_reporter;
using namespace std::chrono_literals;

TEST(HttpReporter, WrittenRequestFinishesTheJobWithoutReadingTheReply) {
    support::RequestRecorder recorder(500);
    http_reporter job("127.0.0.1", static_cast<std::uint16_t>(recorder.port()), "/vnoV/nat_info?value=1|2", 0);
    EXPECT_EQ(job.run(), 0);
    EXPECT_EQ(job.attempt_count(), 0u);
    auto const requests = recorder.waitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /vnoV/nat_info?value=1|2 HTTP/1.1\r\n", 0), 0u) << requests[0];
}

TEST(HttpReporter, FailedSendsAreCountedUntilTheRetriesExpire) {
    int const closed = support::freeTcpPort();
    libvelmora::logger::testing::line_recorder log;
    struct row {
        std::uint32_t max_retry;
        int sends;
    };
    for (row r : {row{0, 1}, row{2, 3}}) {
        SCOPED_TRACE(r.max_retry);
        http_reporter job("127.0.0.1", static_cast<std::uint16_t>(closed), "/x", r.max_retry);
        for (int i = 0; i < r.sends; ++i) {
            EXPECT_FALSE(job.is_retry_expire());
            EXPECT_EQ(job.run(), -1);
            EXPECT_EQ(job.attempt_count(), static_cast<std::uint32_t>(i + 1));
        }
        EXPECT_TRUE(job.is_retry_expire());
        EXPECT_EQ(job.run(), 0);  // dropped without another connection
        EXPECT_EQ(job.attempt_count(), static_cast<std::uint32_t>(r.sends));
    }
    // The refused connection is told by the reporter's module (12), with its cause.
    auto const lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto const& l) {
        return l.first == 12 && l.second.rfind("|statistics send|error=Poco::Net::ConnectionRefusedException", 0) == 0;
    }));
}

}  // namespace
