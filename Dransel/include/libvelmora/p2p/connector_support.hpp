// What the p2p and media-server connector managers (and the service managers) share:
// the slot of a process-wide object made once on first use, the pass's outcome log
// line, the release of a connection record nobody will take, and the connector
// managers' common part (`connector_registry`: the pending connectors, the queued
// success records, their lock, cancel by info-hash and the pass), and the service
// managers' result queues (`result_queues`) and start/stop seam (`manager_control`).
//
// Threads: a slot may be read and filled from any thread (the fill under its lock);
// the two functions run on the caller's thread. A registry's calls may come from any
// thread (the scheduler's posts and cancels, the service thread's pass): all run under
// its recursive mutex, which the pass holds while it hands records on (a connector
// stepped by the pass queues its success record through `on_avail` on the same thread).
#pragma once

#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"

#include "base/WorkerThread.hpp"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace libvelmora::p2p {

// The service thread's doorbell: producers of work for a service (requests, results,
// connectors) ring it, and it wakes the service thread while one is attached. It
// outlives the managers (a static object), so a producer on another thread never
// reaches a manager being deleted: the manager clears it before it goes.
class wake_line {
public:
    void attach(platform::WorkerThread* worker) {
        std::lock_guard<std::mutex> lock(mutex_);
        worker_ = worker;
    }
    void clear() { attach(nullptr); }
    void ring() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (worker_ != nullptr) worker_->wake();
    }

private:
    std::mutex mutex_;
    platform::WorkerThread* worker_ = nullptr;
};

// Posts a TCP connect (scrambled) to ip (host order) and port (network order) on
// transmit: true when posted; false when there is no transmit or it refused the request.
bool post_tcp_connect(net_io::net_io_connection_handler* transmit, std::uint32_t ip, std::uint16_t port_net);

// Holds a singleton made on first use under a lock; `take` empties the slot (the
// caller deletes what it got), so the next use makes a fresh object.
template <class T>
class singleton_slot {
public:
    template <class Make>
    T* get_or_make(Make make) {
        T* p = ptr_.load(std::memory_order_acquire);
        if (p != nullptr) return p;
        std::lock_guard<std::mutex> lock(create_);
        p = ptr_.load(std::memory_order_acquire);
        if (p == nullptr) {
            p = make();
            ptr_.store(p, std::memory_order_release);
        }
        return p;
    }
    T* current() const { return ptr_.load(std::memory_order_acquire); }
    // Empties the slot when it holds `expected` (any object when null); returns what
    // it held.
    T* take(T* expected = nullptr) {
        std::lock_guard<std::mutex> lock(create_);
        T* const p = ptr_.load(std::memory_order_acquire);
        if (expected != nullptr && p != expected) return nullptr;
        ptr_.store(nullptr, std::memory_order_release);
        return p;
    }

private:
    std::mutex create_;
    std::atomic<T*> ptr_{nullptr};
};

// The process's one manager of a kind: made on first use (under a lock), deleted by
// destroy, after which the next use makes a fresh one. `Manager` derives from it and
// names it a friend when its constructor is private.
template <class Manager>
class managed_singleton {
public:
    static Manager* instance() { return slot_.get_or_make([] { return new Manager; }); }
    // The manager, or null while none is made.
    static Manager* current() { return slot_.current(); }
    static void destroy() { delete slot_.take(); }

private:
    static inline singleton_slot<Manager> slot_;
};

// Writes "post_connect|<what>|t=..|ip=..|port=..|nat=..|nt=..|" to the connector log
// module when it is on: t the run time, nt the time since the node's last attempt.
void log_connect_outcome(char const* what, utility::peer_link_node const& node);

// Shuts the record's connection (if any) and frees the record; null does nothing.
void release_record(net_io::connectio_handle_msg* record);

// The part of a connector manager that does not depend on the kind of connector:
// the connectors still at work (owned, in posting order), the success records they
// queued (owned, oldest first) and the lock over both. `Connector` provides
// `check_connect()` (one step; the status afterwards), `infohash()` and `node()`, and
// may provide `stop_connect()`, called before a cancelled connector is deleted.
template <class Connector>
class connector_registry {
public:
    // What the pass does with a connector after its step.
    enum class step_outcome { keep, done, failed };

    connector_registry(connector_registry const&) = delete;
    connector_registry& operator=(connector_registry const&) = delete;

    // Deletes every pending connector of the info-hash without a record; 0.
    int stop_task(std::string const& info_hash) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if ((*it)->infohash() == info_hash) {
                if constexpr (requires(Connector& c) { c.stop_connect(); }) (*it)->stop_connect();
                delete *it;
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        return 0;
    }

    // Queues a success record (type 1) for the next pass to hand on; 0.
    int on_avail(boost::shared_ptr<net_io::net_io_connection_handler> const& connection,
                 utility::peer_link_node const& node, std::string const& info_hash) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        succeeded_.push_back(new net_io::connectio_handle_msg(connection, node, info_hash,
                                                              net_io::connectio_handle_msg::connect_succeeded));
        on_work();
        return 0;
    }

    std::size_t pending_count() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return pending_.size();
    }

    // Whether a pass has anything to do: a connector at work or a record to hand on.
    bool busy() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return !pending_.empty() || !succeeded_.empty();
    }

