#!/usr/bin/env bash
# The BitTorrent milestone: dransel-host, as scripts/run.sh runs it and driven through
# "/command" and "/play" as the interface layer drives it, downloads a two-file torrent
# (an MP4 with its moov at the front, and random bytes) from real seeders on loopback:
# opentracker on 127.0.0.1 (whitelisting the info-hash), aria2c on 127.0.0.2 and
# transmission-daemon on 127.0.0.3, both restarted with fresh state for each round.
#
#   set-up    the host's control server listens on 127.0.0.1 only and its peer port on
#             every interface (ss)
#   round 1   torrent file: add (type 10), choose both files and a save folder (manage 8),
#             start (manage 1); under a global download limit, ffprobe on the movie's
#             "play_url" finds the video stream and its duration while the progress is
#             below 1000; the limit lifted, progress 1000 and both files' SHA-1 equal the
#             source's; a frame at 5 s read through /play equals the source's (ffmpeg md5);
#             nothing but the two files lies under the save folder, nothing outside it
#   round 2   magnet (xt and tr): add (type 5), start; once the query lists the files,
#             manage 8 and 1; progress 1000 and both SHA-1s
#   round 3, 4  resume, bad and lost peers: scripts/milestone_bt/round_resume.sh and
#             round_bad_peers.sh when present
#
# Usage: scripts/milestone-bt.sh [--size SIZE] [--host PATH/TO/dransel-host]
#   SIZE: 200M by default (binary units: 20M, 1G, or bytes). Without --host the Release
#   host is built as scripts/run.sh builds it.
# Prints one PASS or FAIL line per check (a FAIL is followed by the task's engine log
# lines), the time of each round, then "N passed, N failed"; exits 1 on any failure.
# Every wait is bounded; every process started is stopped by its pid and the temporary
# folder removed; all traffic stays on 127.0.0.0/8.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/milestone_bt/common.sh
source "$here/milestone_bt/common.sh"

size=200M
host_arg=
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=${2:?--size needs a value}; shift 2 ;;
    --size=*) size=${1#--size=}; shift ;;
    --host) host_arg=${2:?--host needs a path}; shift 2 ;;
    --host=*) host_arg=${1#--host=}; shift ;;
    *) echo "usage: $0 [--size SIZE] [--host PATH]" >&2; exit 2 ;;
  esac
done

mb_setup "$size" "$host_arg"
# Generous bounds: a debug build with sanitizers moves a few MB/s; the limit scales with
# the size so a stall still ends the run.
complete_limit=$((180 + mb_size / 200000))

mb_say "content of $(numfmt --to=iec "$mb_size") in $mb_dir"
mb_make_content || exit 1
mb_say "info-hash $mb_hash; $mb_file1 $(stat -c %s "$mb_seed_dir/$mb_name/$mb_file1") bytes, $mb_file2 $(stat -c %s "$mb_seed_dir/$mb_name/$mb_file2") bytes"
mb_start_tracker || exit 1
mkdir -p "$mb_dir/cwd"
mb_start_host || exit 1
mb_say "dransel-host (pid $mb_host_pid) listens on $mb_base"

# ---- set-up: the listening sockets ---------------------------------------------------------

listening=$(ss -H -ltnp 2>/dev/null | grep -F "pid=$mb_host_pid," | awk '{print $4}')
mb_say "dransel-host listens (TCP) on: $(tr '\n' ' ' <<<"$listening")"
control_on_loopback_only() {
  local on_port
  on_port=$(grep -E ":$mb_host_port\$" <<<"$listening")
  [ "$on_port" = "127.0.0.1:$mb_host_port" ]
}
peer_port_on_all_interfaces() {
  grep -vE ":$mb_host_port\$" <<<"$listening" | grep -Eq '^(0\.0\.0\.0|\*|\[::\]):[0-9]+$'
}
only_those_two() {
  [ -z "$(grep -vE ":$mb_host_port\$" <<<"$listening" | grep -vE '^(0\.0\.0\.0|\*|\[::\]):[0-9]+$')" ]
}
mb_check "control server listens on 127.0.0.1:$mb_host_port only" control_on_loopback_only
mb_check "peer port listens on every interface" peer_port_on_all_interfaces
mb_check "no other TCP listener besides the control server and the peer port" only_those_two

# Files of the torrent found anywhere under the run's folder but the seeders' content
# and the given save folder (the engine's records and logs live under home/Documents).
stray_files() { # SAVE...
  local prune=() s
  for s in "$mb_seed_dir" "$@"; do prune+=(-path "$s" -prune -o); done
  find "$mb_dir" "${prune[@]}" -type f \( -name "$mb_file1*" -o -name "$mb_file2*" -o -name '*.qv!' \) -print
}
only_two_files_under() { # SAVE
  local listed
  listed=$(cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sort)
  [ "$listed" = "$(printf './%s\n./%s\n' "$mb_file1" "$mb_file2" | sort)" ] ||
    [ "$listed" = "$(printf './%s/%s\n./%s/%s\n' "$mb_name" "$mb_file1" "$mb_name" "$mb_file2" | sort)" ] || {
      mb_say "under $1: $(tr '\n' ' ' <<<"$listed")"
      return 1
    }
}
nothing_outside() { # SAVE...
  local stray
  stray=$(stray_files "$@")
  [ -z "$stray" ] || { mb_say "outside the save folder: $(tr '\n' ' ' <<<"$stray")"; return 1; }
}
sums_match() { mb_saved_sums_ok "$1" || { mb_say "$mb_sums_detail"; return 1; }; }
progress_reached() { # TASK LIMIT
  mb_wait_progress "$1" 1000 "$2" || { mb_say "download_progress $mb_progress after $2 s"; return 1; }
}
is_true() { [ "$1" = 1 ] || [ "$1" = true ]; }

