#!/usr/bin/env bash
# One magnet metadata fetch of a ~4 MiB info dictionary (256 metadata pieces of 16 KiB)
# from one aria2c seeder on loopback, first by a bt_peer with the real metadata plug-in
# ticked at the scheduler's pace (bench_metadata_fetch's BM_MetadataFetch, one pass every
# 20 ms, dialling the seeder directly), then by `aria2c --bt-metadata-only
# --bt-save-metadata` from the magnet link. Each is timed from its connect to the seeder
# to the dictionary checked against the info-hash; prints both times, their ratio (no
# target) and the floor of the design's pacing: the peer encodes one message per pass,
# so at most one metadata request leaves per pass, at the measured pass rate. With two
# requests in flight the fetch can also be bound by the round trip: network I/O's reactor
# pauses 20 ms after each busy poll, so a request and its answer each wait for a reactor
# turn; the script prints the round trip the measured time implies.
#
# The content: 1,418 one-byte files twelve folders deep (folder names of 240 bytes), so
# each file's path takes ~2.9 KB of the info dictionary and the whole is 4,193,1xx bytes,
# within the 4 MiB a peer may announce. (A dictionary that size from piece hashes alone
# needs ~210,000 pieces, whose 26 KB bitfield is past the peer wire's 20,480-byte frame
# bound, so the seeder's bitfield would end the link.) The seeder skips hashing
# (--bt-seed-unverified): only the metadata is asked for.
#
# aria2c takes no peer address from a magnet link (x.pe is ignored), so its magnet names
# an opentracker on 127.0.0.1 that the seeder announced to; our peer needs no tracker.
#
# Usage: bench/metadata_fetch.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
. bench/lib/bt_swarm.sh

