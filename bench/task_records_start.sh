#!/usr/bin/env bash
# A start with many saved tasks: `dransel-host` from exec until one query ("/command",
# cmd 2, every task) lists all TASK_RECORDS (default 1000) saved tasks and says loading
# has finished, against aria2c from exec until its RPC server lists as many paused
# downloads loaded from its own session file (aria2.tellWaiting). The engine's records
# are stopped HTTP tasks, torrent-URL tasks and torrent tasks with a chosen sub-file,
# saving under the home's velmoraVideo folder, in the form the engine writes; aria2c's
# session holds one paused HTTP download per record. Each run starts on a fresh copy of the records or of the session. One warm-up
# run each, then TASK_RECORDS_RUNS runs a side (default 5), interleaved, pinned to
# BENCH_CORES (default 6,7); each program is stopped with SIGTERM after its run. A
# start's time ends when the whole answer that lists every task has arrived; what this
# Python client then takes to decode it is its own cost, not the program's (the host's
# answer is URL-encoded JSON, which the standard library decodes in pure Python: about
# 35 ms for the 600 KB of 1,000 tasks, against a few milliseconds in the application's
# engine proxy), so the times with the decoding are printed apart. Prints the minimum
# and median of each side and the ratio of the medians (dransel-host / aria2c), and the
# processor time (user and system) each program had used when its list arrived, the
# steadier figure of the two on a loaded machine.
#
# Then one more start and stop of the host under strace (when installed) counts the
# renames (rename, renameat, renameat2) it made: every record write replaces the record
# and its backup copy by a rename each, so a start that rewrites no record shows only
# the renames of the engine's own files. The same count is made for a start with no
# record, and each record's file is checked for a new inode or modification time.
#
# TASK_RECORDS_TORRENTS=1 makes every record a torrent task with its .torrent copy in the
# control folder (a single 10 MiB file of 40 pieces; every fifth task complete, with its
# file on disk, sparse, the next in each five with 10 pieces done and their partial file,
# sparse, under the name plus ".qv!" as the engine keeps one; records whose done pieces
# had no file made every start a repair that wrote 800 records again; the other three in
# each five never started: no piece done and neither file, as a user's list holds many),
# all saving in one folder, and aria2c's session the same .torrent files, paused, saving
# in the same kind of folder (the complete ones with their file). TASK_RECORDS_UNSTARTED=0
# gives the tasks that never started 10 pieces and a partial file as well.
# The starts are then timed for each count of TASK_RECORDS_EXTRA (default "0 5000")
# other files in that folder, interleaved, and printed side by side with the change the
# extra files make to each program's time; the rename count is left out.
#
# In both forms one more start and stop of the host (for each count of other files) runs
# under strace -c when it is installed: its system calls, those on paths (and their share
# a record), and the failing stat and readlink ones.
#
# TASK_RECORDS=0 times the two bare starts (no record, an empty session): what the
# programs take before any saved task counts. As root, every start (of either program)
# runs in a network namespace of its own with only loopback up (bench/lib/fresh_network.py):
# no port is held by another server or by the TIME_WAIT connections of the run before, so
# the host's web server takes 9909 at once, as a user's start does. Elsewhere the runs
# share the machine's network, and the n-th start of the host searches past the ports
# the earlier ones left in TIME_WAIT (10 ms each); the script says which it was. The
# ports the host listened on are printed, and how many queries each start answered
# until one listed every task.
#
# Nothing leaves loopback: the engine's home has UPnP off and asks no DHT router; aria2c
# runs without DHT, LPD and IPv6, and no download is started on either side.
#
# Usage: bench/task_records_start.sh [build-dir]   (default: build-bench, a RelWithDebInfo
# build configured with -DBENCH=ON on first use). DRANSEL_HOST names a ready-made program
# instead. The torrent form as the start goal is measured:
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON
#   TASK_RECORDS_TORRENTS=1 bench/task_records_start.sh build-release
# (both programs in one run, interleaved, so both see the same load).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
command -v aria2c >/dev/null || { echo "aria2c is missing (scripts/setup.sh installs it)" >&2; exit 1; }

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
if [ -n "${DRANSEL_HOST:-}" ]; then
  host=$DRANSEL_HOST
else
  build_dransel_host "$build"
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
PYTHONPATH="$(pwd)/bench/lib${PYTHONPATH:+:$PYTHONPATH}" \
  /usr/bin/python3 - "$host" "$dir" "${BENCH_CORES:-6,7}" "${TASK_RECORDS:-1000}" \
  "${TASK_RECORDS_RUNS:-5}" "${TASK_RECORDS_TORRENTS:-0}" "${TASK_RECORDS_EXTRA:-0 5000}" \
  "${TASK_RECORDS_UNSTARTED:-1}" <<'PY'
