// Shared set-up of the stdp_task tests.
#include "stdp_task_fixture.hpp"

#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/task_factory.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace stdp_test {

namespace {

// The settings store is read once per process: the process gets a temporary HOME
// before any test runs, so nothing touches the real user's folders.
class HomeEnvironment : public ::testing::Environment {
public:
    // The folder is made in SetUp, which runs after main has started the tests, and not in the
    // constructor, which runs during static initialisation. googletest takes ownership of the
    // environment object.
    void SetUp() override { home_ = std::make_unique<support::TempHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<support::TempHome> home_;
};
::testing::Environment* const home_environment =
    ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

// Fills the file with xorshift output. The seed must not be zero, because shifts and XORs of zero
// stay zero and the whole file would then be blank.
void write_pattern(std::string const& path, std::uint64_t size, std::uint64_t seed) {
    // 131072 words of 8 bytes make a 1 MiB block. x carries over from one block to the next, so
    // the blocks differ from each other.
    std::vector<std::uint64_t> block(1 << 17);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::uint64_t x = seed;
    for (std::uint64_t left = size; left > 0;) {
        for (auto& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        // The last block may be partial: 1536 KiB are written as 1024 KiB and then 512 KiB.
        std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8));
        ASSERT_EQ(std::fwrite(block.data(), 1, n, f), n);
        left -= n;
    }
    std::fclose(f);
}

}  // namespace

support::TempDir& StdpFixture::content() {
    // Made on first use and removed when the test program exits.
    static support::TempDir dir;
    return dir;
}

void StdpFixture::SetUpTestSuite() {
    // googletest calls this once for each suite built on the fixture, while the content folder is
    // shared by the whole process.
    static bool made = false;
    if (made) return;
    made = true;
    curl_global_init(CURL_GLOBAL_ALL);
    // Fixed seeds give the same bytes in each run. The hard links below offer them under two more
    // paths without a second copy on disk.
    write_pattern(content().file("mid.bin"), mid_size, 0x1234567ull);
    write_pattern(content().file("small.bin"), small_size, 0xABCDEFull);
    ::mkdir((content().path() + "/slow").c_str(), 0755);
    ::mkdir((content().path() + "/norange").c_str(), 0755);
    ::link(content().file("mid.bin").c_str(), (content().path() + "/slow/mid.bin").c_str());
    ::link(content().file("small.bin").c_str(), (content().path() + "/norange/small.bin").c_str());
}

std::vector<transfer_start> transfer_starts::seen() const {
    // Returns a copy made under the lock, since a task's worker can add an entry while the test is
    // reading.
    std::lock_guard lock(mutex_);
    return seen_;
}

void transfer_starts::add(transfer_start start) {
    std::lock_guard lock(mutex_);
    seen_.push_back(start);
}

std::shared_ptr<transfer_starts> StdpFixture::watch_transfer_starts(libvelmora::task::stdp_task& task) {
    // Shared by the watch and the test, so the list lives as long as either needs it. The task is
    // captured by reference and must outlive the watch.
    auto starts = std::make_shared<transfer_starts>();
    lines_.watch([&task, starts](int, std::string const& text) {
        if (text.rfind("download_media_start|", 0) != 0) return;
        starts->add({text.find("|support_resume=1|") != std::string::npos, last_error(task)});
    });
    return starts;
}

void StdpFixture::TearDown() {
    if (!HasFailure()) return;
    for (auto const& [module, text] : lines_.lines())
        if (module == 11) std::printf("  log: %s\n", text.c_str());
}

void StdpFixture::make_big_file() {
    // A missing file has size -1 and an incomplete one a smaller size, so both are written anew; a
    // complete one is reused by later tests.
    if (file_size(content().file("big.bin")) != static_cast<std::int64_t>(big_size))
        write_pattern(content().file("big.bin"), big_size, 0x9E3779B97F4A7C15ull);
}

std::unique_ptr<libvelmora::task::stdp_task> StdpFixture::make_task(int type, std::string const& url,
                                                                    std::string const& save,
                                                                    std::uint64_t size,
                                                                    bool own_file) {
    using namespace libvelmora;
    // Room for 40 hex digits and the terminating NUL: 8 digits of the process id and 32 of a
    // counter. Process 4660 gives its first task 00001234, then 31 zeros and a 1.
    char hash[41];
    std::snprintf(hash, sizeof hash, "%08X%032X", ::getpid(), ++made_);
    std::wstring const whash = utility::string2wstring(hash);
    std::string const dir = save.empty() ? save_.path() : save;
    auto* record = new task::persist_imp(
        type, utility::string2wstring(url), whash,
        utility::string2wstring(records_.path()) + L"/" + whash + L".dat",
        utility::string2wstring(dir), task::task_state_stopped, 0, "", L"");
    // A size of 0 means "not known yet" to the callers, so the record is left without one.
    if (size) record->set_task_size(size);
    if (own_file) record->set_file_own(true);
    auto* built = task::stdp_task_factory::instance()->create_task(record);
    return std::unique_ptr<task::stdp_task>(static_cast<task::stdp_task*>(built));
}

// Builds the same name that make_task gave the record, so it holds only for tasks made by this
// fixture in the same test.
std::string StdpFixture::record_path_of(libvelmora::task::stdp_task& task) {
    return records_.path() + "/" + libvelmora::utility::id2string(task.get_task_id()) + ".dat";
}

bool wait_for(std::function<bool()> const& done, int limit_ms) {
    // The steady clock keeps the limit right even when the system time is changed during a test.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        // The condition is tested before the clock, so it is checked once more after the last
        // sleep, and a condition that already holds succeeds even with a limit of 0.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void wait_idle(libvelmora::task::stdp_task& task) {
    EXPECT_TRUE(wait_for([&] { return !task.transfer_running(); }));
}

int last_error(libvelmora::task::stdp_task& task) {
    libvelmora::msg_pipe::task_info info;
    task.get_info(info);
    return info.last_error;
}

std::int64_t file_size(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string sha1_of(std::string const& path) {
    Poco::SHA1Engine engine;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // The last read comes up short and sets the stream's fail state, but its bytes still count, so
    // gcount and not the buffer size goes to the digest. A file that cannot be opened yields the
    // digest of no data.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        engine.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return Poco::DigestEngine::digestToHex(engine.digest());
}

}  // namespace stdp_test
