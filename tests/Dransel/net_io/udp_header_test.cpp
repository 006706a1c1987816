// The datagram header's layout and checksum, the subject's routing (an observer is
// called without the subject's lock, and leaving waits for a delivery in progress) and
// the observer entry's bound.
#include "libvelmora/net_io/udp_header.hpp"

#include "libvelmora/net_io/net_io_subject.hpp"
#include "net_io_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

using namespace net_io_test;

TEST(UdpHeader, UnscrambledHeaderLayoutAndChecksum) {
    net_io_udp_data r(0);
    r.add_flag(observer_udpt);
    r.set_data_len(3);
    r.header.check_sum();
    unsigned char const* b = r.header.bytes();
    const unsigned char want[] = {0, 0, 0, 0, 0, 0, 0, 0x13, 0x00, 0x10, 1, 0};
    EXPECT_EQ(std::memcmp(b, want, sizeof want), 0);
    EXPECT_EQ(b[14], 0);
    EXPECT_EQ(b[15], 0);
    EXPECT_TRUE(r.header.if_valid_pkt());
    EXPECT_EQ(r.get_data_len(), 3u);
    for (int i = 0; i < 16; ++i) {
        if (i == 12 || i == 13) continue;
        udp_header h = r.header;
        h.bytes()[i] ^= 0x40;
        EXPECT_FALSE(h.if_valid_pkt()) << "byte " << i;
    }
}

TEST(UdpHeader, FlagTestIsSignedSixteenBit) {
    udp_header h;
    h.add_flag(observer_nat_sessions);
    h.add_flag(observer_udpt);
    EXPECT_TRUE(h.if_flag_seted(observer_nat_sessions));
    EXPECT_TRUE(h.if_flag_seted(observer_udpt));
    EXPECT_FALSE(h.if_flag_seted(observer_bt_service));
}

TEST(NetIoSubject, LowestRegisteredIdWinsAndTakenIdsAreRefused) {
    net_io_subject subject;
    recording_observer sessions(observer_nat_sessions), udpt(observer_udpt), udpt2(observer_udpt);
    ASSERT_EQ(udpt.attach2sub(&subject), 0);
    ASSERT_EQ(sessions.attach2sub(&subject), 0);
    EXPECT_EQ(udpt2.attach2sub(&subject), -1);
    EXPECT_EQ(udpt2.attached_subject(), nullptr);

    net_io_udp_data r(0);
    r.header.flag = 0x1800;  // both 2048 and 4096
    r.data = "both";
    subject.on_recv(&r);
    EXPECT_EQ(sessions.count(), 1u);
    EXPECT_EQ(udpt.count(), 0u);

    r.header.flag = 0x1000;
    subject.on_recv(&r);
    EXPECT_EQ(udpt.count(), 1u);
    EXPECT_EQ(udpt2.count(), 0u);

    r.data.assign(1451, 'x');  // beyond one receive record: not delivered
    EXPECT_EQ(udpt.on_recv(&r), -1);
    EXPECT_EQ(udpt.count(), 1u);

    EXPECT_EQ(udpt.detach2sub(), 0);
    EXPECT_EQ(subject.unregister_observer(observer_udpt), nullptr);
    r.data = "gone";
    subject.on_recv(&r);
    EXPECT_EQ(udpt.count(), 1u);
}

TEST(NetIoSubject, BtObserverGetsSocketErrorsWithoutPayload) {
    net_io_subject subject;
    recording_observer bt(observer_bt_service);
    ASSERT_EQ(bt.attach2sub(&subject), 0);
    net_io_udp_data r(0);
    r.header.flag = observer_bt_service;
    r.result = -1;
    r.remote.address = 0x7F000001;
    r.remote.port = 6881;
    subject.on_recv(&r);
    auto seen = bt.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].null_payload);
    EXPECT_EQ(seen[0].error, -1);
    EXPECT_EQ(ntohs(seen[0].from_port), 6881);
    EXPECT_EQ(ntohl(seen[0].from_addr), 0x7F000001u);
}

namespace {

// An observer whose delivery blocks until the test lets it go; the test learns through
// a future that the delivery has begun. `done` is set as the delivery returns.
class held_observer : public net_io_observer {
public:
    explicit held_observer(int id) : id_(id) {}
    ~held_observer() override { detach2sub(); }
    int get_observerid() const override { return id_; }
    using net_io_observer::on_recv;
    int on_recv(char const*, sockaddr_in const*, std::uint32_t, std::uint8_t, int) override {
        began_.set_value();
        go_.get_future().wait();
        done = true;
        return 0;
    }
    bool wait_begun() { return began_future_.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
    void let_go() { std::call_once(let_, [this] { go_.set_value(); }); }
    std::atomic<bool> done{false};

private:
    int id_;
    std::once_flag let_;
    std::promise<void> began_;
    std::future<void> began_future_ = began_.get_future();
    std::promise<void> go_;
};

// Detaches itself from inside its own delivery.
class leaving_observer : public recording_observer {
public:
    using recording_observer::recording_observer;
    using recording_observer::on_recv;
    int on_recv(char const* p, sockaddr_in const* f, std::uint32_t l, std::uint8_t e, int err) override {
        recording_observer::on_recv(p, f, l, e, err);
        return detach2sub();
    }
};

}  // namespace

// While one observer's delivery is held up, another thread attaches, routes to and
// detaches other observers without waiting; detaching the held observer waits until its
// delivery has returned; an observer may detach itself from inside its delivery.
TEST(NetIoSubject, ObserversAreCalledWithoutTheSubjectsLock) {
    net_io_subject subject;
    held_observer slow(observer_nat_sessions);
    recording_observer udpt(observer_udpt);
    std::future<void> delivery, others;
    std::future<bool> leaving;
    // On a failed check the held delivery is let go before the futures wait for it.
    struct let_go_on_exit {
        held_observer& o;
        ~let_go_on_exit() { o.let_go(); }
    } const guard{slow};
    ASSERT_EQ(slow.attach2sub(&subject), 0);
    delivery = std::async(std::launch::async, [&] {
        net_io_udp_data r(0);
        r.header.flag = observer_nat_sessions;
        subject.on_recv(&r);
    });
    ASSERT_TRUE(slow.wait_begun());

    others = std::async(std::launch::async, [&] {
        EXPECT_EQ(udpt.attach2sub(&subject), 0);
        net_io_udp_data r(0);
        r.header.flag = observer_udpt;
        subject.on_recv(&r);
        EXPECT_EQ(udpt.detach2sub(), 0);
    });
    ASSERT_EQ(others.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(udpt.count(), 1u);

    leaving = std::async(std::launch::async, [&] {
        subject.unregister_observer(observer_nat_sessions);
        return slow.done.load();  // the delivery has returned by now
    });
    slow.let_go();
    ASSERT_EQ(leaving.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(leaving.get());
    delivery.get();

    leaving_observer self(observer_bt_service);
    ASSERT_EQ(self.attach2sub(&subject), 0);
    net_io_udp_data r(0);
    r.header.flag = observer_bt_service;
    subject.on_recv(&r);
    EXPECT_EQ(self.count(), 1u);
    EXPECT_EQ(self.attached_subject(), nullptr);
    subject.on_recv(&r);
    EXPECT_EQ(self.count(), 1u);
}
