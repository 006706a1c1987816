#!/usr/bin/env bash
# How fast the engine gets its two BitTorrent listen ports (TCP and UDP) mapped on a
# real gateway, against upnpc (Debian's miniupnpc, an outside client) adding the same two
# in one run (`upnpc -r PORT TCP PORT UDP`: discovery, description, both adds).
#
# Everything runs in network namespaces of its own (root, or unshare -r): a client
# namespace 192.168.77.2/24 and a gateway namespace 192.168.77.1/24 running miniupnpd
# (outside interface 11.0.0.4, which routes nowhere), as the UPnP tests build them.
# Engine: from the start of dransel-host (HOME with setting 209 enable_upnp=1) until
# the gateway's chain "inet filter prerouting_miniupnpd" holds both forwardings (read
# with nft every 10 ms); then the host is stopped, which deletes them. upnpc: its whole
# run. Each side runs ROUNDS times (3); the medians and their ratio (engine / upnpc;
# aim: within 2x) are printed. Nothing here gates a build.
#
# usage: bench/upnp_mapping.sh [dransel-host]   (default: built in build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}

if [ -z "${UPNP_BENCH_INSIDE:-}" ]; then
  if [ $# -ge 1 ]; then
    host=$(realpath "$1")
  else
    source bench/lib/dransel_host.sh
    build_dransel_host build-bench
    host=$(realpath "$host")
  fi
  for tool in miniupnpd nft upnpc unshare nsenter ip; do
    command -v "$tool" >/dev/null || { echo "upnp_mapping: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
  done
  share="unshare -n"
  [ "$(id -u)" -eq 0 ] || share="unshare -rn"
  exec env UPNP_BENCH_INSIDE=1 $share bash "$0" "$host"
fi

# Inside the client namespace from here on.
host=$1
work=$(mktemp -d /tmp/upnp_mapping.XXXXXX)
gw_pid=
daemon_pid=
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null || true
  [ -n "$gw_pid" ] && kill "$gw_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
unshare -n sleep 3600 &
gw_pid=$!
own=$(readlink /proc/self/ns/net)
for _ in $(seq 500); do
  theirs=$(readlink "/proc/$gw_pid/ns/net" 2>/dev/null || true)
  [ -n "$theirs" ] && [ "$theirs" != "$own" ] && break
  sleep 0.01
done
in_gw() { nsenter -t "$gw_pid" -n sh -c "$1"; }
ip link add u0 type veth peer name u1
ip link set u1 netns "$gw_pid"
ip addr add 192.168.77.2/24 dev u0
ip link set u0 up multicast on
ip route add default via 192.168.77.1
ip route add 239.0.0.0/8 via 192.168.77.1
in_gw "ip link set lo up && ip addr add 192.168.77.1/24 dev u1 && ip link set u1 up multicast on \
  && ip route add 239.0.0.0/8 dev u1 && ip link add w0 type veth peer name w1 && ip link set w1 up \
  && ip addr add 11.0.0.4/24 dev w0 && ip link set w0 up && ip route add default via 11.0.0.1 dev w0"
printf 'table inet filter {\n chain miniupnpd { }\n chain prerouting_miniupnpd { }\n chain postrouting_miniupnpd { }\n}\n' \
  > "$work/table.nft"
in_gw "nft -f $work/table.nft"
cat > "$work/miniupnpd.conf" <<CONF
ext_ifname=w0
listening_ip=u1
port=5000
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
uuid=3e1a2b4c-0000-4000-8000-000000000001
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
lease_file=$work/leases
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
nsenter -t "$gw_pid" -n miniupnpd -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" > "$work/miniupnpd.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 500); do grep -q "HTTP listening on port" "$work/miniupnpd.log" && break; sleep 0.01; done

now_ms() { date +%s%3N; }
chain() { in_gw "nft list chain inet filter prerouting_miniupnpd"; }
# Both forwardings of port $1 (TCP: IP protocol 0x6, UDP: 0x11) are in the chain.
both_mapped() {
  local c
  c=$(chain)
  grep -q "0x6 th dport $1 dnat ip to 192.168.77.2:$1" <<<"$c" &&
    grep -q "0x11 th dport $1 dnat ip to 192.168.77.2:$1" <<<"$c"
}
nothing_mapped() { ! grep -q "dport" <<<"$(chain)"; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

port=9881
engine_times=()
upnpc_times=()
for round in $(seq "$rounds"); do
  home="$work/home$round"
  mkdir -p "$home/Documents"
  printf '[participation]\nenable_upnp=1\n' > "$home/Documents/kxkernel.ini"
  start=$(now_ms)
  HOME=$home "$host" > "$home/host.log" 2>&1 &
  host_pid=$!
  until both_mapped "$port"; do
    kill -0 "$host_pid" 2>/dev/null || { echo "dransel-host ended: $(cat "$home/host.log")" >&2; exit 1; }
    [ $(( $(now_ms) - start )) -lt 60000 ] || { echo "engine: no mapping after 60 s" >&2; chain >&2; exit 1; }
    sleep 0.01
  done
  engine_times+=($(( $(now_ms) - start )))
  kill -TERM "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  host_pid=
  nothing_mapped || { echo "engine: mappings left after the stop" >&2; chain >&2; exit 1; }

  start=$(now_ms)
  upnpc -r "$port" TCP "$port" UDP > "$work/upnpc.log" 2>&1 || { cat "$work/upnpc.log" >&2; exit 1; }
  upnpc_times+=($(( $(now_ms) - start )))
  both_mapped "$port" || { echo "upnpc: no mapping" >&2; cat "$work/upnpc.log" >&2; exit 1; }
  upnpc -d "$port" TCP > /dev/null 2>&1 || true
  upnpc -d "$port" UDP > /dev/null 2>&1 || true
done

engine=$(printf '%s\n' "${engine_times[@]}" | median)
outside=$(printf '%s\n' "${upnpc_times[@]}" | median)
echo "engine start to both mappings on miniupnpd: ${engine} ms (median of ${rounds}: ${engine_times[*]})"
echo "upnpc -r, the same two:                      ${outside} ms (median of ${rounds}: ${upnpc_times[*]})"
awk -v e="$engine" -v u="$outside" 'BEGIN { r = (u > 0 ? e / u : 0); printf "ratio engine/upnpc: %.2f (aim: within 2x)\n", r }'