import hashlib, json, os, re, select, shutil, signal, socket, statistics, subprocess, sys, time, urllib.request
import command_client
import fresh_network

host, root, cores, count, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
torrents = sys.argv[6] == "1"
UNSTARTED = sys.argv[8] == "1"
extras = [int(x) for x in sys.argv[7].split()] if torrents else [0]
BOUND = 120  # seconds: a run that takes longer is a failure, not a measurement
# What a download list asks for each task: progress, status, error, name, URL and kinds,
# and whether loading has finished.
QUERY = {"cmd": 2, "param": {"mode": 1 | 8 | 16 | 64 | 1024 | 2048 | 4096 | 8192, "file_mode": 0}}
ARIA_KEYS = ["gid", "status", "totalLength", "completedLength", "errorCode", "files"]

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def fresh_home(name):
    home = os.path.join(root, name)
    shutil.rmtree(home, ignore_errors=True)
    for sub in ("Documents", ".config", ".local/share", ".cache", "runtime"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    with open(os.path.join(home, "Documents", "kxkernel.ini"), "w", encoding="utf-8") as ini:
        ini.write("[participation]\nforce_check_web_token=0\nenable_upnp=0\n[deployment]\ndht_routers=\n")
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                "XDG_CACHE_HOME": home + "/.cache", "XDG_RUNTIME_DIR": home + "/runtime"})
    return home, env

# The engine's records as it writes them (compact JSON, members in byte order, each with
# its backup copy), in three kinds: HTTP downloads with their file name and size,
# torrent-URL tasks still without metadata, and torrent tasks with a chosen sub-file of
# 40 pieces, 10 of them done.
PIECE = 262144
PIECES = 40

def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, str):
        return bencode(v.encode())
    return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"

# The .torrent files of the torrent records, made once: (path, info-hash text, file name).
def make_torrents(n):
    folder = os.path.join(root, "torrents")
    os.makedirs(folder, exist_ok=True)
    made = []
    for i in range(1, n + 1):
        name = "film-%d.mkv" % i
        info = {"length": PIECE * PIECES, "name": name, "piece length": PIECE,
                "pieces": b"".join(hashlib.sha1(b"%d-%d" % (i, p)).digest() for p in range(PIECES))}
        path = os.path.join(folder, "%d.torrent" % i)
        with open(path, "wb") as f:
            f.write(bencode({"info": info}))
        made.append((path, hashlib.sha1(bencode(info)).hexdigest().upper(), name))
    return made

TORRENTS = make_torrents(count) if torrents else []

# Files in the save folder that belong to no task (pictures, other downloads).
def other_files(films, extra):
    for k in range(extra):
        open(os.path.join(films, "other-%05d.jpg" % k), "wb").close()

def torrent_records(home, n, extra):
    control = os.path.join(home, "Documents", "kxkernel", "control")
    os.makedirs(control, exist_ok=True)
    films = home + "/Documents/velmoraVideo/films"
    os.makedirs(films, exist_ok=True)
    other_files(films, extra)
    for i, (path, h, name) in enumerate(TORRENTS[:n], start=1):
        complete = i % 5 == 0
        never_started = UNSTARTED and i % 5 >= 2
        # A download in progress lives under its name plus ".qv!" until complete, as the
        # engine keeps it: a record whose done pieces have no file is a repair (the
        # pieces are dropped and the record written again), not the start timed here.
        # A task that never started has no piece and no file at all.
        if not never_started:
            with open(os.path.join(films, name if complete else name + ".qv!"), "wb") as f:
                f.truncate(PIECE * PIECES)
        bits = "FFFFFFFFFF" if complete else "0000000000" if never_started else "FFC0000000"
        record = {"hash": h, "m_path": films, "piece": PIECE, "size": PIECE * PIECES, "state": 1282, "type": 10,
                  "url": path, "files": [{"bf": bits, "bits": PIECES,
                                          "index": 0, "len": PIECE * PIECES, "name": name, "offset": 0,
                                          "state": 1282}]}
        text = json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        for record_name in (h + ".dat", h + ".dat.bak"):
            with open(os.path.join(control, record_name), "w", encoding="utf-8") as f:
                f.write(text)
        shutil.copyfile(path, os.path.join(control, h + ".torrent"))
    return control

