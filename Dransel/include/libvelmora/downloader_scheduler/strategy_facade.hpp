// A download task's single front to its strategies (`strategy_facade`): it owns the
// request distribution (`strategy_stm`), the peer choice (`strategy_zel`) and the
// context they share (`strategy_context`), made by `strategy_factory`, and passes each
// call to the right object with the right partner. The factory takes a strategy type
// number that does not change what it makes (one kind of each exists).
//
// Threads: the facade runs on the engine's worker thread inside the download manager's
// pass (the task's sub-file choice may also come from the task loader's thread before
// the task's first pass); no lock. strategy_factory::instance is safe from any thread.
#pragma once

#include "libvelmora/downloader/download_info.hpp"

#include <cstdint>
#include <vector>

namespace libvelmora::peer {
class peer_interface;
}

namespace libvelmora::downloader {

class strategy_stm;
class strategy_zel;
class strategy_context;
class strategy_peer;
class strategy_task;

class strategy_factory {
public:
    // The one instance, made at first use.
    static strategy_factory& instance();

    strategy_stm* get_distribute_arithmetic(int type);
    strategy_zel* get_choosepeer_arithmetic(int type);
    strategy_context* get_arithmetic_context(int type);

private:
    strategy_factory() = default;
};

class strategy_facade {
public:
    strategy_facade(strategy_peer* pool, strategy_task* task, int type);
    virtual ~strategy_facade();
    strategy_facade(strategy_facade const&) = delete;
    strategy_facade& operator=(strategy_facade const&) = delete;

    // The peer choice's tick (build_peers).
    int do_run();
    bool if_upload(peer::peer_interface* peer);
    bool if_download(peer::peer_interface* peer);
    int alloc_requests_to_peer(peer::peer_interface* peer, int count);
    bool if_join_new_peer();
    int get_dynamic_max_download_peer_count();
    std::uint32_t get_slide_window_len();
    int notify_download_piece(int piece);
    void set_max_read_buf_idx(std::uint32_t piece);
    std::uint32_t get_read_buf_idx();
    bool is_bit_interest(peer::peer_interface* peer);
    bool is_piece_alloc_unit() const;
    void init_dld_range(std::vector<download_info> const& items);

    strategy_stm* distribute() const { return distribute_; }
    strategy_zel* choose_peer() const { return choose_peer_; }
    strategy_context* context() const { return context_; }

private:
    strategy_stm* distribute_;
    strategy_zel* choose_peer_;
    strategy_context* context_;
};

}  // namespace libvelmora::downloader
