// Xvfb and openbox as children of the test process (see XDisplay.hpp).
#include "support/XDisplay.hpp"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/uio.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace support {

namespace {
// Bounds on a loaded machine: only a hang turns into a failure.
constexpr auto kStartBound = std::chrono::seconds(60);

// The file of this process that takes what openbox says, under TMPDIR (or /tmp).
std::string openboxLog() {
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps test processes running side by side out of each other's log. The
    // destructor builds the path again to delete the file, so TMPDIR has to stay the same for the
    // object's life.
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/xdisplay_openbox_" + std::to_string(::getpid()) + ".log";
}

// Starts args[0], looked up in PATH, with this process's environment as changed by extraEnv
// ("NAME=value" entries). Input and output go to /dev/null and errors to errorLog. The caller owns
// the child and has to reap it.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int keepFd = -1,
            const std::string& errorLog = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        // The comparison includes the '=', so "DISPLAY=:5" replaces "DISPLAY=:0" but leaves a
        // longer name that merely begins with DISPLAY alone.
        for (const auto& x : extraEnv)
            if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
        if (!replaced) envText.emplace_back(*e);
    }
    for (const auto& x : extraEnv) envText.push_back(x);
    // The pointers are taken only once envText is complete: a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)keepFd; // inherited: created without close-on-exec
    pid_t pid = -1;
    // The result is itself the error number; errno is not used. A program that cannot be run may
    // also show up only as a child that ends at once, which is why the start loops look for an
    // exit too.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// The X server's test extension, addressed by name: its FakeInput request (minor 2)
// with the layout of the XTEST protocol.
xcb_extension_t g_xtest = {"XTEST", 0};
// Sent to the server byte for byte, so order, sizes and padding are fixed: 36 bytes, or nine
// 4-byte units. The major, minor and length fields stay 0 here because xcb fills them in when
// sending.
struct FakeInputRequest {
    std::uint8_t major = 0, minor = 0;
    std::uint16_t length = 0;
    std::uint8_t type = 0, detail = 0;
    std::uint8_t pad0[2] = {};
    std::uint32_t time = 0;
    xcb_window_t root = 0;
    std::uint8_t pad1[8] = {};
    std::int16_t rootX = 0, rootY = 0;
    std::uint8_t pad2[7] = {};
    std::uint8_t deviceid = 0;
};
static_assert(sizeof(FakeInputRequest) == 36);

// Only queues the request. The caller needs a round trip before it disconnects, or the event may
// never reach the server.
void fakeInput(xcb_connection_t* c, std::uint8_t type, std::uint8_t detail, xcb_window_t root, int x, int y) {
    FakeInputRequest r;
    r.type = type;
    r.detail = detail;
    r.root = root;
    r.rootX = std::int16_t(x);
    r.rootY = std::int16_t(y);
    // xcb_send_request uses the two entries before the vector it is given for its own purposes, so
    // the data starts at parts[2]. The last entry is the padding to a multiple of four, empty
    // because 36 needs none.
    iovec parts[4];
    parts[2].iov_base = &r;
    parts[2].iov_len = sizeof r;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    xcb_protocol_request_t request = {2, &g_xtest, 2, 1};
    xcb_send_request(c, 0, parts + 2, &request);
}

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    // The 1 asks for an existing atom only: a name that no client has registered gives
    // XCB_ATOM_NONE instead of being created. A failed request gives the same answer.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    return a;
}

bool exited(pid_t pid) {
    int status = 0;
    // Does not block: waitpid gives 0 while the child runs, and its pid once it has ended, which
    // also reaps it.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}
} // namespace

