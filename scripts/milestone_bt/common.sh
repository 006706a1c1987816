# Shared parts of the BitTorrent milestone (scripts/milestone-bt.sh, its rounds in
# scripts/milestone_bt/round_*.sh and bench/bt_vs_aria2.sh): the content, the tracker,
# the aria2c and transmission-daemon seeders, dransel-host driven through "/command" as
# the interface layer drives it, and the PASS/FAIL bookkeeping. Sourced, never run.
# Every peer and server stays on 127.0.0.0/8; every process started here is stopped by
# its pid.
#
# Functions (and the variables they set):
#   mb_setup SIZE [HOST]   SIZE like 200M, 20M, 1G or bytes (binary units). Checks the
#                          tools, sets `mb_root` (the checkout), `mb_size` (bytes),
#                          `mb_host` (HOST, or the Release dransel-host built as
#                          scripts/run.sh builds it), makes the temporary folder `mb_dir`
#                          (mode 0755) and sets an EXIT trap that stops every pid in
#                          `mb_pids` and the host by pid and removes the folder.
#                          Resets `mb_passed`, `mb_failed`. With MB_KEEP_LOGS=FOLDER in
#                          the environment the logs are copied there at exit.
#   mb_make_content        content folder `mb_seed_dir` holding "$mb_name"/ with two files:
#                          `mb_file1` (an MP4 from ffmpeg's lavfi source, moov at the front)
#                          and `mb_file2` (random bytes), sizes adding up to mb_size;
#                          `mb_torrent` (mktorrent, 256 KiB pieces) announcing to
#                          `mb_announce` (http://127.0.0.1:`mb_tracker_port`/announce);
#                          `mb_hash` (info-hash, lower-case hex), `mb_HASH` (upper case, as
#                          the engine writes it), `mb_magnet` (xt and tr), `mb_sums` (file of
#                          "sha1  name" lines for both files).
#   mb_start_tracker       opentracker on 127.0.0.1:mb_tracker_port, whitelist = mb_hash;
#                          sets `mb_tracker_pid`.
#   mb_start_aria2_seeder ADDR [extra aria2c args]
#                          aria2c seeding mb_torrent from mb_seed_dir on ADDR (announcing every
#                          2 s), JSON-RPC on 127.0.0.1 with a secret; extra args come last, so
#                          e.g. --dir=OTHER --check-integrity=false --bt-seed-unverified=true
#                          serve another copy. Returns once aria2 reports itself seeding.
#                          Sets `mb_seeder_pid`, `mb_seeder_port`, and mb_seeder_pids[ADDR],
#                          mb_seeder_ports[ADDR], mb_seeder_kinds[ADDR]=aria2.
#   mb_start_transmission_seeder ADDR
#                          transmission-daemon with a fresh config folder (peers.md trap 3)
#                          bound to ADDR, RPC on 127.0.0.1; returns once it seeds. Sets the
#                          same variables (kind "transmission").
#   mb_wait_listed ADDR PORT LIMIT
#                          until the tracker hands out ADDR:PORT for mb_hash (an announce of
#                          its own, withdrawn at once); 1 after LIMIT seconds. A seeder that
#                          never dials (transmission on 127.x) reaches the engine only through
#                          an announce answered after this.
#   mb_start_seeders       aria2c on 127.0.0.2 and transmission-daemon on 127.0.0.3 (each
#                          started fresh); mb_stop_seeders stops every seeder.
#   mb_stop_seeder ADDR    stops that seeder by its pid (SIGTERM, bounded wait, SIGKILL).
#   mb_seeder_uploaded ADDR
#                          prints the bytes the seeder on ADDR has sent since its start
#                          (aria2's RPC "uploadLength", transmission's "uploadedEver").
#   mb_start_host          dransel-host with HOME=`mb_home` ($mb_dir/home, kept across
#                          restarts) whose "kxkernel.ini" is written on first use:
#                          [deployment] allow_loopback_peers=1, statistics_host empty;
#                          [participation] kernel (module 7) and peer (module 2) logs on.
#                          Reads the "listening" line, sets `mb_host_pid`, `mb_base`,
#                          `mb_host_port`. No command 4 is sent: the host itself reports
#                          the network state and the free memory, as the interface layer
#                          does in the application.
#                          Output goes to `mb_host_log`; the engine log is `mb_diagnose`.
#   mb_stop_host [SIGNAL]  default TERM: signals the host, waits (60 s bound, then KILL);
#                          sets `mb_host_status` (exit status). Returns 1 on a forced kill.
#   mb_command JSON        posts JSON to /command with a fresh `dransel-host token`; the
#                          decoded reply is in $mb_dir/reply.json. Returns 1 on a transport
#                          error or a status other than 200.
#   mb_json EXPR [FILE]    prints the Python expression EXPR over the reply `r` (default
#                          $mb_dir/reply.json), e.g. mb_json 'r["status"]'.
#   mb_add_torrent FILE    command 1 type 10; sets `mb_task` (upper-case hash) and
#                          `mb_add_error`; returns 1 unless error 0.
#   mb_add_magnet URI      command 1 type 5; same variables.
#   mb_manage TASK KEY [SAVE FILE...]
#                          command 3 (key 8 carries SAVE and the file names); sets
#                          `mb_manage_error`; returns 1 unless it is 0.
#   mb_set_global KEY VALUE  command 4 with one parameter.
#   mb_query TASK          command 2; sets `mb_loaded` (true/false), `mb_progress`
#                          ("absent" when not listed), `mb_speed`, `mb_status`,
#                          `mb_last_error`, `mb_file_count`, `mb_play_url1` (play_url of
#                          mb_file1, or empty); the reply stays in $mb_dir/query.json.
#   mb_wait_progress TASK MIN TIMEOUT
#                          polls mb_query every 0.5 s until progress >= MIN; returns 1 on
#                          timeout. Sets `mb_progress_fell` to 1 if the progress ever went
#                          down while waiting. Each new value is appended, with the
#                          time, to $mb_dir/progress.log.
#   mb_wait_loaded TIMEOUT polls until the query shows "load_task_finished" true.
#   mb_saved_sums_ok SAVE  whether both files under SAVE match mb_sums (sets
#                          `mb_sums_detail`).
#   mb_check NAME COMMAND [ARGS...]
#                          runs the command (e.g. [ "$a" = "$b" ] or a function); prints "PASS: NAME" or "FAIL: NAME"
#                          and counts; on FAIL prints the task's engine log lines (module 7,
#                          and the peer module) for `mb_task`.
#   mb_say TEXT            one informational line.
#   mb_finish              prints "N passed, N failed" and exits non-zero on any failure.
#   mb_free_port ADDR [tcp|udp]  a port the kernel hands out on ADDR now.
#   mb_round_begin NAME / mb_round_end
#                          time a round; mb_round_end prints "round NAME: N s" and appends
#                          "NAME N" to the array `mb_round_times`.
#   mb_delete_task TASK    command 3 key 4 (removes the task, keeps its files).
#
# Between rounds of scripts/milestone-bt.sh (round functions are called with no
# argument): the host runs (mb_host_pid, mb_base), the tracker runs, no task of mb_hash
# is left in the engine (each round deletes its task with mb_delete_task at its end),
# and each round starts its seeders itself (mb_start_seeders restarts them fresh). A
# round saves into its own folder under $mb_dir and reports with mb_check.

