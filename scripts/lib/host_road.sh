# Sourced by the scripts that drive dransel-host through its control server
# (scripts/first_road.sh, bt_road_check.sh, diagnose_check.sh, milestone-bt.sh): the tool
# check, the host program and one "/command" request with a fresh access token.
#
# road_need TOOL...      returns 1 (naming it on stderr) when a tool is not on PATH.
# road_host [PATH]       sets `host` to PATH, or without one builds the Release host as
#                        scripts/run.sh builds it (build-release, JOBS parallel jobs);
#                        returns 1 when no program is there.
# road_command HOST HOME BASE REQUEST_FILE ANSWER_FILE
#                        posts the JSON in REQUEST_FILE to BASE/command as the form field
#                        "data" with a fresh token of `HOME=HOME HOST token N` (road_token),
#                        which reaches curl on its standard input, never on a command line
#                        (another user could read it there); the answer body ("resp=<URL-encoded JSON>") goes to ANSWER_FILE.
#                        Returns 1 (with a line on stderr) on a token or transport error or
#                        a status other than 200.
# road_token HOST HOME STOCK
#                        prints the next unused token for HOME from the stock file STOCK,
#                        first making a new stock of road_token_stock tokens with one
#                        `HOME=HOME HOST token N` when the stock is empty, was made for
#                        another HOME, is road_token_age seconds old or was made no later than
#                        the second of the last road_wait_listening (the server refuses
#                        tokens made before its process began). A start of the host
#                        program under the sanitizers costs about half a second of processor
#                        time, more than the command it would serve: a road that polls twice
#                        a second spent most of its processor time making tokens. Each token
#                        still goes to one command only, well within the minute the server
#                        accepts it (the server takes each token once). The stock file is
#                        the user's alone (mode 0600).
# road_wait_listening PID LOG
#                        waits (at most 30 s) until the host started as PID, printing to
#                        LOG, names its control address there; sets `port`, `base`
#                        ("http://127.0.0.1:<port>") and `road_host_started` (the second it
#                        was called, at or after the host's start). Returns 1 (with a line on stderr)
#                        when the host ends first or names none in time.
# An answer body is read by scripts/lib/road_answer.py (`load(path)`): this file puts
# scripts/lib on PYTHONPATH, so the scripts' own reply readers import it.
# road_info_hash TORRENT prints the torrent's info-hash (SHA-1 of its bencoded "info"
#                        value) in lower-case hex.

road_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PYTHONPATH="$road_root/scripts/lib${PYTHONPATH:+:$PYTHONPATH}"
# home_without_upnp HOME (see engine_home.sh): callers use it before each host start.
# shellcheck source=scripts/lib/engine_home.sh
source "$road_root/scripts/lib/engine_home.sh"

road_need() {
  local tool missing=0
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "'$tool' is missing (scripts/setup.sh installs it)" >&2; missing=1; }
  done
  return "$missing"
}

road_host() {
  host=${1:-}
  if [ -z "$host" ]; then
    if [ ! -f "$road_root/build-release/build.ninja" ]; then
      cmake -S "$road_root" -B "$road_root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >&2
    fi
    cmake --build "$road_root/build-release" --target dransel-host -j "${JOBS:-$(nproc)}" >&2
    host=$road_root/build-release/Dransel/host/dransel-host
  fi
  [ -x "$host" ] || { echo "no dransel-host program at '$host'" >&2; return 1; }
}

road_token_stock=64
road_token_age=20

road_token() {
  local program=$1 home=$2 stock=$3 header="" now tokens=()
  now=$EPOCHSECONDS
  if [ -s "$stock" ]; then
    mapfile -t tokens < "$stock"
    header=${tokens[0]}
    tokens=("${tokens[@]:1}")
  fi
  local made=${header%% *}
  # A stock made before the host's start is no use: the server refuses tokens made before
  # its process began (an earlier run may have taken them).
  if [ "${header#* }" != "$home" ] || [ ${#tokens[@]} -eq 0 ] || [ $((now - ${made:-0})) -ge "$road_token_age" ] ||
    [ "${made:-0}" -le "${road_host_started:-0}" ]; then
    mapfile -t tokens < <(HOME=$home "$program" token "$road_token_stock") || tokens=()
    [ ${#tokens[@]} -eq "$road_token_stock" ] || { rm -f "$stock"; return 1; }
    header="$now $home"
  fi
  (umask 077 && printf '%s\n' "$header" "${tokens[@]:1}" > "$stock")
  printf '%s\n' "${tokens[0]}"
}

road_command() {
  local program=$1 home=$2 base=$3 request=$4 answer=$5 token http
  token=$(road_token "$program" "$home" "$answer.tokens") || { echo "dransel-host token failed" >&2; return 1; }
  # printf is the shell's own: the token is on no process's command line.
  http=$(printf 'token=%s' "$token" | curl -sS --max-time 30 -o "$answer" -w '%{http_code}' \
    --data-urlencode "data@$request" -d @- "$base/command") ||
    { echo "curl to $base/command failed" >&2; return 1; }
  [ "$http" = 200 ] || { echo "/command answered $http to $(cat "$request")" >&2; return 1; }
}

road_host_started=0
road_wait_listening() {
  local pid=$1 log=$2
  road_host_started=$EPOCHSECONDS   # at or after the host's start
  port=
  base=
  for _ in $(seq 600); do
    port=$(sed -n 's#^listening http://127\.0\.0\.1:\([0-9][0-9]*\)$#\1#p' "$log")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "dransel-host ended before it listened" >&2; return 1; }
    sleep 0.05
  done
  [ -n "$port" ] || { echo "dransel-host did not print its address within 30 s" >&2; return 1; }
  base=http://127.0.0.1:$port
}

road_info_hash() {
  /usr/bin/python3 - "$1" <<'PY'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
def end_of(i):   # end of the bencoded value at i
    c = data[i:i + 1]
    if c in (b"d", b"l"):
        i += 1
        while data[i:i + 1] != b"e":
            i = end_of(i)
        return i + 1
    if c == b"i":
        return data.index(b"e", i) + 1
    colon = data.index(b":", i)
    return colon + 1 + int(data[i:colon])
start = data.index(b"4:info") + 6
print(hashlib.sha1(data[start:end_of(start)]).hexdigest())
PY
}