// Returns with the display accepting connections and, if asked for, openbox managing it. Both
// waits share one deadline. A constructor that throws gets no destructor call, so the branches
// that give up waiting stop the children themselves.
XDisplay::XDisplay(Manager manager, int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Xvfb inherits the pipe's write end under the same descriptor number, so that number can be
    // passed as text. The read end is close-on-exec and stays in this process.
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                   std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                   // no server reset when the last client goes (a probe of ours, before
                   // openbox has connected): a reset drops a manager joining meanwhile
                   "-noreset"},
                  {}, fds[1]);
    ::close(fds[1]);
    // Xvfb writes its display number and a newline once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    // The number may arrive in pieces, such as "1" and then "2\n"; only the newline shows that it
    // is whole.
    while (number.empty() || number.back() != '\n') {
        if (std::chrono::steady_clock::now() > deadline || exited(xvfb_)) {
            ::close(fds[0]);
            stop(xvfb_);
            throw std::runtime_error("Xvfb did not report its display");
        }
        // The 200 ms limit brings the loop back to the deadline and exit checks even when Xvfb
        // stays silent.
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[16];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) continue;
        number.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    // Drops the newline: "99\n" becomes the display name ":99".
    number.pop_back();
    name_ = ":" + number;
    if (manager == Manager::None) return;
    // What openbox says goes to a file of this process, told when it does not come up.
    const std::string log = openboxLog();
    // DISPLAY is set for openbox alone; this process keeps its own until apply().
    manager_ = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + name_}, -1, log);
    while (!managed()) {
        if (std::chrono::steady_clock::now() > deadline || exited(manager_)) {
            stop(manager_);
            stop(xvfb_);
            std::string said;
            // Read after openbox has been stopped, so that its last words are in the file.
            if (FILE* f = std::fopen(log.c_str(), "r")) {
                char buf[512];
                while (std::fgets(buf, sizeof buf, f)) said += buf;
                std::fclose(f);
            }
            ::unlink(log.c_str());
            throw std::runtime_error("openbox did not start managing " + name_ + ": " + said);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

XDisplay::~XDisplay() {
    // The manager goes first, while the display it is connected to still exists.
    stop(manager_);
    stop(xvfb_);
    ::unlink(openboxLog().c_str());
}

void XDisplay::stop(pid_t& pid) {
    // kill() with 0 or -1 would signal the whole process group or every process it may reach, so a
    // pid that was never set or is already cleared must not get past here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // The child has ten seconds to leave on SIGTERM, looked at every 20 ms; after that it is
    // killed and waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!exited(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = -1;
}

// Changes the environment of the whole process, and so of children started later. Call it before
// the Qt application object is created, as Qt picks its platform plug-in then, and while no other
// thread reads the environment.
void XDisplay::apply() const {
    setenv("DISPLAY", name_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
}

bool XDisplay::managed() const {
    // xcb_connect returns an object even on failure, so the error is asked for separately and
    // xcb_disconnect is due on both paths.
    xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(c)) {
        const xcb_atom_t atom = atomNamed(c, "_NET_SUPPORTING_WM_CHECK");
        if (atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            xcb_get_property_reply_t* prop =
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // A window manager following the EWMH convention puts a window id, 4 bytes, in this
            // root property. A missing property or a failed connection counts as not managed yet,
            // so the constructor can simply ask again.
            found = prop && xcb_get_property_value_length(prop) >= 4;
            std::free(prop);
        }
    }
    xcb_disconnect(c);
    return found;
}

namespace {
// Event codes of the X core protocol, which FakeInput takes as its type.
constexpr std::uint8_t kMotion = 6, kPress = 4, kRelease = 5;

// Sends `events` (type, detail, x, y) on a connection of its own and waits for the
// server to have handled them (a round trip).
void sendInput(const std::string& display, std::initializer_list<std::array<int, 4>> events) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        throw std::runtime_error("cannot connect to " + display);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (const auto& e : events)
        fakeInput(c, std::uint8_t(e[0]), std::uint8_t(e[1]), e[0] == kMotion ? root : xcb_window_t(XCB_NONE), e[2], e[3]);
    // The server handles a connection's requests in order, so a reply to this last one means the
    // events before it are done. The answer itself is not used.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}
} // namespace

void XDisplay::click(int x, int y, int button) const {
    // A button event carries no position of its own and acts where the pointer is, hence the
    // motion first. The pointer stays at (x, y) afterwards.
    sendInput(name_, {{kMotion, 0, x, y}, {kPress, button, 0, 0}, {kRelease, button, 0, 0}});
}

void XDisplay::moveTo(int x, int y) const { sendInput(name_, {{kMotion, 0, x, y}}); }

namespace {
constexpr std::uint8_t kKeyPress = 2, kKeyRelease = 3;

// The key code the server's keyboard map gives `keysym` (first column of any code).
std::uint8_t keyCodeOf(xcb_connection_t* c, unsigned keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint8_t first = setup->min_keycode, last = setup->max_keycode;
    xcb_get_keyboard_mapping_reply_t* map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, std::uint8_t(last - first + 1)), nullptr);
    // 0 means not found; real X key codes start at 8.
    std::uint8_t found = 0;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int per = map->keysyms_per_keycode;
        // The map is one flat array with `per` symbols a key: with first 8 and per 4, code 10
        // starts at index 8. A match in any column counts, so a symbol on the shifted level gives
        // its key's code and the caller has to pass Shift itself. The lowest matching code wins.
        for (int code = first; code <= last && !found; ++code)
            for (int i = 0; i < per; ++i)
                if (syms[(code - first) * per + i] == keysym) {
                    found = std::uint8_t(code);
                    break;
                }
        std::free(map);
    }
    return found;
}
} // namespace