mb_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/lib/host_road.sh
source "$mb_root/scripts/lib/host_road.sh"
mb_pids=()
mb_passed=0
mb_failed=0
mb_host_pid=
mb_task=
declare -A mb_seeder_pids=() mb_seeder_ports=() mb_seeder_kinds=() mb_seeder_rpcs=()

mb_say() { printf '[milestone-bt] %s\n' "$*"; }

mb_free_port() {
  /usr/bin/python3 -c '
import socket, sys
kind = socket.SOCK_DGRAM if len(sys.argv) > 2 and sys.argv[2] == "udp" else socket.SOCK_STREAM
s = socket.socket(socket.AF_INET, kind)
s.bind((sys.argv[1], 0))
print(s.getsockname()[1])' "$1" "${2:-tcp}"
}

# Stops one pid of ours: SIGTERM, up to 10 s, then SIGKILL; reaps it.
mb_stop_pid() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

mb_cleanup() {
  local code=$? pid
  trap - EXIT
  if [ -n "$mb_host_pid" ]; then
    kill -KILL "$mb_host_pid" 2>/dev/null || true
    wait "$mb_host_pid" 2>/dev/null || true
  fi
  for pid in "${mb_pids[@]}"; do mb_stop_pid "$pid"; done
  if [ -n "${MB_KEEP_LOGS:-}" ] && [ -n "${mb_dir:-}" ]; then
    mkdir -p "$MB_KEEP_LOGS" &&
      (cd "$mb_dir" && find . -name '*.log' -o -name '*.out' -o -name kxkernel.diagnose -o -name query.json) |
      while read -r f; do mkdir -p "$MB_KEEP_LOGS/$(dirname "$f")" && cp "$mb_dir/$f" "$MB_KEEP_LOGS/$f"; done
  fi
  [ -n "${mb_dir:-}" ] && [ -d "$mb_dir" ] && rm -rf "$mb_dir"
  exit "$code"
}

