// Routing of the datagrams of the shared UDP port to their protocols: the subject
// (`net_io_subject`, a map from observer id to observer) and the observer base
// (`net_io_observer`), plus the acceptance test of a received datagram
// (`if_handle_udp_header`) and the NAT detector's two routines it consults.
//
// Threads: the reactor thread delivers (net_io_subject::on_recv and every observer's
// on_recv run there, one datagram at a time per socket); services register and
// unregister observers from their own threads. One lock guards the map and the count
// of deliveries in progress per observer; it is given back before the observer is
// called, so an observer may register, unregister or send from its on_recv and a
// slow observer holds no other thread up. unregister_observer (and detach2sub) waits
// for a delivery to that observer in progress on another thread, so once it returns
// none is (one on the calling thread itself, an observer leaving from its own
// on_recv, is not waited for). An observer's subject pointer is atomic: send reads it
// on the observer's own thread (the BitTorrent service's, the NAT sessions') while
// attach and detach run elsewhere.
#pragma once

#include "libvelmora/net_io/net_io_udp_data.hpp"

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace libvelmora::net_io {

class net_io_observer;

class net_io_subject {
public:
    net_io_subject() = default;
    // Detaches every observer still registered (each forgets this subject).
    virtual ~net_io_subject();
    net_io_subject(net_io_subject const&) = delete;
    net_io_subject& operator=(net_io_subject const&) = delete;

    // Adds the observer under its id: 0, or -1 when the id is taken (the first stays).
    int register_observer(net_io_observer* observer);
    // Removes the id's observer and returns it (null when there was none), after a
    // delivery to it in progress on another thread has ended.
    net_io_observer* unregister_observer(int id);
    // Hands the record to the observer with the lowest registered id whose bit the
    // header carries; a record no observer matches is dropped. Always 0.
    int on_recv(net_io_udp_data* record);
    // Registers this subject with the UDP handler manager, so that every UDP socket
    // delivers to it; detach2udphandler undoes it. Both 0.
    int attach2udphandler();
    int detach2udphandler();
    // Posts a finished record on the socket its sock_type names: the UDP handler
    // manager's result (-1 when there is no such socket: the record stays with the
    // caller).
    int send(net_io_udp_data* record);

private:
    // Waits (lock held by `lock`) until no delivery to `observer` runs on another thread.
    void wait_for_deliveries(std::unique_lock<std::mutex>& lock, net_io_observer const* observer);

    std::mutex mutex_;
    std::condition_variable delivered_;                // a delivery has ended
    std::map<int, net_io_observer*> observers_;        // ascending id
    std::map<net_io_observer const*, int> in_flight_;  // deliveries in progress
};

// Base of every protocol on the shared UDP port.
class net_io_observer {
    friend class net_io_subject;


public:
    net_io_observer() = default;
    virtual ~net_io_observer() = default;
    net_io_observer(net_io_observer const&) = delete;
    net_io_observer& operator=(net_io_observer const&) = delete;

    // The observer's id (observer_id values).
    virtual int get_observerid() const = 0;
    // One datagram: payload (valid only during the call), sender (port and address in
    // network byte order), payload length, the header's encrypted byte, error word.
    virtual int on_recv(char const* payload, sockaddr_in const* from, std::uint32_t len,
                        std::uint8_t encrypted, int error) = 0;
    // Sends one datagram with a udp_header carrying the own id to `to` (address and port
    // in network byte order) on the engine's own socket, scrambled when mode > 0. The
    // subject's send result: 0 once the socket holds it; -1 when the socket refused it
    // or this observer is not attached (nothing sent, nothing left to free).
    virtual int send(char const* payload, std::uint32_t len, sockaddr_in const* to, int mode);
    // register_observer on the subject: -1 (staying detached) when the id is taken,
    // else remembers the subject; 0.
    virtual int attach2sub(net_io_subject* subject);
    // When attached: unregister_observer with the own id, then forgets the subject; 0.
    virtual int detach2sub();
    // The subject's entry: -1 when data is longer than 1450 bytes; else builds the
    // sender address and calls the five-argument on_recv (for observer 8192 with a
    // non-zero record result: no payload and the result as error word); 0.
    virtual int on_recv(net_io_udp_data* record);

    net_io_subject* attached_subject() const { return subject_.load(std::memory_order_acquire); }

protected:
    std::atomic<net_io_subject*> subject_{nullptr};
};

// Acceptance test of a received datagram of the engine's own socket (header split off,
// data = payload, data_len = bytes received): 0 to accept, -1 to drop.
//  1. The NAT detector's length of the first 8 header bytes from 24 to 31: a detector
//     message, restored with the detector's decrypt (on a 32-byte zero-filled working
//     copy of header and payload head) and dropped unless decrypt gives 24 (its
//     scrambled part is the header and 8 body bytes; a failed check sum gives 0); the
//     first 8 payload bytes become the restored ones with the header's command (bytes
//     8-9) over bytes 6-7, flag := 1024, accepted. The header stays as received.
//  2. Otherwise, key row not 0: header and payload head unscrambled; dropped unless
//     total_len equals data_len.
//  3. Dropped unless the header checksum holds (a clear datagram's total_len is not
//     compared).
int if_handle_udp_header(net_io_udp_data* record);

// The NAT detector's routines the acceptance test consults: `getlen` reads the length
// of a detector message from the first 8 bytes of a datagram (without changing them);
// `decrypt` restores a detector message of `len` bytes in place and gives its scrambled
// length (0 or less when it is not valid).
// Until the NAT detector installs its own, getlen answers 0 (no detector message).
// A seam (utility/replaceable.hpp): any thread; install before datagrams flow (the
// pair is read as one record per datagram).
struct nat_detector_routines {
    std::uint32_t (*getlen)(unsigned char const* first8) = nullptr;
    int (*decrypt)(unsigned char* buf, int len) = nullptr;
};
// Whether either routine is given (the seam's test for an installed record).
inline bool seam_is_set(nat_detector_routines const& r) { return r.getlen != nullptr || r.decrypt != nullptr; }
// Installs the pair; null members restore the defaults.
void set_nat_detector_routines(nat_detector_routines routines);

}  // namespace libvelmora::net_io