if [ ! -x "$build/bench/bench_metadata_fetch" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_metadata_fetch >/dev/null

dir=$(mktemp -d)
chmod 0755 "$dir"
trap bt_swarm_cleanup EXIT

# The content and its torrent.
mkdir -p "$dir/seed" "$dir/leech"
/usr/bin/python3 - "$dir/seed/meta" 1418 <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
deep = os.path.join(root, *[("d%02d" % i) + "x" * 237 for i in range(12)])
os.makedirs(deep)
for i in range(count):
    with open(os.path.join(deep, "f%05d" % i), "wb") as f:
        f.write(bytes([i % 251]))
PY
tport=$(free_port 127.0.0.1)
mktorrent -d -l 18 -a "http://127.0.0.1:$tport/announce" -o "$dir/meta.torrent" "$dir/seed/meta" >/dev/null
hash=$(transmission-show "$dir/meta.torrent" | sed -n 's/^ *Hash: *\([0-9a-f]\{40\}\).*/\1/p')

# The raw bytes of a torrent's info dictionary (for its size and the check of aria2c's).
cat >"$dir/info.py" <<'PY'
import hashlib, sys

def end_of(b, i):
    c = b[i:i + 1]
    if c == b"i":
        return b.index(b"e", i) + 1
    if c in (b"l", b"d"):
        i += 1
        while b[i:i + 1] != b"e":
            i = end_of(b, i)
        return i + 1
    colon = b.index(b":", i)
    return colon + 1 + int(b[i:colon])

def info_bytes(path):
    b = open(path, "rb").read()
    i = 1
    while b[i:i + 1] != b"e":
        key_end = end_of(b, i)
        value_end = end_of(b, key_end)
        if b[i:key_end] == b"4:info":
            return b[key_end:value_end]
        i = value_end
    sys.exit(f"{path}: no info dictionary")

info = info_bytes(sys.argv[1])
if len(sys.argv) > 2 and hashlib.sha1(info).hexdigest() != sys.argv[2]:
    sys.exit(f"{sys.argv[1]}: the info dictionary does not hash to {sys.argv[2]}")
print(len(info))
PY
info_size=$(/usr/bin/python3 "$dir/info.py" "$dir/meta.torrent" "$hash")

# The tracker (on $tport, for $hash), for aria2c's magnet only.
start_tracker

# The seeder; it is ready once it listens and its first announce was answered.
sport=$(free_port 127.0.0.2)
aria2c --no-conf=true --dir="$dir/seed" --bt-seed-unverified=true --seed-ratio=0.0 \
  --enable-dht=false --enable-dht6=false --enable-peer-exchange=false --bt-enable-lpd=false \
  --disable-ipv6=true --listen-port="$sport" --interface=127.0.0.2 --bt-external-ip=127.0.0.2 \
  --bt-max-peers=0 --max-overall-upload-limit=0 --file-allocation=none --bt-tracker-interval=2 \
  --summary-interval=0 --console-log-level=warn --log="$dir/seeder.log" --log-level=info \
  "$dir/meta.torrent" >"$dir/seeder.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  grep -q "Response received" "$dir/seeder.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "Response received" "$dir/seeder.log" || { echo "the aria2c seeder did not start" >&2; exit 1; }

# The engine's peer, dialling the seeder.
BT_META_HASH="$hash" BT_META_SEEDER="127.0.0.2:$sport" \
  "$build/bench/bench_metadata_fetch" --benchmark_filter=BM_MetadataFetch \
  --benchmark_out="$dir/engine.json" --benchmark_out_format=json >/dev/null 2>&1

# aria2c from the magnet link; its log stamps the connect to the seeder and the end.
lport=$(free_port 127.0.0.4)
start=$(date +%s.%N)
timeout 120 aria2c --no-conf=true --dir="$dir/leech" --bt-metadata-only=true --bt-save-metadata=true \
  --enable-dht=false --enable-dht6=false --enable-peer-exchange=false --bt-enable-lpd=false \
  --disable-ipv6=true --listen-port="$lport" --interface=127.0.0.4 --bt-external-ip=127.0.0.4 \
  --summary-interval=0 --console-log-level=warn --log="$dir/leech.log" --log-level=info \
  "magnet:?xt=urn:btih:$hash&tr=http%3A%2F%2F127.0.0.1%3A$tport%2Fannounce" >"$dir/leech.out" 2>&1
end=$(date +%s.%N)
/usr/bin/python3 "$dir/info.py" "$dir/leech/$hash.torrent" "$hash" >/dev/null

/usr/bin/python3 - "$dir/engine.json" "$dir/leech.log" "127.0.0.2:$sport" "$info_size" "$start" "$end" <<'PY'
import datetime, json, sys
engine_json, log, seeder, info_size, start, end = sys.argv[1:7]
runs = json.load(open(engine_json))["benchmarks"]
run = next(b for b in runs if b["name"].startswith("BM_MetadataFetch"))
if run.get("error_occurred"):
    sys.exit("engine fetch failed: " + run.get("error_message", ""))

def stamp(line):
    return datetime.datetime.strptime(line[:26], "%Y-%m-%d %H:%M:%S.%f").timestamp()

connect = got = done = None
for line in open(log, errors="replace"):
    if connect is None and f"Connecting to {seeder}" in line:
        connect = stamp(line)
    if got is None and "Got ut_metadata" in line:
        got = stamp(line)
    if done is None and "Download complete: [MEMORY][METADATA]" in line:
        done = stamp(line)
if connect is None or done is None:
    sys.exit("aria2c's log lacks its connect to the seeder or the metadata's completion")

engine = run["real_time"]  # seconds (the benchmark's unit)
passes = run["passes_per_second"]
pieces = int(run["metadata_pieces"])
aria = done - connect
floor = pieces / passes
print(f"info dictionary                  : {int(info_size):,} bytes, {pieces} metadata pieces")
last_piece = f"last piece in at {got - connect:.2f} s; " if got else ""
print(f"aria2c --bt-metadata-only        : {aria:6.2f} s from connect to the checked dictionary"
      f" ({last_piece}{float(end) - float(start):.2f} s the whole run, tracker included)")
print(f"bt_peer at the scheduler's pace  : {engine:6.2f} s from dial to the dictionary hashed"
      f"   ratio bt_peer/aria2c {engine / aria:.2f}")
print(f"passes a second (measured)       : {passes:6.1f}   {run['passes'] / pieces:.2f} passes a piece")
print(f"floor, one request per pass      : {floor:6.2f} s   bt_peer/floor {engine / floor:.2f}")
print(f"two requests in flight           : {2000 * engine / pieces:6.1f} ms round trip implied a request")
PY
