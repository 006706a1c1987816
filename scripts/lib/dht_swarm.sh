# shellcheck shell=bash
# Sourced (after scripts/lib/host_road.sh, for road_info_hash) by the scripts and
# benches that need a private swarm of aria2c DHT nodes
# (scripts/dht_magnet_check.sh, bench/dht_lookup.sh). Run it inside a network namespace
# of the caller's own (`unshare -n`, loopback up): the nodes take 127.0.2.1 ... port 6881.
#
# dht_swarm_start DIR COUNT
#   writes a 4 MiB file DIR/seed/movie.bin and a torrent of it without any announce URL
#   (DIR/dht.torrent), then starts COUNT aria2c DHT nodes on 127.0.2.1 ... 127.0.<COUNT+1>.1
#   (port 6881, a fresh --dht-file-path under DIR/node-<i>, log DIR/node-<i>/aria2.log);
#   nodes 2..COUNT enter through the one before. The last node seeds the torrent; the
#   others are kept running by a magnet of a hash nobody has. Waits until every node
#   listens, the seeder has checked its file and a lookup from 127.0.2.1 finds the
#   seeder (scripts/lib/dht_swarm_settle.py). Sets `hash` (the info-hash, upper-case
#   hex) and appends each node's pid to `node_pids` (the caller stops them). Returns 1
#   with a line on stderr on any failure.

dht_swarm_start() {
  local dir=$1 count=$2 i address node_dir start args
  mkdir -p "$dir/seed"
  head -c $((4 * 1024 * 1024)) /dev/urandom > "$dir/seed/movie.bin"
  (cd "$dir/seed" && mktorrent -l 18 -o "$dir/dht.torrent" movie.bin >/dev/null 2>&1) ||
    { echo "mktorrent failed" >&2; return 1; }
  hash=$(road_info_hash "$dir/dht.torrent" | tr 'a-f' 'A-F')
  [ ${#hash} -eq 40 ] || { echo "no info-hash read from the torrent" >&2; return 1; }

  for i in $(seq 1 "$count"); do
    address=127.0.$((i + 1)).1
    node_dir=$dir/node-$i
    mkdir -p "$node_dir"
    args=(--no-conf=true --enable-dht=true --enable-dht6=false --disable-ipv6=true --interface="$address"
      --dht-listen-port=6881 --dht-file-path="$node_dir/dht.dat" --listen-port=$((6900 + i))
      --bt-enable-lpd=false --enable-peer-exchange=false --bt-save-metadata=false --follow-torrent=mem
      --summary-interval=0 --file-allocation=none --log="$node_dir/aria2.log" --log-level=notice)
    [ "$i" -gt 1 ] && args+=("--dht-entry-point=127.0.$i.1:6881")
    if [ "$i" = "$count" ]; then
      args+=(--dir="$dir/seed" --check-integrity=true --bt-hash-check-seed=true --seed-ratio=0.0
        --bt-external-ip="$address" --max-overall-upload-limit=0 "$dir/dht.torrent")
    else
      args+=(--dir="$node_dir" "magnet:?xt=urn:btih:$(printf '%040x' "$i")")
    fi
    aria2c "${args[@]}" > "$node_dir/stdout.log" 2>&1 &
    node_pids+=($!)
  done
  start=$SECONDS
  for i in $(seq 1 "$count"); do
    until grep -q "IPv4 DHT: listening on UDP port 6881" "$dir/node-$i/aria2.log" 2>/dev/null; do
      kill -0 "${node_pids[$((${#node_pids[@]} - count + i - 1))]}" 2>/dev/null ||
        { echo "aria2c node $i ended" >&2; return 1; }
      [ $((SECONDS - start)) -lt 60 ] || { echo "aria2c node $i does not listen after 60 s" >&2; return 1; }
      sleep 0.1
    done
  done
  # The seeder has checked its file and seeds.
  until grep -q "Verification finished successfully" "$dir/node-$count/aria2.log" 2>/dev/null; do
    kill -0 "${node_pids[$((${#node_pids[@]} - 1))]}" 2>/dev/null ||
      { echo "the seeding aria2c node ended" >&2; return 1; }
    [ $((SECONDS - start)) -lt 60 ] ||
      { echo "the seeding aria2c node did not check its file within 60 s" >&2; return 1; }
    sleep 0.1
  done
  # The swarm has settled: a lookup from the entry node reaches the seeder's announce
  # (on a swarm just started, a lookup ends at the entry node with no peers).
  python3 "$(dirname "${BASH_SOURCE[0]}")/dht_swarm_settle.py" 127.0.2.1 "127.0.$((count + 1)).1" "$hash" 60 ||
    { echo "no lookup from 127.0.2.1 found the seeder within 60 s" >&2; return 1; }
}
