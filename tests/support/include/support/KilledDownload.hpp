// What a run of the application killed during a download leaves behind, made for real:
// a partial download in the destination's folder, written down in the HTTP client's
// record of partial downloads (under the environment's XDG_DATA_HOME).
#pragma once

#include <string>

namespace support {

// Runs `program` (tests/programs/http_download_run) to fetch `fileName` into `folder`
// from a stand-in on 127.0.0.1 that sends half of a 64 KiB body and then waits, and
// kills it with SIGKILL once that half is in its temporary file. The temporary file's
// name (".<fileName>.part-XXXXXX"); empty when none held the half within 60 s.
std::string leaveKilledDownload(const std::string& program, const std::string& folder, const std::string& fileName);

}  // namespace support