mb_setup() {
  local size=${1:?mb_setup SIZE [HOST]} host=${2:-} tool
  road_need curl sha1sum ss ffmpeg ffprobe mktorrent opentracker aria2c transmission-daemon \
    transmission-remote /usr/bin/python3 numfmt || exit 2
  mb_size=$(numfmt --from=iec "$size" 2>/dev/null) || { echo "milestone-bt: bad size '$size'" >&2; exit 2; }
  [ "$mb_size" -ge $((4 * 1024 * 1024)) ] || { echo "milestone-bt: size below 4M" >&2; exit 2; }
  road_host "$host" || exit 2
  mb_host=$(cd "$(dirname "$host")" && pwd)/$(basename "$host")
  mb_dir=$(mktemp -d "${TMPDIR:-/tmp}/milestone_bt.XXXXXX")
  chmod 0755 "$mb_dir"   # opentracker reads its folder as "nobody"
  mb_pids=()
  mb_passed=0
  mb_failed=0
  trap mb_cleanup EXIT
  trap 'exit 130' INT TERM
  mb_home=$mb_dir/home
  mb_host_log=$mb_dir/host.log
  mb_diagnose=$mb_home/Documents/kxkernel.diagnose
  mb_secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
}

# ---- content, torrent, tracker -------------------------------------------------------