def engine_records(home, n, extra=0):
    if torrents:
        return torrent_records(home, n, extra)
    control = os.path.join(home, "Documents", "kxkernel", "control")
    os.makedirs(control, exist_ok=True)
    films = home + "/Documents/velmoraVideo/films"
    os.makedirs(films, exist_ok=True)
    for i in range(1, n + 1):
        h = "%040X" % i
        kind = i % 3
        record = {"hash": h, "m_path": films, "state": 1282, "type": 2 if kind == 0 else 4,
                  "url": "http://127.0.0.1:9/%s.%s" % (h, "bin" if kind == 0 else "torrent")}
        if kind == 0:
            record.update({"file_name": h + ".bin", "size": 1048576})
        elif kind == 2:
            record.update({"piece": 262144, "size": 40 * 262144,
                           "files": [{"bf": "FFC0000000", "bits": 40, "index": 0, "len": 40 * 262144,
                                      "name": "film-%d.mkv" % i, "offset": 0, "state": 1282}]})
        text = json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        for name in (h + ".dat", h + ".dat.bak"):
            with open(os.path.join(control, name), "w", encoding="utf-8") as f:
                f.write(text)
    return control

def aria_session(home, n, extra=0):
    path = os.path.join(home, "session.txt")
    if torrents:
        films = home + "/films"
        os.makedirs(films, exist_ok=True)
        other_files(films, extra)
        with open(path, "w", encoding="utf-8") as f:
            for i, (torrent, h, name) in enumerate(TORRENTS[:n], start=1):
                if i % 5 == 0:
                    with open(os.path.join(films, name), "wb") as film:
                        film.truncate(PIECE * PIECES)
                f.write("%s\n gid=%016x\n pause=true\n dir=%s\n" % (torrent, i, films))
        return path
    with open(path, "w", encoding="utf-8") as f:
        for i in range(1, n + 1):
            f.write("http://127.0.0.1:9/%040X.bin\n gid=%016x\n pause=true\n dir=%s\n" % (i, i, home + "/films"))
    return path

# The program itself: under strace, strace's child (ending strace would leave it running).
def program_pid(proc, wrapped):
    if not wrapped:
        return proc.pid
    try:
        with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
            return int(f.read().split()[0])
    except (OSError, IndexError, ValueError):
        return proc.pid

# The processor time (user and system, all threads) the program has used so far, in
# seconds: on a loaded machine a start's time waits for the processors, its processor
# time much less so, which makes it the steadier figure to set beside the other's.
def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return float("nan")

def stop(proc, wrapped=False):
    if proc.poll() is None:
        try:
            os.kill(program_pid(proc, wrapped), signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=BOUND)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()

def files_state(control):
    return {entry.name: (entry.stat().st_ino, entry.stat().st_mtime_ns) for entry in os.scandir(control)}

# The port of the host's "listening http://127.0.0.1:<port>" line. The host writes a line
# before it (the engine's start time) and flushes each: read from the pipe itself, not
# through a buffered reader, which may take both lines in one read and leave the second
# in its buffer, where select() never sees it (the run then waited out BOUND and failed
# with "did not start listening" whenever the two lines came before this process looked).
LISTENING = b"listening http://127.0.0.1:"
def listening_port(proc, start):
    received = b""
    while True:
        lines = received.split(b"\n")
        for line in lines[:-1]:
            if line.startswith(LISTENING):
                return int(line[len(LISTENING):])
        if time.monotonic() - start > BOUND:
            raise SystemExit("dransel-host did not start listening")
        ready, _, _ = select.select([proc.stdout], [], [], 1.0)
        if not ready:
            continue
        data = os.read(proc.stdout.fileno(), 4096)
        if not data:
            raise SystemExit("dransel-host ended before listening")
        received += data

def run_host(name, n, wrap=(), extra=0):
    fresh_network.fresh_loopback()
    home, env = fresh_home(name)
    made = files_state(engine_records(home, n, extra))
    start = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", cores] + list(wrap) + [host], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = listening_port(proc, start)
        proc.stdout.close()
        control = command_client.Control("http://127.0.0.1:%d" % port)
        asked = 0
        while True:
            data = control.command(QUERY)["data"]
            asked += 1
            if data.get("load_task_finished") and len(data.get("task_info_list", [])) == n:
                break
            if time.monotonic() - start > BOUND:
                raise SystemExit("dransel-host did not list its %d tasks" % n)
            time.sleep(0.005)
        ports.append(port)
        queries.append(asked)
        return ((control.received - start, time.monotonic() - start, cpu_seconds(program_pid(proc, bool(wrap)))),
                home, made, proc)
    except BaseException:
        stop(proc, bool(wrap))
        raise

