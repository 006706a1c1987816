// The local web server's front: connections held by one poll thread until their
// request header block is whole, then served by the control, command or play lane
// within the request and write deadlines.
#include "connection_gate.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/web_server/web_server_base_handler.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerConnection.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace libvelmora::web_server {

namespace {

using clock_type = std::chrono::steady_clock;

// The deadline of the request the lane worker on this thread serves.
thread_local clock_type::time_point served_deadline = clock_type::time_point::max();
// The least time a body has left once a worker takes its connection.
constexpr std::chrono::milliseconds body_grace{1000};
// Play requests waiting for a play worker, over every gate.
std::atomic<int> play_waiting{0};

// A copy of the server's parameters for a lane: one request per connection, so an idle
// or slow follow-up request never holds a worker (every request's head passes the
// gate), and no single read waits longer than a whole request may take.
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

// Whether the header block states a Content-Length that is no 64-bit count (not
// digits, or beyond 2^63 - 1), or one above `cap`. The HTTP library cannot even build
// the first kind of request and would drop the connection unanswered; a body above the
// cap is never read. Both are answered 400 here, without taking a worker.
bool has_unusable_length(std::string_view head, std::int64_t cap) {
    std::size_t const end = head.find("\r\n\r\n");
    std::string_view const block = head.substr(0, end);
    std::size_t pos = 0;
    while ((pos = block.find('\n', pos)) != std::string_view::npos) {
        ++pos;
        std::string_view line = block.substr(pos, block.find('\n', pos) - pos);
        constexpr std::string_view name = "content-length:";
        if (line.size() < name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
        if (!same) continue;
        std::string_view value = line.substr(name.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (value.empty() || value.size() > 19) return true;
        for (char c : value)
            if (c < '0' || c > '9') return true;
        if (value.size() == 19 && value > "9223372036854775807") return true;
        if (std::stoll(std::string(value)) > cap) return true;
    }
    return false;
}

}  // namespace

// ---- Lanes --------------------------------------------------------------------------------

connection_gate::lane::lane(connection_gate& gate, Poco::Net::HTTPServerParams::Ptr params,
                            int workers, std::string name, std::atomic<int>* pressure)
    : gate_(gate), params_(std::move(params)), workers_(workers), name_(std::move(name)), pressure_(pressure) {}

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

bool connection_gate::lane::push(Poco::Net::StreamSocket& socket, clock_type::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || waiting_.size() >= max_waiting) return false;
        waiting_.push_back({socket, deadline});
        if (pressure_ != nullptr) pressure_->fetch_add(1);
        // The caller's reference is dropped before a worker can take the connection.
        socket = Poco::Net::StreamSocket();
        // More connections wait than workers are free (a worker still starting counts as
        // free): one more worker, up to the most. One that cannot be made leaves the
        // connection to the workers there are.
        std::size_t const free_workers = threads_.size() - static_cast<std::size_t>(busy_);
        if (waiting_.size() > free_workers && threads_.size() < static_cast<std::size_t>(workers_)) add_worker();
    }
    wake_.notify_one();
    return true;
}

void connection_gate::lane::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (pressure_ != nullptr) pressure_->fetch_sub(static_cast<int>(waiting_.size()));
        waiting_.clear();
        // Handlers blocked on their connection return once it is shut down.
        for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
    }
    wake_.notify_all();
    // The workers end on stopping_ (under the lane's lock), not on their own stop flags.
    // No worker is added once stopping_ is set, so the list is read without the lock.
    for (auto& worker : threads_) worker->join();
    threads_.clear();
}

