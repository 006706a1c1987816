// links: dransel_utility
// Fuzz target of the path text functions, which lay out the file names that come
// from torrents. Each input is taken as one path (and, split at its first NUL byte,
// as two paths for combine_path and append_path). Checks that every result is a
// piece of the input where it must be: filename holds no '/', parent_path and
// remove_extension are prefixes, extension a suffix; split_path's elements are the
// non-empty '/'-separated pieces, walked by next_path_element.
//
// Input: the path bytes.
#include "libvelmora/utility/path.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace u = libvelmora::utility;

void check(bool ok) {
    if (!ok) std::abort();
}

bool starts_with(std::string const& s, std::string const& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool ends_with(std::string const& s, std::string const& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    const std::string path(reinterpret_cast<char const*>(data), size);

    check(u::filename(path).find('/') == std::string::npos);
    check(starts_with(path, u::parent_path(path)));
    check(ends_with(path, u::extension(path)));
    check(starts_with(path, u::remove_extension(path)));
    (void)u::has_parent_path(path);
    std::string replaced = path;
    u::replace_extension(replaced, "dat");
    check(ends_with(replaced, ".dat"));

    // The walk over split_path stops at embedded NULs too, so compare with the pieces
    // of the text before the first NUL.
    const std::string text = path.substr(0, path.find('\0'));
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t end = std::min(text.find('/', i), text.size());
        if (end > i) pieces.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    const std::string split = u::split_path(text);
    std::vector<std::string> walked;
    if (!split.empty())
        for (char const* p = split.c_str(); p != nullptr; p = u::next_path_element(p)) walked.emplace_back(p);
    if (!walked.empty() && walked.front().empty()) walked.clear();   // "/" alone: just the final NUL
    check(walked == pieces);

    const std::size_t nul = path.find('\0');
    const std::string lhs = path.substr(0, nul);
    const std::string rhs = nul == std::string::npos ? std::string() : path.substr(nul + 1);
    const std::string combined = u::combine_path(lhs, rhs);
    check(combined.size() <= lhs.size() + rhs.size() + 1);
    std::string branch = lhs;
    u::append_path(branch, rhs);
    std::string branch2 = lhs;
    u::append_path(branch2, rhs.data(), static_cast<int>(rhs.size()));
    check(branch == branch2);
    return 0;
}
