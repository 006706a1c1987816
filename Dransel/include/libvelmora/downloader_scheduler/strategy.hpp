// The common base of the two strategies of a download task (`strategy`): the request
// distribution and the peer choice override what they decide; the base gives the
// default answers. Each operation takes the task's strategy context.
//
// Threads: the engine's worker thread that runs the download manager.
#pragma once

namespace libvelmora::peer {
class peer_interface;
}

namespace libvelmora::downloader {

class context;

class strategy {
public:
    virtual ~strategy() = default;
    virtual bool if_upload(peer::peer_interface* peer, context* ctx) { return false; }
    virtual bool if_download(peer::peer_interface* peer, context* ctx) { return false; }
    virtual int build_peers(context* ctx) { return -1; }
    virtual int alloc_requests_to_peer(peer::peer_interface* peer, context* ctx, int count) { return -1; }
    virtual bool if_join_new_peer(context* ctx) { return false; }
    virtual int get_dynamic_max_download_peer_count(context* ctx) { return 0; }
};

}  // namespace libvelmora::downloader
