// The caching resolver against real system lookups: names come from a hosts file
// of the test's own (libnss-wrapper in a child process), time from a virtual clock.
#include "libvelmora/utility/resolver.hpp"

#include "base/Clock.hpp"
#include "support/HostsFileChild.hpp"
#include "support/IoRun.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include <optional>

namespace {

using libvelmora::utility::resolver;
using libvelmora::utility::resolver_interface;
using address = boost::asio::ip::address;
using namespace std::chrono_literals;

// Drives the caching resolver through real lookups and checks what it answers from its cache, what
// it looks up again and how pending lookups end. Tests that need known names run their body in a
// child process with its own hosts file; the parent just checks the child's exit code and returns.
// The usual trick is to fill the cache, rewrite the hosts file and ask again: the old address
// means the cache answered, the new one means a system lookup did. Where age matters, a virtual
// clock is installed before the resolver is built and moved by hand.
struct Answer {
    boost::system::error_code error;
    std::vector<address> addresses;
};

// Resolves one name and runs the io_context until the answer arrives; checks that
// the callback did not run inside async_resolve.
class ResolverRig {
public:
    // The callback refers to locals of this call, so the io_context is run here until it has
    // fired. If no answer comes, the expectation fails and an empty Answer is returned, which
    // carries no error; callers that check just the error would not notice.
    Answer resolve(const std::string& host, int flags = 0) {
        std::optional<Answer> answer;
        bool returned = false;
        res.async_resolve(host, flags,
                          [&](boost::system::error_code const& ec, std::vector<address> const& a) {
                              EXPECT_TRUE(returned) << "callback ran inside async_resolve";
                              EXPECT_FALSE(answer) << "callback ran twice";
                              answer = Answer{ec, a};
                          });
        // Set after async_resolve has come back, so a callback that sees false was called from
        // inside it.
        returned = true;
        EXPECT_TRUE(support::runUntil(io, [&] { return answer.has_value(); })) << host;
        return answer.value_or(Answer{});
    }

