# Sourced by the scripts and benches that start dransel-host or brivano in a HOME of
# their own (through scripts/lib/host_road.sh and bench/lib/dransel_host.sh).
#
# home_without_upnp HOME  adds "[participation] enable_upnp=0" to HOME's engine
#                         settings (Documents/kxkernel.ini) unless they set enable_upnp
#                         already: with UPnP on, the engine's start sends its gateway
#                         search (SSDP multicast) on every interface, and test and bench
#                         traffic keeps to loopback. It also adds "[deployment]
#                         dht_routers=" (empty) unless the file sets dht_routers: the
#                         DHT then asks no public router. Call it after writing the
#                         settings file and before the start.

home_without_upnp() {
  local ini=$1/Documents/kxkernel.ini
  mkdir -p "$1/Documents" || return 1
  grep -qi '^[[:space:]]*enable_upnp[[:space:]]*=' "$ini" 2>/dev/null ||
    printf '\n[participation]\nenable_upnp=0\n' >> "$ini"
  grep -qi '^[[:space:]]*dht_routers[[:space:]]*=' "$ini" 2>/dev/null ||
    printf '\n[deployment]\ndht_routers=\n' >> "$ini"
}
