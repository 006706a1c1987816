#!/usr/bin/env bash
# One bulk transfer over udpt against the same bytes over TCP, all on loopback: a
# seeded file of SIZE MiB fetched by one udpt_probe from another as 16 KiB sub-pieces
# (random order, some cancelled and asked again), directly and through
# udp_chaos_proxy at 1 % and 5 % loss (2 % duplication, 30 ms jitter); the same file
# through one plain TCP stream between two python3 sockets on 127.0.0.1; and, when
# bench_net_io_tcp is built, the rate of the engine's own TCP transmit moving 16 KiB
# pieces (bench/net_io_tcp.sh). Every fetched file's SHA-256 is checked against the
# source. Printed beside the ceilings the pacing sets (the design's, printed, not
# changed):
#   - datagrams: each udpt socket sends at most 2,750 datagrams a second; a minipiece
#     carries at most 1350 bytes of data, so one link tops out near 2750 x 1350 B =
#     3.7 MB/s whatever the wire could take;
#   - climb: a link's upload limit starts at 40000 B/s and the quality pass raises it
#     by at most 30 % each 5 s, so reaching the datagram ceiling takes at least
#     ceil(ln(3712500 / 40000) / ln 1.3) = 18 steps, 90 s; under loss the limit falls
#     back and climbs again. The climb is read from the fetcher's progress lines (one
#     a second): the first second whose rate reaches 90 % of the best one-second rate;
#   - receive cycle: a link keeps one receive posted, and a receive posted again from
#     a completion reaches the connection only in the pass after next (the socket
#     manager takes requests before completions, passes 20 ms apart), so a link hands
#     up at most one 16 KiB sub-piece, and its serving side asks its upper layer for
#     at most one block, every two passes: 25 x 16384 B = 0.41 MB/s. This is the
#     ceiling that binds on loopback.
# A fetch that delivers nothing for 60 s is stopped and reported as stalled, with the
# bytes it had.
#
# Usage: bench/udpt_vs_tcp.sh [build-dir] [MiB]   (default: build-bench, a Release
# build configured with -DBENCH=ON on first use; 256 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
mib=${2:-256}
bytes=$((mib * 1024 * 1024))

