// The local web server's front: requests read whole, head and body, by one poll thread,
// then served by the control, command or play lane from the bytes read, within the
// request and write deadlines.
#include "connection_gate.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/web_server/web_server_base_handler.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace libvelmora::web_server {

namespace {

using clock_type = std::chrono::steady_clock;

// The deadline of the request the lane worker on this thread serves.
thread_local clock_type::time_point served_deadline = clock_type::time_point::max();
// The least time a request has left once a worker takes its connection.
constexpr std::chrono::milliseconds body_grace{1000};
// The play place of the request the play lane worker on this thread serves.
struct served_place {
    play_places* places = nullptr;   // null on a thread that serves no play lane
    std::uint64_t order = 0;
    bool held = false;
    bool gave_way = false;
};
thread_local served_place play_place;
// How often a player waiting for a place is looked at (whether it left).
constexpr std::chrono::milliseconds place_recheck{50};

// Bytes of requests read and not yet done with, over every gate; and whether they
// passed burst_bytes since the freed memory last went back to the system.
std::atomic<std::int64_t> buffered{0};
std::atomic<bool> burst{false};
// A burst: this many bytes held at once. Once no more than calm_bytes are left, the
// allocator gives its free pages back (they would otherwise stay with the process).
constexpr std::int64_t burst_bytes = 8 * 1024 * 1024;
constexpr std::int64_t calm_bytes = 1024 * 1024;
// Most bytes read from one connection at a time.
constexpr std::size_t read_piece = 64 * 1024;
// The least buffer a request's first bytes take: a whole small request fits.
constexpr std::size_t least_buffer = 256;

void count_bytes(std::int64_t n) {
    std::int64_t const now = buffered.fetch_add(n) + n;
    if (n > 0 && now >= burst_bytes) burst.store(true);
    if (n < 0 && now <= calm_bytes && burst.exchange(false)) ::malloc_trim(0);
}

// A copy of the server's parameters for a lane: one request per connection, so an idle
// or slow follow-up request never holds a worker (every request passes the gate), and
// no single read waits longer than a whole request may take.
Poco::Net::HTTPServerParams::Ptr single_request(Poco::Net::HTTPServerParams::Ptr const& params) {
    Poco::Net::HTTPServerParams::Ptr copy = new Poco::Net::HTTPServerParams();
    copy->setServerName(params->getServerName());
    copy->setSoftwareVersion(params->getSoftwareVersion());
    copy->setTimeout(Poco::Timespan(Poco::Timespan::TimeDiff(connection_gate::request_deadline_ms) * 1000));
    copy->setKeepAlive(false);
    return copy;
}

// Whether the request line's target ("<method> <target> ...") starts with `prefix`.
bool target_starts(std::string_view head, std::string_view prefix) {
    std::size_t const space = head.find(' ');
    return space != std::string_view::npos && head.substr(space + 1, prefix.size()) == prefix;
}

// The size of the header block at the start of `text` (through the empty line that
// ends it, "\n" with or without "\r", as the HTTP library reads lines), or 0 while it
// has not all come. `from`: where the search may start (bytes already searched).
std::size_t header_block_size(std::string_view text, std::size_t from) {
    for (std::size_t pos = text.find('\n', from); pos != std::string_view::npos; pos = text.find('\n', pos + 1)) {
        std::size_t next = pos + 1;
        if (next < text.size() && text[next] == '\r') ++next;
        if (next < text.size() && text[next] == '\n') return next + 1;
    }
    return 0;
}

// The value of the header block's first field named `name` (with its colon, in any
// letter case), without the blanks around it; nullopt when no line holds that field.
std::optional<std::string_view> field_value(std::string_view block, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = block.find('\n', pos)) != std::string_view::npos) {
        ++pos;
        std::string_view line = block.substr(pos, block.find('\n', pos) - pos);
        if (Poco::icompare(line, 0, name.size(), name) != 0) continue;
        std::string_view value = line.substr(name.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        return value;
    }
    return std::nullopt;
}

