#!/usr/bin/env bash
# The application's start against the engine's host program: `brivano` from exec until
# its main window is shown and its engine's "/hello" answers, and `dransel-host` from
# exec until it prints "listening". brivano prints its "listening" line from its main
# loop, after the start-up sequence has shown the main window; the script then asks
# "/hello" until it answers 200. Each run starts in a fresh HOME (with its own XDG
# folders and runtime folder), so both sides create their files as at a first launch;
# brivano draws offscreen (QT_QPA_PLATFORM=offscreen) and reports to nothing (the
# statistics and reachability hosts keep their ".invalid" placeholders). One warm-up
# run each, then BRIVANO_STARTUP_RUNS runs a side (default 5), interleaved, pinned to
# BENCH_CORES (default 6,7); each program is stopped with SIGTERM after its run. As
# root, every start runs in a network namespace of its own with only loopback up
# (bench/lib/fresh_network.py), so no start searches past the engine ports the runs
# before it left in TIME_WAIT. Prints the minimum and median of each side, the ratio of
# the medians (brivano / dransel-host) and the load.
#
# Usage: bench/brivano_startup.sh [build-dir]   (default: build-bench, a RelWithDebInfo
# build configured with -DBENCH=ON on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
cores=${BENCH_CORES:-6,7}
runs=${BRIVANO_STARTUP_RUNS:-5}

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
build_dransel_host "$build"
cmake --build "$build" --target brivano >/dev/null || { echo "building brivano failed" >&2; exit 1; }
brivano=$build/Brivano/brivano

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

PYTHONPATH="$(pwd)/bench/lib${PYTHONPATH:+:$PYTHONPATH}" \
  /usr/bin/python3 - "$brivano" "$host" "$dir" "$cores" "$runs" <<'PY'
import os, select, signal, statistics, subprocess, sys, time, urllib.request
import fresh_network

brivano, host, root, cores, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
BOUND = 120  # seconds: a run that takes longer is a failure, not a measurement

def fresh_env(name):
    home = os.path.join(root, name)
    for sub in ("Documents", ".config", ".local/share", ".cache", "runtime"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    # The engine's settings: UPnP off, so its start sends no gateway search off loopback.
    with open(os.path.join(home, "Documents", "kxkernel.ini"), "w", encoding="utf-8") as ini:
        ini.write("[participation]\nenable_upnp=0\n")
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                "XDG_CACHE_HOME": home + "/.cache", "XDG_RUNTIME_DIR": home + "/runtime",
                "QT_QPA_PLATFORM": "offscreen"})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env

def hello(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/hello" % port, timeout=5) as reply:
            return reply.status == 200
    except OSError:
        return False

def one(program, name, ask_hello):
    fresh_network.fresh_loopback()
    env = fresh_env(name)
    start = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", cores, program], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        port = None
        while port is None:
            if time.monotonic() - start > BOUND:
                raise SystemExit("%s did not start listening" % program)
            ready, _, _ = select.select([proc.stdout], [], [], 1.0)
            if not ready:
                continue
            line = proc.stdout.readline()
            if not line:
                raise SystemExit("%s ended before listening" % program)
            if line.startswith("listening http://127.0.0.1:"):
                port = int(line.strip().rsplit(":", 1)[1])
        while ask_hello and not hello(port):
            if time.monotonic() - start > BOUND:
                raise SystemExit("%s: /hello did not answer" % program)
            time.sleep(0.001)
        return time.monotonic() - start
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.communicate(timeout=BOUND)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

load_before = open("/proc/loadavg").read().split()[:3]
one(brivano, "warm-brivano", True)
one(host, "warm-host", False)
times = {"brivano": [], "dransel-host": []}
for i in range(runs):
    times["brivano"].append(one(brivano, "brivano-%d" % i, True))
    times["dransel-host"].append(one(host, "host-%d" % i, False))
load_after = open("/proc/loadavg").read().split()[:3]

for side in ("brivano", "dransel-host"):
    t = times[side]
    what = "main window shown, /hello answering" if side == "brivano" else "listening"
    print("%-13s %-37s min %7.1f ms  median %7.1f ms  (%d runs)" %
          (side, what, min(t) * 1000, statistics.median(t) * 1000, len(t)))
print("ratio of medians (brivano / dransel-host): %.2f" %
      (statistics.median(times["brivano"]) / statistics.median(times["dransel-host"])))
print("load before %s, after %s" % (" ".join(load_before), " ".join(load_after)))
print(fresh_network.summary())
PY
