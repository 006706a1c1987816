# Sourced by bench/bt_leech.sh, bench/bt_seed.sh and bench/bt_seed_pair.sh: one 20 MiB
# two-file torrent (256 KiB pieces) and the loopback swarm parts the runs use around it.
#
# bt_swarm_setup BUILD_DIR TARGET SEED builds bench TARGET in BUILD_DIR (a Release build
#   configured with -DBENCH=ON on first use); makes the temporary folder `dir` (the EXIT
#   trap it sets kills every pid in `pids` and removes it); writes the content (two files
#   of pseudo-random bytes from SEED, 12,000,000 + 8,971,520 bytes) under $dir/seed/two,
#   their sums in $dir/sums, and $dir/two.torrent announcing to 127.0.0.1:$tport; sets
#   `tport` and `hash` (the info-hash, hex).
# free_port ADDRESS prints a free TCP port on ADDRESS.
# start_tracker starts opentracker on 127.0.0.1:$tport, serving that torrent only (a
#   whitelist; it drops to nobody inside its folder).
# start_aria2_seeder starts an aria2c seeder of $dir/seed on 127.0.0.2, announcing every
#   2 s, sets `sport` and returns once its check of the content passed.
# write_done_hook writes $dir/done.sh, an aria2c completion hook that stamps the time
#   into $dir/done.stamp.
# report_rates BENCH_NAME WHAT START END ARIA_LABEL CEILING_LABEL prints the engine's rate
#   (from $dir/engine.json, the run BENCH_NAME of WHAT, e.g. "leech"), aria2c's over
#   START..END, their ratio and the ceiling of one 16 KiB block per pass.

free_port() {
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"
}

pids=()
bt_swarm_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}

bt_swarm_setup() {
  local build=$1 target=$2 seed=$3
  if [ ! -x "$build/bench/$target" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
  fi
  cmake --build "$build" --target "$target" >/dev/null

  dir=$(mktemp -d)
  chmod 0755 "$dir"
  trap bt_swarm_cleanup EXIT

  mkdir -p "$dir/seed/two"
  /usr/bin/python3 - "$dir/seed/two" "$seed" <<'PY'
import random, sys
r = random.Random(int(sys.argv[2]))
for name, size in (("part1.bin", 12000000), ("part2.bin", 20 * 1024 * 1024 - 12000000)):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(r.randbytes(size))
PY
  (cd "$dir/seed/two" && sha1sum part1.bin part2.bin) > "$dir/sums"

  tport=$(free_port 127.0.0.1)
  mktorrent -l 18 -a "http://127.0.0.1:$tport/announce" -o "$dir/two.torrent" "$dir/seed/two" >/dev/null
  hash=$(transmission-show "$dir/two.torrent" | sed -n 's/^ *Hash: *\([0-9a-f]\{40\}\).*/\1/p')
}

start_tracker() {
  mkdir -p "$dir/tracker"
  chmod 0755 "$dir/tracker"
  echo "$hash" > "$dir/tracker/whitelist.txt"
  chmod 0644 "$dir/tracker/whitelist.txt"
  echo "access.whitelist whitelist.txt" > "$dir/tracker/opentracker.conf"
  opentracker -i 127.0.0.1 -p "$tport" -P "$tport" -A 127.0.0.1 -f "$dir/tracker/opentracker.conf" \
    -d "$dir/tracker" >"$dir/tracker.log" 2>&1 &
  pids+=($!)
}

start_aria2_seeder() {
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
}

write_done_hook() {
  cat >"$dir/done.sh" <<EOF
#!/bin/sh
date +%s.%N > "$dir/done.stamp"
EOF
  chmod +x "$dir/done.sh"
}

report_rates() {
  /usr/bin/python3 - "$dir/engine.json" "$@" <<'PY'
import json, sys
path, name, what, start, end, aria_label, ceiling_label = sys.argv[1:8]
runs = json.load(open(path))["benchmarks"]
run = next(b for b in runs if b["name"].startswith(name))
if run.get("error_occurred"):
    sys.exit(f"engine {what} failed: " + run.get("error_message", ""))
size = 20 * 1024 * 1024
engine = run["bytes_per_second"]
passes = run["passes_per_second"]
aria = size / (float(end) - float(start))
ceiling = passes * 16384
mib = 1024 * 1024
print(f"{aria_label:<33}: {aria / mib:7.2f} MiB/s")
print(f"bt_peer at the scheduler's pace  : {engine / mib:7.2f} MiB/s   ratio bt_peer/aria2c {engine / aria:.3f}")
print(f"passes a second (measured)       : {passes:7.1f}")
print(f"{ceiling_label:<33}: {ceiling / mib:7.2f} MiB/s   bt_peer/ceiling {engine / ceiling:.3f} (target 0.9)")
PY
}