// The header block's first Content-Length: 0 when it states none (or a usable count,
// put into `length`), -1 when it is no 64-bit count (not digits, or beyond 2^63 - 1):
// the HTTP library cannot even build such a request.
int stated_length(std::string_view block, std::int64_t& length) {
    length = 0;
    std::optional<std::string_view> const value = field_value(block, "content-length:");
    if (!value) return 0;
    if (value->empty() || value->size() > 19) return -1;
    for (char c : *value)
        if (c < '0' || c > '9') return -1;
    if (value->size() == 19 && *value > "9223372036854775807") return -1;
    length = std::stoll(std::string(*value));
    return 0;
}

// Whether the client of an HTTP/1.1 request waits for "100 Continue" before it sends
// its body (an HTTP/1.0 client is never sent one).
bool expects_continue(std::string_view block) {
    std::string_view line = block.substr(0, block.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view version = " HTTP/1.1";
    if (line.size() < version.size() || line.substr(line.size() - version.size()) != version) return false;
    std::optional<std::string_view> const value = field_value(block, "expect:");
    return value && Poco::icompare(*value, "100-continue") == 0;
}

// The answer's text to a request whose body comes in a transfer coding.
constexpr std::string_view chunked_refusal =
    "A request body in a transfer coding (Transfer-Encoding: chunked) is not accepted: send it with a "
    "Content-Length.\n";

// The interim answer to a client that waits before it sends its body.
constexpr std::string_view continue_answer = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

// ---- Request bytes ------------------------------------------------------------------------

request_bytes::request_bytes(request_bytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

request_bytes& request_bytes::operator=(request_bytes&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

request_bytes::~request_bytes() { clear(); }

void request_bytes::clear() {
    std::int64_t const n = static_cast<std::int64_t>(capacity_);
    // The memory itself, not only its count, is given up before the count says so.
    data_.reset();
    size_ = 0;
    capacity_ = 0;
    if (n > 0) count_bytes(-n);
}

std::size_t request_bytes::held_after(std::size_t most, std::size_t whole) const {
    std::size_t const want = size_ + most;
    if (want <= capacity_) return capacity_;
    return std::min(std::max({want, 2 * size_, least_buffer}), std::max(want, whole));
}

long request_bytes::read_from(int fd, std::size_t most, std::size_t whole) {
    std::size_t const grown = held_after(most, whole);
    if (grown != capacity_) {
        std::unique_ptr<char[]> larger(new char[grown]);
        if (size_ > 0) std::memcpy(larger.get(), data_.get(), size_);
        data_ = std::move(larger);
        count_bytes(static_cast<std::int64_t>(grown) - static_cast<std::int64_t>(capacity_));
        capacity_ = grown;
    }
    ssize_t n;
    do {
        n = ::recv(fd, data_.get() + size_, most, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        size_ += static_cast<std::size_t>(n);
        return static_cast<long>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
}

// ---- A connection's read request ----------------------------------------------------------

buffered_socket_impl::buffered_socket_impl(int fd, request_bytes request, std::size_t head_size,
                                           std::size_t body_size)
    : Poco::Net::StreamSocketImpl(fd), request_(std::move(request)), head_size_(head_size), body_size_(body_size) {}

int buffered_socket_impl::receiveBytes(void* buffer, int length, int flags) {
    std::string_view const text = request_.text();
    std::size_t const n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), text.size() - at_);
    std::memcpy(buffer, text.data() + at_, n);
    if ((flags & MSG_PEEK) == 0) at_ += n;
    return static_cast<int>(n);   // 0 once it is all read: the end of the request's stream
}

int buffered_socket_impl::sendBytes(void const* buffer, int length, int flags) {
    if (!answering_ && length > 0) {
        std::string_view const bytes(static_cast<char const*>(buffer), static_cast<std::size_t>(length));
        constexpr std::string_view interim = " 100 Continue\r\n\r\n";
        if (bytes.size() <= interim.size() + 8 && bytes.starts_with("HTTP/") && bytes.ends_with(interim))
            return length;
        answering_ = true;
    }
    return Poco::Net::StreamSocketImpl::sendBytes(buffer, length, flags);
}

int buffered_socket_impl::available() { return static_cast<int>(request_.size() - at_); }

bool buffered_socket_impl::poll(Poco::Timespan const& timeout, int mode) {
    // The request is here already: the connection reads as ready (its end included).
    if ((mode & Poco::Net::Socket::SELECT_READ) != 0) return true;
    return Poco::Net::StreamSocketImpl::poll(timeout, mode);
}

std::string_view buffered_socket_impl::body() const {
    std::string_view const text(request_.text());
    return text.substr(std::min(head_size_, text.size()), body_size_);
}

// ---- Play places --------------------------------------------------------------------------

bool play_places::take(std::uint64_t order, std::function<bool()> const& gone) {
    std::unique_lock lock(mutex_);
    waiting_.insert(order);
    for (;;) {
        if (free_ > 0) {
            std::uint64_t const turn = oldest_next_ ? *waiting_.begin() : *waiting_.rbegin();
            if (turn == order) {
                if (waiting_.size() > 1) oldest_next_ = !oldest_next_;
                waiting_.erase(order);
                --free_;
                // Another place may be free for the next in turn.
                if (free_ > 0 && !waiting_.empty()) freed_.notify_all();
                return true;
            }
        }
        freed_.wait_for(lock, place_recheck);
        lock.unlock();
        bool const left = gone();
        lock.lock();
        if (left) {
            waiting_.erase(order);
            freed_.notify_all();   // the turn may have been this one's
            return false;
        }
    }
}

void play_places::give_back(bool gave_way) {
    {
        std::lock_guard lock(mutex_);
        ++free_;
        if (gave_way) --giving_way_;
    }
    freed_.notify_all();
}

bool play_places::give_way() {
    std::lock_guard lock(mutex_);
    if (waiting_.size() <= static_cast<std::size_t>(giving_way_)) return false;
    ++giving_way_;
    return true;
}

// ---- Lanes --------------------------------------------------------------------------------

connection_gate::lane::lane(connection_gate& gate, Poco::Net::HTTPServerParams::Ptr params,
                            int workers, std::string name, play_places* places, bool newest_first)
    : gate_(gate), params_(std::move(params)), workers_(workers), name_(std::move(name)), places_(places),
      newest_first_(newest_first) {}

bool connection_gate::lane::start() {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < std::min(workers_, first_workers); ++i)
        if (!add_worker()) return false;
    return true;
}

bool connection_gate::lane::add_worker() {
    auto worker = std::make_unique<platform::WorkerThread>(name_ + "-" + std::to_string(threads_.size()));
    if (!worker->start([this] { work(); })) return false;
    threads_.push_back(std::move(worker));
    return true;
}

bool connection_gate::lane::push(queued& request) {
    int dropped = -1;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (waiting_.size() >= max_waiting) {
            if (!newest_first_) return false;
            // The oldest waiting request gives way: the newest is served first anyway.
            dropped = waiting_.front().fd;
            waiting_.pop_front();
        }
        waiting_.push_back(std::move(request));
        request.fd = -1;
        // More requests wait than workers are free (a worker still starting counts as
        // free): one more worker, up to the most. One that cannot be made leaves the
        // request to the workers there are.
        std::size_t const free_workers = threads_.size() - static_cast<std::size_t>(busy_);
        if (waiting_.size() > free_workers && threads_.size() < static_cast<std::size_t>(workers_)) add_worker();
    }
    wake_.notify_one();
    close_fd(dropped);
    return true;
}

void connection_gate::lane::stop() {
    std::vector<int> unserved;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (queued const& q : waiting_) unserved.push_back(q.fd);
        waiting_.clear();
        // Handlers blocked on their connection return once it is shut down.
        for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
    }
    for (int fd : unserved) close_fd(fd);
    wake_.notify_all();
    // The workers end on stopping_ (under the lane's lock), not on their own stop flags.
    // No worker is added once stopping_ is set, so the list is read without the lock.
    for (auto& worker : threads_) worker->join();
    threads_.clear();
}

