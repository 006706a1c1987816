// Rearranging a file list: pad entries and swaps that make large files start on
// alignment boundaries of the byte space.
#include "libvelmora/utility_torrent/file_storage.hpp"

#include "libvelmora/utility/path.hpp"

#include <algorithm>
#include <cstdio>

namespace libvelmora::utility {

namespace {

bool compare_file_entry_size(internal_file_entry const& lhs, internal_file_entry const& rhs) {
    return lhs.size < rhs.size;
}

}  // namespace

void file_storage::optimize(int pad_file_limit, int alignment, bool tail_padding) {
    if (alignment == -1) alignment = m_piece_length;
    // Size tests against the limit and the gap compare with their unsigned 32-bit
    // values: a limit of -1 lets only files above 4294967295 bytes pass.
    std::uint64_t const limit = std::uint32_t(pad_file_limit);

    std::int64_t off = 0;
    int padding_file = 0;
    // The list grows while it is walked: its end is looked up at every step.
    for (auto i = m_files.begin(); i != m_files.end(); ++i) {
        if ((off % alignment) == 0) {
            // An aligned position takes the largest remaining file (the first of equals).
            auto const largest = std::max_element(i, m_files.end(), &compare_file_entry_size);
            if (largest != i) {
                int const cur = int(i - m_files.begin());
                reorder_file(int(largest - m_files.begin()), cur);
                i = m_files.begin() + cur;
            }
        } else if (pad_file_limit >= 0 && i->size > limit && !i->pad_file) {
            std::int64_t const gap = alignment - (off % alignment);
            if (pad_file_limit > 0) {
                // The largest later file that fills the gap (the first of equals).
                auto best = m_files.end();
                for (auto j = i + 1; j != m_files.end(); ++j) {
                    if (j->size > std::uint32_t(gap)) continue;
                    if (best == m_files.end() || j->size > best->size) best = j;
                }
                if (best != m_files.end()) {
                    int const cur = int(i - m_files.begin());
                    reorder_file(int(best - m_files.begin()), cur);
                    i = m_files.begin() + cur;
                    i->offset = std::uint64_t(off);
                    off += std::int64_t(i->size);
                    continue;
                }
            }
            // A pad entry fills the gap; the file moves to the end of the list and is
            // placed when the walk reaches it.
            add_pad_file(int(gap), i, off, padding_file);
            continue;
        }

        i->offset = std::uint64_t(off);
        off += std::int64_t(i->size);

        if (tail_padding && i->size > limit && (off % alignment) != 0) {
            ++i;
            add_pad_file(int(alignment - (off % alignment)), i, off, padding_file);
        }
    }
    m_total_size = off;
}

void file_storage::add_pad_file(int size, std::vector<internal_file_entry>::iterator& i,
                                std::int64_t& offset, int& pad_file_counter) {
    int const cur_index = int(i - m_files.begin());
    int const index = int(m_files.size());
    m_files.emplace_back();
    i = m_files.begin() + cur_index;   // emplace_back may have moved the entries

    internal_file_entry& e = m_files.back();
    e.size = std::uint64_t(std::int64_t(size));
    e.offset = std::uint64_t(offset);
    e.pad_file = 1;
    char name[30];
    std::snprintf(name, sizeof(name), ".____padding_file/%d", pad_file_counter);
    e.set_name(combine_path(m_name, name).c_str());

    offset += size;
    ++pad_file_counter;

    if (!m_mtime.empty()) m_mtime.resize(std::size_t(index) + 1, 0);
    if (!m_file_hashes.empty()) m_file_hashes.resize(std::size_t(index) + 1, nullptr);

    reorder_file(index, cur_index);
}

void file_storage::reorder_file(int index, int dst) {
    std::size_t const a = std::size_t(index);
    std::size_t const b = std::size_t(dst);
    // A copy and two assignments: both entries end up owning copies of their names.
    internal_file_entry e = m_files[a];
    m_files[a] = m_files[b];
    m_files[b] = e;

    // The per-file lists may be shorter than the entry list; they are extended so both
    // slots exist before the swap.
    std::size_t const needed = std::max(a, b) + 1;
    if (!m_mtime.empty()) {
        if (m_mtime.size() < needed) m_mtime.resize(needed, 0);
        std::swap(m_mtime[a], m_mtime[b]);
    }
    if (!m_file_hashes.empty()) {
        if (m_file_hashes.size() < needed) m_file_hashes.resize(needed, nullptr);
        std::swap(m_file_hashes[a], m_file_hashes[b]);
    }
}

}  // namespace libvelmora::utility