    // Must stay declared before res, which is built on it; members are destroyed in reverse order,
    // so the resolver goes first.
    boost::asio::io_context io;
    resolver res{io};
};

std::vector<address> addresses(std::initializer_list<const char*> texts) {
    std::vector<address> out;
    for (const char* t : texts) out.push_back(boost::asio::ip::make_address(t));
    return out;
}

// Runs the calling test in a child with this hosts file; true in the child.
bool runWithHosts(const std::string& hosts) {
    // The child gets true and runs the test body. The parent gets false after waiting for the
    // child, and the test must then return at once, since its own process does not use the hosts
    // file.
    if (support::inHostsFileChild()) return true;
    support::TempDir dir;
    support::writeFile(dir.file("hosts"), hosts);
    EXPECT_EQ(0, support::runCurrentTestWithHostsFile(dir.file("hosts")));
    return false;
}

TEST(Resolver, AnswersAddressLiteralsWithoutLookup) {
    ResolverRig rig;
    for (const char* literal : {"127.0.0.7", "::1", "fe80::1"}) {
        Answer a = rig.resolve(literal);
        EXPECT_FALSE(a.error) << literal;
        EXPECT_EQ(addresses({literal}), a.addresses) << literal;
    }
}

TEST(Resolver, CacheAnswersUpTo1200SecondsThenLooksUpAgain) {
    const std::string a = support::longHostName("age-a");
    const std::string b = support::longHostName("age-b");
    if (!runWithHosts("127.0.0.2 " + a + "\n127.0.0.3 " + b + "\n")) return;

    platform::VirtualClock clock;
    platform::ScopedClock installed(clock);
    ResolverRig rig;
    EXPECT_EQ(addresses({"127.0.0.2"}), rig.resolve(a).addresses);
    EXPECT_EQ(addresses({"127.0.0.3"}), rig.resolve(b).addresses);

    // From now on a system lookup gives other addresses than the cache holds.
    support::replaceHostsFile("127.0.0.12 " + a + "\n127.0.0.13 " + b + "\n");
    // The steps add up to 1199, 1200 and 1201 seconds since both names were cached. At 1200 the
    // entry still counts as fresh; one second later it does not.
    clock.advance(1199s);
    EXPECT_EQ(addresses({"127.0.0.2"}), rig.resolve(a).addresses) << "1199 s old";
    clock.advance(1s);
    EXPECT_EQ(addresses({"127.0.0.2"}), rig.resolve(a).addresses) << "1200 s old";
    clock.advance(1s);
    // Asked before the plain lookup of b, because that lookup would refresh the entry and the
    // stale address could no longer be seen.
    EXPECT_EQ(addresses({"127.0.0.3"}), rig.resolve(b, resolver_interface::cache_any_age).addresses)
        << "1201 s old with cache_any_age";
    EXPECT_EQ(addresses({"127.0.0.12"}), rig.resolve(a).addresses) << "1201 s old";
    EXPECT_EQ(addresses({"127.0.0.13"}), rig.resolve(b).addresses) << "1201 s old";
    // The refreshed entry is fresh again.
    support::replaceHostsFile("127.0.0.22 " + a + "\n");
    EXPECT_EQ(addresses({"127.0.0.12"}), rig.resolve(a).addresses);
}

TEST(Resolver, FailedLookupKeepsTheStaleEntry) {
    const std::string c = support::longHostName("stale");
    if (!runWithHosts("127.0.0.4 " + c + "\n")) return;

    platform::VirtualClock clock;
    platform::ScopedClock installed(clock);
    ResolverRig rig;
    EXPECT_EQ(addresses({"127.0.0.4"}), rig.resolve(c).addresses);

    // The new file no longer holds the name, so the lookup forced by the 1201 second age has to
    // fail.
    support::replaceHostsFile("127.0.0.9 other.test\n");
    clock.advance(1201s);
    Answer failed = rig.resolve(c);
    EXPECT_TRUE(failed.error);
    // The error must come from the lookup itself and not look like an abort.
    EXPECT_NE(boost::asio::error::operation_aborted, failed.error);
    EXPECT_TRUE(failed.addresses.empty());
    // Neither removed nor refreshed: still stale, still there.
    EXPECT_TRUE(rig.resolve(c).error);
    // With cache_any_age the old entry answers despite its age, which proves that the two failures
    // did not delete it.
    Answer any = rig.resolve(c, resolver_interface::cache_any_age);
    EXPECT_FALSE(any.error);
    EXPECT_EQ(addresses({"127.0.0.4"}), any.addresses);
}

TEST(Resolver, AbortEndsOnlyAbortableLookups) {
    const std::string d = support::longHostName("abort-d");
    const std::string e = support::longHostName("abort-e");
    if (!runWithHosts("127.0.0.5 " + d + "\n127.0.0.6 " + e + "\n")) return;

    ResolverRig rig;
    std::optional<Answer> first, second;
    rig.res.async_resolve(d, resolver_interface::abortable,
                          [&](boost::system::error_code const& ec, std::vector<address> const& a) {
                              first = Answer{ec, a};
                          });
    rig.res.async_resolve(e, 0, [&](boost::system::error_code const& ec, std::vector<address> const& a) {
        second = Answer{ec, a};
    });
    // The io_context has not run yet, so neither callback has been delivered and both lookups are
    // still pending here. The one with flags 0 must go on to its normal answer.
    rig.res.abort();
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return first && second; }));
    EXPECT_EQ(boost::asio::error::operation_aborted, first->error);
    EXPECT_TRUE(first->addresses.empty());
    EXPECT_FALSE(second->error);
    EXPECT_EQ(addresses({"127.0.0.6"}), second->addresses);

    // The aborted name was not cached; a later abortable lookup runs normally.
    Answer again = rig.resolve(d, resolver_interface::abortable);
    EXPECT_FALSE(again.error);
    EXPECT_EQ(addresses({"127.0.0.5"}), again.addresses);
}

TEST(Resolver, DestroyingTheResolverEndsItsPendingLookups) {
    const std::string f = support::longHostName("gone");
    if (!runWithHosts("127.0.0.7 " + f + "\n")) return;

    boost::asio::io_context io;
    auto res = std::make_unique<resolver>(io);
    std::optional<Answer> answer;
    res->async_resolve(f, 0, [&](boost::system::error_code const& ec, std::vector<address> const& a) {
        answer = Answer{ec, a};
    });
    // The callback is still owed after the resolver is gone. It arrives through the io_context,
    // which outlives the resolver here, with operation_aborted and no addresses.
    res.reset();
    ASSERT_TRUE(support::runUntil(io, [&] { return answer.has_value(); }));
    EXPECT_EQ(boost::asio::error::operation_aborted, answer->error);
    EXPECT_TRUE(answer->addresses.empty());
}

