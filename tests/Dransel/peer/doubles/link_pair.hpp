// Two in-memory connections joined back to back, for the peer tests: what one end's
// owner queues with send_pkt is encoded by a real peer codec (BitTorrent or own
// protocol), one message per do_run as a transport sends it, and decoded at the other
// end: first its handshake (the codec's is_handshake and handshake length; anything
// else first fails the link), then frame by frame (a malformed frame fails the link).
// Tests may also inject raw bytes into an end, read every byte an end sent, fail an
// end, and make an end see another peer id in the remote's handshake. Header-only; fuzz and bench include it by relative path.
//
// Threads: the test's thread only (nothing here locks).
#pragma once

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/peer/protocol_interface.hpp"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::peer::testing {

class link_end : public net_io::net_io_connection_handler {
public:
    explicit link_end(protocol_type kind) : codec_(create_protocol(kind)) {}
    ~link_end() override {
        for (auto* p : out_) delete p;
    }

    // Joins this end's output to `other`'s input.
    void connect_to(link_end* other) { peer_ = other; }

    // One queued message leaves: encoded into the other end's input. Returns status().
    int do_run() override {
        ++runs;
        if (status_ != 0 || out_.empty()) return status_;
        std::unique_ptr<net_io::net_io_packet> pkt(out_.front());
        out_.pop_front();
        int len = 0;
        codec_->encode_protocol(pkt->msg, nullptr, len);
        sent_types.push_back(pkt->msg.type);
        if (len <= 0) return status_;  // a type this framing does not carry
        std::string frame(static_cast<std::size_t>(len), '\0');
        int const n = codec_->encode_protocol(pkt->msg, frame.data(), len);
        if (n <= 0) return status_;
        frame.resize(static_cast<std::size_t>(n));
        sent_bytes += frame;
        if (peer_ && !peer_->released_) peer_->inbound_ += frame;
        return status_;
    }
    int send_pkt(net_io::net_io_packet* pkt) override {
        if (released_) {
            delete pkt;
            return 0;
        }
        out_.push_back(pkt);
        return 0;
    }
    int recv_pkt(std::list<net_io::net_io_packet*>& out) override {
        decode();
        for (auto& node : decoded_) out.push_back(new net_io::net_io_packet(std::move(node)));
        decoded_.clear();
        return 0;
    }
    int release() override {
        ++releases;
        released_ = true;
        status_ = -1;
        return 0;
    }
    int status() const override { return status_; }
    int build_connection(net_io::net_io_packet* pkt) override {
        delete pkt;
        return -1;
    }

    // ---- test controls --------------------------------------------------------------
    // Bytes as if the remote had sent them.
    void inject(std::string const& bytes) { inbound_ += bytes; }
    void fail() { status_ = -1; }
    // The remote's handshake reaches this end carrying `id` (20 bytes) as its peer id,
    // as if another client had sent it.
    void present_remote_id(std::string id) { remote_id_ = std::move(id); }
    // Messages queued and not yet sent.
    std::size_t pending() const { return out_.size(); }

    std::string sent_bytes;        // every byte this end sent, in order
    std::vector<int> sent_types;   // the type of every message it took off its queue
    int runs = 0;
    int releases = 0;

private:
    void decode() {
        while (status_ == 0 && !inbound_.empty()) {
            if (!handshake_done_) {
                auto const hs = static_cast<std::size_t>(codec_->get_handshake_len());
                if (inbound_.size() < hs) return;
                if (codec_->is_handshake(inbound_.data(), static_cast<unsigned>(inbound_.size())) != 0) {
                    status_ = -1;
                    return;
                }
                peer_node node(10);
                char* record = new char[hs];
                inbound_.copy(record, hs);
                if (remote_id_.size() == 20 && hs >= 68) remote_id_.copy(record + 48, 20);
                node.attach_payload(record, static_cast<int>(hs));
                decoded_.push_back(std::move(node));
                inbound_.erase(0, hs);
                handshake_done_ = true;
                continue;
            }
            peer_node node;
            int const n = codec_->decode_protocol(node, inbound_.data(), static_cast<unsigned>(inbound_.size()));
            if (n == -1) return;
            if (n < 0) {
                status_ = -1;
                return;
            }
            inbound_.erase(0, static_cast<std::size_t>(n));
            decoded_.push_back(std::move(node));
        }
    }

    std::unique_ptr<protocol_interface> codec_;
    link_end* peer_ = nullptr;
    std::deque<net_io::net_io_packet*> out_;
    std::string inbound_;
    std::vector<peer_node> decoded_;
    bool handshake_done_ = false;
    bool released_ = false;
    std::string remote_id_;
    int status_ = 0;
};

// Two ends of one link: a's output reaches b and b's reaches a.
struct link_pair {
    explicit link_pair(protocol_type kind)
        : a(boost::make_shared<link_end>(kind)), b(boost::make_shared<link_end>(kind)) {
        a->connect_to(b.get());
        b->connect_to(a.get());
    }
    boost::shared_ptr<link_end> a;
    boost::shared_ptr<link_end> b;
};

}  // namespace libvelmora::peer::testing
