// The user's standard folders on Linux, read from the environment at each call so a
// test can point HOME and the XDG variables at a temporary folder.
#pragma once

#include <string>

namespace platform {

class StandardFolders {
public:
    // $HOME/Documents, created (with its parents) when missing. "./Documents" when
    // HOME is unset or empty. No trailing slash.
    static std::string documents();
    // $XDG_CONFIG_HOME, or $HOME/.config when unset or not absolute. Not created.
    static std::string config();
    // $XDG_DATA_HOME, or $HOME/.local/share. Not created.
    static std::string data();
    // $XDG_CACHE_HOME, or $HOME/.cache. Not created.
    static std::string caches();
    // The user's downloads folder: XDG_DOWNLOAD_DIR of config()/user-dirs.dirs (a
    // quoted "$HOME/..." or absolute path), else $HOME/Downloads; created (with its
    // parents) when missing. No trailing slash.
    static std::string downloads();
    // $HOME, or "." when unset or empty.
    static std::string home();
};

} // namespace platform