TEST(Resolver, The701stNameEvictsExactlyTheOldestAfterItsCallback) {
    std::vector<std::string> names;
    std::string hosts, changed;
    for (int i = 0; i <= 700; ++i) {
        names.push_back(support::longHostName("n" + std::to_string(i)));
        hosts += "127.0.1." + std::to_string(i % 250 + 1) + " " + names.back() + "\n";
        changed += "127.0.2.99 " + names.back() + "\n";
    }
    if (!runWithHosts(hosts)) return;

    platform::VirtualClock clock;
    platform::ScopedClock installed(clock);
    ResolverRig rig;
    for (int i = 0; i < 700; ++i) {
        ASSERT_FALSE(rig.resolve(names[i]).error) << names[i];
        // 700 steps of 1 ms make 0.7 seconds, far below the 1200 second limit, so entries
        // disappear by count and not by age.
        clock.advance(1ms);  // names[0] is the oldest entry, names[1] the next
    }
    support::replaceHostsFile(changed);

    // Inside the 701st callback the oldest entry still answers from the cache.
    std::optional<Answer> inside;
    bool done = false;
    rig.res.async_resolve(names[700], 0, [&](boost::system::error_code const& ec, std::vector<address> const&) {
        EXPECT_FALSE(ec);
        // Asking from inside the callback catches the moment before eviction; names[0] must still
        // give its first address, though the hosts file has changed.
        rig.res.async_resolve(names[0], resolver_interface::cache_any_age,
                              [&](boost::system::error_code const& ec2, std::vector<address> const& a) {
                                  inside = Answer{ec2, a};
                              });
        done = true;
    });
    ASSERT_TRUE(support::runUntil(rig.io, [&] { return done && inside; }));
    EXPECT_EQ(addresses({"127.0.1.1"}), inside->addresses);

    // After it, names[0] is gone (a new lookup answers) and names[1] is still cached.
    EXPECT_EQ(addresses({"127.0.1.2"}), rig.resolve(names[1], resolver_interface::cache_any_age).addresses);
    // The order of these checks matters: looking up names[0] adds an entry and pushes out
    // names[1], so names[1] had to be read first. That read did not make names[1] any younger, or
    // names[2] would have been evicted in its place.
    EXPECT_EQ(addresses({"127.0.2.99"}), rig.resolve(names[0], resolver_interface::cache_any_age).addresses);
    // That lookup made 701 entries again; now names[1] was the oldest, names[2] stays.
    EXPECT_EQ(addresses({"127.0.1.3"}), rig.resolve(names[2], resolver_interface::cache_any_age).addresses);
    EXPECT_EQ(addresses({"127.0.2.99"}), rig.resolve(names[1], resolver_interface::cache_any_age).addresses);
}

TEST(Resolver, NamesDifferingInCaseAreTwoEntries) {
    const std::string upper = support::longHostName("Case");
    const std::string lower = support::longHostName("case");
    if (!runWithHosts("127.0.0.8 " + lower + "\n")) return;

    ResolverRig rig;
    // The hosts file has just the lower-case spelling, yet the upper-case name resolves, as the
    // system lookup ignores case. The cache does not, so the lower-case name below needs a lookup
    // of its own.
    EXPECT_EQ(addresses({"127.0.0.8"}), rig.resolve(upper).addresses);
    support::replaceHostsFile("127.0.0.18 " + lower + "\n");
    EXPECT_EQ(addresses({"127.0.0.18"}), rig.resolve(lower).addresses) << "looked up, not cached";
    EXPECT_EQ(addresses({"127.0.0.8"}), rig.resolve(upper).addresses) << "its own entry";
}

TEST(Resolver, TwoAddressesKeepTheirOrder) {
    const std::string two = support::longHostName("two");
    if (!runWithHosts("127.0.0.2 " + two + "\n127.0.0.1 " + two + "\n")) return;

    ResolverRig rig;
    // The higher address is listed first, so a resolver that sorted its results would fail here.
    EXPECT_EQ(addresses({"127.0.0.2", "127.0.0.1"}), rig.resolve(two).addresses);
    EXPECT_EQ(addresses({"127.0.0.2", "127.0.0.1"}), rig.resolve(two).addresses) << "cached copy";
}

}  // namespace
