// Reachability by name lookup and a kernel route question over rtnetlink, and the
// monitor that follows the kernel's link, address and route events.
//
// The route question (one datagram to the kernel, NETLINK_ROUTE):
//   struct nlmsghdr  len, type RTM_GETROUTE, flags NLM_F_REQUEST, seq, pid 0
//   struct rtmsg     family AF_INET/AF_INET6, dst_len 32/128, everything else 0
//   struct rtattr    RTA_DST, followed by the 4 or 16 address bytes
// The kernel answers with one RTM_NEWROUTE (the route it would use: rtm_type, and
// an RTA_OIF attribute holding the 32-bit output interface index) or with an
// NLMSG_ERROR carrying a negative errno (no route: ENETUNREACH and the like).
#include "base/Reachability.hpp"

#include "base/Clock.hpp"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace {

// An address to ask the kernel about: family and raw bytes (4 or 16).
struct Address {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool isPlaceholder(std::string host) {
    while (!host.empty() && host.back() == '.') host.pop_back();
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return host == "invalid" || (host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0);
}

// The address an IPv4 or IPv6 literal stands for; nothing for a name.
std::optional<Address> literalAddress(const std::string& text) {
    Address a;
    if (::inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
        a.family = AF_INET;
        return a;
    }
    if (::inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
        a.family = AF_INET6;
        return a;
    }
    return std::nullopt;
}

// The process's name lookups: up to kWorkers threads ("name-lookup-0" ...) run
// getaddrinfo for the queued hosts, one host each, so a lookup that hangs does not hold
// up the lookups of other names while a thread is free. A host already queued or being
// looked up is not queued again: its callers share that lookup, so a name that hangs
// occupies one thread however often it is asked for. A caller waits for its answer at
// most its limit; getaddrinfo cannot be interrupted, so an answer that comes later is
// filled into a record nobody may read any more. A thread is made when a lookup is
// queued and no thread is idle (up to kWorkers). When the process ends all are told to
// stop at once and then joined: the queued lookups are dropped, and the wait is for the
// lookups in progress together (the longest of them), not one after another.
class NameLookups {
public:
    static constexpr std::size_t kWorkers = 4;

    struct Lookup {
        std::string host;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<Address> addresses;
    };

    static NameLookups& instance() {
        static NameLookups lookups;
        return lookups;
    }

    ~NameLookups() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        // All were told above: each join waits only for its own lookup in progress.
        for (auto& worker : workers_) worker->stop();
    }

    // The lookup of `host` in progress or queued, else a new one queued; null when no
    // thread could be made.
    std::shared_ptr<Lookup> lookUp(const std::string& host) {
        std::lock_guard lock(mutex_);
        if (auto found = pending_.find(host); found != pending_.end()) return found->second;
        if (waiting_.size() >= idle_ && started_ < workers_.size() &&
            workers_[started_]->start([this] { run(); }))
            ++started_;
        if (started_ == 0) return nullptr;
        auto lookup = std::make_shared<Lookup>();
        lookup->host = host;
        pending_.emplace(host, lookup);
        waiting_.push_back(lookup);
        wake_.notify_one();
        return lookup;
    }

    // Installs the resolver later lookups use; returns the one before.
    Reachability::NameResolver exchangeResolver(Reachability::NameResolver resolver) {
        std::lock_guard lock(mutex_);
        std::swap(resolver, resolver_);
        return resolver;
    }

private:
    NameLookups() {
        for (std::size_t i = 0; i < kWorkers; ++i)
            workers_.push_back(std::make_unique<WorkerThread>("name-lookup-" + std::to_string(i)));
    }

