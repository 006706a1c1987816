#!/usr/bin/env bash
# Idle wake-ups side by side, in one run: `dransel-host`, `brivano` (its main window shown
# on a private Xvfb display with no window manager, so no window events come; offscreen
# when Xvfb is missing), aria2c with its RPC server and transmission-daemon, each started
# in a fresh HOME with no task and left alone. After IDLE_SETTLE seconds (default 10)
# every program's threads are counted over IDLE_SECONDS (default 30), all programs in the
# same window, for IDLE_ROUNDS rounds (default 3). A wake-up is a context switch of one
# of the program's threads (voluntary + involuntary, /proc/PID/task/*/status). Prints per
# round the wake-ups a second of each program with its thread count and its ratio to
# aria2c and to transmission-daemon, then the per-thread table of dransel-host and
# brivano (threads that did not wake in the last round are summed up in one line).
#
# Nothing leaves loopback: the engine's and the application's homes have UPnP off,
# aria2c runs without DHT, LPD and IPv6, transmission-daemon with DHT, LPD, PEX, uTP and
# port mapping off, both listen on 127.0.0.1 only.
#
# Usage: bench/idle_wakeups_vs.sh [build-dir]   (default: build-bench, a RelWithDebInfo
# build configured with -DBENCH=ON on first use). DRANSEL_HOST and BRIVANO name ready-made
# programs instead (BRIVANO=none leaves the application out). BENCH_CORES (default 6,7)
# pins every program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
if [ -n "${DRANSEL_HOST:-}" ]; then
  host=$DRANSEL_HOST
else
  build_dransel_host "$build"
fi
brivano=${BRIVANO:-}
if [ -z "$brivano" ]; then
  cmake --build "$build" --target brivano >/dev/null || { echo "building brivano failed" >&2; exit 1; }
  brivano=$build/Brivano/brivano
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
PYTHONPATH="$(pwd)/bench/lib${PYTHONPATH:+:$PYTHONPATH}" \
  /usr/bin/python3 - "$host" "$brivano" "$dir" "${BENCH_CORES:-6,7}" "${IDLE_SECONDS:-30}" \
  "${IDLE_ROUNDS:-3}" "${IDLE_SETTLE:-10}" <<'PY'
import json, os, re, select, shutil, signal, socket, subprocess, sys, time
import thread_wakeups

host, brivano, root, cores, seconds, rounds, settle = sys.argv[1:8]
seconds, rounds, settle = float(seconds), int(rounds), float(settle)
BOUND = 120  # seconds for a program to come up

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def fresh_home(name):
    home = os.path.join(root, name)
    for sub in ("Documents", ".config", ".local/share", ".cache", "runtime"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    with open(os.path.join(home, "Documents", "kxkernel.ini"), "w", encoding="utf-8") as ini:
        ini.write("[participation]\nenable_upnp=0\n")
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                "XDG_CACHE_HOME": home + "/.cache", "XDG_RUNTIME_DIR": home + "/runtime"})
    env.pop("WAYLAND_DISPLAY", None)
    return home, env

procs = []

def start(argv, env, wait_line=None):
    proc = subprocess.Popen(["taskset", "-c", cores] + argv, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if wait_line else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, text=True)
    procs.append(proc)
    if wait_line:
        begin = time.monotonic()
        while True:
            if time.monotonic() - begin > BOUND:
                raise SystemExit("%s did not come up" % argv[0])
            ready, _, _ = select.select([proc.stdout], [], [], 1.0)
            if not ready:
                continue
            line = proc.stdout.readline()
            if not line:
                raise SystemExit("%s ended before coming up" % argv[0])
            if line.startswith(wait_line):
                break
        # Nobody reads further: later lines go nowhere instead of filling the pipe.
        proc.stdout.close()
    return proc

def wait_port(port, what):
    begin = time.monotonic()
    while time.monotonic() - begin < BOUND:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.2)
    raise SystemExit("%s does not listen on %d" % (what, port))

def stop_all():
    for proc in procs:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
    for proc in procs:
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