void connection_gate::lane::work() {
    for (;;) {
        Poco::Net::StreamSocket socket;
        int fd = -1;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            socket = std::move(waiting_.front().socket);
            // Time spent waiting for a worker is not the client's: its body gets at least
            // a moment more to arrive than what it has.
            served_deadline = std::max(waiting_.front().deadline, clock_type::now() + body_grace);
            waiting_.pop_front();
            if (pressure_ != nullptr) pressure_->fetch_sub(1);
            ++busy_;
            fd = socket.impl()->sockfd();
            serving_.insert(fd);
        }
        // Nothing may leave the thread: a failing connection only ends itself.
        try {
            // A client that stops reading fails the write that waits for it.
            socket.setSendTimeout(Poco::Timespan(Poco::Timespan::TimeDiff(write_deadline_ms) * 1000));
            Poco::Net::HTTPServerConnection connection(socket, params_, gate_.factory_);
            connection.run();
        } catch (std::exception const& e) {
            logger::dump_failure(log_module, "gate|connection", e);
        } catch (...) {
            // The lane's outermost frame: a foreign exception has no text to tell.
        }
        served_deadline = clock_type::time_point::max();
        {
            std::lock_guard lock(mutex_);
            serving_.erase(fd);
            --busy_;
        }
        close_quietly(socket);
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
      play_(*this, single_request(params), play_workers, "web-play", &play_waiting) {}

connection_gate::~connection_gate() { stop(); }

clock_type::time_point connection_gate::request_deadline() { return served_deadline; }

bool connection_gate::play_lane_pressed() { return play_waiting.load() > 0; }

void connection_gate::close_quietly(Poco::Net::Socket& socket) {
    try {
        socket.close();
    } catch (...) {
        // Closing it is all that is left: a socket that fails that is gone already.
    }
}

bool connection_gate::start() {
    if (started_) return true;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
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
    close_quietly(socket_);
    ::close(wake_fd_);
    wake_fd_ = -1;
    started_ = false;
}

void connection_gate::run() {
    std::vector<pollfd> fds;
    while (!stop_.load()) {
        fds.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({socket_.impl()->sockfd(), POLLIN, 0});
        for (held const& h : held_)
            fds.push_back({h.socket.impl()->sockfd(), static_cast<short>(h.partial ? 0 : POLLIN), 0});

        // Wake for the nearest deadline or recheck, at most a second from now; with no
        // connection held, only for a new connection or the stop.
        auto const now = clock_type::now();
        auto next = now + std::chrono::seconds(1);
        for (held const& h : held_) {
            next = std::min(next, h.deadline);
            if (h.partial) next = std::min(next, h.recheck);
        }
        auto const wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        int const timeout = held_.empty() ? -1 : static_cast<int>(std::max<std::int64_t>(wait_ms, 0));
        int const ready = ::poll(fds.data(), fds.size(), timeout);
        if (stop_.load()) break;
        if (ready < 0 && errno != EINTR) break;

        // Held connections with bytes (or a close) are looked at; fds[k + 2] is held_[k].
        std::vector<held> still;
        still.reserve(held_.size());
        auto const after = clock_type::now();
        for (std::size_t k = 0; k < held_.size(); ++k) {
            bool done = false;
            bool const due = (ready > 0 && fds[k + 2].revents != 0) ||
                             (held_[k].partial && after >= held_[k].recheck);
            if (due) done = examine(held_[k]);
            if (!done && after >= held_[k].deadline) {
                // Too slow: closed unserved.
                close_quietly(held_[k].socket);
                done = true;
            }
            if (!done) still.push_back(std::move(held_[k]));
        }
        held_.swap(still);
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) accept_ready();
    }
    for (held& h : held_) close_quietly(h.socket);
    held_.clear();
}

void connection_gate::accept_ready() {
    // The listening socket does not block: accept until nothing is waiting.
    for (int i = 0; i < 64; ++i) {
        Poco::Net::StreamSocket socket;
        try {
            socket = socket_.acceptConnection();
        } catch (Poco::Exception const& e) {
            // Nothing waiting is the loop's end; anything else is told, once a minute.
            if (e.code() != EAGAIN && e.code() != EWOULDBLOCK) logger::dump_failure(log_module, "gate|accept", e);
            return;
        }
        try {
            socket.setBlocking(true);
            socket.setNoDelay(true);
        } catch (Poco::Exception const& e) {   // a socket already failed: its read says so
            logger::dump_failure(log_module, "gate|socket_options", e);
        }
        if (held_.size() >= max_held) {
            close_quietly(held_.front().socket);
            held_.erase(held_.begin());
        }
        held_.push_back({std::move(socket), clock_type::now() + std::chrono::milliseconds(request_deadline_ms)});
    }
}

bool connection_gate::examine(held& h) {
    char buffer[max_header_peek];
    int const fd = h.socket.impl()->sockfd();
    ssize_t const n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (n <= 0) {
        // Closed (or failed) before a whole request: nothing to answer.
        close_quietly(h.socket);
        return true;
    }
    std::string_view const head(buffer, static_cast<std::size_t>(n));
    bool const whole = head.find("\r\n\r\n") != std::string_view::npos ||
                       head.find("\n\n") != std::string_view::npos;
    if (!whole && static_cast<std::size_t>(n) < sizeof buffer) {
        h.partial = true;
        h.recheck = clock_type::now() + std::chrono::milliseconds(recheck_ms);
        return false;
    }
    if (whole && has_unusable_length(head, web_server_base_handler::body_cap())) {
        static constexpr char answer[] =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] ssize_t const sent = ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        close_quietly(h.socket);
        return true;
    }
    lane& target = target_starts(head, "/play?")     ? play_
                   : target_starts(head, "/command") ? command_
                                                     : control_;
    if (!target.push(h.socket, h.deadline)) close_quietly(h.socket);
    return true;
}

}  // namespace libvelmora::web_server