    void run() {
        for (;;) {
            std::shared_ptr<Lookup> lookup;
            Reachability::NameResolver resolver;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
                --idle_;
                if (stopping_) return;
                lookup = std::move(waiting_.front());
                waiting_.pop_front();
                resolver = resolver_;
            }
            std::vector<Address> found = resolver ? addressesIn(resolver(lookup->host)) : addressesOf(lookup->host);
            {
                std::lock_guard lock(mutex_);
                pending_.erase(lookup->host);
            }
            std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(found);
            lookup->finished = true;
            lookup->done.notify_all();
        }
    }

    static std::vector<Address> addressesOf(const std::string& host) {
        std::vector<Address> found;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            Address a;
            if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
                a.family = AF_INET;
                std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
            } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
                a.family = AF_INET6;
                std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
            } else {
                continue;
            }
            found.push_back(a);
        }
        ::freeaddrinfo(list);
        return found;
    }

    // An installed resolver's answer: the literals among them.
    static std::vector<Address> addressesIn(const std::vector<std::string>& literals) {
        std::vector<Address> found;
        for (const std::string& literal : literals)
            if (std::optional<Address> a = literalAddress(literal)) found.push_back(*a);
        return found;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Lookup>> waiting_;
    std::map<std::string, std::shared_ptr<Lookup>> pending_;  // queued or in progress, by host
    Reachability::NameResolver resolver_;
    std::size_t idle_ = 0;
    std::size_t started_ = 0;
    bool stopping_ = false;
    std::vector<std::unique_ptr<WorkerThread>> workers_;
};

// The addresses of `host`, looked up on a name-lookup thread, which the caller waits
// for at most `limit`; nothing when the lookup fails or takes longer.
std::vector<Address> resolve(const std::string& host, Clock::duration limit) {
    std::vector<Address> out;
    if (std::optional<Address> literal = literalAddress(host)) {
        out.push_back(*literal);
        return out;
    }

    std::shared_ptr<NameLookups::Lookup> lookup = NameLookups::instance().lookUp(host);
    if (!lookup) return out;
    Clock& c = clock();
    const auto deadline = c.now() + limit;
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished && c.now() < deadline) c.waitUntil(lock, lookup->done, deadline);
    if (lookup->finished) out = lookup->addresses;
    return out;
}

using Status = Reachability::Status;

// Whether the interface with that index is up and running; unknown when its flags
// cannot be read.
Status interfaceUp(int index) {
    char name[IF_NAMESIZE] = {};
    if (index <= 0 || !::if_indextoname(static_cast<unsigned>(index), name)) return Status::notReachable;
    Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return Status::unknown;
    ifreq request{};
    std::memcpy(request.ifr_name, name, sizeof request.ifr_name);
    if (::ioctl(sock.get(), SIOCGIFFLAGS, &request) != 0) return Status::unknown;
    return (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING) ? Status::reachable
                                                                            : Status::notReachable;
}

// Asks the kernel which route it would take to `a`: reachable when that route is
// usable and leaves through an interface that is up, notReachable when the kernel
// says there is none (or only an unusable one), unknown when it could not be asked or
// gave no answer.
Status routeUp(const Address& a) {
    Fd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (sock.get() < 0) return Status::unknown;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return Status::unknown;

    const std::size_t addressLength = a.family == AF_INET ? 4 : 16;
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[RTA_SPACE(16)];
    } request{};
    const std::uint32_t sequence = 1;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = sequence;
    request.route.rtm_family = static_cast<unsigned char>(a.family);
    request.route.rtm_dst_len = static_cast<unsigned char>(addressLength * 8);
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(addressLength));
    std::memcpy(RTA_DATA(attribute), a.bytes, addressLength);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(addressLength);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return Status::unknown;

    alignas(nlmsghdr) char buffer[8192];
    for (int attempts = 0; attempts < 8; ++attempts) {
        pollfd p{sock.get(), POLLIN, 0};
        // The kernel answers at once; the bound only guards against a lost answer.
        if (::poll(&p, 1, 1000) <= 0) return Status::unknown;
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(sock.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        if (n < 0) return Status::unknown;
        if (from.nl_pid != 0) continue;  // only the kernel answers this question
        auto length = static_cast<unsigned int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_seq != sequence) continue;
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return Status::notReachable;
            if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
            if (route->rtm_type != RTN_UNICAST && route->rtm_type != RTN_LOCAL) return Status::notReachable;
            unsigned int attributesLength = h->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg));
            for (auto* at = RTM_RTA(route); RTA_OK(at, attributesLength); at = RTA_NEXT(at, attributesLength)) {
                if (at->rta_type == RTA_OIF && RTA_PAYLOAD(at) >= sizeof(std::int32_t)) {
                    std::int32_t index = 0;
                    std::memcpy(&index, RTA_DATA(at), sizeof index);
                    return interfaceUp(index);
                }
            }
            return Status::notReachable;
        }
    }
    return Status::unknown;
}

}  // namespace