programs = {}
try:
    _, env = fresh_home("dransel-host")
    programs["dransel-host"] = start([host], env, "listening")

    display = None
    if brivano != "none":
        _, env = fresh_home("brivano")
        if shutil.which("Xvfb"):
            for number in range(90, 140):
                if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
                    display = ":%d" % number
                    break
        if display:
            start(["Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"], dict(os.environ))
            begin = time.monotonic()
            while not os.path.exists("/tmp/.X11-unix/X" + display[1:]):
                if time.monotonic() - begin > BOUND:
                    raise SystemExit("Xvfb did not start")
                time.sleep(0.1)
            env["DISPLAY"] = display
            env["QT_QPA_PLATFORM"] = "xcb"
        else:
            env.pop("DISPLAY", None)
            env["QT_QPA_PLATFORM"] = "offscreen"
        programs["brivano"] = start([brivano], env, "listening")

    home, env = fresh_home("aria2c")
    port = free_port()
    programs["aria2c"] = start(["aria2c", "--enable-rpc", "--rpc-listen-port=%d" % port, "--rpc-listen-all=false",
                                "--no-conf", "--quiet", "--dir=" + home, "--disable-ipv6=true", "--enable-dht=false",
                                "--enable-dht6=false", "--bt-enable-lpd=false"], env)
    wait_port(port, "aria2c")

    home, env = fresh_home("transmission")
    conf = os.path.join(home, "transmission")
    os.makedirs(conf)
    with open(os.path.join(conf, "settings.json"), "w") as f:
        json.dump({"bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1", "dht-enabled": False,
                   "lpd-enabled": False, "pex-enabled": False, "port-forwarding-enabled": False,
                   "utp-enabled": False, "peer-port": free_port(), "rpc-bind-address": "127.0.0.1",
                   "rpc-whitelist": "127.0.0.1", "download-dir": home, "blocklist-enabled": False}, f)
    port = free_port()
    programs["transmission-daemon"] = start(["transmission-daemon", "-f", "-g", conf, "-p", str(port)], env)
    wait_port(port, "transmission-daemon")

    time.sleep(settle)
    load_before = open("/proc/loadavg").read().split()[:3]
    results = []
    for _ in range(rounds):
        before = {name: thread_wakeups.snapshot(p.pid) for name, p in programs.items()}
        time.sleep(seconds)
        after = {name: thread_wakeups.snapshot(p.pid) for name, p in programs.items()}
        results.append({name: thread_wakeups.wakeups(before[name], after[name], seconds) for name in programs})
    load_after = open("/proc/loadavg").read().split()[:3]
finally:
    stop_all()

print("idle, fresh HOME, no task: wake-ups a second over %.0f s, %d rounds (brivano %s); load %s -> %s"
      % (seconds, rounds, ("on Xvfb " + display) if display else ("offscreen" if "brivano" in programs else "left out"),
         " ".join(load_before), " ".join(load_after)))
print("%-20s %5s %s %9s %9s" % ("program", "thr", " ".join("%9s" % ("round %d" % (i + 1)) for i in range(rounds)),
                                "/aria2c", "/transm."))
for name in programs:
    per_round = [r[name][0] for r in results]
    threads = sum(t for t, _ in results[-1][name][1].values())
    mean = sum(per_round) / len(per_round)
    aria = sum(r["aria2c"][0] for r in results) / rounds
    trans = sum(r["transmission-daemon"][0] for r in results) / rounds
    print("%-20s %5d %s %9.1f %9.1f" % (name, threads, " ".join("%9.1f" % v for v in per_round),
                                         mean / aria if aria else float("inf"), mean / trans if trans else float("inf")))
for name in ("dransel-host", "brivano"):
    if name not in programs:
        continue
    print("\n%s per thread (wake-ups a second, each round)" % name)
    names = sorted(results[-1][name][1], key=lambda n: -sum(r[name][1].get(n, (0, 0))[1] for r in results))
    quiet_threads = 0
    for thread in names:
        rates = [r[name][1].get(thread, (0, 0.0))[1] for r in results]
        count = results[-1][name][1][thread][0]
        if results[-1][name][1][thread][1] == 0:
            quiet_threads += count
            continue
        print("  %-16s %3d %s" % (thread, count, " ".join("%7.1f" % v for v in rates)))
    print("  %-16s %3d   (did not wake in the last round)" % ("(asleep)", quiet_threads))
PY
