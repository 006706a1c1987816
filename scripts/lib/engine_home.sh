# Sourced by the scripts and benches that start dransel-host or brivano in a HOME of
# their own (through scripts/lib/host_road.sh and bench/lib/dransel_host.sh).
#
# home_without_upnp HOME  adds "[participation] enable_upnp=0" to HOME's engine
#                         settings (Documents/kxkernel.ini) unless they set enable_upnp
#                         already: with UPnP on, the engine's start sends its gateway
#                         search (SSDP multicast) on every interface, and test and bench
#                         traffic keeps to loopback. Call it after writing the settings
#                         file and before the start.

home_without_upnp() {
  local ini=$1/Documents/kxkernel.ini
  mkdir -p "$1/Documents" || return 1
  grep -qi '^[[:space:]]*enable_upnp[[:space:]]*=' "$ini" 2>/dev/null && return 0
  printf '\n[participation]\nenable_upnp=0\n' >> "$ini"
}
