#!/usr/bin/env bash
# One seed of a 20 MiB two-file torrent (256 KiB pieces) to a transmission-daemon and an
# aria2c leecher side by side, from bt_peers on the engine's TCP transmit ticked at the
# scheduler's pace (bench_peer_upload's BM_BtSeedPair: one peer per leecher, both in the
# same pass every 20 ms; they dial the leechers, which have no tracker). transmission
# keeps many more requests in flight than the response queue takes unless it heeds the
# queue's size the extended handshake states ("reqq"); aria2c keeps a few. Prints each
# leecher's rate from its first block to its last (transmission asks for its first block
# some 18 s after the connection: that wait is printed apart), the passes a second, and
# each rate against the per-peer ceiling of the design's pacing: one served 16 KiB block
# per pass. Both leechers' files are checked by sha1sum.
#
# Runs inside a private network namespace (the script re-runs itself under `unshare -n`,
# as root); all traffic stays on its loopback. Every process started here is stopped by
# its pid and the temporary folder removed on exit.
#
# The response queue's size is the setting conmax_resp_count (default 16: 17 requests);
# transmission keeps that many requests in flight and refills them about once a second,
# so its rate follows the size. --conmax-resp-count N runs the peers with that value (a
# temporary HOME whose Documents/kxkernel.ini sets it).
#
# Usage: bench/bt_seed_pair.sh [--conmax-resp-count N] [build-dir]   (default: build-bench,
# a Release build configured with -DBENCH=ON on first use)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${BT_SEED_PAIR_NETNS:-}" ]; then
  exec unshare -n env BT_SEED_PAIR_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
resp_count=
if [ "${1:-}" = --conmax-resp-count ]; then
  resp_count=${2:?--conmax-resp-count N}
  shift 2
fi
build=${1:-build-bench}
# shellcheck source=bench/lib/bt_swarm.sh
. bench/lib/bt_swarm.sh

bt_swarm_setup "$build" bench_peer_upload 13
mkdir -p "$dir/tr-leech" "$dir/tr-conf" "$dir/aria-leech"

# 1. A transmission-daemon leecher on 127.0.0.4: fresh configuration, everything that
# finds or limits peers off, its RPC on 127.0.0.1.
tr_port=$(free_port 127.0.0.4)
tr_rpc=$(free_port 127.0.0.1)
cat >"$dir/tr-conf/settings.json" <<EOF
{
  "bind-address-ipv4": "127.0.0.4", "bind-address-ipv6": "::1",
  "dht-enabled": false, "lpd-enabled": false, "pex-enabled": false,
  "port-forwarding-enabled": false, "utp-enabled": false,
  "peer-port": $tr_port, "peer-port-random-on-start": false,
  "rpc-bind-address": "127.0.0.1", "rpc-port": $tr_rpc, "rpc-whitelist": "127.0.0.1",
  "rpc-whitelist-enabled": true, "rpc-authentication-required": false,
  "ratio-limit-enabled": false, "idle-seeding-limit-enabled": false,
  "speed-limit-up-enabled": false, "speed-limit-down-enabled": false, "alt-speed-enabled": false,
  "preallocation": 0, "rename-partial-files": false, "download-dir": "$dir/tr-leech",
  "incomplete-dir-enabled": false, "watch-dir-enabled": false, "message-level": 2
}
EOF
transmission-daemon -f -g "$dir/tr-conf" --logfile "$dir/tr.log" >"$dir/tr.out" 2>&1 &
pids+=("$!")
tr_remote=(transmission-remote "127.0.0.1:$tr_rpc")
for _ in $(seq 300); do
  "${tr_remote[@]}" -l >/dev/null 2>&1 && break
  sleep 0.1
done
"${tr_remote[@]}" -a "$dir/two.torrent" -w "$dir/tr-leech" >/dev/null
for _ in $(seq 300); do
  ss -ltn "src 127.0.0.4:$tr_port" | grep -q LISTEN && break
  sleep 0.1
done

# 2. An aria2c leecher on 127.0.0.5, no tracker: it waits to be dialled.
aria_port=$(free_port 127.0.0.5)
aria2c --no-conf=true --seed-time=0 --enable-dht=false --enable-dht6=false --enable-peer-exchange=false \
  --bt-enable-lpd=false --disable-ipv6=true --file-allocation=none --summary-interval=0 --console-log-level=warn \
  --dir="$dir/aria-leech" --listen-port="$aria_port" --interface=127.0.0.5 --bt-external-ip=127.0.0.5 \
  --bt-exclude-tracker='*' --log="$dir/aria.log" --log-level=notice "$dir/two.torrent" >"$dir/aria.out" 2>&1 &
aria=$!
pids+=("$aria")
for _ in $(seq 300); do
  grep -q "listening on TCP port" "$dir/aria.log" 2>/dev/null && break
  sleep 0.1
done

# 3. The seed to both at once.
bench_env=()
if [ -n "$resp_count" ]; then
  mkdir -p "$dir/home/Documents"
  printf '[participation]\nconmax_resp_count=%s\n' "$resp_count" >"$dir/home/Documents/kxkernel.ini"
  bench_env=(HOME="$dir/home")
fi
env "${bench_env[@]}" BT_SEED_TORRENT="$dir/two.torrent" BT_SEED_FILES="$dir/seed/two/part1.bin:$dir/seed/two/part2.bin" \
  BT_SEED_LEECHERS="127.0.0.4:$tr_port,127.0.0.5:$aria_port" "$build/bench/bench_peer_upload" \
  --benchmark_filter=BM_BtSeedPair --benchmark_out="$dir/engine.json" --benchmark_out_format=json >/dev/null 2>&1 ||
  true

# 4. Both files whole.
wait "$aria" || { echo "the aria2c leecher failed"; exit 1; }
(cd "$dir/aria-leech/two" && sha1sum -c --quiet "$dir/sums") || { echo "aria2c's files differ"; exit 1; }
for _ in $(seq 600); do
  "${tr_remote[@]}" -t 1 -i 2>/dev/null | grep -q "Percent Done: 100%" && break
  sleep 0.1
done
(cd "$dir/tr-leech/two" && sha1sum -c --quiet "$dir/sums") || { echo "transmission's files differ"; exit 1; }

/usr/bin/python3 - "$dir/engine.json" "${resp_count:-16}" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
run = next(b for b in runs if b["name"].startswith("BM_BtSeedPair"))
if run.get("error_occurred"):
    sys.exit("the seed failed: " + run.get("error_message", ""))
mb = 1e6
passes = run["passes_per_second"]
ceiling = passes * 16384
for i, who in enumerate(("transmission-daemon leecher", "aria2c leecher")):
    rate = run[f"bytes_per_second_{i}"]
    wait = run[f"first_block_after_{i}"]
    sent = run[f"bytes_sent_{i}"]
    print(f"{who:<28}: {rate / mb:6.2f} MB/s   ({rate / ceiling:.3f} of the ceiling; first block {wait:.1f} s "
          f"after the dial; {sent / 20971520:.3f} x the content sent)")
print(f"passes a second (measured)  : {passes:6.1f}")
print(f"ceiling, one block per pass : {ceiling / mb:6.2f} MB/s per peer")
print(f"response queue              : {int(sys.argv[2]) + 1} requests (conmax_resp_count {sys.argv[2]})")
PY
