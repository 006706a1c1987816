// links: dransel_task
// Fuzz target of the task record: any text through persist_op::from_string (the text
// written back must parse again to the same text), then the same bytes as a record
// file loaded by persist_imp, which builds its sub-files as at start-up, followed by a
// few piece marks and progress reads on whatever loaded.
//
// Files live in a private temporary folder (fuzz/temp_folder.hpp).
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/persist_op.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("record");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace task = libvelmora::task;
    std::string const& folder = fuzz_support::temp_folder("record");
    std::string const text(reinterpret_cast<char const*>(data), size);

    // Text form: whatever parses writes back to a text that parses to itself.
    task::persist_op op;
    if (op.from_string(text)) {
        std::string const written = op.to_string();
        if (!written.empty()) {
            task::persist_op again;
            if (!again.from_string(written) || again.to_string() != written) std::abort();
        }
    }

    // File form: the loading constructor over the same bytes.
    std::string const path = folder + "/0123456789ABCDEF0123456789ABCDEF01234567.dat";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::filesystem::remove(path + ".bak");
    try {
        task::persist_imp record(libvelmora::utility::string2wstring(path));
        std::vector<libvelmora::downloader::download_info> ranges;
        record.get_download_info(ranges);
        for (auto const& r : ranges)
            if (!r.bits || r.bits->size() <= 0) std::abort();
        if (!ranges.empty()) {
            std::uint32_t const piece_len = 1u + (data[0] % 64) * 16384u;
            for (std::int32_t piece = 0; piece < 4; ++piece) record.write_piece(piece_len, piece);
            record.write_piece(piece_len, static_cast<std::int32_t>(data[size - 1]) * 1000);
        }
        if (record.get_download_progress() > 1000) std::abort();
        record.get_undownload_size();
        std::vector<libvelmora::file_io::subfile_info> files;
        record.get_subfile_list(files);
        record.reset_bitfield({0});
        record.set_file_status({}, 1281);
        // What the record wrote loads again.
        task::persist_imp reloaded(libvelmora::utility::string2wstring(path));
        std::vector<libvelmora::file_io::subfile_info> reloaded_files;
        reloaded.get_subfile_list(reloaded_files);
        if (reloaded_files.size() != files.size()) std::abort();
    } catch (task::persist_error const&) {
        // not a record: nothing was made
    }
    return 0;
}