mb_make_content() {
  mb_name=milestone
  mb_file1=movie.mp4
  mb_file2=data.bin
  mb_seed_dir=$mb_dir/seed
  local top=$mb_seed_dir/$mb_name
  mkdir -p "$top"
  # A quarter of the size (at most 60 MB) as 20 s of noisy test pattern; ffmpeg lands
  # near the bit rate asked, the random second file makes up the rest exactly.
  local movie=$((mb_size / 4))
  [ "$movie" -le 60000000 ] || movie=60000000
  local rate=$((movie * 8 / 20 / 1000))
  ffmpeg -nostdin -hide_banner -loglevel fatal -y -f lavfi \
    -i "testsrc2=size=640x360:rate=25:duration=20,noise=alls=30:allf=t" \
    -c:v libx264 -preset ultrafast -b:v "${rate}k" -maxrate "${rate}k" -bufsize "${rate}k" \
    -pix_fmt yuv420p -movflags +faststart "$top/$mb_file1" || { echo "milestone-bt: ffmpeg failed" >&2; return 1; }
  local have
  have=$(stat -c %s "$top/$mb_file1")
  [ "$have" -lt "$mb_size" ] || { echo "milestone-bt: the movie is larger than the size" >&2; return 1; }
  head -c $((mb_size - have)) /dev/urandom > "$top/$mb_file2"
  (cd "$top" && sha1sum "$mb_file1" "$mb_file2") > "$mb_dir/sums"
  mb_sums=$mb_dir/sums

  mb_tracker_port=$(mb_free_port 127.0.0.1)
  mb_announce=http://127.0.0.1:$mb_tracker_port/announce
  mb_torrent=$mb_dir/$mb_name.torrent
  (cd "$mb_seed_dir" && mktorrent -l 18 -a "$mb_announce" -o "$mb_torrent" "$mb_name" >/dev/null) ||
    { echo "milestone-bt: mktorrent failed" >&2; return 1; }
  mb_hash=$(road_info_hash "$mb_torrent")
  [ ${#mb_hash} -eq 40 ] || { echo "milestone-bt: no info-hash read from the torrent" >&2; return 1; }
  mb_HASH=$(printf '%s' "$mb_hash" | tr 'a-f' 'A-F')
  mb_magnet="magnet:?xt=urn:btih:$mb_hash&dn=$mb_name&tr=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$mb_announce")"
}

mb_start_tracker() {
  local t=$mb_dir/tracker i
  mkdir -p "$t"
  chmod 0755 "$t"
  printf '%s\n' "$mb_hash" > "$t/whitelist.txt"
  chmod 0644 "$t/whitelist.txt"
  printf 'access.whitelist whitelist.txt\n' > "$t/opentracker.conf"
  opentracker -i 127.0.0.1 -p "$mb_tracker_port" -P "$mb_tracker_port" -A 127.0.0.1 \
    -f "$t/opentracker.conf" -d "$t" > "$mb_dir/tracker.log" 2>&1 &
  mb_tracker_pid=$!
  mb_pids+=("$mb_tracker_pid")
  for i in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$mb_tracker_port/stats" && return 0
    sleep 0.1
  done
  echo "milestone-bt: opentracker did not answer on 127.0.0.1:$mb_tracker_port" >&2
  return 1
}

# ---- seeders ---------------------------------------------------------------------------

mb_aria2_rpc() { # RPC_PORT METHOD [PARAMS JSON]: prints the JSON result
  /usr/bin/python3 - "$1" "$mb_secret" "$2" "${3:-[]}" <<'PY'
import json, sys, urllib.request
port, secret, method, params = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
body = json.dumps({"jsonrpc": "2.0", "id": "mb", "method": method,
                   "params": ["token:" + secret] + params}).encode()
req = urllib.request.Request(f"http://127.0.0.1:{port}/jsonrpc", body,
                             {"Content-Type": "application/json"})
print(json.dumps(json.load(urllib.request.urlopen(req, timeout=5))["result"]))
PY
}

mb_transmission_rpc() { # RPC_PORT METHOD ARGUMENTS-JSON: prints the JSON arguments
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import json, sys, urllib.request, urllib.error
port, method, args = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
url = f"http://127.0.0.1:{port}/transmission/rpc"
body = json.dumps({"method": method, "arguments": args}).encode()
session = ""
for _ in range(2):
    req = urllib.request.Request(url, body, {"X-Transmission-Session-Id": session})
    try:
        print(json.dumps(json.load(urllib.request.urlopen(req, timeout=5))["arguments"]))
        break
    except urllib.error.HTTPError as e:
        if e.code != 409:
            raise
        session = e.headers["X-Transmission-Session-Id"]
PY
}

mb_register_seeder() { # ADDR KIND PID PORT RPC_PORT
  mb_seeder_pid=$3
  mb_seeder_port=$4
  mb_pids+=("$3")
  mb_seeder_kinds[$1]=$2
  mb_seeder_pids[$1]=$3
  mb_seeder_ports[$1]=$4
  mb_seeder_rpcs[$1]=$5
}

mb_start_aria2_seeder() {
  local addr=${1:?mb_start_aria2_seeder ADDR [args]} port rpc i state
  shift
  port=$(mb_free_port "$addr")
  rpc=$(mb_free_port 127.0.0.1)
  local log=$mb_dir/aria2-$addr.log
  aria2c --no-conf=true --dir="$mb_seed_dir" --check-integrity=true --bt-hash-check-seed=true \
    --seed-ratio=0.0 --enable-dht=false --enable-dht6=false --enable-peer-exchange=false \
    --bt-enable-lpd=false --disable-ipv6=true --listen-port="$port" --interface="$addr" \
    --bt-external-ip="$addr" --bt-max-peers=0 --max-overall-upload-limit=0 --file-allocation=none \
    --bt-tracker-interval=2 --summary-interval=0 --console-log-level=warn --log="$log" \
    --log-level=notice --enable-rpc=true --rpc-listen-all=false --rpc-listen-port="$rpc" \
    --rpc-secret="$mb_secret" "$@" "$mb_torrent" > "$mb_dir/aria2-$addr.out" 2>&1 &
  mb_register_seeder "$addr" aria2 $! "$port" "$rpc"
  for i in $(seq 600); do
    kill -0 "$mb_seeder_pid" 2>/dev/null || { echo "milestone-bt: aria2c on $addr ended: $(tail -n 5 "$log" 2>/dev/null)" >&2; return 1; }
    state=$(mb_aria2_rpc "$rpc" aria2.tellActive '[["seeder","status"]]' 2>/dev/null) || state=
    case "$state" in *'"seeder": "true"'*) return 0 ;; esac
    sleep 0.2
  done
  echo "milestone-bt: aria2c on $addr did not start seeding within 120 s" >&2
  return 1
}