void connection_gate::lane::work() {
    for (;;) {
        queued request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            // Newest first, but the oldest by turns, so that a flood of newer requests
            // never starves an older one.
            bool const newest = newest_first_ && !oldest_turn_;
            if (newest_first_ && waiting_.size() > 1) oldest_turn_ = !oldest_turn_;
            if (newest) {
                request = std::move(waiting_.back());
                waiting_.pop_back();
            } else {
                request = std::move(waiting_.front());
                waiting_.pop_front();
            }
            ++busy_;
            serving_.insert(request.fd);
        }
        int const fd = request.fd;
        // Time spent waiting for a worker is not the client's: it gets at least a moment
        // more than what it has.
        served_deadline = std::max(request.deadline, clock_type::now() + body_grace);
        play_place = served_place{places_, request.order};
        // The socket (and with it the descriptor) is made, used and let go on this
        // thread: its reference count lives in the HTTP library.
        std::optional<Poco::Net::StreamSocket> socket;
        // Nothing may leave the thread: a failing connection only ends itself.
        try {
            socket.emplace(new buffered_socket_impl(fd, std::move(request.request), request.head_size,
                                                    request.body_size));
            request.fd = -1;   // the socket's now
            // A client that stops reading fails the write that waits for it.
            socket->setSendTimeout(Poco::Timespan(Poco::Timespan::TimeDiff(write_deadline_ms) * 1000));
            Poco::Net::HTTPServerConnection connection(*socket, params_, gate_.factory_);
            connection.run();
        } catch (std::exception const& e) {
            logger::dump_failure(log_module, "gate|connection", e);
        } catch (...) {
            // The lane's outermost frame: a foreign exception has no text to tell.
        }
        served_deadline = clock_type::time_point::max();
        if (play_place.held) places_->give_back(play_place.gave_way);
        play_place = served_place{};
        {
            std::lock_guard lock(mutex_);
            serving_.erase(fd);
            --busy_;
        }
        // Closed once no longer listed, so stop() never shuts down a descriptor reused.
        if (socket) {
            try {
                socket->close();
            } catch (...) {
                // Closing it is all that is left: a socket that fails that is gone already.
            }
            socket.reset();
        }
        close_fd(request.fd);   // when the socket could not be made
    }
}

