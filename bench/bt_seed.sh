#!/usr/bin/env bash
# One seed of a 20 MiB two-file torrent (256 KiB pieces) to an aria2c leecher on
# loopback, first from a bt_peer on the engine's TCP transmit ticked at the scheduler's
# pace (bench_peer_upload's BM_BtSeed, one pass every 20 ms; it dials the leecher, which
# has no tracker), then from an aria2c seeder (the leecher finds it through a local
# opentracker); prints both rates, their ratio (as is) and the per-peer ceiling of the
# design's pacing: one served 16 KiB piece per pass, at the measured pass rate.
#
# Usage: bench/bt_seed.sh [build-dir]   (default: build-bench, a Release build
# configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}

if [ ! -x "$build/bench/bench_peer_upload" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_peer_upload >/dev/null

dir=$(mktemp -d)
chmod 0755 "$dir"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"
}

# Content: two files of pseudo-random bytes, 12,000,000 + 8,971,520 bytes.
mkdir -p "$dir/seed/two" "$dir/leech1" "$dir/leech2"
/usr/bin/python3 - "$dir/seed/two" <<'PY'
import random, sys
r = random.Random(9)
for name, size in (("part1.bin", 12000000), ("part2.bin", 20 * 1024 * 1024 - 12000000)):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(r.randbytes(size))
PY
(cd "$dir/seed/two" && sha1sum part1.bin part2.bin) > "$dir/sums"

tport=$(free_port 127.0.0.1)
mktorrent -l 18 -a "http://127.0.0.1:$tport/announce" -o "$dir/two.torrent" "$dir/seed/two" >/dev/null
hash=$(transmission-show "$dir/two.torrent" | sed -n 's/^ *Hash: *\([0-9a-f]\{40\}\).*/\1/p')

leech_args=(--no-conf=true --seed-time=0 --enable-dht=false --enable-dht6=false --enable-peer-exchange=false
  --bt-enable-lpd=false --disable-ipv6=true --file-allocation=none --summary-interval=0 --console-log-level=warn)

# 1. The engine's peer dials an aria2c leecher that has no tracker.
lport=$(free_port 127.0.0.4)
aria2c "${leech_args[@]}" --dir="$dir/leech1" --listen-port="$lport" --interface=127.0.0.4 \
  --bt-external-ip=127.0.0.4 --bt-exclude-tracker='*' --log="$dir/leech1.log" --log-level=notice \
  "$dir/two.torrent" >"$dir/leech1.out" 2>&1 &
leech1=$!
pids+=($leech1)
for _ in $(seq 300); do
  grep -q "listening on TCP port" "$dir/leech1.log" 2>/dev/null && break
  sleep 0.1
done
BT_SEED_TORRENT="$dir/two.torrent" BT_SEED_FILES="$dir/seed/two/part1.bin:$dir/seed/two/part2.bin" \
  BT_SEED_LEECHER="127.0.0.4:$lport" "$build/bench/bench_peer_upload" --benchmark_filter=BM_BtSeed \
  --benchmark_out="$dir/engine.json" --benchmark_out_format=json >/dev/null 2>&1
wait "$leech1" || { echo "the aria2c leecher of the engine's peer failed"; exit 1; }
(cd "$dir/leech1/two" && sha1sum -c --quiet "$dir/sums")

# 2. An aria2c seeder, found by a second aria2c leecher through the tracker.
mkdir -p "$dir/tracker"
chmod 0755 "$dir/tracker"
echo "$hash" > "$dir/tracker/whitelist.txt"
chmod 0644 "$dir/tracker/whitelist.txt"
echo "access.whitelist whitelist.txt" > "$dir/tracker/opentracker.conf"
opentracker -i 127.0.0.1 -p "$tport" -P "$tport" -A 127.0.0.1 -f "$dir/tracker/opentracker.conf" \
  -d "$dir/tracker" >"$dir/tracker.log" 2>&1 &
pids+=($!)
sport=$(free_port 127.0.0.2)
aria2c --no-conf=true --dir="$dir/seed" --check-integrity=true --bt-hash-check-seed=true --seed-ratio=0.0 \
  --enable-dht=false --enable-dht6=false --enable-peer-exchange=false --bt-enable-lpd=false \
  --disable-ipv6=true --listen-port="$sport" --interface=127.0.0.2 --bt-external-ip=127.0.0.2 \
  --bt-max-peers=0 --max-overall-upload-limit=0 --file-allocation=none --bt-tracker-interval=2 \
  --summary-interval=0 --console-log-level=warn --log="$dir/seeder.log" --log-level=notice \
  "$dir/two.torrent" >"$dir/seeder.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  grep -q "Verification finished successfully" "$dir/seeder.log" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
cat >"$dir/done.sh" <<EOF
#!/bin/sh
date +%s.%N > "$dir/done.stamp"
EOF
chmod +x "$dir/done.sh"
lport2=$(free_port 127.0.0.5)
start=$(date +%s.%N)
aria2c "${leech_args[@]}" --dir="$dir/leech2" --listen-port="$lport2" --interface=127.0.0.5 \
  --bt-external-ip=127.0.0.5 --on-bt-download-complete="$dir/done.sh" "$dir/two.torrent" >"$dir/leech2.out" 2>&1
end=$(cat "$dir/done.stamp" 2>/dev/null || date +%s.%N)
(cd "$dir/leech2/two" && sha1sum -c --quiet "$dir/sums")

/usr/bin/python3 - "$dir/engine.json" "$start" "$end" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
run = next(b for b in runs if b["name"].startswith("BM_BtSeed"))
if run.get("error_occurred"):
    sys.exit("engine seed failed: " + run.get("error_message", ""))
size = 20 * 1024 * 1024
engine = run["bytes_per_second"]
passes = run["passes_per_second"]
aria = size / (float(sys.argv[3]) - float(sys.argv[2]))
ceiling = passes * 16384
mib = 1024 * 1024
print(f"aria2c seeder                    : {aria / mib:7.2f} MiB/s")
print(f"bt_peer at the scheduler's pace  : {engine / mib:7.2f} MiB/s   ratio bt_peer/aria2c {engine / aria:.3f}")
print(f"passes a second (measured)       : {passes:7.1f}")
print(f"ceiling, one piece per pass      : {ceiling / mib:7.2f} MiB/s   bt_peer/ceiling {engine / ceiling:.3f} (target 0.9)")
PY