mb_start_transmission_seeder() {
  local addr=${1:?mb_start_transmission_seeder ADDR} port rpc conf i info
  port=$(mb_free_port "$addr")
  rpc=$(mb_free_port 127.0.0.1)
  conf=$(mktemp -d "$mb_dir/transmission-$addr.XXXXXX")
  cat > "$conf/settings.json" <<JSON
{
  "bind-address-ipv4": "$addr",
  "bind-address-ipv6": "::1",
  "dht-enabled": false,
  "lpd-enabled": false,
  "pex-enabled": false,
  "port-forwarding-enabled": false,
  "utp-enabled": false,
  "peer-port": $port,
  "peer-port-random-on-start": false,
  "rpc-enabled": true,
  "rpc-bind-address": "127.0.0.1",
  "rpc-port": $rpc,
  "rpc-whitelist": "127.0.0.1",
  "rpc-whitelist-enabled": true,
  "rpc-authentication-required": false,
  "ratio-limit-enabled": false,
  "idle-seeding-limit-enabled": false,
  "speed-limit-up-enabled": false,
  "speed-limit-down-enabled": false,
  "alt-speed-enabled": false,
  "preallocation": 0,
  "rename-partial-files": false,
  "start-added-torrents": true,
  "download-dir": "$mb_seed_dir",
  "message-level": 2
}
JSON
  transmission-daemon -f -g "$conf" --logfile "$conf/daemon.log" > "$conf/daemon.out" 2>&1 &
  mb_register_seeder "$addr" transmission $! "$port" "$rpc"
  for i in $(seq 100); do
    transmission-remote "127.0.0.1:$rpc" -l >/dev/null 2>&1 && break
    kill -0 "$mb_seeder_pid" 2>/dev/null || { echo "milestone-bt: transmission-daemon on $addr ended" >&2; return 1; }
    sleep 0.1
  done
  transmission-remote "127.0.0.1:$rpc" -a "$mb_torrent" -w "$mb_seed_dir" >/dev/null 2>&1 ||
    { echo "milestone-bt: transmission-remote could not add the torrent" >&2; return 1; }
  for i in $(seq 600); do
    info=$(transmission-remote "127.0.0.1:$rpc" -t 1 -i 2>/dev/null) || info=
    if grep -q 'Percent Done: 100%' <<<"$info" && grep -Eq 'State: (Idle|Seeding)' <<<"$info"; then
      return 0
    fi
    kill -0 "$mb_seeder_pid" 2>/dev/null || { echo "milestone-bt: transmission-daemon on $addr ended" >&2; return 1; }
    sleep 0.2
  done
  echo "milestone-bt: transmission-daemon on $addr did not seed within 120 s" >&2
  return 1
}

mb_wait_listed() { # ADDR PORT LIMIT
  local addr=$1 port=$2 limit=$3 start=$SECONDS escaped probe body
  escaped=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(bytes.fromhex(sys.argv[1])))' "$mb_hash")
  probe="$mb_announce?info_hash=$escaped&peer_id=-MBPROBE-00000000001&port=1&uploaded=0&downloaded=0&left=1&compact=1"
  while :; do
    body=$(curl -s --max-time 2 "$probe" | base64 -w0)
    curl -s --max-time 2 -o /dev/null "$probe&event=stopped" || true
    printf '%s' "$body" | base64 -d | /usr/bin/python3 -c '
