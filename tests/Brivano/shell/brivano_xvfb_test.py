#!/usr/bin/env python3
"""brivano on a real X server (Xvfb): it starts in a temporary HOME, its engine's local
server answers /hello, a second brivano hands its file over and exits 0, a third from
another session (another runtime folder) says another one runs and exits 1, and SIGTERM (then, in a second run, SIGINT) ends it through the
shut-down sequence: exit 0 after exactly one "kxkernel destroy" line. And the X server
killed under a running brivano (a log-out): Qt ends the process with exit(1), which
stops the engine on the way out (one "kxkernel destroy" line) and ends within a bound,
with no signal (no crash, no core), the application's database whole.

Usage: brivano_xvfb_test.py BRIVANO
Waits follow the program's own output; the bounds only turn a hang into a failure."""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

BOUND = 120  # seconds; a safety net on a loaded machine, never a speed check


def read_until(proc, pattern, lines):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 1.0)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if pattern in line:
            return line
    raise SystemExit(f"no line with {pattern!r}; output so far: {lines}")


def main():
    for stop in (signal.SIGTERM, signal.SIGINT):
        run(sys.argv[1], stop)
    run_display_killed(sys.argv[1])


def start_xvfb():
    """Xvfb on a display it picks; returns (process, display text)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            xvfb.kill()
            raise SystemExit("Xvfb did not report its display")
        display += chunk
    os.close(read_fd)
    return xvfb, ":" + display.decode().strip()


def brivano_env(home, display):
    os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
    with open(os.path.join(home, "Documents", "kxkernel.ini"), "w", encoding="utf-8") as ini:
        ini.write("[participation]\nenable_upnp=0\n[deployment]\ndht_routers=\n")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_RUNTIME_DIR": home,
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
    })
    env.pop("WAYLAND_DISPLAY", None)
    return env


def run_display_killed(brivano):
    import sqlite3
    with tempfile.TemporaryDirectory(prefix="brivano_xvfb_") as home:
        xvfb, display = start_xvfb()
        proc = None
        try:
            proc = subprocess.Popen([brivano], env=brivano_env(home, display), stdout=subprocess.PIPE, text=True)
            lines = []
            read_until(proc, "listening http://127.0.0.1:", lines)
            xvfb.kill()
            xvfb.wait()
            gone = time.monotonic()
            rest, _ = proc.communicate(timeout=BOUND)
            took = time.monotonic() - gone
            lines += rest.splitlines()
        finally:
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
            if xvfb.poll() is None:
                xvfb.kill()
                xvfb.wait()
        destroys = [l for l in lines if l.startswith("kxkernel destroy uses")]
        if proc.returncode < 0 or len(destroys) != 1:
            raise SystemExit(f"display killed: exit {proc.returncode}, destroy lines {destroys}; output: {lines}")
        # A safety net on a loaded machine; the time itself is printed.
        if took > 30:
            raise SystemExit(f"display killed: the process took {took:.1f} s to end")
        with sqlite3.connect(os.path.join(home, "Documents", "kestrel.sqlite")) as db:
            check = db.execute("PRAGMA integrity_check").fetchone()[0]
        if check != "ok":
            raise SystemExit(f"display killed: the database is not whole: {check}")
        print(f"brivano: display killed, ended with exit {proc.returncode} in {took:.2f} s, engine stopped, database whole")


def run(brivano, stop):
    with tempfile.TemporaryDirectory(prefix="brivano_xvfb_") as home:
        # The engine's settings: UPnP off, so its start sends no gateway search off loopback.
        os.makedirs(os.path.join(home, "Documents"))
        with open(os.path.join(home, "Documents", "kxkernel.ini"), "w", encoding="utf-8") as ini:
            ini.write("[participation]\nenable_upnp=0\n[deployment]\ndht_routers=\n")
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                                pass_fds=[write_fd], stderr=subprocess.DEVNULL)
        os.close(write_fd)
        try:
            display = b""
            while not display.endswith(b"\n"):
                chunk = os.read(read_fd, 16)
                if not chunk:
                    raise SystemExit("Xvfb did not report its display")
                display += chunk
            env = dict(os.environ)
            env.update({
                "HOME": home,
                "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_RUNTIME_DIR": home,
                "DISPLAY": ":" + display.decode().strip(),
                "QT_QPA_PLATFORM": "xcb",
            })
            env.pop("WAYLAND_DISPLAY", None)
            proc = subprocess.Popen([brivano], env=env, stdout=subprocess.PIPE, text=True)
            lines = []
            try:
                line = read_until(proc, "listening http://127.0.0.1:", lines)
                url = line.split()[1] + "/hello"
                with urllib.request.urlopen(url, timeout=BOUND) as reply:
                    if reply.status != 200:
                        raise SystemExit(f"/hello answered {reply.status}")
                # A second brivano hands its file to this one and exits 0 without an engine.
                media = os.path.join(home, "a.mp4")
                open(media, "w").close()
                second = subprocess.run([brivano, media], env=env, capture_output=True, text=True, timeout=BOUND)
                if second.returncode != 0 or "VelmoraService Start" in second.stdout:
                    raise SystemExit(f"second instance: exit {second.returncode}, output {second.stdout!r} {second.stderr!r}")
                if proc.poll() is not None:
                    raise SystemExit("the running instance ended after the hand-over")
                # The same HOME from another session (its own runtime folder: no socket to
                # hand over to): the running one's engine holds the HOME, so this one says
                # so, naming the running one's process, and exits 1, with no window and no
                # engine of its own.
                other = dict(env)
                other["XDG_RUNTIME_DIR"] = os.path.join(home, "other-session")
                os.makedirs(other["XDG_RUNTIME_DIR"], mode=0o700)
                third = subprocess.run([brivano], env=other, capture_output=True, text=True, timeout=BOUND)
                said = (f"brivano: another brivano is already running with this home folder (process {proc.pid}, "
                        "from another session)")
                if third.returncode != 1 or said not in third.stderr or "listening http://" in third.stdout:
                    raise SystemExit(f"another session's start: exit {third.returncode}, output {third.stdout!r} "
                                     f"{third.stderr!r}")
                if proc.poll() is not None:
                    raise SystemExit("the running instance ended after another session's start")
                proc.send_signal(stop)
                rest, _ = proc.communicate(timeout=BOUND)
                lines += rest.splitlines()
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            destroys = [l for l in lines if l.startswith("kxkernel destroy uses")]
            if proc.returncode != 0 or len(destroys) != 1:
                raise SystemExit(f"exit {proc.returncode}, destroy lines {destroys}; output: {lines}")
            print(f"brivano: /hello answered, {stop.name} ended it with exit 0 after one destroy line")
        finally:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
