// The engine folder's guard on real folders: the path must keep naming the held
// folder; moved away, replaced by a copy, or a file in its place, the guard answers no,
// says so once and keeps answering no, even when the folder is put back, until it is
// dropped; nothing held answers yes.
#include "libvelmora/utility/engine_folder_guard.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace guard = libvelmora::utility::engine_folder_guard;
namespace fs = std::filesystem;

void hold(std::string const& folder) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    guard::hold(folder, st.st_dev, st.st_ino);
}

TEST(engine_folder_guard, ThePathMustKeepNamingTheHeldFolder) {
    struct change {
        char const* name;
        std::function<void(std::string const& folder)> make;
    };
    std::vector<change> const cases = {
        {"moved away", [](std::string const& folder) { fs::rename(folder, folder + ".old"); }},
        {"moved away and made anew",
         [](std::string const& folder) {
             fs::rename(folder, folder + ".old");
             fs::create_directory(folder);
         }},
        {"replaced by a copy",
         [](std::string const& folder) {
             fs::copy(folder, folder + ".copy", fs::copy_options::recursive);
             fs::rename(folder, folder + ".old");
             fs::rename(folder + ".copy", folder);
         }},
        {"a file in its place",
         [](std::string const& folder) {
             fs::rename(folder, folder + ".old");
             support::writeFile(folder, "not a folder");
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        std::string const folder = dir.path() + "/kxkernel";
        fs::create_directories(folder + "/control");
        hold(folder);
        EXPECT_TRUE(guard::intact());
        EXPECT_TRUE(guard::intact_lately());

        c.make(folder);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(guard::intact());
        EXPECT_FALSE(guard::intact_lately());
        // Put back: another engine may have run from the path meanwhile.
        fs::remove_all(folder);
        fs::rename(folder + ".old", folder);
        EXPECT_FALSE(guard::intact());
        std::string const said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "kxkernel: stopped writing: the engine folder " + folder +
                            " is no longer the folder this engine locked (moved, replaced or removed); its "
                            "downloads stop and nothing more is saved until it starts again\n");

        guard::drop();
        EXPECT_TRUE(guard::intact()) << "nothing is guarded";
        hold(folder);
        EXPECT_TRUE(guard::intact()) << "held again, the folder at its path";
        guard::drop();
    }
}

}  // namespace
