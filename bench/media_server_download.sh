#!/usr/bin/env bash
# One file downloaded by dransel-host from the media-server stand-in it finds through
# the tuner stand-in (scripts/media_server_road.sh: tuner lookup, TCP connection with
# media-server framing, pieces, SHA-1 check), against `curl -o` fetching the same bytes
# from nginx on 127.0.0.1, in one run. Prints both wall times, both rates and the ratio
# of the rates (media-server download / curl; the goal is at least 0.5).
#
# Usage: bench/media_server_download.sh [build-dir]   (default: build-bench, a
# RelWithDebInfo build configured with -DBENCH=ON on first use). MEDIA_SERVER_MB sets the
# file size in MiB (default 64).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[[ "$build" = /* ]] || build=$(pwd)/$build
size=$(( ${MEDIA_SERVER_MB:-64} * 1024 * 1024 ))

# shellcheck source=bench/lib/dransel_host.sh
source bench/lib/dransel_host.sh
build_dransel_host "$build"
# shellcheck source=bench/lib/loopback_nginx.sh
source bench/lib/loopback_nginx.sh
head -c "$size" /dev/urandom > "$dir/www/file.bin"
cat "$dir/www/file.bin" > /dev/null
start_loopback_nginx

curl_start=$(date +%s.%N)
curl -s -o "$dir/curl.bin" "$nginx_base/file.bin"
curl_end=$(date +%s.%N)
cmp -s "$dir/curl.bin" "$dir/www/file.bin" || { echo "curl's copy differs" >&2; exit 1; }
rm -f "$dir/curl.bin"

road=$(bash scripts/media_server_road.sh --source "$dir/www/file.bin" "$host")
printf '%s\n' "$road"
ms_seconds=$(printf '%s\n' "$road" | sed -n 's/.*seconds=\([0-9.]*\) bytes=.*/\1/p')
[ -n "$ms_seconds" ] || { echo "the road printed no time" >&2; exit 1; }

/usr/bin/python3 - "$size" "$curl_start" "$curl_end" "$ms_seconds" <<'PY'
import sys
size, c0, c1, ms = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
curl = max(c1 - c0, 1e-6)
mib = size / (1 << 20)
print("curl -o from nginx:      %8.3f s  %9.1f MiB/s" % (curl, mib / curl))
print("media-server download:   %8.3f s  %9.1f MiB/s" % (ms, mib / ms))
print("ratio (media server / curl): %.3f (goal: at least 0.5)" % (curl / ms))
PY
