// The shared port's subject (observer map and dispatch), the observer base with its
// sending steps, and the acceptance test of a received datagram.
#include "libvelmora/net_io/net_io_subject.hpp"

#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "libvelmora/net_io/udp_scrambler.hpp"
#include "libvelmora/utility/replaceable.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace libvelmora::net_io {

namespace {
std::uint32_t no_detector_len(unsigned char const*) { return 0; }
int no_detector_decrypt(unsigned char*, int) { return 0; }

// The NAT detector's pair, read as one record per datagram.
utility::replaceable<nat_detector_routines> g_detector{{"p2p/nat_detector", "net_io::set_nat_detector_routines"},
                                                       {no_detector_len, no_detector_decrypt}};

// Detector messages are recognised by a stated length in this range.
constexpr std::uint32_t detector_len_min = 24;
constexpr std::uint32_t detector_len_max = 31;
// What the detector's decrypt gives for a whole reply.
constexpr int detector_scrambled_len = 24;
}  // namespace

void set_nat_detector_routines(nat_detector_routines routines) {
    if (seam_is_set(routines)) {
        if (routines.getlen == nullptr) routines.getlen = no_detector_len;
        if (routines.decrypt == nullptr) routines.decrypt = no_detector_decrypt;
    }
    g_detector.install(routines);
}

namespace {
// The observer whose on_recv runs on this thread (a delivery of some subject), so that
// an observer leaving from its own on_recv does not wait for itself.
thread_local net_io_observer const* t_delivering = nullptr;
}  // namespace

net_io_subject::~net_io_subject() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto const& [id, observer] : observers_) {
        net_io_subject* self = this;
        observer->subject_.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    }
    observers_.clear();
    while (!in_flight_.empty()) {
        auto const own = in_flight_.find(t_delivering);
        if (own != in_flight_.end() && own->second == 1 && in_flight_.size() == 1) break;
        delivered_.wait(lock);
    }
}

int net_io_subject::register_observer(net_io_observer* observer) {
    if (observer == nullptr) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    return observers_.emplace(observer->get_observerid(), observer).second ? 0 : -1;
}

void net_io_subject::wait_for_deliveries(std::unique_lock<std::mutex>& lock, net_io_observer const* observer) {
    int const own = t_delivering == observer ? 1 : 0;
    delivered_.wait(lock, [&] {
        auto const it = in_flight_.find(observer);
        return it == in_flight_.end() || it->second <= own;
    });
}

net_io_observer* net_io_subject::unregister_observer(int id) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = observers_.find(id);
    if (it == observers_.end()) return nullptr;
    net_io_observer* o = it->second;
    observers_.erase(it);
    wait_for_deliveries(lock, o);
    return o;
}

int net_io_subject::on_recv(net_io_udp_data* record) {
    if (record == nullptr) return 0;
    net_io_observer* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto const& [id, observer] : observers_) {
            if (record->if_flag_seted(id)) {
                target = observer;
                break;
            }
        }
        if (target == nullptr) return 0;
        ++in_flight_[target];
    }
    // The observer is called without the lock; unregister_observer waits for this call.
    struct delivery {
        net_io_subject& subject;
        net_io_observer const* target;
        net_io_observer const* outer = t_delivering;
        ~delivery() {
            t_delivering = outer;
            {
                std::lock_guard<std::mutex> lock(subject.mutex_);
                auto const it = subject.in_flight_.find(target);
                if (--it->second == 0) subject.in_flight_.erase(it);
            }
            subject.delivered_.notify_all();
        }
    } const guard{*this, target};
    t_delivering = target;
    target->on_recv(record);
    return 0;
}

int net_io_subject::attach2udphandler() { return net_io_udp_handler_mgmt::instance()->register_subject(this); }

int net_io_subject::detach2udphandler() {
    net_io_udp_handler_mgmt::instance()->unregister_subject();
    return 0;
}

