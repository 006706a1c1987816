// The seam type: default and installed values, putting the default back, the registry
// of seams, and whole reads while another thread installs.
#include "libvelmora/utility/replaceable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <tuple>
#include <thread>

namespace {

using libvelmora::utility::replaceable;
using libvelmora::utility::seam_states;
using libvelmora::utility::seam_use;

struct greeter {
    virtual ~greeter() = default;
    virtual int id() const = 0;
};
struct greeter_of final : greeter {
    explicit greeter_of(int v) : v(v) {}
    int id() const override { return v; }
    int v;
};

// A record of two functions, installed when either is given.
struct pair_of {
    int (*first)() = nullptr;
    int (*second)() = nullptr;
};
bool seam_is_set(pair_of const& p) { return p.first != nullptr || p.second != nullptr; }

bool listed(std::string const& name, bool installed) {
    auto const all = seam_states();
    return std::any_of(all.begin(), all.end(),
                       [&](auto const& s) { return s.name == name && s.installed == installed; });
}

TEST(replaceable, interface_pointer_default_install_and_restore) {
    greeter_of fallback{1};
    greeter_of mine{2};
    replaceable<greeter*> seam{{"test", "test::interface"}, &fallback};
    EXPECT_EQ(seam->id(), 1);
    EXPECT_FALSE(seam.installed());
    EXPECT_EQ(seam.install(&mine), nullptr);  // the default was in place
    EXPECT_EQ(seam->id(), 2);
    EXPECT_TRUE(seam.installed());
    EXPECT_EQ(seam.install(nullptr), &mine);  // null puts the default back
    EXPECT_EQ(seam->id(), 1);
    EXPECT_FALSE(seam.installed());
}

TEST(replaceable, function_and_record_values) {
    replaceable<std::function<int()>> fn{{"test", "test::function"}, [] { return 7; }};
    EXPECT_EQ(fn.get()(), 7);
    EXPECT_FALSE(fn.install([] { return 8; }));
    EXPECT_EQ(fn.get()(), 8);
    auto const previous = fn.install({});  // an empty function puts the default back
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous(), 8);
    EXPECT_EQ(fn.get()(), 7);

    replaceable<pair_of> record{{"test", "test::record"}, {}};
    EXPECT_FALSE(record.installed());
    record.install({nullptr, [] { return 3; }});
    EXPECT_TRUE(record.installed());
    EXPECT_EQ(record.get().second(), 3);
    record.install({});
    EXPECT_FALSE(record.installed());
    EXPECT_EQ(record.get().second, nullptr);
}

TEST(replaceable, registry_lists_each_seam_while_it_exists) {
    greeter_of fallback{1};
    greeter_of mine{2};
    {
        replaceable<greeter*> seam{{"test", "test::listed", seam_use::test_only}, &fallback};
        EXPECT_TRUE(listed("test::listed", false));
        seam.install(&mine);
        EXPECT_TRUE(listed("test::listed", true));
        auto const all = seam_states();
        auto const it = std::find_if(all.begin(), all.end(), [](auto const& s) { return s.name == "test::listed"; });
        ASSERT_NE(it, all.end());
        EXPECT_EQ(it->subsystem, "test");
        EXPECT_EQ(it->use, seam_use::test_only);
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto const& a, auto const& b) {
            return std::tie(a.subsystem, a.name) < std::tie(b.subsystem, b.name);
        }));
    }
    EXPECT_FALSE(listed("test::listed", false));
    EXPECT_FALSE(listed("test::listed", true));
}

// A reader sees one whole value, the old or the new, while another thread installs and
// removes (ThreadSanitizer checks the slot; the check below catches a torn record).
TEST(replaceable, reads_are_whole_while_another_thread_installs) {
    replaceable<std::function<int()>> fn{{"test", "test::racing_function"}, [] { return 0; }};
    replaceable<pair_of> record{{"test", "test::racing_record"}, {[] { return 0; }, [] { return 0; }}};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            fn.install([] { return 1; });
            record.install({[] { return 1; }, [] { return 1; }});
            fn.install({});
            record.install({});
        }
        done.store(true);
    });
    int torn = 0;
    while (!done.load()) {
        int const v = fn.get()();
        pair_of const p = record.get();
        if (v != 0 && v != 1) ++torn;
        if (p.first() != p.second()) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
