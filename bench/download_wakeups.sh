#!/usr/bin/env bash
# Wake-ups and CPU while one task downloads at 2 MB/s, in one window side by side:
#
#  - dransel-host with one HTTP task fetching from a loopback nginx that sends each
#    connection at most DOWNLOAD_RATE (default 2m, nginx's limit_rate);
#  - brivano (its main window on a private Xvfb display with no window manager, the
#    download list opened by a click on its tab with xdotool; offscreen, list not opened,
#    when either is missing) over BRIVANO_RECORDS (default 1000) tasks in its list: the
#    engine's records and the application's store rows made as
#    bench/brivano_startup_records.sh makes them, the first the application starts (the
#    oldest in its list, the largest TASK_S_ID) fetching from the same nginx, the others
#    naming a closed loopback port. When the application's first task has not written a
#    byte within 120 s, brivano is left out with a line saying so (its start-up restarts
#    the tasks only while the machine's network is reachable: a default route, which a
#    network namespace with loopback alone lacks);
#  - aria2c fetching the same file at the same rate, for reference.
#
# Once every download is under way, after DOWNLOAD_SETTLE seconds (default 10), every
# program's threads are counted over DOWNLOAD_SECONDS (default 20), all in the same
# window, for DOWNLOAD_ROUNDS rounds (default 3), the same way as
# bench/idle_wakeups_vs.sh (bench/lib/thread_wakeups.py: a wake-up is a context switch of
# one of the program's threads). Prints per round each program's wake-ups a second, its
# CPU (user + system time over the round, in percent of one core) and the megabytes its
# download's file grew by a second (10^6 bytes), then the per-thread table of dransel-host and brivano with each
# thread's wake-ups a second in each round (threads that did not wake in the last round
# summed up in one line).
#
# DOWNLOAD_KIND=torrent measures one BitTorrent download instead, and leaves brivano out:
# dransel-host and aria2c each fetch a torrent of their own (1 GiB of zeros, sparse) from
# DOWNLOAD_SEEDERS (default 8) aria2c seeders of their own, each on a loopback address of
# its own (the host's on 127.0.1.N, aria2c's on 127.0.2.N) and each uploading at most
# DOWNLOAD_RATE / DOWNLOAD_SEEDERS, so that both downloads are offered the same
# DOWNLOAD_RATE (aria2's units: 2m is 2 MiB/s) and neither is held back by what one peer
# connection carries; found through one opentracker on 127.0.0.1 (its whitelist names both
# torrents). The host has no task tracker configured (task_tracker_1 and task_tracker_2
# empty, the default) and lets loopback peers in. The summary gives each program's mean
# rate over the rounds beside its mean wake-ups, so that the two are compared at the rate
# each reached.
#
# Nothing leaves loopback: the homes have UPnP off and no DHT router; aria2c runs without
# DHT, LPD and IPv6. Every program is pinned to BENCH_CORES (default 6,7).
#
# Usage: bench/download_wakeups.sh [build-dir]   (default: build-bench, a RelWithDebInfo
# build configured with -DBENCH=ON on first use). DRANSEL_HOST and BRIVANO name ready-made
# programs instead (BRIVANO=none leaves the application out).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
command -v nginx >/dev/null || { echo "nginx is missing (scripts/setup.sh installs it)" >&2; exit 1; }

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
if [ -n "${DRANSEL_HOST:-}" ]; then
  host=$DRANSEL_HOST
else
  build_dransel_host "$build"
fi
kind=${DOWNLOAD_KIND:-http}
brivano=${BRIVANO:-}
[ "$kind" = torrent ] && brivano=none
if [ "$kind" = torrent ]; then
  command -v opentracker >/dev/null || { echo "opentracker is missing (scripts/setup.sh installs it)" >&2; exit 1; }
fi
if [ -z "$brivano" ]; then
  cmake --build "$build" --target brivano >/dev/null || { echo "building brivano failed" >&2; exit 1; }
  brivano=$build/Brivano/brivano
fi

# shellcheck source=bench/lib/loopback_nginx.sh
source bench/lib/loopback_nginx.sh
# Sparse: nginx sends zeros from it, and no run reaches its end.
truncate -s 8G "$dir/www/film.bin"
nginx_limit_rate=${DOWNLOAD_RATE:-2m}
start_loopback_nginx

