// Benchmarks of the store against SQLite's C API doing the same work in the same run:
//   Update10k  - 10,000 updateIntDownloadTask calls (each its own statement and commit)
//   Query1000  - queryDownloadTaskTable over 1,000 rows, every column read by name
// Each reports store_ms, raw_ms and ratio (store / raw) as counters. FileList10k times
// encoding and decoding a FILE_LIST of 10,000 files.
// The database lives on the memory file system when /dev/shm is writable, so the numbers
// show the layer's cost rather than the disk's flush time.
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Corbelle/store/FileListCodec.hpp"
#include "Corbelle/store/KXDataBase.hpp"

namespace {

using corbelle::FileList;
using corbelle::FileListCodec;
using corbelle::KXDataBase;
using corbelle::ResultSet;
using Clock = std::chrono::steady_clock;

// Both sides of BM_Update10k loop this many times, so their ratio compares equal numbers of
// statements.
constexpr int kUpdates = 10000;
constexpr int kRows = 1000;

// A scratch directory that lives as long as the object. Declare it before whatever opens files in
// it: locals are destroyed in reverse order, so the database is then closed before its directory
// is deleted.
class BenchDir {
public:
    BenchDir() {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset, so the order of choice is /dev/shm, a non-empty TMPDIR,
        // then /tmp.
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::string pattern = base + "/velmora-bench-XXXXXX";
        // mkdtemp overwrites the six X characters in place and needs a writable, NUL-terminated
        // buffer, hence the vector with its own terminator.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~BenchDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor, and
        // the test skips removal when mkdtemp made nothing.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Entries differ in name, size, URL and last field, and depend only on i, so runs encode the same
// data. The size is computed in 64 bits because it soon outgrows int: i = 3 gives 2202009617,
// above 2147483647.
FileList sampleFiles(int n) {
    FileList list;
    list.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        list.push_back({"Season 1/Episode " + std::to_string(i) + " 电影.mkv", std::int64_t{i} * 734003200 + 17,
                        "http://127.0.0.1:9909/play?infohash=0123456789ABCDEF0123456789ABCDEF01234567&file_name=" +
                            std::to_string(i),
                        std::to_string(i)});
    return list;
}

// Pads the decimal number with zeros on the left to 40 characters, so 12 becomes 38 zeros and
// "12". Different non-negative numbers give different keys.
std::string hashOf(int i) {
    std::string h = std::to_string(i);
    return std::string(40 - h.size(), '0') + h;
}

// Adds rows keyed by hashOf(0) to hashOf(rows - 1), all sharing one three-file list built outside
// the loop. The three later calls give values to columns that BM_Query1000 reads back.
void fill(KXDataBase& store, int rows) {
    const FileList files = sampleFiles(3);
    for (int i = 0; i < rows; ++i) {
        const std::string h = hashOf(i);
        store.addDownloadTask(h, "code", "bt", "Task " + std::to_string(i), "http://refer/", "http://cache/",
                              "/home/user/Downloads", 1.5e9, i, 1, files);
        store.addNewColumnNameForTable("http://backup/", h, "TASK_BACKUP_URL");
        store.addIntColumnNameForTable(i, h, "TASK_S_ID");
        store.addNewColumnNameForTable("movie", h, "TASK_RTYPE");
    }
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Prepares, runs and finalizes a statement for each update, rather than reusing one, to match a
// store call that does its own statement. With no BEGIN, SQLite commits at each step.
void rawUpdates(sqlite3* db, const std::string& hash) {
    for (int i = 0; i < kUpdates; ++i) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "UPDATE Download SET DLD_PROGRESS = ? WHERE HASH_ID = ?", -1, &stmt, nullptr);
        sqlite3_bind_int64(stmt, 1, i);
        // SQLITE_STATIC makes SQLite keep the pointer without copying; that holds because hash
        // outlives the statement, which is finalized in the same pass.
        sqlite3_bind_text(stmt, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }
}

void BM_Update10k(benchmark::State& state) {
    BenchDir dir;
    const std::string path = dir.file("kestrel.sqlite");
    KXDataBase store(path);
    fill(store, 1);
    const std::string hash = hashOf(0);
    sqlite3* raw = nullptr;
    // A second connection to the file the store has open. It comes after fill because without
    // SQLITE_OPEN_CREATE the file must already exist, and the UPDATE needs the table and row.
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Lets this connection wait up to 2 seconds for a lock held by the store's connection before a
    // statement gives SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 2000);

    double storeMs = 0, rawMs = 0;
    // Each iteration runs both sides back to back and times them separately, so the benchmark's
    // own time covers the two together and the counters tell them apart.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kUpdates; ++i) store.updateIntDownloadTask(hash, "DLD_PROGRESS", i);
        const auto t1 = Clock::now();
        rawUpdates(raw, hash);
        const auto t2 = Clock::now();
        storeMs += ms(t1 - t0);
        rawMs += ms(t2 - t1);
    }
    sqlite3_close(raw);
    const double n = static_cast<double>(state.iterations());
    state.counters["store_ms"] = storeMs / n;
    state.counters["raw_ms"] = rawMs / n;
    // A ratio of the sums, so the iteration count cancels out and longer passes weigh more.
    state.counters["ratio"] = storeMs / rawMs;
}
BENCHMARK(BM_Update10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reads every column of every row, the store by name, the C API by index.
void BM_Query1000(benchmark::State& state) {
    BenchDir dir;
    const std::string path = dir.file("kestrel.sqlite");
    KXDataBase store(path);
    fill(store, kRows);
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);

    const char* texts[] = {"HASH_ID", "CODE", "TYPE", "NAME", "TASK_REFERURL", "TASK_CACHEURL", "FILE_PATH",
                           "TASK_BACKUP_URL", "TASK_RTYPE"};
    double storeMs = 0, rawMs = 0;
    // Both sides add what they read to this sum, which is handed to DoNotOptimize at the end so
    // that the reads can't be dropped as unused.
    std::size_t checksum = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The whole row loop runs inside the callback, so t1 is taken after the last row has been
        // read.
        store.queryDownloadTaskTable([&](ResultSet& rs) {
            while (rs.next()) {
                // A column without a value counts as an empty string here, and as 0 or empty bytes
                // below.
                for (const char* c : texts) checksum += rs.text(c).value_or("").size();
                checksum += static_cast<std::size_t>(rs.doubleValue("SIZE").value_or(0));
                checksum += static_cast<std::size_t>(rs.int64("DLD_PROGRESS").value_or(0));
                checksum += static_cast<std::size_t>(rs.int64("DLD_STATUS").value_or(0));
                checksum += static_cast<std::size_t>(rs.int64("TASK_S_ID").value_or(0));
                checksum += rs.bytes("FILE_LIST").value_or(corbelle::Bytes{}).size();
            }
        });
        const auto t1 = Clock::now();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw, "SELECT * FROM Download", -1, &stmt, nullptr);
        // Positions of the names in texts, in the same order: TASK_BACKUP_URL is 11 and TASK_RTYPE
        // is 13. SELECT * follows the table's column order, so a change to the schema's order must
        // be carried over to these and to the indexes 7 to 10 and 12 below.
        const int textColumns[] = {0, 1, 2, 3, 4, 5, 6, 11, 13};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c : textColumns) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                // Builds a string instead of just taking the length, so the copy is part of the
                // raw cost. The byte count is asked for after sqlite3_column_text, which may
                // convert the value; a NULL column gives "" and 0.
                checksum += std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))).size();
            }
            checksum += static_cast<std::size_t>(sqlite3_column_double(stmt, 7));
            checksum += static_cast<std::size_t>(sqlite3_column_int64(stmt, 8));
            checksum += static_cast<std::size_t>(sqlite3_column_int64(stmt, 9));
            checksum += static_cast<std::size_t>(sqlite3_column_int64(stmt, 12));
            const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 10));
            // For a NULL or empty blob the pointer is null and the length 0, which makes an empty
            // range.
            checksum += corbelle::Bytes(b, b + sqlite3_column_bytes(stmt, 10)).size();
        }
        sqlite3_finalize(stmt);
        const auto t2 = Clock::now();
        storeMs += ms(t1 - t0);
        rawMs += ms(t2 - t1);
    }
    sqlite3_close(raw);
    benchmark::DoNotOptimize(checksum);
    const double n = static_cast<double>(state.iterations());
    state.counters["store_ms"] = storeMs / n;
    state.counters["raw_ms"] = rawMs / n;
    state.counters["ratio"] = storeMs / rawMs;
}
BENCHMARK(BM_Query1000)->Unit(benchmark::kMillisecond)->Iterations(50);

// One iteration is a full round trip, so the time is encoding plus decoding. The encoded size is
// the same in each pass and is reported as the bytes counter.
void BM_FileList10k(benchmark::State& state) {
    const FileList list = sampleFiles(10000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto encoded = FileListCodec::encode(list);
        const auto decoded = FileListCodec::decode(encoded);
        bytes = encoded.size();
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FileList10k)->Unit(benchmark::kMillisecond);

} // namespace
