#!/usr/bin/env bash
# The application's start with 1,000 saved tasks against the engine host's start with
# the same 1,000 task records. The records are made once by the engine itself:
# `dransel-host` adds BRIVANO_RECORDS (default 1000) stopped HTTP tasks through its
# "/command" (bench/lib/command_client.py; the URLs name a closed loopback port, so
# nothing is fetched), and the application's store gets one row per task, paused, in
# queue order (the table made by a first start of `brivano` in a scratch HOME). Each run
# starts from a fresh copy of that HOME.
#
#  - brivano: from exec until the main window is shown (its "listening" line, printed
#    from the main loop once the start-up sequence has shown the window), and until the
#    list is filled: every task loaded and in its start-up state (no row left paused in
#    the store: the first three sent to the engine, the others waiting).
#  - dransel-host: from exec until it listens, and until a full query lists every task.
#
# One warm-up run each, then BRIVANO_RECORDS_RUNS runs a side (default 3), interleaved,
# pinned to BENCH_CORES (default 6,7), offscreen Qt, each program ended with SIGTERM. As
# root, every start (of either program) runs in a network namespace of its own with only
# loopback up and a default route through it (bench/lib/fresh_network.py): no start
# searches past the engine ports the runs before it left in TIME_WAIT, and the
# application still finds the network reachable, so it restarts its tasks.
# Prints a table of the medians (and minima) and the ratios to the host's times.
#
# Usage: bench/brivano_startup_records.sh [build-dir]   (default: build-bench, a
# RelWithDebInfo build configured with -DBENCH=ON on first use). BRIVANO_PROGRAM names
# another brivano to measure (an older build, to compare) instead of the build's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
cores=${BENCH_CORES:-6,7}
runs=${BRIVANO_RECORDS_RUNS:-3}
count=${BRIVANO_RECORDS:-1000}

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
build_dransel_host "$build"
if [ -n "${BRIVANO_PROGRAM:-}" ]; then
  brivano=$BRIVANO_PROGRAM
else
  cmake --build "$build" --target brivano >/dev/null || { echo "building brivano failed" >&2; exit 1; }
  brivano=$build/Brivano/brivano
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

/usr/bin/python3 - "$brivano" "$host" "$dir" "$cores" "$runs" "$count" "$(pwd)/bench/lib" <<'PY'
import os, select, shutil, signal, sqlite3, statistics, subprocess, sys, time

brivano, host, root, cores, runs, count, lib = sys.argv[1:8]
runs, count = int(runs), int(count)
sys.path.insert(0, lib)
import command_client  # noqa: E402
import fresh_network  # noqa: E402

BOUND = 300  # seconds: a run that takes longer is a failure, not a measurement
INI = "[participation]\nenable_upnp=0\nforce_check_web_token=0\n"


def make_home(home):
    for sub in ("Documents", ".config", ".local/share", ".cache", "runtime"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    with open(os.path.join(home, "Documents", "kxkernel.ini"), "w", encoding="utf-8") as ini:
        ini.write(INI)


def env_of(home):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                "XDG_CACHE_HOME": home + "/.cache", "XDG_RUNTIME_DIR": home + "/runtime",
                "QT_QPA_PLATFORM": "offscreen"})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start(program, home):
    fresh_network.fresh_loopback(default_route=True)
    began = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", cores, program], env=env_of(home), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    while True:
        if time.monotonic() - began > BOUND:
            stop(proc)
            raise SystemExit("%s did not start listening" % program)
        ready, _, _ = select.select([proc.stdout], [], [], 1.0)
        if not ready:
            continue
        line = proc.stdout.readline()
        if not line:
            raise SystemExit("%s ended before listening" % program)
        if line.startswith("listening http://127.0.0.1:"):
            return proc, began, time.monotonic() - began, int(line.strip().rsplit(":", 1)[1])


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.communicate(timeout=BOUND)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def listed(port):
    reply = command_client.Control("http://127.0.0.1:%d" % port).command({"cmd": 2, "param": {"mode": 0, "file_mode": 0}})
    return len(reply.get("data", {}).get("task_info_list", []))