// ---- The gate -----------------------------------------------------------------------------

connection_gate::connection_gate(Poco::Net::ServerSocket socket,
                                 Poco::Net::HTTPServerParams::Ptr params,
                                 Poco::Net::HTTPRequestHandlerFactory::Ptr factory)
    : socket_(std::move(socket)),
      factory_(std::move(factory)),
      control_(*this, single_request(params), control_workers, "web-ctl"),
      command_(*this, single_request(params), command_workers, "web-cmd"),
      play_(*this, single_request(params), play_workers + play_waiters, "web-play", &places_, true) {}

connection_gate::~connection_gate() { stop(); }

clock_type::time_point connection_gate::request_deadline() { return served_deadline; }

bool connection_gate::take_play_place(std::function<bool()> const& gone) {
    if (play_place.places == nullptr || play_place.held) return true;
    play_place.held = play_place.places->take(play_place.order, gone);
    return play_place.held;
}

bool connection_gate::give_play_place_way() {
    if (!play_place.held || play_place.gave_way) return false;
    play_place.gave_way = play_place.places->give_way();
    return play_place.gave_way;
}

std::int64_t connection_gate::buffered_bytes() { return buffered.load(); }

std::optional<std::string_view> connection_gate::read_body(Poco::Net::HTTPServerRequest& request) {
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (impl == nullptr) return std::nullopt;
    auto* read = dynamic_cast<buffered_socket_impl*>(impl->socket().impl());
    if (read == nullptr) return std::nullopt;
    return read->body();
}

void connection_gate::close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

