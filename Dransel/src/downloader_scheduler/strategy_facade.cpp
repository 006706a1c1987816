// The strategy front of a download task and the factory of its three strategy objects.
#include "libvelmora/downloader_scheduler/strategy_facade.hpp"

#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/downloader_scheduler/strategy_stm.hpp"
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"

namespace libvelmora::downloader {

// Forwards a download task's strategy calls to three heap objects that the facade creates and
// owns: one allocates requests, one chooses peers, and a context gives both access to the pool and
// the task. The factory is a function-local static built on first use, and its getters return raw
// pointers the caller must delete. Piece, range and interest calls go straight to the context.
// Upload, download and allocation calls also enter through the context, with the deciding strategy
// passed along, while running a pass and the peer-count questions go to the peer choice with the
// context as argument.
strategy_factory& strategy_factory::instance() {
    static strategy_factory factory;
    return factory;
}

// The int is ignored by the three getters, so a different type value yields the same strategies.
// Each call makes a new object.
strategy_stm* strategy_factory::get_distribute_arithmetic(int) { return new strategy_stm(); }
strategy_zel* strategy_factory::get_choosepeer_arithmetic(int) { return new strategy_zel(); }
strategy_context* strategy_factory::get_arithmetic_context(int) { return new strategy_context(); }

strategy_facade::strategy_facade(strategy_peer* pool, strategy_task* task, int type)
    : distribute_(strategy_factory::instance().get_distribute_arithmetic(type)),
      choose_peer_(strategy_factory::instance().get_choosepeer_arithmetic(type)),
      context_(strategy_factory::instance().get_arithmetic_context(type)) {
    // Pool and task must be set before do_run or any query, since the strategies look up the task
    // through the context.
    context_->push_peer_interface(pool);
    context_->push_task_interface(task);
}

// Deletes the three strategy objects; pool and task were handed in by the caller and are left
// alone.
strategy_facade::~strategy_facade() {
    delete distribute_;
    delete choose_peer_;
    delete context_;
}

int strategy_facade::do_run() { return choose_peer_->build_peers(context_); }
bool strategy_facade::if_upload(peer::peer_interface* peer) { return context_->if_upload(peer, choose_peer_); }
bool strategy_facade::if_download(peer::peer_interface* peer) { return context_->if_download(peer, choose_peer_); }
int strategy_facade::alloc_requests_to_peer(peer::peer_interface* peer, int count) {
    return context_->alloc_requests_to_peer(peer, distribute_, count);
}
bool strategy_facade::if_join_new_peer() { return choose_peer_->if_join_new_peer(context_); }
int strategy_facade::get_dynamic_max_download_peer_count() {
    return choose_peer_->get_dynamic_max_download_peer_count(context_);
}
std::uint32_t strategy_facade::get_slide_window_len() { return context_->get_slide_window_len(); }
int strategy_facade::notify_download_piece(int piece) {
    return context_->notify_download_piece(static_cast<std::uint32_t>(piece));
}
void strategy_facade::set_max_read_buf_idx(std::uint32_t piece) { context_->set_max_read_buf_idx(piece); }
std::uint32_t strategy_facade::get_read_buf_idx() { return context_->get_read_buf_idx(); }
bool strategy_facade::is_bit_interest(peer::peer_interface* peer) { return context_->is_bit_interest(peer); }
bool strategy_facade::is_piece_alloc_unit() const { return context_->is_piece_alloc_unit(); }
void strategy_facade::init_dld_range(std::vector<download_info> const& items) { context_->init_dld_range(items); }

}  // namespace libvelmora::downloader