# The records, made by the engine.
seed = os.path.join(root, "seed")
make_home(seed)
save = os.path.join(seed, "save")
os.makedirs(save)
proc, _, _, port = start(host, seed)
control = command_client.Control("http://127.0.0.1:%d" % port)
urls = ["http://127.0.0.1:9/record.bin?n=%d" % i for i in range(count)]
hashes = [command_client.add(control, url, save) for url in urls]
stop(proc)

# The application's rows for the same tasks, in a store made by the application.
scratch = os.path.join(root, "scratch")
make_home(scratch)
proc, _, _, _ = start(brivano, scratch)
stop(proc)
store = os.path.join(seed, "Documents", "kestrel.sqlite")
shutil.copy(os.path.join(scratch, "Documents", "kestrel.sqlite"), store)
db = sqlite3.connect(store)
columns = {row[1] for row in db.execute("PRAGMA table_info(Download)")}
for name, kind in (("TASK_BACKUP_URL", "VARCHAR"), ("TASK_S_ID", "INTEGER"), ("TASK_RTYPE", "VARCHAR")):
    if name not in columns:
        db.execute("ALTER TABLE Download ADD COLUMN %s %s" % (name, kind))
for i, (url, h) in enumerate(zip(urls, hashes)):
    db.execute("INSERT INTO Download(HASH_ID, CODE, TYPE, NAME, TASK_REFERURL, TASK_CACHEURL, FILE_PATH, SIZE, "
               "DLD_PROGRESS, DLD_STATUS, TASK_S_ID, TASK_BACKUP_URL, TASK_RTYPE) "
               "VALUES (?, '', 'http', ?, '', ?, ?, 1000000, 0, 2, ?, '', '')",
               (h, "record %d.bin" % i, url, save, i))
db.commit()
db.close()


def fresh(name):
    home = os.path.join(root, name)
    shutil.copytree(seed, home, symlinks=True)
    return home


def paused_rows(home):
    try:
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(home, "Documents", "kestrel.sqlite"), uri=True, timeout=0.1)
        try:
            return db.execute("SELECT COUNT(*) FROM Download WHERE DLD_STATUS = 2").fetchone()[0]
        finally:
            db.close()
    except sqlite3.OperationalError:
        return None  # busy: ask again


def run_brivano(name):
    home = fresh(name)
    proc, began, shown, _ = start(brivano, home)
    try:
        while paused_rows(home) != 0:
            if time.monotonic() - began > BOUND:
                raise SystemExit("brivano did not fill its list")
            time.sleep(0.005)
        return shown, time.monotonic() - began
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)


def run_host(name):
    home = fresh(name)
    proc, began, listening, port = start(host, home)
    try:
        while listed(port) < count:
            if time.monotonic() - began > BOUND:
                raise SystemExit("dransel-host did not list every record")
            time.sleep(0.005)
        return listening, time.monotonic() - began
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)


load_before = open("/proc/loadavg").read().split()[:3]
run_brivano("warm-brivano")
run_host("warm-host")
times = {"brivano": [], "dransel-host": []}
for i in range(runs):
    times["brivano"].append(run_brivano("brivano-%d" % i))
    times["dransel-host"].append(run_host("host-%d" % i))
load_after = open("/proc/loadavg").read().split()[:3]


def med(side, k):
    return statistics.median(t[k] for t in times[side])


def low(side, k):
    return min(t[k] for t in times[side])


print("start with %d task records, %d runs a side: median (min), ms" % (count, runs))
print("%-14s%-34s%-34s" % ("", "window shown | host listening", "list filled | all records listed"))
for side in ("brivano", "dransel-host"):
    print("%-14s%-34s%-34s" % (side, "%.1f (%.1f)" % (med(side, 0) * 1000, low(side, 0) * 1000),
                               "%.1f (%.1f)" % (med(side, 1) * 1000, low(side, 1) * 1000)))
print("%-14s%-34s%-34s" % ("ratio", "%.2f" % (med("brivano", 0) / med("dransel-host", 0)),
                           "%.2f" % (med("brivano", 1) / med("dransel-host", 1))))
print("brivano runs (window shown, list filled), ms: " +
      ", ".join("(%.0f, %.0f)" % (t[0] * 1000, t[1] * 1000) for t in times["brivano"]))
print("load before %s, after %s" % (" ".join(load_before), " ".join(load_after)))
print(fresh_network.summary())
PY
