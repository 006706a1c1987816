// The shared port's subject (observer map and dispatch), the observer base and the
// acceptance test of a received datagram.
#include "libvelmora/net_io/net_io_subject.hpp"

#include "libvelmora/net_io/net_io_udp_handler.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace libvelmora::net_io {

int net_io_subject::register_observer(net_io_observer* observer) {
    if (observer == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return observers_.emplace(observer->get_observerid(), observer).second ? 0 : -1;
}

net_io_observer* net_io_subject::unregister_observer(int id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = observers_.find(id);
    if (it == observers_.end()) return nullptr;
    net_io_observer* o = it->second;
    observers_.erase(it);
    return o;
}

int net_io_subject::on_recv(net_io_udp_data* record) {
    if (record == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto const& [id, observer] : observers_) {
        if (record->if_flag_seted(id)) {
            observer->on_recv(record);
            break;
        }
    }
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
    subject_ = s;
    return 0;
}

int net_io_observer::detach2sub() {
    if (subject_ != nullptr) {
        subject_->unregister_observer(get_observerid());
        subject_ = nullptr;
    }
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

int if_handle_udp_header(net_io_udp_data* record) {
    if (record == nullptr) return -1;
    return record->header.if_valid_pkt() ? 0 : -1;
}

}  // namespace libvelmora::net_io
