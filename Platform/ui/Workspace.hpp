// The shared workspace: opens a file or a URL with the user's default application by
// handing it to the desktop's opener program ("xdg-open" unless set otherwise), started
// with an argument vector (no shell reads the path), its input from /dev/null. The
// call returns once the program is started; the program is started through a middle
// process that leaves at once, so init adopts and reaps it and no finished child of
// ours is left behind.
//
// Threads: any thread.
#pragma once

#include <string>

namespace platform::ui {

class Workspace {
public:
    static Workspace& shared();

    // Opens the file at `path` (made absolute first when relative). False when no such
    // file exists or the opener could not be started.
    bool openFile(const std::string& path);
    // Opens `url` ("scheme:..."). False when it has no scheme or the opener could not
    // be started.
    bool openURL(const std::string& url);

    // Whether the opener can be started at all (found in PATH, or its path executable):
    // false on a desktop without it, where every open fails whatever is opened.
    bool hasOpener() const;

    // The opener: a name looked up in PATH, or a path. Tests set a recording program.
    void setOpenProgram(std::string program);
    std::string openProgram() const;

private:
    Workspace() = default;
    bool launch(const std::string& argument);
};

} // namespace platform::ui
