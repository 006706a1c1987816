// The UDP socket base (delivery, header split) and the process-wide socket table.
#include "libvelmora/net_io/net_io_udp_handler.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/poco_udp_handler.hpp"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include <cstring>

namespace libvelmora::net_io {

namespace {
constexpr int k_netasio = 29;  // "[netasio component]"

// Guards the g_mgmt pointer only; the table behind it has its own mutex.
std::mutex g_mgmt_mutex;
net_io_udp_handler_mgmt* g_mgmt = nullptr;
}  // namespace

namespace {
// The socket whose subject is being handed a datagram on this thread, so that an
// observer leaving from inside its delivery does not wait for itself.
thread_local net_io_udp_handler const* t_delivering = nullptr;
}  // namespace

// The caller must hold the lock, which is given up while waiting. If one of two running deliveries
// is on this thread, own is 1 and the wait ends when the other one finishes.
void net_io_udp_handler::wait_for_deliveries(std::unique_lock<std::mutex>& lock) {
    int const own = t_delivering == this ? 1 : 0;
    delivered.wait(lock, [&] { return in_flight <= own; });
}

int net_io_udp_handler::register_subject(net_io_subject* s) {
    std::unique_lock<std::mutex> lock(mutex);
    // On a change of subject, the old one is replaced only when no other thread is still inside
    // it. Registering the same subject again does not wait.
    if (subject != s) wait_for_deliveries(lock);
    subject = s;
    return 0;
}

net_io_subject* net_io_udp_handler::unregister_subject() {
    std::unique_lock<std::mutex> lock(mutex);
    net_io_subject* s = subject;
    // Cleared before the wait so that no new delivery to this subject can start. Afterwards, only
    // a delivery on the calling thread itself can still be using it.
    subject = nullptr;
    wait_for_deliveries(lock);
    return s;
}

// Returns -1 only for a null record; a datagram dropped for its header or for want of a subject
// gives 0. Kinds other than udp_kind_bt must pass the header split before the subject sees them.
int net_io_udp_handler::on_recv_finish(net_io_udp_data* record) {
    if (record == nullptr) return -1;
    if (type != udp_kind_bt) {
        if (seperate_head_data(record) != 0) return 0;
        if (if_handle_udp_header(record) < 0) return 0;
    }
    net_io_subject* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (subject == nullptr) return 0;
        target = subject;
        // Counted under the same lock that read the subject. Otherwise unregister_subject could
        // find in_flight at 0 and return just before the call is made.
        ++in_flight;
    }
    // The subject is called without the lock; unregister_subject waits for this call.
    struct delivery {
        net_io_udp_handler& socket;
        // The previous marker is saved and put back, so a delivery nested inside another on this
        // thread leaves the outer one marked. The destructor does this even if on_recv throws.
        net_io_udp_handler const* outer = t_delivering;
        ~delivery() {
            t_delivering = outer;
            {
                std::lock_guard<std::mutex> lock(socket.mutex);
                --socket.in_flight;
            }
            socket.delivered.notify_all();
        }
    } const guard{*this};
    t_delivering = this;
    if (type == udp_kind_bt) {
        // These datagrams carry no header to split off, so the payload is handed over whole,
        // limited to the buffer's capacity.
        const std::uint32_t n = std::min(record->data_len, record->capacity);
        record->data.assign(reinterpret_cast<char const*>(record->payload()), n);
    }
    target->on_recv(record);
    return 0;
}

int net_io_udp_handler::seperate_head_data(net_io_udp_data* record) {
    const std::uint32_t n = record->data_len - 16;  // wraps for datagrams under 16 bytes
    // The wrapped value is caught by the first test: a data_len of 10 gives n = 4294967290, while
    // 100 gives 84.
    if (n > udp_recv_capacity || record->payload() == nullptr || record->data_len > record->capacity)
        return -1;
    unsigned char* buf = record->payload();
    // The header is copied out first, because the move below overwrites the start of the buffer.
    std::memcpy(record->header.bytes(), buf, 16);
    // Payload moved to the front in place, the 16 bytes it vacates zeroed.
    std::memmove(buf, buf + 16, n);
    std::memset(buf + n, 0, 16);
    record->data.assign(reinterpret_cast<char const*>(buf), n);
    return 0;
}