PYTHONPATH="$(pwd)/bench/lib${PYTHONPATH:+:$PYTHONPATH}" \
  /usr/bin/python3 - "$host" "$brivano" "$dir/run" "${BENCH_CORES:-6,7}" "$nginx_base/film.bin" \
  "${DOWNLOAD_SECONDS:-20}" "${DOWNLOAD_ROUNDS:-3}" "${DOWNLOAD_SETTLE:-10}" "${BRIVANO_RECORDS:-1000}" \
  "$kind" "${DOWNLOAD_RATE:-2m}" "${DOWNLOAD_SEEDERS:-8}" <<'PY'
import hashlib, json, os, select, shutil, signal, socket, sqlite3, subprocess, sys, time
import command_client
import thread_wakeups

host, brivano, root, cores, film, seconds, rounds, settle, count, kind, rate, seeders = sys.argv[1:13]
seeders = int(seeders)
seconds, rounds, settle, count = float(seconds), int(rounds), float(settle), int(count)
BOUND = 120  # seconds for a program to come up or a download to get under way
TICKS = os.sysconf("SC_CLK_TCK")
INI = "[participation]\nenable_upnp=0\nforce_check_web_token=0\n[deployment]\ndht_routers=\n"
if kind == "torrent":
    INI += "allow_loopback_peers=1\ntask_tracker_1=\ntask_tracker_2=\n"
os.makedirs(root)


def free_port(address="127.0.0.1"):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


PIECE = 1 << 20
CONTENT = 1 << 30


def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, str):
        return bencode(v.encode())
    return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"


def zero_torrent(name, announce):
    """A torrent of CONTENT zero bytes named `name`, and its sparse content in root/seed."""
    content = os.path.join(root, "seed")
    os.makedirs(content, exist_ok=True)
    with open(os.path.join(content, name), "wb") as f:
        f.truncate(CONTENT)
    info = {"length": CONTENT, "name": name, "piece length": PIECE,
            "pieces": hashlib.sha1(bytes(PIECE)).digest() * (CONTENT // PIECE)}
    path = os.path.join(root, name + ".torrent")
    with open(path, "wb") as f:
        f.write(bencode({"announce": announce, "info": info}))
    return path, hashlib.sha1(bencode(info)).hexdigest()


def make_home(name):
    home = os.path.join(root, name)
    for sub in ("Documents", ".config", ".local/share", ".cache", "runtime"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    with open(os.path.join(home, "Documents", "kxkernel.ini"), "w", encoding="utf-8") as ini:
        ini.write(INI)
    return home


def env_of(home, display=None):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                "XDG_CACHE_HOME": home + "/.cache", "XDG_RUNTIME_DIR": home + "/runtime"})
    env.pop("WAYLAND_DISPLAY", None)
    if display:
        env["DISPLAY"] = display
        env["QT_QPA_PLATFORM"] = "xcb"
    else:
        env.pop("DISPLAY", None)
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env


procs = []


def start(argv, env, listening=False):
    proc = subprocess.Popen(["taskset", "-c", cores] + argv, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if listening else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, text=True)
    procs.append(proc)
    if not listening:
        return proc, None
    began = time.monotonic()
    while True:
        if time.monotonic() - began > BOUND:
            raise SystemExit("%s did not start listening" % argv[0])
        ready, _, _ = select.select([proc.stdout], [], [], 1.0)
        if not ready:
            continue
        line = proc.stdout.readline()
        if not line:
            raise SystemExit("%s ended before listening" % argv[0])
        if line.startswith("listening http://127.0.0.1:"):
            # Nobody reads further: later lines go nowhere instead of filling the pipe.
            proc.stdout.close()
            return proc, int(line.strip().rsplit(":", 1)[1])


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=BOUND)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS   # utime, stime


files = {}   # program -> the file its download writes


def received(name):
    """Bytes of the program's download on disk so far (the file's allocated blocks: the
    engine may size the file at once)."""
    try:
        return os.stat(files[name]).st_blocks * 512
    except OSError:
        return 0


def progress_of(port, h):
    reply = command_client.Control("http://127.0.0.1:%d" % port).command(command_client.query(h))
    tasks = reply.get("data", {}).get("task_info_list", [])
    return tasks[0].get("download_progress", 0) if tasks else None


