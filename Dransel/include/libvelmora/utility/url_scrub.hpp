// Removing credentials from URLs before they reach a log line or a statistics report:
// "ftp://ann:secret@host/f" is written as "ftp://host/f".
//
// Re-entrant; any thread.
#pragma once

#include <string>

namespace libvelmora::utility {

// The URL without the user name and password of its authority (the text between
// "://" and the first "/", "?" or "#" after it, up to and including its last "@").
// A text without "://" or without "@" in that span comes back unchanged.
std::string scrub_url(std::string const& url);
std::wstring scrub_url(std::wstring const& url);

}  // namespace libvelmora::utility