def aria_rpc(port, method, params):
    body = json.dumps({"jsonrpc": "2.0", "id": "b", "method": method, "params": params}).encode()
    request = urllib.request.Request("http://127.0.0.1:%d/jsonrpc" % port, body, {"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as reply:
        raw = reply.read()
        received = time.monotonic()   # the answer has arrived; it is decoded after
        return json.loads(raw)["result"], received

def run_aria(name, n, extra=0):
    fresh_network.fresh_loopback()
    home, env = fresh_home(name)
    session = aria_session(home, n, extra)
    port = free_port()
    start = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", cores, "aria2c", "--enable-rpc", "--rpc-listen-port=%d" % port,
                             "--rpc-listen-all=false", "--no-conf", "--quiet", "--input-file=" + session,
                             "--dir=" + home, "--disable-ipv6=true", "--enable-dht=false", "--enable-dht6=false",
                             "--bt-enable-lpd=false", "--file-allocation=none"],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            try:
                listed, received = aria_rpc(port, "aria2.tellWaiting", [0, n + 1, ARIA_KEYS])
                if len(listed) == n:
                    return received - start, time.monotonic() - start, cpu_seconds(proc.pid)
            except OSError:
                pass
            if proc.poll() is not None:
                raise SystemExit("aria2c ended")
            if time.monotonic() - start > BOUND:
                raise SystemExit("aria2c did not list its %d downloads" % n)
            time.sleep(0.005)
    finally:
        stop(proc)

# One start until all are listed, then the stop; the time and the number of records
# whose file was replaced or changed meanwhile (a new inode or modification time).
def host_once(name, n, wrap=(), listed=None, extra=0):
    took, home, made, proc = run_host(name, n, wrap, extra)
    if listed:
        listed()
    stop(proc, bool(wrap))
    now = files_state(os.path.join(home, "Documents", "kxkernel", "control"))
    records = [name for name in made if name.endswith(".dat")]
    return took, sum(1 for name in records if now.get(name) != made[name])

ports = []   # the port each start of the host listened on
queries = []   # the queries each start of the host answered until one listed every task
load_before = open("/proc/loadavg").read().split()[:3]
host_once("warm-host", count)
run_aria("warm-aria2c", count)
# times[extra][side]: one (arrived, decoded) pair a run; the counts of extra files
# interleaved within each round, so both see the same load.
times = {extra: {"dransel-host": [], "aria2c": []} for extra in extras}
for i in range(runs):
    for extra in extras:
        times[extra]["dransel-host"].append(host_once("host-%d-%d" % (i, extra), count, extra=extra)[0])
        times[extra]["aria2c"].append(run_aria("aria2c-%d-%d" % (i, extra), count, extra))
load_after = open("/proc/loadavg").read().split()[:3]

kind = ("torrent tasks (a fifth complete, %s)" % ("three fifths never started" if UNSTARTED else "the rest in progress")
        if torrents else "saved tasks")
print("start with %d %s until all are listed (%d runs a side, cores %s)" % (count, kind, runs, cores))
# [0]: until the answer that lists all had arrived; [1]: and was decoded by this client;
# [2]: the program's processor time when that answer had arrived (read just after it).
def median_ms(extra, side, k):
    return statistics.median(t[k] for t in times[extra][side]) * 1000
for extra in extras:
    if torrents:
        print("-- %d other files in the save folder" % extra)
    for side, what in (("dransel-host", "records, one query lists all"), ("aria2c", "session file, tellWaiting lists all")):
        arrived = [t[0] * 1000 for t in times[extra][side]]
        print("%-13s %-37s min %7.1f ms  median %7.1f ms  (decoded here: median %.1f ms)" %
              (side, what, min(arrived), median_ms(extra, side, 0), median_ms(extra, side, 1)))
    print("processor time until listed (user + system, all threads): dransel-host median %.0f ms, aria2c median "
          "%.0f ms, ratio %.2f" % (median_ms(extra, "dransel-host", 2), median_ms(extra, "aria2c", 2),
                                   median_ms(extra, "dransel-host", 2) / median_ms(extra, "aria2c", 2)))
    print("ratio of medians (dransel-host / aria2c): %.2f  (with this client's decoding: %.2f)" %
          (median_ms(extra, "dransel-host", 0) / median_ms(extra, "aria2c", 0),
           median_ms(extra, "dransel-host", 1) / median_ms(extra, "aria2c", 1)))
if len(extras) > 1:
    first, last = extras[0], extras[-1]
    for side in ("dransel-host", "aria2c"):
        print("%-13s %d other files against %d: %+.1f %% (medians)" %
              (side, last, first, (median_ms(last, side, 0) / median_ms(first, side, 0) - 1) * 100))
print("load before %s, after %s" % (" ".join(load_before), " ".join(load_after)))
print(fresh_network.summary())
# A port past 9909 is a search that passed ports in use (each 10 ms): another server's,
# or one held by connections in TIME_WAIT that a server without address reuse cannot take.
print("ports the host listened on: %s" % " ".join(str(p) for p in ports))
# A query sent while the records load waits for the loader and answers with all of them:
# one query a start, unless the answer came before the load had finished.
print("queries until one listed every task, each start of the host: %s" % " ".join(str(q) for q in queries))

# The system calls of one start and stop of the host with every record (strace -f -c):
# all calls, the calls that take a path, and the failing look-ups of a path (the stat
# family and readlink): each is a walk of a path, paid per task at every start when the
# loader looks for something that is not there (or asks whether a folder is a link).
def counted(name, n, extra=0):
    out = os.path.join(root, name + ".strace")
    host_once(name, n, ["strace", "-f", "-qq", "-c", "-o", out], extra=extra)
    calls, errors = {}, {}
    for line in open(out):
        fields = line.split()
        if len(fields) < 5 or fields[-1] == "total":
            continue
        try:
            float(fields[0])
        except ValueError:
            continue   # the heading and the rules
        numbers = fields[3:-1]   # calls, and errors when there were any
        calls[fields[-1]] = int(numbers[0])
        errors[fields[-1]] = int(numbers[1]) if len(numbers) > 1 else 0
    return calls, errors
if shutil.which("strace"):
    STATS = ("stat", "lstat", "newfstatat", "statx", "fstatat64", "access", "faccessat", "faccessat2")
    READLINKS = ("readlink", "readlinkat")
    PATHS = STATS + READLINKS + ("open", "openat", "openat2", "creat", "unlink", "unlinkat", "rename", "renameat",
                                 "renameat2", "mkdir", "mkdirat", "rmdir", "chdir", "truncate", "utimensat",
                                 "chmod", "fchmodat", "chown", "fchownat", "symlink", "symlinkat", "link", "linkat",
                                 "statfs", "inotify_add_watch", "execve")
    for extra in extras:
        calls, errors = counted("strace-count-%d" % extra, count, extra)
        path_calls = sum(calls.get(c, 0) for c in PATHS)
        print("system calls (strace -c) of one start and stop with %d records and %d other files: %d calls, "
              "%d failed; on paths %d (%.1f a record), %d failed; failing stat/access %d of %d, "
              "failing readlink %d of %d, openat %d (%d failed)" %
              (count, extra, sum(calls.values()), sum(errors.values()), path_calls, path_calls / max(count, 1),
               sum(errors.get(c, 0) for c in PATHS),
               sum(errors.get(c, 0) for c in STATS), sum(calls.get(c, 0) for c in STATS),
               sum(errors.get(c, 0) for c in READLINKS), sum(calls.get(c, 0) for c in READLINKS),
               calls.get("openat", 0), errors.get("openat", 0)))
if torrents:
    sys.exit(0)

# Record writes over one start and stop: the renames strace counts (with and without
# records), and the records whose file was replaced.
def traced(name, n):
    out = os.path.join(root, name + ".strace")
    def calls():
        return sum(1 for line in open(out) if re.search(r"\brename(at2?)?\(", line))
    at_start = []
    took, rewritten = host_once(name, n, ["strace", "-f", "-qq", "-o", out, "-e", "trace=rename,renameat,renameat2"],
                                lambda: at_start.append(calls()))
    return at_start[0], calls(), rewritten
if shutil.which("strace"):
    start_records, all_records, rewritten = traced("strace-records", count)
    start_empty, all_empty, _ = traced("strace-empty", 0)
    print("renames (strace): until listed %d with %d records, %d with none; over start and stop %d and %d" %
          (start_records, count, start_empty, all_records, all_empty))
else:
    _, rewritten = host_once("records-check", count)
    print("strace is not installed: renames not counted")
print("records rewritten by a start and stop (new inode or modification time): %d of %d" % (rewritten, count))
PY