int net_io_subject::send(net_io_udp_data* record) {
    return net_io_udp_handler_mgmt::instance()->post_send(record);
}

int net_io_observer::attach2sub(net_io_subject* s) {
    if (s == nullptr || s->register_observer(this) == -1) return -1;
    subject_.store(s, std::memory_order_release);
    return 0;
}

int net_io_observer::detach2sub() {
    if (net_io_subject* s = subject_.exchange(nullptr, std::memory_order_acq_rel))
        s->unregister_observer(get_observerid());
    return 0;
}

int net_io_observer::on_recv(net_io_udp_data* record) {
    if (record == nullptr || record->data.size() > udp_recv_capacity) return -1;
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    from.sin_port = htons(record->remote.port);
    from.sin_addr.s_addr = htonl(record->remote.address);
    if (record->result != 0 && get_observerid() == observer_bt_service)
        return on_recv(nullptr, &from, 0, 0, record->result), 0;
    on_recv(record->data.data(), &from, static_cast<std::uint32_t>(record->data.size()),
            record->header.encrypted, 0);
    return 0;
}

int net_io_observer::send(char const* payload, std::uint32_t len, sockaddr_in const* to, int mode) {
    net_io_subject* s = subject_.load(std::memory_order_acquire);
    if (s == nullptr || to == nullptr || (payload == nullptr && len != 0)) return -1;
    // The datagram is built in `data`; no separate payload buffer is needed.
    auto record = std::make_unique<net_io_udp_data>(0);
    record->set_remote_addr(*to);
    const int id = get_observerid();
    record->add_flag(id);
    record->copy_data(payload, len);
    record->set_data_len(len);
    record->header.check_sum();
    record->sock_type = udp_kind_engine;
    // The NAT detector's servers read the flag big-endian; the checksum above covers
    // the little-endian form.
    if (id == observer_nat_detector)
        record->header.flag = static_cast<std::uint16_t>((record->header.flag >> 8) | (record->header.flag << 8));
    if (mode > 0) encrypt(record.get(), mode);
    record->data.insert(0, reinterpret_cast<char const*>(record->header.bytes()), sizeof(udp_header));
    record->data_len = static_cast<std::uint32_t>(record->data.size());
    const int result = s->send(record.get());
    if (result != -1) record.release();  // the socket owns it now
    return result;
}

int if_handle_udp_header(net_io_udp_data* record) {
    if (record == nullptr) return -1;
    udp_header& h = record->header;
    nat_detector_routines const detector = g_detector.get();
    const std::uint32_t detector_len = detector.getlen(h.bytes());
    if (detector_len >= detector_len_min && detector_len <= detector_len_max) {
        // Working copy: the header, then the payload head (zero where the datagram is
        // shorter), large enough for any stated length up to 31.
        unsigned char copy[32] = {};
        std::memcpy(copy, h.bytes(), 16);
        const std::size_t head = std::min<std::size_t>(record->data.size(), 8);
        std::memcpy(copy + 16, record->data.data(), head);
        // A detector reply's scrambled part is exactly 24 bytes (header and 8 body
        // bytes): anything else, or a failed check sum, is dropped.
        if (detector.decrypt(copy, static_cast<int>(detector_len)) != detector_scrambled_len) return -1;
        // The reply's command (restored header bytes 8-9) stands in body bytes 6-7.
        copy[16 + 6] = copy[8];
        copy[16 + 7] = copy[9];
        std::memcpy(record->data.data(), copy + 16, head);
        if (record->payload() != nullptr && record->capacity >= 8) std::memcpy(record->payload(), copy + 16, 8);
        h.flag = observer_nat_detector;
        return 0;
    }
    if (key_row(h) != 0) {
        decrypt(record);
        if (ntohl(h.total_len) != record->data_len) return -1;
    }
    return h.if_valid_pkt() ? 0 : -1;
}

}  // namespace libvelmora::net_io