Reachability::NameResolver Reachability::installNameResolver(NameResolver resolver) {
    return NameLookups::instance().exchangeResolver(std::move(resolver));
}

Reachability::Status Reachability::status(const std::string& host) {
    if (host.empty() || isPlaceholder(host)) return Status::notReachable;
    Status found = Status::notReachable;
    for (const Address& a : resolve(host, kResolveLimit)) {
        const Status one = routeUp(a);
        if (one == Status::reachable) return one;
        if (one == Status::unknown) found = one;
    }
    return found;
}

std::unique_ptr<ReachabilityMonitor> ReachabilityMonitor::create(std::string host) {
    const int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (sock < 0) return nullptr;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(sock);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(sock);
        return nullptr;
    }
    return std::unique_ptr<ReachabilityMonitor>(new ReachabilityMonitor(std::move(host), sock, wake));
}

ReachabilityMonitor::ReachabilityMonitor(std::string host, int eventSocket, int wakeFd)
    : host_(std::move(host)), eventSocket_(eventSocket), wakeFd_(wakeFd) {}

ReachabilityMonitor::~ReachabilityMonitor() {
    stop();
    ::close(eventSocket_);
    ::close(wakeFd_);
}

void ReachabilityMonitor::setListener(Listener listener, Queue queue) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    statusListener_ = nullptr;
    queue_ = std::move(queue);
}

void ReachabilityMonitor::setStatusListener(StatusListener listener, Queue queue) {
    std::lock_guard lock(mutex_);
    statusListener_ = std::move(listener);
    listener_ = nullptr;
    queue_ = std::move(queue);
}

bool ReachabilityMonitor::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return lastAnswer();
        started_ = true;
        last_ = Reachability::status(host_);
        thread_.setWakeHook([fd = wakeFd_] {
            const std::uint64_t one = 1;
            if (::write(fd, &one, sizeof one) < 0) {
                // The counter cannot overflow with one write per stop; nothing else can fail.
            }
        });
        // The thread reports the baseline first, so it comes before every change.
        if (thread_.start([this] { run(); })) return lastAnswer();
    }
    // Without a thread the monitor keeps its baseline: a status listener still hears it.
    const Reachability::Status baseline = last_.load();
    report(baseline, baseline, true);
    return lastAnswer();
}

void ReachabilityMonitor::report(Reachability::Status before, Reachability::Status now, bool first) {
    Listener listener;
    StatusListener statusListener;
    Queue queue;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
        statusListener = statusListener_;
        queue = queue_;
    }
    std::function<void()> call;
    if (statusListener && (first || now != before)) {
        call = [statusListener, now] { statusListener(now); };
    } else if (listener && !first) {
        const bool reachable = now == Reachability::Status::reachable;
        if (reachable != (before == Reachability::Status::reachable)) call = [listener, reachable] { listener(reachable); };
    }
    if (!call) return;
    if (queue)
        queue(std::move(call));
    else
        call();
}

void ReachabilityMonitor::stop() { thread_.stop(); }

void ReachabilityMonitor::run() {
    const Reachability::Status baseline = last_.load();
    report(baseline, baseline, true);
    alignas(nlmsghdr) char buffer[16384];
    while (!thread_.stopRequested()) {
        pollfd fds[2] = {{eventSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & (POLLIN | POLLERR))) continue;

        // Read the whole burst, then ask once.
        bool changed = false;
        for (;;) {
            sockaddr_nl from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(eventSocket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                         &fromLength);
            if (n < 0) {
                if (errno == ENOBUFS) {  // events were lost: ask anyway
                    changed = true;
                    continue;
                }
                if (errno == EINTR) continue;
                break;  // EAGAIN: the burst is read
            }
            if (from.nl_pid == 0 && n > 0) changed = true;  // kernel events only
        }
        if (!changed) continue;

        const Reachability::Status now = Reachability::status(host_);
        report(last_.exchange(now), now, false);
    }
}

}  // namespace platform