if [ ! -x "$build/tests/udpt_probe" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
fi
cmake --build "$build" --target udpt_probe udp_chaos_proxy >/dev/null

dir=$(mktemp -d)
export TMPDIR="$dir"  # the probes' temporary homes go with it
pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; rm -rf "$dir"' EXIT

wait_port() {  # file -> the port printed on its first "port=" line
  for _ in $(seq 100); do
    grep -q '^port=' "$1" 2>/dev/null && break
    sleep 0.1
  done
  sed -n 's/^port=//p' "$1" | head -1
}

# The seeded source file (random bytes: incompressible, the same each run).
/usr/bin/python3 - "$dir/source.bin" "$bytes" <<'PY'
import random, sys
random.seed(40)
with open(sys.argv[1], "wb") as f:
    left = int(sys.argv[2])
    while left:
        n = min(left, 1 << 20)
        f.write(random.randbytes(n))
        left -= n
PY
want=$(sha256sum "$dir/source.bin" | cut -d' ' -f1)
wait_ms=$((1800 * 1000))

# udpt: $1 = loss (empty: direct), $2 = seed; appends one result line to $dir/results.
run_udpt() {
  local loss=$1 seed=$2 tag=${1:-0} target
  rm -f "$dir/fetched.bin"
  "$build/tests/udpt_probe" listen --serve "$dir/source.bin" --wait-ms "$wait_ms" >"$dir/listen.out" &
  pids+=($!)
  target=$(wait_port "$dir/listen.out")
  [ -n "$target" ] || { echo "udpt_vs_tcp: listener did not start"; exit 1; }
  if [ -n "$loss" ]; then
    "$build/tests/udp_chaos_proxy" --target-port "$target" --seed "$seed" --loss "$loss" --dup 0.02 \
      --jitter-ms 30 --lifetime-s $((wait_ms / 1000 + 60)) >"$dir/proxy.out" &
    pids+=($!)
    target=$(wait_port "$dir/proxy.out")
    [ -n "$target" ] || { echo "udpt_vs_tcp: proxy did not start"; exit 1; }
  fi
  "$build/tests/udpt_probe" connect --port "$target" --fetch "$bytes" --out "$dir/fetched.bin" --seed "$seed" \
    --check "$dir/source.bin" --settle-ms 2500 --wait-ms "$wait_ms" --progress-ms 1000 >"$dir/connect.out" &
  local fetcher=$! last="" same=0 now
  pids+=($fetcher)
  # A fetch that delivers nothing for 60 s has stalled: stop it and report where.
  while kill -0 "$fetcher" 2>/dev/null; do
    sleep 1
    now=$(sed -n 's/^progress ms=[0-9]* fetched=//p' "$dir/connect.out" | tail -1)
    if [ -n "$now" ] && [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; last=$now; fi
    if [ "$same" -ge 60 ]; then
      echo "stalled fetched=$now" >>"$dir/connect.out"
      break
    fi
  done
  stop_all
  local got
  got=$(sha256sum "$dir/fetched.bin" 2>/dev/null | cut -d' ' -f1 || true)
  /usr/bin/python3 - "$dir/connect.out" "$bytes" "$tag" "$([ "$got" = "$want" ] && echo ok || echo MISMATCH)" \
    >>"$dir/results" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
size, tag, sha = int(sys.argv[2]), sys.argv[3], sys.argv[4]
done = re.search(r"^ok fetched=\d+ ms=(\d+)", text, re.M)
prog = [(int(a), int(b)) for a, b in re.findall(r"^progress ms=(\d+) fetched=(\d+)", text, re.M)]
rates = [(t1, (b1 - b0) * 1000.0 / max(1, t1 - t0)) for (t0, b0), (t1, b1) in zip(prog, prog[1:])]
best = max((r for _, r in rates), default=0.0)
climb = next((t / 1000.0 for t, r in rates if r >= 0.9 * best), float("nan"))
if done:
    secs = int(done.group(1)) / 1000.0
    print(f"udpt {tag}\t{size / secs}\t{secs}\t{best}\t{climb}\t{sha}")
else:
    last = text.strip().splitlines()[-1] if text.strip() else "no output"
    print(f"udpt {tag}\tnan\tnan\t{best}\t{climb}\tFAILED ({last})")
PY
}

run_udpt "" 1
run_udpt 0.01 2
run_udpt 0.05 3

# TCP: one python3 socket sends the file to another over 127.0.0.1, 64 KiB writes.
rm -f "$dir/fetched.bin"
/usr/bin/python3 - "$dir/source.bin" "$dir/fetched.bin" "$bytes" >"$dir/tcp.out" <<'PY'
import socket, sys, threading, time
src, dst, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
def serve():
    c, _ = srv.accept()
    with open(src, "rb") as f:
        while chunk := f.read(65536):
            c.sendall(chunk)
    c.close()
t = threading.Thread(target=serve)
t.start()
start = time.monotonic()
s = socket.create_connection(srv.getsockname())
got = 0
with open(dst, "wb") as f:
    while chunk := s.recv(65536):
        f.write(chunk)
        got += len(chunk)
secs = time.monotonic() - start
t.join()
print(f"{got} {secs}")
PY
read -r tcp_got tcp_secs <"$dir/tcp.out"
tcp_sha=$( [ "$(sha256sum "$dir/fetched.bin" | cut -d' ' -f1)" = "$want" ] && echo ok || echo MISMATCH)

engine_tcp=""
if [ -x "$build/bench/bench_net_io_tcp" ]; then
  "$build/bench/bench_net_io_tcp" --benchmark_filter=BM_PiecesBetweenTwoTransmits \
    --benchmark_out="$dir/engine.json" --benchmark_out_format=json >/dev/null 2>&1 &&
    engine_tcp=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["bytes_per_second"])' "$dir/engine.json") || true
fi

/usr/bin/python3 - "$dir/results" "$mib" "$bytes" "$tcp_got" "$tcp_secs" "$tcp_sha" "$engine_tcp" <<'PY'
import math, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
mib, size = sys.argv[2], int(sys.argv[3])
tcp_got, tcp_secs, tcp_sha = int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
tcp = tcp_got / tcp_secs if tcp_got == size else float("nan")
engine = float(sys.argv[7]) if sys.argv[7] else None
mb = 1e6
ceiling = 2750 * 1350
steps = math.ceil(math.log(ceiling / 40000) / math.log(1.3))
print(f"udpt_vs_tcp: {mib} MiB over loopback, SHA-256 checked")
print(f"  {'link':<16}{'MB/s':>9}{'seconds':>10}{'best 1 s':>10}{'climb s':>9}  ratio/TCP  sha256")
for name, rate, secs, best, climb, sha in rows:
    rate, secs, best, climb = float(rate), float(secs), float(best), float(climb)
    label = {"udpt 0": "udpt direct", "udpt 0.01": "udpt 1 % loss", "udpt 0.05": "udpt 5 % loss"}.get(name, name)
    print(f"  {label:<16}{rate / mb:9.2f}{secs:10.1f}{best / mb:10.2f}{climb:9.0f}  {rate / tcp:9.4f}  {sha}")
print(f"  {'TCP (python3)':<16}{tcp / mb:9.1f}{tcp_secs:10.2f}{'':>10}{'':>9}  {1:9.4f}  {tcp_sha}")
if engine is not None:
    print(f"  engine TCP transmit, 16 KiB pieces (bench_net_io_tcp, 8 MiB, unchecked): {engine / mb:.1f} MB/s")
print(f"ceiling, datagrams per socket : 2750/s x 1350 B = {ceiling / mb:.2f} MB/s")
print(f"ceiling, climb from 40000 B/s : at most 30 % per 5 s, {steps} steps = {steps * 5} s to the datagram ceiling")
print(f"ceiling, receive cycle         : one 16 KiB sub-piece per two 20 ms passes = {25 * 16384 / mb:.2f} MB/s")
PY