# ---- round 1: a torrent file, played while it downloads -------------------------------------

mb_round_begin "1 (torrent file)"
mb_start_seeders || exit 1
save1=$mb_dir/save1
mkdir -p "$save1"
mb_check "add the torrent file (type 10)" mb_add_torrent "$mb_torrent"
task1=$mb_task
mb_check "the engine keys the task by the torrent's info-hash" [ "$task1" = "$mb_HASH" ]
mb_check "global download limit 500000 (command 4, parameter 0)" mb_set_global 0 500000
mb_check "choose both files and the save folder (manage 8)" mb_manage "$task1" 8 "$save1" "$mb_file1" "$mb_file2"
mb_check "start (manage 1)" mb_manage "$task1" 1

# The movie's play address appears in the query; ffprobe reads it over /play while the
# download is still running.
play1=
start=$SECONDS
while [ $((SECONDS - start)) -lt 60 ]; do
  mb_query "$task1" || true
  [ -n "$mb_play_url1" ] && { play1=$mb_play_url1; break; }
  sleep 0.5
done
mb_check "the query gives the movie's play_url" [ -n "$play1" ]
probe_before=$mb_progress
probe=$(timeout 120 ffprobe -v error -show_entries stream=codec_type:format=duration -of default=nw=1 "$play1" 2>&1)
mb_query "$task1" || true
probe_after=$mb_progress
mb_say "ffprobe of $play1 (progress $probe_before -> $probe_after): $(tr '\n' ' ' <<<"$probe")"
probe_ok() {
  grep -qx 'codec_type=video' <<<"$probe" &&
    grep -Eq '^duration=(19\.[89]|20\.[01])' <<<"$probe"
}
mb_check "ffprobe over play_url finds the video stream and its 20 s duration" probe_ok
below_1000() { [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -lt 1000 ]; }
mb_check "... while the progress is still below 1000 ($probe_after)" below_1000 "$probe_after"
mb_check "lift the download limit" mb_set_global 0 0
mb_check "progress reaches 1000" progress_reached "$task1" "$complete_limit"
mb_check "the progress never went down" [ "$mb_progress_fell" = 0 ]
mb_check "both files' SHA-1 equal the source's" sums_match "$save1"
frame_play=$(timeout 120 ffmpeg -nostdin -v error -ss 5 -i "$play1" -frames:v 1 -f md5 - 2>&1)
frame_src=$(ffmpeg -nostdin -v error -ss 5 -i "$mb_seed_dir/$mb_name/$mb_file1" -frames:v 1 -f md5 - 2>&1)
mb_say "frame at 5 s: play_url $frame_play, source $frame_src"
same_frame() { [ -n "$frame_src" ] && [ "$frame_play" = "$frame_src" ]; }
mb_check "the frame at 5 s through /play equals the source's" same_frame
up2=$(mb_seeder_uploaded 127.0.0.2)
up3=$(mb_seeder_uploaded 127.0.0.3)
mb_say "sent by the seeders: aria2c $up2, transmission $up3 bytes"
mb_check "nothing but the two files under the save folder" only_two_files_under "$save1"
mb_check "nothing of the torrent outside the save folder" nothing_outside "$save1"
mb_check "remove the task, keeping its files (manage 4)" mb_delete_task "$task1"
mb_round_end

# ---- round 2: a magnet link -------------------------------------------------------------------

mb_round_begin "2 (magnet)"
mb_start_seeders || exit 1
save2=$mb_dir/save2
mkdir -p "$save2"
mb_check "add the magnet link (type 5)" mb_add_magnet "$mb_magnet"
task2=$mb_task
mb_check "the magnet's task is keyed by its info-hash" [ "$task2" = "$mb_HASH" ]
mb_check "start (manage 1)" mb_manage "$task2" 1
files_listed=0
start=$SECONDS
while [ $((SECONDS - start)) -lt 120 ]; do
  mb_query "$task2" || true
  [ "${mb_file_count:-0}" -ge 2 ] && { files_listed=1; break; }
  sleep 0.5
done
mb_check "the query lists the torrent's files once its metadata is fetched" [ "$files_listed" = 1 ]
mb_check "choose both files and the save folder (manage 8)" mb_manage "$task2" 8 "$save2" "$mb_file1" "$mb_file2"
mb_check "start again (manage 1)" mb_manage "$task2" 1
mb_check "progress reaches 1000" progress_reached "$task2" "$complete_limit"
mb_check "the progress never went down" [ "$mb_progress_fell" = 0 ]
mb_check "both files' SHA-1 equal the source's" sums_match "$save2"
mb_check "nothing but the two files under the save folder" only_two_files_under "$save2"
mb_check "nothing of the torrent outside the save folders" nothing_outside "$save1" "$save2"
mb_check "remove the task, keeping its files (manage 4)" mb_delete_task "$task2"
mb_round_end

# ---- rounds 3 and 4 -------------------------------------------------------------------------------

if [ -f "$here/milestone_bt/round_resume.sh" ]; then
  # shellcheck source=/dev/null
  source "$here/milestone_bt/round_resume.sh"
  round_resume
fi
if [ -f "$here/milestone_bt/round_bad_peers.sh" ]; then
  # shellcheck source=/dev/null
  source "$here/milestone_bt/round_bad_peers.sh"
  round_bad_peers
fi

mb_stop_seeders
stops_cleanly() {
  mb_stop_host TERM && [ "$mb_host_status" = 0 ] || { mb_say "dransel-host exit status $mb_host_status"; return 1; }
}
mb_check "dransel-host stops on SIGTERM with exit status 0" stops_cleanly
for t in "${mb_round_times[@]}"; do mb_say "time of round $t s"; done
mb_finish