protected:
    connector_registry() = default;
    // Deletes the pending connectors and shuts the connections of the records never
    // handed on.
    virtual ~connector_registry() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (Connector* c : pending_) delete c;
        pending_.clear();
        for (net_io::connectio_handle_msg* r : succeeded_) release_record(r);
        succeeded_.clear();
    }

    // Takes ownership of a new connector; null (none could be made) gives -1, else 0.
    int add_pending(Connector* c) {
        if (c == nullptr) return -1;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            pending_.push_back(c);
        }
        on_work();
        return 0;
    }

    // Called when a connector or a success record is queued: wakes the service thread
    // that runs the passes.
    virtual void on_work() {}

    // One step of every pending connector, `classify` telling from its status what
    // follows: a failed one's type-0 record goes to `hand` (and the outcome to the
    // log), a done one is simply deleted; then the queued success records go to
    // `hand`, oldest first. `hand` takes ownership of each record.
    template <class Classify, class Hand>
    void run_pass(Classify classify, Hand hand) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            Connector* const c = *it;
            step_outcome const outcome = classify(c->check_connect());
            if (outcome == step_outcome::failed) {
                utility::peer_link_node const node = c->node();
                hand(new net_io::connectio_handle_msg({}, node, c->infohash(),
                                                      net_io::connectio_handle_msg::connect_failed));
                log_connect_outcome("connect_fail", node);
            }
            if (outcome == step_outcome::keep) {
                ++it;
            } else {
                delete c;
                it = pending_.erase(it);
            }
        }
        while (!succeeded_.empty()) {
            net_io::connectio_handle_msg* const record = succeeded_.front();
            succeeded_.pop_front();
            log_connect_outcome("connect_suc", record->node);
            hand(record);
        }
    }

    std::recursive_mutex mutex_;

private:
    std::list<Connector*> pending_;
    std::list<net_io::connectio_handle_msg*> succeeded_;
};

// The announce replies and connection records a service's producers hand in, and
// their delivery to the download manager's handler on the service thread. Each queue
// is emptied under its lock and its results handed over after: the handler takes locks
// of its own, and a producer must never wait for it.
class result_queues {
public:
    result_queues() = default;
    result_queues(result_queues const&) = delete;
    result_queues& operator=(result_queues const&) = delete;
    // Connection records still queued each hold an open connection: shut and free.
    ~result_queues();

    void push_announce(announce_return_info const& info);
    // Takes ownership of the record (not null).
    void push_connection(net_io::connectio_handle_msg* msg);
    // Whether anything waits to be delivered.
    bool empty();

    // Hands the queued announce replies to `handler`, each marked with `origin`.
    template <class Handler>
    void deliver_announces(Handler& handler, utility::peer_link_node::peer_source origin) {
        std::list<announce_return_info> announces;
        {
            std::lock_guard<std::recursive_mutex> lock(announce_lock_);
            announces.swap(announce_queue_);
        }
        for (announce_return_info& info : announces) {
            info.origin_ = origin;
            handler.announce_callback(info);
        }
    }

    // Hands the queued connection records (and their ownership) to `handler`.
    template <class Handler>
    void deliver_connections(Handler& handler) {
        std::list<net_io::connectio_handle_msg*> connections;
        {
            std::lock_guard<std::recursive_mutex> lock(connection_lock_);
            connections.swap(connection_queue_);
        }
        for (net_io::connectio_handle_msg* msg : connections) handler.connect_callback(msg);
    }

private:
    std::recursive_mutex announce_lock_;
    std::recursive_mutex connection_lock_;
    std::list<announce_return_info> announce_queue_;
    std::list<net_io::connectio_handle_msg*> connection_queue_;
};

// Start, stop and registration of a service run by a `Manager` singleton (instance,
// current, start, stop, set_callback_handler, get_callback_handler) behind its
// `Control` seam. The calls that use the manager hold `facade` shared, start and stop
// hold `lifecycle`; `started` runs after a start (outside the facade lock), `stopping`
// before a stop. Only stop_service deletes the manager, under the lifecycle lock.
template <class Control, class Manager, class Handler, class Init>
class manager_control final : public Control {
public:
    manager_control(std::shared_mutex& facade, std::mutex& lifecycle, void (*started)() = nullptr,
                    void (*stopping)() = nullptr)
        : facade_(facade), lifecycle_(lifecycle), started_(started), stopping_(stopping) {}

    void register_callback(Handler* handler) override {
        std::shared_lock<std::shared_mutex> lock(facade_);
        Manager::instance()->set_callback_handler(handler);
    }
    int start_service(Init const& info) override {
        std::lock_guard<std::mutex> life(lifecycle_);
        {
            std::shared_lock<std::shared_mutex> lock(facade_);
            Manager::instance()->start(info);
        }
        if (started_ != nullptr) started_();
        return 0;
    }
    void stop_service() override {
        std::lock_guard<std::mutex> life(lifecycle_);
        if (stopping_ != nullptr) stopping_();
        if (Manager* m = Manager::current()) m->stop();
    }
    Handler* registered_handler() override {
        std::shared_lock<std::shared_mutex> lock(facade_);
        Manager* const m = Manager::current();
        return m ? m->get_callback_handler() : nullptr;
    }

private:
    std::shared_mutex& facade_;
    std::mutex& lifecycle_;
    void (*started_)();
    void (*stopping_)();
};

}  // namespace libvelmora::p2p