import socket, sys
body = sys.stdin.buffer.read()
want = socket.inet_aton(sys.argv[1]) + int(sys.argv[2]).to_bytes(2, "big")
i = body.find(b"5:peers")
if i < 0: sys.exit(1)
j = body.index(b":", i + 7)
peers = body[j + 1:j + 1 + int(body[i + 7:j])]
sys.exit(0 if any(peers[k:k + 6] == want for k in range(0, len(peers) - 5, 6)) else 1)' "$addr" "$port" && return 0
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 0.2
  done
}

mb_stop_seeder() {
  local addr=$1 pid=${mb_seeder_pids[$1]:-} keep=() p
  [ -n "$pid" ] || return 0
  mb_stop_pid "$pid"
  for p in "${mb_pids[@]}"; do [ "$p" = "$pid" ] || keep+=("$p"); done
  mb_pids=("${keep[@]}")
  unset "mb_seeder_pids[$addr]"
}

mb_start_seeders() {
  mb_stop_seeder 127.0.0.2
  mb_stop_seeder 127.0.0.3
  mb_start_aria2_seeder 127.0.0.2 && mb_start_transmission_seeder 127.0.0.3
}

mb_stop_seeders() {
  local addr
  for addr in "${!mb_seeder_pids[@]}"; do mb_stop_seeder "$addr"; done
}

mb_seeder_uploaded() {
  local addr=$1 rpc=${mb_seeder_rpcs[$1]:-}
  [ -n "$rpc" ] || { echo 0; return 1; }
  case ${mb_seeder_kinds[$addr]} in
    aria2)
      mb_aria2_rpc "$rpc" aria2.tellActive '[["uploadLength"]]' |
        /usr/bin/python3 -c 'import json, sys; print(sum(int(t["uploadLength"]) for t in json.load(sys.stdin)))' ;;
    transmission)
      mb_transmission_rpc "$rpc" torrent-get '{"fields": ["uploadedEver"]}' |
        /usr/bin/python3 -c 'import json, sys; print(sum(t["uploadedEver"] for t in json.load(sys.stdin)["torrents"]))' ;;
  esac
}

# ---- the host and its commands -------------------------------------------------------------

mb_start_host() {
  local i lines port
  mkdir -p "$mb_home/Documents"
  if [ ! -f "$mb_home/Documents/kxkernel.ini" ]; then
    cat > "$mb_home/Documents/kxkernel.ini" <<'INI'
[participation]
enable_kernel_dump=1
enable_peer_dump=1
[deployment]
allow_loopback_peers=1
statistics_host=
INI
  fi
  home_without_upnp "$mb_home"
  touch "$mb_host_log"
  lines=$(wc -l < "$mb_host_log")
  # Its working folder is the run's own, so a file written by a relative path shows.
  mkdir -p "$mb_dir/cwd"
  (cd "$mb_dir/cwd" && HOME=$mb_home exec "$mb_host") >> "$mb_host_log" 2>&1 &
  mb_host_pid=$!
  port=
  for i in $(seq 600); do
    port=$(tail -n +"$((lines + 1))" "$mb_host_log" | sed -n 's#^listening http://127\.0\.0\.1:\([0-9][0-9]*\)$#\1#p' | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$mb_host_pid" 2>/dev/null || { echo "milestone-bt: dransel-host ended before it listened" >&2; return 1; }
    sleep 0.05
  done
  [ -n "$port" ] || { echo "milestone-bt: dransel-host printed no address within 30 s" >&2; return 1; }
  mb_host_port=$port
  mb_base=http://127.0.0.1:$port
}

mb_stop_host() {
  local sig=${1:-TERM} i forced=0
  [ -n "$mb_host_pid" ] || return 0
  kill -"$sig" "$mb_host_pid" 2>/dev/null || true
  for i in $(seq 600); do
    kill -0 "$mb_host_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$mb_host_pid" 2>/dev/null; then
    forced=1
    kill -KILL "$mb_host_pid" 2>/dev/null || true
  fi
  mb_host_status=0
  wait "$mb_host_pid" 2>/dev/null || mb_host_status=$?
  mb_host_pid=
  [ "$forced" = 0 ]
}

mb_command() {
  printf '%s' "$1" > "$mb_dir/request.json"
  road_command "$mb_host" "$mb_home" "$mb_base" "$mb_dir/request.json" "$mb_dir/resp.txt" || return 1
  /usr/bin/python3 - "$mb_dir/resp.txt" "$mb_dir/reply.json" <<'PY'
import json, sys, urllib.parse
body = open(sys.argv[1], encoding="utf-8").read()
if not body.startswith("resp="):
    sys.exit("milestone-bt: /command answer does not start with resp=: " + body[:200])
json.dump(json.loads(urllib.parse.unquote_plus(body[5:])), open(sys.argv[2], "w"))
PY
}

mb_json() {
  /usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[2]))