def wait_bytes(path, what):
    """Waits until the download has written its first bytes into `path`."""
    began = time.monotonic()
    while time.monotonic() - began < BOUND:
        try:
            if os.path.getsize(path) > 0 and os.stat(path).st_blocks > 0:
                return
        except OSError:
            pass
        time.sleep(0.2)
    raise SystemExit("%s: the download did not get under way" % what)


def film_file(save):
    """The file the engine fetches into (its name follows the URL's)."""
    try:
        for entry in os.scandir(save):
            if entry.name.startswith("film"):
                return entry.path
    except FileNotFoundError:
        pass   # not made yet
    return None


def wait_file(save, what):
    began = time.monotonic()
    while time.monotonic() - began < BOUND:
        path = film_file(save)
        if path:
            wait_bytes(path, what)
            return path
        time.sleep(0.2)
    raise SystemExit("%s: no file appeared in %s" % (what, save))


def aria2_bytes(text):
    """aria2's rate units: a number of bytes, K or M (1024-based)."""
    units = {"k": 1 << 10, "m": 1 << 20}
    text = text.strip().lower()
    return int(float(text[:-1]) * units[text[-1]]) if text[-1] in units else int(text)


seeder_rate = aria2_bytes(rate) // max(seeders, 1)
programs = {}
notes = []
if kind == "torrent":
    notes.append("each torrent from %d aria2c seeders at %d KiB/s each: %.2f MB/s offered to each program"
                 % (seeders, seeder_rate // 1024, seeders * seeder_rate / 1e6))


def torrent_downloads():
    # One opentracker for both torrents (it serves only the hashes of its whitelist).
    tracker = os.path.join(root, "tracker")
    os.makedirs(tracker)
    os.chmod(root, 0o755)
    os.chmod(tracker, 0o755)   # opentracker reads its folder as "nobody"
    tport = free_port()
    announce = "http://127.0.0.1:%d/announce" % tport
    torrents = {side: zero_torrent(name, announce) for side, name in (("dransel-host", "film-host.bin"),
                                                                       ("aria2c", "film-aria2c.bin"))}
    with open(os.path.join(tracker, "whitelist.txt"), "w") as f:
        f.write("".join(h + "\n" for _, h in torrents.values()))
    os.chmod(os.path.join(tracker, "whitelist.txt"), 0o644)
    with open(os.path.join(tracker, "opentracker.conf"), "w") as f:
        f.write("access.whitelist whitelist.txt\n")
    procs.append(subprocess.Popen(["opentracker", "-i", "127.0.0.1", "-p", str(tport), "-P", str(tport), "-A",
                                   "127.0.0.1", "-f", os.path.join(tracker, "opentracker.conf"), "-d", tracker],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    # The seeders of each torrent, each on an address of its own, sharing the rate, not
    # pinned (they are the server, as nginx is for the HTTP download).
    for side_number, (side, (path, _)) in enumerate(torrents.items(), 1):
        for n in range(seeders):
            address = "127.0.%d.%d" % (side_number, n + 2)
            procs.append(subprocess.Popen(
                ["aria2c", "--no-conf=true", "--dir=" + os.path.join(root, "seed"), "--seed-ratio=0.0",
                 "--bt-seed-unverified=true", "--check-integrity=false", "--max-upload-limit=%d" % seeder_rate,
                 "--enable-dht=false", "--enable-dht6=false", "--enable-peer-exchange=false", "--bt-enable-lpd=false",
                 "--disable-ipv6=true", "--interface=" + address, "--bt-external-ip=" + address,
                 "--listen-port=%d" % free_port(address), "--bt-tracker-interval=2", "--quiet", path],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    # dransel-host: the torrent added, its file chosen, started.
    home = make_home("dransel-host")
    save = os.path.join(home, "save")
    os.makedirs(save)
    proc, port = start([host], env_of(home), listening=True)
    control = command_client.Control("http://127.0.0.1:%d" % port)
    free_kib = next(int(line.split()[1]) for line in open("/proc/meminfo") if line.startswith("MemFree:"))
    control.command({"cmd": 4, "param": {"global_params": [{"key_id": 3, "value": 1},
                                                           {"key_id": 5, "value": min(free_kib, 0xFFFFFFFF)}]}})
    reply = control.command({"cmd": 1, "param": {"task_list": [{"task_type": 10, "url": torrents["dransel-host"][0],
                                                                "type": 0}]}})
    h = reply["data"]["task_list"][0]["infohash"]
    control.command({"cmd": 3, "param": {"infohash": h, "key_id": 8, "save_path": save,
                                         "file_list": ["film-host.bin"]}})
    control.command({"cmd": 3, "param": {"infohash": h, "key_id": 1}})
    files["dransel-host"] = wait_file(save, "dransel-host")
    programs["dransel-host"] = proc

    # aria2c: its own torrent from its own seeder, at the same rate.
    home = make_home("aria2c")
    programs["aria2c"], _ = start(["aria2c", "--no-conf=true", "--quiet", "--dir=" + home + "/save",
                                   "--disable-ipv6=true", "--enable-dht=false", "--enable-dht6=false",
                                   "--enable-peer-exchange=false", "--bt-enable-lpd=false", "--file-allocation=none",
                                   "--seed-time=0", "--listen-port=%d" % free_port(), torrents["aria2c"][0]],
                                  env_of(home))
    files["aria2c"] = wait_file(home + "/save", "aria2c")


try:
    if kind == "torrent":
        torrent_downloads()
    else:
        # dransel-host: one task, started.
        home = make_home("dransel-host")
        save = os.path.join(home, "save")
        os.makedirs(save)
        proc, port = start([host], env_of(home), listening=True)
        control = command_client.Control("http://127.0.0.1:%d" % port)
        control.command({"cmd": 4, "param": {"global_params": [{"key_id": 3, "value": 1}]}})
        h = command_client.add(control, film, save)
        control.command({"cmd": 3, "param": {"infohash": h, "key_id": 1}})
        files["dransel-host"] = wait_file(save, "dransel-host")
        programs["dransel-host"] = proc

        # aria2c: the same file at the same rate.
        home = make_home("aria2c")
        programs["aria2c"], _ = start(["aria2c", "--no-conf", "--quiet", "--dir=" + home + "/save", "--disable-ipv6=true",
                                       "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                                       "--file-allocation=none", "--allow-overwrite=true", film], env_of(home))
        files["aria2c"] = wait_file(home + "/save", "aria2c")

    display = None
    if brivano != "none":
        # The records, made by the engine: the first fetches the film, the others name a
        # closed port.
        seed = make_home("brivano-seed")
        save = os.path.join(seed, "save")
        os.makedirs(save)
        proc, port = start([host], env_of(seed), listening=True)
        control = command_client.Control("http://127.0.0.1:%d" % port)
        urls = [film] + ["http://127.0.0.1:9/record.bin?n=%d" % i for i in range(1, count)]
        hashes = [command_client.add(control, url, save) for url in urls]
        stop(proc)
        procs.remove(proc)
        # The application's rows for the same tasks, in a store made by the application.
        scratch = make_home("brivano-scratch")
        proc, _ = start([brivano], env_of(scratch), listening=True)
        stop(proc)
        procs.remove(proc)
        store = os.path.join(seed, "Documents", "kestrel.sqlite")
        shutil.copy(os.path.join(scratch, "Documents", "kestrel.sqlite"), store)
        db = sqlite3.connect(store)
        columns = {row[1] for row in db.execute("PRAGMA table_info(Download)")}
        for name, kind in (("TASK_BACKUP_URL", "VARCHAR"), ("TASK_S_ID", "INTEGER"), ("TASK_RTYPE", "VARCHAR")):
            if name not in columns:
                db.execute("ALTER TABLE Download ADD COLUMN %s %s" % (name, kind))
        # The application starts its unfinished tasks from the back of its list (the
        # largest TASK_S_ID, the oldest task) and, of those, only three: the film gets the
        # largest, so it is the first one started. (With the smallest it would wait
        # behind three tasks whose fetch fails, and a failed fetch starts no waiting task.)
        for i, (url, h) in enumerate(zip(urls, hashes)):
            db.execute("INSERT INTO Download(HASH_ID, CODE, TYPE, NAME, TASK_REFERURL, TASK_CACHEURL, FILE_PATH, SIZE, "
                       "DLD_PROGRESS, DLD_STATUS, TASK_S_ID, TASK_BACKUP_URL, TASK_RTYPE) "
                       "VALUES (?, '', 'http', ?, '', ?, ?, 0, 0, 2, ?, '', '')",
                       (h, "film.bin" if i == 0 else "record %d.bin" % i, url, save, count - 1 - i))
        db.commit()
        db.close()

        if shutil.which("Xvfb"):
            for number in range(90, 140):
                if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
                    display = ":%d" % number
                    break
        if display:
            start(["Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"], dict(os.environ))
            began = time.monotonic()
            while not os.path.exists("/tmp/.X11-unix/X" + display[1:]):
                if time.monotonic() - began > BOUND:
                    raise SystemExit("Xvfb did not start")
                time.sleep(0.1)
        proc, port = start([brivano], env_of(seed, display), listening=True)
        try:
            files["brivano"] = wait_file(save, "brivano")
            programs["brivano"] = proc
        except SystemExit as e:
            notes.append("%s: brivano left out" % e)
            stop(proc)
        # The download list: a click on its tab (the third of the left bar, 51 px each
        # below a 33 px top, 72 px wide).
        opened = False
        if "brivano" in programs and display and shutil.which("xdotool"):
            xenv = dict(os.environ, DISPLAY=display)
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=xenv,
                                   capture_output=True, text=True).stdout.split()
            if found:
                window = found[-1]
                subprocess.run(["xdotool", "mousemove", "--window", window, "36", str(33 + 51 * 2 + 25),
                                "click", "1"], env=xenv, check=False)
                opened = True
        if "brivano" in programs:
            notes.append("brivano: %d tasks, %s" % (count, "the download list opened" if opened
                                                     else "the download list not opened (no Xvfb or xdotool)"))

    time.sleep(settle)
    load_before = open("/proc/loadavg").read().split()[:3]
    results = []
    for _ in range(rounds):
        before = {n: (thread_wakeups.snapshot(p.pid), cpu_seconds(p.pid), received(n)) for n, p in programs.items()}
        time.sleep(seconds)
        after = {n: (thread_wakeups.snapshot(p.pid), cpu_seconds(p.pid), received(n)) for n, p in programs.items()}
        results.append({n: (thread_wakeups.wakeups(before[n][0], after[n][0], seconds),
                            100 * (after[n][1] - before[n][1]) / seconds,
                            (after[n][2] - before[n][2]) / seconds) for n in programs})
    load_after = open("/proc/loadavg").read().split()[:3]
finally:
    for proc in procs:
        stop(proc)

print("one download at the server's rate, %.0f s a round, %d rounds (brivano %s); load %s -> %s"
      % (seconds, rounds, ("on Xvfb " + display) if display else ("offscreen" if "brivano" in programs else "left out"),
         " ".join(load_before), " ".join(load_after)))
for note in notes:
    print(note)
print("%-14s %4s  %s" % ("program", "thr", "   ".join("wake/s   cpu%   MB/s" for _ in range(rounds))))
for name in programs:
    threads = sum(t for t, _ in results[-1][name][0][1].values())
    cells = ["%6.1f %6.1f %6.2f" % (r[name][0][0], r[name][1], r[name][2] / 1e6) for r in results]
    print("%-14s %4d  %s" % (name, threads, "   ".join(cells)))
print("\nmean over the rounds (each program's rate beside its wake-ups)")
for name in programs:
    wakes = sum(r[name][0][0] for r in results) / len(results)
    mbs = sum(r[name][2] for r in results) / len(results) / 1e6
    print("  %-14s %6.2f MB/s  %7.1f wake/s  %6.1f wake-ups per MB" % (name, mbs, wakes, wakes / mbs if mbs else 0))
for name in ("dransel-host", "brivano"):
    if name not in programs:
        continue
    print("\n%s per thread (wake-ups a second, each round)" % name)
    last = results[-1][name][0][1]
    names = sorted(last, key=lambda n: -sum(r[name][0][1].get(n, (0, 0))[1] for r in results))
    asleep = 0
    for thread in names:
        rates = [r[name][0][1].get(thread, (0, 0.0))[1] for r in results]
        if last[thread][1] == 0:
            asleep += last[thread][0]
            continue
        print("  %-16s %3d %s" % (thread, last[thread][0], " ".join("%7.1f" % v for v in rates)))
    print("  %-16s %3d   (did not wake in the last round)" % ("(asleep)", asleep))
PY
