// Private helper of the file copiers: a fresh temporary file in the same folder as a
// file about to be replaced, so the new contents can be renamed over it in one step.
#pragma once

#include <string>

namespace libvelmora::utility::detail {

// Creates a new, empty file named target + ".tmp-<pid>-<n>" (O_WRONLY | O_CREAT |
// O_EXCL | O_CLOEXEC, mode 0666 before the process mask). Returns its descriptor and
// stores its name in `temp`; -1 with errno set when no such file could be made.
// Any thread.
int create_temp_beside(std::string const& target, std::string& temp);

}  // namespace libvelmora::utility::detail