v = eval(sys.argv[1])
print(json.dumps(v) if isinstance(v, (dict, list, bool)) else v)' "$1" "${2:-$mb_dir/reply.json}"
}

mb_set_global() {
  mb_command "{\"cmd\": 4, \"param\": {\"global_params\": [{\"key_id\": $1, \"value\": $2}]}}" &&
    [ "$(mb_json 'r["status"]')" = 0 ]
}

mb_add_task() { # TYPE URL
  local url
  url=$(/usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$2")
  mb_command "{\"cmd\": 1, \"param\": {\"task_list\": [{\"task_type\": $1, \"url\": $url, \"type\": 0}]}}" || return 1
  read -r mb_task mb_add_error <<<"$(mb_json '" ".join(str(x) for x in (r["data"]["task_list"][0]["infohash"], r["data"]["task_list"][0]["error_code"]))')"
  [ "${mb_add_error:-}" = 0 ] && [ ${#mb_task} -eq 40 ]
}
mb_add_torrent() { mb_add_task 10 "$1"; }
mb_add_magnet() { mb_add_task 5 "$1"; }

mb_manage() {
  local task=$1 key=$2 extra=""
  shift 2
  if [ $# -gt 0 ]; then
    extra=$(/usr/bin/python3 -c '
import json, sys
print(", \"save_path\": " + json.dumps(sys.argv[1]) + ", \"file_list\": " + json.dumps(sys.argv[2:]))' "$@")
  fi
  mb_command "{\"cmd\": 3, \"param\": {\"infohash\": \"$task\", \"key_id\": $key$extra}}" || return 1
  mb_manage_error=$(mb_json 'r["data"]["error_code"]')
  [ "$mb_manage_error" = 0 ]
}

# Query mode: progress 1, speed 2, status 8, last error 16, load_task_finished 64, load
# error 256; file mode: progress 1, name 4, play_url 16, size 64.
# The waits poll it twice a second: one Python run decodes the answer as mb_command
# does (into reply.json, and query.json) and reads it.
mb_query() {
  local lines
  printf '%s' "{\"cmd\": 2, \"param\": {\"mode\": 347, \"file_mode\": 85, \"infohash_list\": [{\"infohash\": \"$1\"}]}}" \
    > "$mb_dir/request.json"
  road_command "$mb_host" "$mb_home" "$mb_base" "$mb_dir/request.json" "$mb_dir/resp.txt" || {
    mb_progress=absent
    return 1
  }
  local out
  out=$(/usr/bin/python3 - "$mb_dir/resp.txt" "$mb_dir/reply.json" "$mb_dir/query.json" "$1" "${mb_file1:-}" <<'PY'
import json, sys, urllib.parse
body = open(sys.argv[1], encoding="utf-8").read()
if not body.startswith("resp="):
    sys.exit("milestone-bt: /command answer does not start with resp=: " + body[:200])
r = json.loads(urllib.parse.unquote_plus(body[5:]))
for path in sys.argv[2:4]:
    json.dump(r, open(path, "w"))
sys.argv[1:] = sys.argv[3:]
d = r.get("data", {})
print("true" if d.get("load_task_finished") else "false")
tasks = [t for t in d.get("task_info_list", []) if t.get("infohash", "").upper() == sys.argv[2].upper()]
if not tasks:
    print("absent")
else:
    t = tasks[0]
    files = t.get("file_list", [])
    url = next((f.get("play_url", "") for f in files if f.get("file_name") == sys.argv[3]), "")
    print(t.get("download_progress"), t.get("download_speed"), t.get("task_status"), t.get("last_error"),
          len(files), url or "-")
PY
) || {
    mb_progress=absent
    return 1
  }
  mapfile -t lines <<<"$out"
  mb_loaded=${lines[0]:-false}
  if [ "${lines[1]:-absent}" = absent ]; then
    mb_progress=absent mb_speed= mb_status= mb_last_error= mb_file_count=0 mb_play_url1=
    return 0
  fi
  read -r mb_progress mb_speed mb_status mb_last_error mb_file_count mb_play_url1 <<<"${lines[1]}"
  [ "$mb_play_url1" != - ] || mb_play_url1=
}

mb_wait_progress() {
  local task=$1 min=$2 limit=$3 start=$SECONDS last=-1
  mb_progress_fell=0
  while :; do
    mb_query "$task" || true
    if [[ "$mb_progress" =~ ^[0-9]+$ ]]; then
      [ "$mb_progress" = "$last" ] ||
        printf '%s %s progress=%s speed=%s status=%s\n' "$(date +%T.%N | cut -c1-12)" "${task:0:8}" "$mb_progress" \
          "$mb_speed" "$mb_status" >> "$mb_dir/progress.log"
      [ "$mb_progress" -ge "$last" ] || mb_progress_fell=1
      last=$mb_progress
      [ "$mb_progress" -ge "$min" ] && return 0
    fi
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 0.5
  done
}

mb_wait_loaded() {
  local limit=$1 start=$SECONDS
  while :; do
    mb_command '{"cmd": 2, "param": {"mode": 64, "file_mode": 0}}' &&
      [ "$(mb_json 'r["data"].get("load_task_finished", False)')" = true ] && return 0
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 0.2
  done
}

# Where a file of the torrent lies under a save folder: directly, or in the torrent's folder.
mb_saved_path() { # SAVE NAME
  if [ -f "$1/$mb_name/$2" ]; then printf '%s\n' "$1/$mb_name/$2"; else printf '%s\n' "$1/$2"; fi
}

mb_saved_sums_ok() {
  local save=$1 name want got path ok=0
  mb_sums_detail=
  while read -r want name; do
    path=$(mb_saved_path "$save" "$name")
    got=$(sha1sum < "$path" 2>/dev/null | cut -c1-40) || got=missing
    [ -n "$got" ] || got=missing
    mb_sums_detail+="$name: $got (source $want); "
    [ "$got" = "$want" ] || ok=1
  done < "$mb_sums"
  return "$ok"
}

# The engine log lines of the current task: the kernel module's lines naming its
# info-hash (in full or by its first two bytes), then the peer module's last lines.
mb_task_log() {
  local task=${mb_task:-} short
  [ -s "$mb_diagnose" ] || { echo "  (no engine log at $mb_diagnose)"; return 0; }
  short=${task:0:4}
  echo "  --- engine log, kernel component, task ${task:-?} (last 40) ---"
  grep -F '[kernel component]' "$mb_diagnose" | { if [ -n "$task" ]; then grep -iE "ih=($task|$short)\||$task"; else cat; fi; } |
    tail -n 40 | sed 's/^/  /'
  echo "  --- engine log, peer component (last 30) ---"
  grep -F '[peer component]' "$mb_diagnose" | tail -n 30 | sed 's/^/  /'
}

mb_check() {
  local name=$1
  shift
  if "$@"; then
    mb_passed=$((mb_passed + 1))
    printf 'PASS: %s\n' "$name"
  else
    mb_failed=$((mb_failed + 1))
    printf 'FAIL: %s\n' "$name"
    mb_task_log
  fi
}

mb_round_times=()
mb_round_begin() {
  mb_round_name=$1
  mb_round_t0=$(date +%s.%N)
  mb_say "round $1"
}
mb_round_end() {
  local took
  took=$(/usr/bin/python3 -c 'import sys, time; print(f"{time.time() - float(sys.argv[1]):.1f}")' "$mb_round_t0")
  mb_round_times+=("$mb_round_name $took")
  mb_say "round $mb_round_name: $took s"
}

mb_delete_task() { mb_manage "$1" 4; }

mb_finish() {
  printf '%d passed, %d failed\n' "$mb_passed" "$mb_failed"
  if [ "$mb_failed" -eq 0 ] && [ "$mb_passed" -gt 0 ]; then exit 0; fi
  exit 1
}