void connection_gate::refuse(int fd, std::string_view reason) {
    std::string answer = "HTTP/1.1 400 Bad Request\r\n";
    if (!reason.empty()) answer += "Content-Type: text/plain; charset=utf-8\r\n";
    answer += "Content-Length: " + std::to_string(reason.size()) + "\r\nConnection: close\r\n\r\n";
    answer += reason;
    [[maybe_unused]] ssize_t const sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // What is left unread is taken first, so the close ends the connection in order
    // rather than with a reset that would drop the answer before the client reads it.
    ::shutdown(fd, SHUT_WR);
    char scrap[4096];
    for (int i = 0; i < 16 && ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

bool connection_gate::start() {
    if (started_) return true;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    started_ = true;
    try {
        socket_.setBlocking(false);
    } catch (Poco::Exception const& e) {   // the server does not start; the line says why
        logger::dump_failure(log_module, "gate|listen_socket", e);
        stop();
        return false;
    }
    if (!control_.start() || !command_.start() || !play_.start()) {
        stop();
        return false;
    }
    if (!thread_.start([this] { run(); })) {
        stop();
        return false;
    }
    return true;
}

void connection_gate::stop() {
    if (!started_) return;
    stop_.store(true);
    std::uint64_t const one = 1;
    [[maybe_unused]] ssize_t const n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();  // it ends on stop_ and the eventfd, not on its own stop flag
    control_.stop();
    command_.stop();
    play_.stop();
    try {
        socket_.close();
    } catch (...) {
        // Closing it is all that is left: a socket that fails that is gone already.
    }
    ::close(wake_fd_);
    wake_fd_ = -1;
    close_fd(reserve_fd_);
    reserve_fd_ = -1;
    started_ = false;
}

void connection_gate::run() {
    std::vector<pollfd> fds;
    while (!stop_.load()) {
        // A reserve given up and not had back (another thread took the number, or the
        // limit is below it) is opened again as soon as a descriptor is free.
        if (reserve_fd_ < 0) reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        auto const now = clock_type::now();
        bool const accepting = now >= accept_paused_until_;
        fds.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({socket_.impl()->sockfd(), static_cast<short>(accepting ? POLLIN : 0), 0});
        for (held const& h : held_) fds.push_back({h.fd, static_cast<short>(h.waiting_room ? 0 : POLLIN), 0});

        // Wake for the nearest deadline, recheck or end of an accept pause, at most a
        // second from now; with no connection held and accepting, only for a new
        // connection or the stop.
        auto next = now + std::chrono::seconds(1);
        if (!accepting) next = std::min(next, accept_paused_until_);
        for (held const& h : held_) {
            next = std::min(next, h.deadline());
            if (h.waiting_room) next = std::min(next, h.recheck);
        }
        auto const wait_ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        int const timeout = held_.empty() && accepting ? -1 : static_cast<int>(std::max<std::int64_t>(wait_ms, 0));
        int const ready = ::poll(fds.data(), fds.size(), timeout);
        if (stop_.load()) break;
        if (ready < 0 && errno != EINTR) break;

        // Held connections with bytes (or a close) are read; fds[k + 2] is held_[k]. A
        // read that makes room may close others of them (marked done, fd -1).
        auto const after = clock_type::now();
        for (std::size_t k = 0; k < held_.size(); ++k) {
            held& h = held_[k];
            if (h.fd < 0) continue;
            bool const due = (ready > 0 && fds[k + 2].revents != 0) || (h.waiting_room && after >= h.recheck);
            if (due && examine(h)) {
                h.fd = -1;   // handed on or closed: swept below
                continue;
            }
            // Too slow: closed unserved; a body still short of its length is answered as
            // one cut short.
            if (after >= h.deadline()) drop(h);
        }
        sweep();
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) accept_ready();
    }
    for (held& h : held_) close_fd(h.fd);
    held_.clear();
}

int connection_gate::accept_one() {
    int fd;
    do {
        fd = ::accept4(socket_.impl()->sockfd(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void connection_gate::drop(held& h) {
    if (h.fd < 0) return;
    if (h.head_size != 0)
        refuse(h.fd);
    else
        close_fd(h.fd);
    h.fd = -1;
    h.request.clear();
}

void connection_gate::sweep() {
    std::erase_if(held_, [](held const& h) { return h.fd < 0; });
}

connection_gate::held* connection_gate::slowest_held(bool young_too) {
    auto const now = clock_type::now();
    auto const grace = std::chrono::milliseconds(accept_grace_ms);
    // Bytes a second since the accept, the age floored at a millisecond.
    auto rate = [&](held const& h) {
        double const age = std::max(std::chrono::duration<double>(now - h.accepted).count(), 0.001);
        return static_cast<double>(h.request.size()) / age;
    };
    held* slowest = nullptr;
    bool slowest_young = false;
    double slowest_rate = 0;
    for (held& h : held_) {
        if (h.fd < 0) continue;
        bool const young = now - h.accepted < grace;
        if (young && !young_too) continue;
        double const r = rate(h);
        // held_ is oldest first: of two alike, the first found (the older) stays chosen.
        if (slowest == nullptr || (slowest_young && !young) ||
            (slowest_young == young && r < slowest_rate)) {
            slowest = &h;
            slowest_young = young;
            slowest_rate = r;
        }
    }
    return slowest;
}

bool connection_gate::free_descriptor() {
    if (held* victim = slowest_held(false)) {
        drop(*victim);
        sweep();
        return true;
    }
    // Nothing of ours to give up: the waiting connection is taken through the reserve
    // descriptor and closed, so the listening socket does not stay ready for nothing.
    if (reserve_fd_ < 0) return false;
    ::close(reserve_fd_);
    int const taken = accept_one();
    close_fd(taken);
    reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return taken >= 0;
}

std::size_t connection_gate::held_bound() {
    // Half the descriptors at most, so that connections still being read never take
    // those the rest of the engine needs (peers, files, its own sockets).
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return max_held;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 2), 16, max_held);
}

void connection_gate::accept_ready() {
    std::size_t const most_held = held_bound();
    // The listening socket does not block: accept until nothing is waiting.
    for (int i = 0; i < 64; ++i) {
        int const fd = accept_one();
        if (fd < 0) {
            int const error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Out of descriptors (or memory): a stalled connection or the newest one
                // pays, not the lane. Where neither can, the listening socket rests a
                // moment instead of being polled ready again at once.
                if (free_descriptor()) continue;
                accept_paused_until_ = clock_type::now() + std::chrono::milliseconds(accept_pause_ms);
                return;
            }
            if (error == ECONNABORTED) continue;
            if (logger::if_dump(log_module))
                logger::dump(log_module, boost::format("|gate|accept|errno=%1%|") % error);
            return;
        }
        int const one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        held h;
        h.fd = fd;
        h.accepted = clock_type::now();
        // A request that came with the connect is handed on at once.
        if (examine(h)) continue;   // handed on or closed
        std::size_t live = static_cast<std::size_t>(
            std::count_if(held_.begin(), held_.end(), [](held const& x) { return x.fd >= 0; }));
        for (; live >= most_held; --live) drop(*slowest_held(true));
        sweep();
        held_.push_back(std::move(h));
    }
}

namespace {

// What waits to be read on `fd`: its byte count, 0 when nothing, -1 at the end of the
// stream or on a failure.
long waiting_bytes(int fd) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) == 0 && count > 0) return count;
    char probe;
    ssize_t n;
    do {
        n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return 1;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
}

}  // namespace