net_io_udp_handler_mgmt* net_io_udp_handler_mgmt::instance() {
    std::lock_guard<std::mutex> lock(g_mgmt_mutex);
    if (g_mgmt == nullptr) g_mgmt = new net_io_udp_handler_mgmt;
    return g_mgmt;
}

void net_io_udp_handler_mgmt::release() {
    net_io_udp_handler_mgmt* m = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mgmt_mutex);
        // The pointer is taken out under the lock and the teardown runs outside it. A later
        // instance() call then creates a new table.
        std::swap(m, g_mgmt);
    }
    if (m != nullptr) {
        m->release_udphandler();
        delete m;
    }
}

// A kind that already has a handler is left alone, and port is not touched.
void net_io_udp_handler_mgmt::create_udphandler(std::uint16_t& port, int kind) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (handlers.count(kind) != 0) return;
    }
    auto h = boost::make_shared<poco_udp_handler>(kind);
    h->attach2asio();
    h->open(port);
    if (logger::if_dump(k_netasio))
        logger::dump(k_netasio, boost::format("|create_new_udp handler|port=%1%|type=%2%|ptr=%3%|") %
                                    port % kind % static_cast<void const*>(h.get()));
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The lock was not held while opening, so the kind may have been added meanwhile; emplace then
    // keeps the handler already in the table.
    handlers.emplace(kind, h);
}

int net_io_udp_handler_mgmt::add_udphandler(boost::shared_ptr<net_io_udp_handler> h) {
    if (!h) return -1;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // std::move is only a cast here, so h is still intact when socket_kind() is evaluated. A kind
    // already in the table gives -1.
    return handlers.emplace(h->socket_kind(), std::move(h)).second ? 0 : -1;
}

// The record's sock_type selects the socket. An unknown kind and any nonzero result of the send
// both come back as -1.
int net_io_udp_handler_mgmt::post_send(net_io_udp_data* record) {
    if (record == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = handlers.find(record->sock_type);
    if (it == handlers.end()) return -1;
    return it->second->post_send(record) == 0 ? 0 : -1;
}

// The copied pointers keep the sockets alive for a caller that walks the list after the lock is
// released.
std::vector<boost::shared_ptr<net_io_udp_handler>> net_io_udp_handler_mgmt::all_handlers() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<boost::shared_ptr<net_io_udp_handler>> out;
    out.reserve(handlers.size());
    for (auto const& [kind, h] : handlers) out.push_back(h);
    return out;
}

// Without the table's lock: a socket waits for a delivery in progress, whose observer
// may send (which takes the table's lock).
int net_io_udp_handler_mgmt::register_subject(net_io_subject* s) {
    // Reaches the sockets present now; one added later has to be given its subject separately.
    for (auto const& h : all_handlers()) h->register_subject(s);
    return 0;
}

int net_io_udp_handler_mgmt::unregister_subject() {
    for (auto const& h : all_handlers()) h->unregister_subject();
    return 0;
}

int net_io_udp_handler_mgmt::release_udphandler() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    while (!handlers.empty()) {
        auto it = handlers.begin();
        if (logger::if_dump(k_netasio))
            logger::dump(k_netasio, boost::format("|release_udphandler|current_use_handler_type=%1%|") % it->first);
        it->second->shutdown_udp_socket();
        // Erasing drops only the table's reference, so a handler still held elsewhere outlives
        // this, already shut down.
        handlers.erase(it);
    }
    return 0;
}

// An empty pointer means that no socket of this kind is registered.
boost::shared_ptr<net_io_udp_handler> net_io_udp_handler_mgmt::handler(int kind) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = handlers.find(kind);
    return it == handlers.end() ? boost::shared_ptr<net_io_udp_handler>() : it->second;
}

}  // namespace libvelmora::net_io
