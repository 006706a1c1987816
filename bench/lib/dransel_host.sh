# Sourced by the bench scripts that drive dransel-host.
#
# build_dransel_host BUILD_DIR configures BUILD_DIR (a RelWithDebInfo build with
# -DBENCH=ON) on first use, builds dransel-host there and sets `host` to the program.
# start_dransel_host HOST_PROGRAM HOME CORES starts dransel-host under HOME (which gets a
# kxkernel.ini with the access-token check off, so that a client needs no token
# program per command, and UPnP off, so that nothing leaves loopback), pinned to CORES, waits until it listens and sets `host_pid`,
# `host_port` and `BASE` ("http://127.0.0.1:<port>"). stop_dransel_host ends it (SIGTERM,
# then waits). The caller's EXIT trap should call stop_dransel_host.
build_dransel_host() {
  local build=$1
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBENCH=ON >/dev/null
  fi
  cmake --build "$build" --target dransel-host >/dev/null || { echo "building dransel-host failed" >&2; return 1; }
  host=$build/Dransel/host/dransel-host
}

# road_wait_listening (and, through it, home_without_upnp).
# shellcheck source=scripts/lib/host_road.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/host_road.sh"

host_pid=
start_dransel_host() {
  local program=$1 home=$2 cores=$3 port base  # road_wait_listening sets these two
  mkdir -p "$home/Documents"
  [ -f "$home/Documents/kxkernel.ini" ] ||
    printf '[participation]\nforce_check_web_token=0\n' > "$home/Documents/kxkernel.ini"
  home_without_upnp "$home"
  HOME=$home taskset -c "$cores" "$program" > "$home/host.log" 2>&1 &
  host_pid=$!
  road_wait_listening "$host_pid" "$home/host.log" || { cat "$home/host.log" >&2; return 1; }
  host_port=$port
  BASE=http://127.0.0.1:$host_port
  export BASE
}
stop_dransel_host() {
  if [ -n "$host_pid" ]; then
    kill -TERM "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
    host_pid=
  fi
}