bool connection_gate::make_room(held const& h, std::size_t grows) {
    std::int64_t const here = static_cast<std::int64_t>(h.request.held());
    // A request's size, and how far it is from whole.
    auto size = [](held const& x) {
        std::size_t const whole = x.head_size + x.body_size;
        return std::pair(whole, whole - std::min(whole, x.request.size()));
    };
    for (;;) {
        std::int64_t const held_now = buffered.load();
        // A request alone in the budget always may read.
        if (held_now + static_cast<std::int64_t>(grows) <= max_buffered_bytes || held_now <= here) return true;
        // Only a larger request (or one as large and further from whole) gives way, so
        // the bodies that fill the budget do not close each other in turn.
        held* victim = nullptr;
        for (held& x : held_) {
            if (x.fd < 0 || &x == &h || x.head_size == 0 || x.request.held() == 0 || size(x) <= size(h)) continue;
            auto const key = std::pair(x.request.held(), size(x).second);
            if (victim == nullptr || key > std::pair(victim->request.held(), size(*victim).second)) victim = &x;
        }
        if (victim == nullptr) return false;
        drop(*victim);
    }
}

bool connection_gate::examine(held& h) {
    h.waiting_room = false;
    for (;;) {
        std::size_t const have = h.request.size();
        std::size_t most = read_piece;
        std::size_t whole = max_header_bytes + 1;
        if (h.head_size != 0) {
            std::size_t const need = h.head_size + h.body_size;
            if (have >= need) {
                hand_on(h);
                return true;
            }
            most = std::min(most, need - have);
            whole = need;
        } else {
            most = std::min(most, max_header_bytes + 1 - std::min(have, max_header_bytes));
        }
        // Only what has come is read, so the buffer grows by what the client sent.
        long const waiting = waiting_bytes(h.fd);
        if (waiting == 0) return false;
        if (waiting > 0) {
            most = std::min(most, static_cast<std::size_t>(waiting));
            // Room in the budget for a body's growth: made by closing connections that
            // hold more, else the read waits until there is.
            std::size_t const grows = h.request.held_after(most, whole) - h.request.held();
            if (h.head_size != 0 && grows > 0 && !make_room(h, grows)) {
                h.waiting_room = true;
                h.recheck = clock_type::now() + std::chrono::milliseconds(recheck_ms);
                return false;
            }
        }
        long const n = waiting < 0 ? -1 : h.request.read_from(h.fd, most, whole);
        if (n == 0) return false;
        if (n < 0) {
            // The client ended (or failed) before its request was whole: a body cut
            // short is answered; a connection that never sent a whole head is not.
            drop(h);
            return true;
        }
        if (h.head_size != 0) continue;
        std::string_view const text(h.request.text());
        std::size_t const head = header_block_size(text, have > 3 ? have - 3 : 0);
        if (head == 0) {
            if (text.size() > max_header_bytes) {
                refuse(h.fd);
                return true;
            }
            continue;
        }
        std::string_view const block = text.substr(0, head);
        std::int64_t length = 0;
        if (head > max_header_bytes || stated_length(block, length) != 0 ||
            length > web_server_base_handler::body_cap()) {
            // Refused at its header: the body is never read.
            refuse(h.fd);
            return true;
        }
        if (field_value(block, "transfer-encoding:")) {
            // Bodies are read by their stated length alone: one in any other framing
            // would be left unread, and its bytes taken for what they are not.
            refuse(h.fd, chunked_refusal);
            return true;
        }
        h.head_size = head;
        h.body_size = static_cast<std::size_t>(length);
        // A client that waits to be asked for its body is asked at once; the request's
        // deadline runs on either way.
        if (h.body_size > text.size() - head && expects_continue(block)) {
            [[maybe_unused]] ssize_t const sent =
                ::send(h.fd, continue_answer.data(), continue_answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
}

void connection_gate::hand_on(held& h) {
    std::string_view const head(h.request.text());
    lane& target = target_starts(head, "/play?")     ? play_
                   : target_starts(head, "/command") ? command_
                                                     : control_;
    queued request;
    request.fd = h.fd;
    request.request = std::move(h.request);
    request.head_size = h.head_size;
    request.body_size = h.body_size;
    request.deadline = h.deadline();
    request.order = next_order_++;
    h.fd = -1;
    if (!target.push(request)) close_fd(request.fd);
}

}  // namespace libvelmora::web_server