void XDisplay::typeKey(unsigned keysym, std::initializer_list<unsigned> modifiers) const {
    xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        throw std::runtime_error("cannot connect to " + name_);
    }
    std::vector<std::uint8_t> held;
    for (unsigned m : modifiers) held.push_back(keyCodeOf(c, m));
    const std::uint8_t key = keyCodeOf(c, keysym);
    // All codes are checked before anything is sent, so a missing symbol throws without leaving a
    // modifier held down on the server.
    bool known = key != 0;
    for (std::uint8_t code : held) known = known && code != 0;
    if (!known) {
        xcb_disconnect(c);
        throw std::runtime_error("a key symbol the keyboard map lacks");
    }
    // Modifiers go down in the order given and come up in reverse, as fingers would: Control,
    // Shift, T down, then T, Shift, Control up.
    for (std::uint8_t code : held) fakeInput(c, kKeyPress, code, XCB_NONE, 0, 0);
    fakeInput(c, kKeyPress, key, XCB_NONE, 0, 0);
    fakeInput(c, kKeyRelease, key, XCB_NONE, 0, 0);
    for (auto it = held.rbegin(); it != held.rend(); ++it) fakeInput(c, kKeyRelease, *it, XCB_NONE, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// Asks the window manager to activate the window; the manager decides. The round trip at the end
// shows that the server has passed the message on, not that the manager has acted, so a caller has
// to wait for activeWindow() to change.
void XDisplay::activate(unsigned long id) const {
    xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        throw std::runtime_error("cannot connect to " + name_);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(id);
    message.type = atomNamed(c, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2; // from a pager or task bar
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root with these masks, the message reaches the window manager, which selects
    // substructure redirection there.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

std::vector<std::string> XDisplay::allowedActions(unsigned long id) const {
    std::vector<std::string> names;
    xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
    if (!xcb_connection_has_error(c)) {
        const xcb_atom_t atom = atomNamed(c, "_NET_WM_ALLOWED_ACTIONS");
        xcb_get_property_reply_t* prop =
            atom == XCB_ATOM_NONE
                ? nullptr
                : xcb_get_property_reply(c, xcb_get_property(c, 0, xcb_window_t(id), atom, XCB_ATOM_ATOM, 0, 64), nullptr);
        if (prop) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(prop));
            // The length is in bytes and an atom takes four: 12 bytes are three actions. At most
            // 64 are asked for. An unknown window or a missing property leaves the list empty.
            const int n = xcb_get_property_value_length(prop) / 4;
            for (int i = 0; i < n; ++i) {
                // The name in the reply has no terminating null, so its length has to be used with
                // it.
                xcb_get_atom_name_reply_t* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
                if (name)
                    names.emplace_back(xcb_get_atom_name_name(name), std::size_t(xcb_get_atom_name_name_length(name)));
                std::free(name);
            }
        }
        std::free(prop);
    }
    xcb_disconnect(c);
    return names;
}

std::array<int, 4> XDisplay::geometry(unsigned long id) const {
    std::array<int, 4> g{0, 0, 0, 0};
    xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(id)), nullptr);
        // A manager usually puts the window inside a frame, and its own x and y are then relative
        // to that frame. Translating its corner (0, 0) gives the place on the screen: at (1, 20)
        // in a frame at (100, 100) it is (101, 120).
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, xcb_window_t(id), root, 0, 0), nullptr);
        // Both replies are needed; otherwise the result stays all zeros. Width and height are the
        // window's own, without the frame.
        if (size && at) g = {at->dst_x, at->dst_y, size->width, size->height};
        std::free(size);
        std::free(at);
    }
    xcb_disconnect(c);
    return g;
}

namespace {
// The windows the root window's property `name` lists (a WINDOW list the window manager
// keeps), at most `most` of them; empty when the display or the property is not there.
std::vector<unsigned long> rootWindowList(const std::string& display, const char* name, std::uint32_t most) {
    std::vector<unsigned long> ids;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(c)) {
        const xcb_atom_t atom = atomNamed(c, name);
        if (atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            xcb_get_property_reply_t* prop =
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, most), nullptr);
            if (prop) {
                const auto* listed = static_cast<const xcb_window_t*>(xcb_get_property_value(prop));
                // `most` counts 4-byte units, so it is a number of windows, while this length is
                // in bytes.
                const int n = xcb_get_property_value_length(prop) / 4;
                for (int i = 0; i < n; ++i) ids.push_back(listed[i]);
            }
            std::free(prop);
        }
    }
    xcb_disconnect(c);
    return ids;
}
} // namespace

// By the EWMH convention the list runs from the bottom window to the top one.
std::vector<unsigned long> XDisplay::stacking() const { return rootWindowList(name_, "_NET_CLIENT_LIST_STACKING", 1024); }

unsigned long XDisplay::activeWindow() const {
    const auto active = rootWindowList(name_, "_NET_ACTIVE_WINDOW", 1);
    // 0 stands for no active window and also for a display or property that could not be read.
    return active.empty() ? 0 : active.front();
}

} // namespace support
