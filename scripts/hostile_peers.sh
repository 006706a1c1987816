#!/usr/bin/env bash
# Hostile peers against dransel-host, one row of the table per lie: a lying BitTorrent
# peer (tests/support/python/hostile_peer.py) is the only peer the tracker lists when a
# magnet task starts; once it has done its worst an honest aria2c seeder comes (it
# announces every 2 s and dials the engine). Every row ends with the metadata and the
# content from the honest seeder, byte for byte, and the liar left alone:
#   metadata_flipped, metadata_empty  the liar's info dictionary fails the info-hash: it
#                                     is thrown away and the liar is not asked again;
#   metadata_size_4mib                the liar claims 4 MiB and answers nothing: its
#                                     claim is its own, the honest seeder's size is used;
#   metadata_size_plus_one            the liar claims the size + 1 and sends the bytes:
#                                     they fail, the liar is not asked again;
#   bad_pieces                        honest metadata, every block corrupt: after three
#                                     failed pieces the liar is closed and admitted no
#                                     more (it dials the engine every second); the pieces
#                                     come from the seeder.
# Waits follow events (the liar's counters, the task's query), each with a generous
# bound as a safety net. Everything runs on 127.0.0.0/8; every process is stopped by pid.
#
# Usage: scripts/hostile_peers.sh DRANSEL_HOST [LIE...]   (no LIE: every row)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/milestone_bt/common.sh
source "$here/milestone_bt/common.sh"

hp_host=${1:?usage: hostile_peers.sh DRANSEL_HOST [LIE...]}
shift
hp_lies=("$@")
[ ${#hp_lies[@]} -gt 0 ] ||
  hp_lies=(metadata_flipped metadata_empty metadata_size_4mib metadata_size_plus_one bad_pieces)

# Safety nets (s): the liar's first moves, and the honest road after the seeder comes
# (an honest swarm takes a few seconds; a stalled source gives way after 15 s).
hp_engage_limit=90
hp_metadata_limit=120
hp_content_limit=120

mb_setup 4M "$hp_host"

# A 2 MiB file in 64 KiB pieces (a one-piece info dictionary), its torrent and magnet.
hp_make_content() {
  mb_name=content.bin
  mb_seed_dir=$mb_dir/seed
  mkdir -p "$mb_seed_dir"
  head -c $((2 * 1024 * 1024)) /dev/urandom > "$mb_seed_dir/$mb_name"
  (cd "$mb_seed_dir" && sha1sum "$mb_name") > "$mb_dir/sums"
  mb_sums=$mb_dir/sums
  mb_tracker_port=$(mb_free_port 127.0.0.1)
  mb_announce=http://127.0.0.1:$mb_tracker_port/announce
  mb_torrent=$mb_dir/hostile.torrent
  (cd "$mb_seed_dir" && mktorrent -l 16 -a "$mb_announce" -o "$mb_torrent" "$mb_name" >/dev/null) || return 1
  mb_hash=$(road_info_hash "$mb_torrent")
  mb_HASH=$(printf '%s' "$mb_hash" | tr 'a-f' 'A-F')
  mb_magnet="magnet:?xt=urn:btih:$mb_hash&dn=$mb_name&tr=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$mb_announce")"
}

# hp_start_liar LIE ADDR: the lying peer on ADDR, announced to the tracker; sets
# `hp_liar_pid` and `hp_stats` (its counters file).
hp_start_liar() {
  local lie=$1 addr=$2 dir=$mb_dir/liar-$1 i
  mkdir -p "$dir"
  hp_stats=$dir/stats.json
  /usr/bin/python3 -B "$mb_root/tests/support/python/hostile_peer.py" "$dir/port" --bind "$addr" \
    --torrent "$mb_torrent" --content "$mb_seed_dir/$mb_name" --lie "$lie" --stats "$hp_stats" \
    --announce "$mb_announce" > "$dir/liar.log" 2>&1 &
  hp_liar_pid=$!
  mb_pids+=("$hp_liar_pid")
  for i in $(seq 300); do
    [ -s "$dir/port" ] && return 0
    kill -0 "$hp_liar_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "hostile-peers: the liar did not start: $(cat "$dir/liar.log")" >&2
  return 1
}

# The liar's counter NAME, read from its stats file (one flat JSON object of whole
# numbers, replaced whole by a rename) by bash itself: the waits below read it five
# times a second, and a Python start for each cost more processor time than the rest.
hp_count() {
  local text=""
  [ -r "$hp_stats" ] && text=$(<"$hp_stats")
  if [[ $text =~ \"$1\":[[:space:]]*([0-9]+) ]]; then echo "${BASH_REMATCH[1]}"; else echo 0; fi
}

# hp_wait_count NAME MIN LIMIT: until the liar's counter reaches MIN.
hp_wait_count() {
  local start=$SECONDS
  while [ "$(hp_count "$1")" -lt "$2" ]; do
    [ $((SECONDS - start)) -lt "$3" ] || return 1
    sleep 0.2
  done
}

# hp_wait_files TASK LIMIT: until the query lists the torrent's file (the metadata is in).
hp_wait_files() {
  local start=$SECONDS
  while :; do
    mb_query "$1" || true
    [ "${mb_file_count:-0}" -ge 1 ] && return 0
    [ $((SECONDS - start)) -lt "$2" ] || return 1
    sleep 0.5
  done
}

hp_le() { [ "$1" -le "$2" ]; }

# hp_wait_refused LIMIT: until the liar has no link with the engine; then three more of
# its dials (one a second) reach the engine's socket and none becomes a link.
hp_wait_refused() {
  local start=$SECONDS links dials
  while [ "$(hp_count links)" != "$(hp_count closed)" ]; do
    [ $((SECONDS - start)) -lt "$1" ] || return 1
    sleep 0.2
  done
  links=$(hp_count links)
  dials=$(hp_count dials)
  hp_wait_count dials $((dials + 3)) "$1" || return 1
  [ "$(hp_count links)" = "$links" ]
}

hp_row() {
  local lie=$1 save=$mb_dir/save-$1 t0 took
  mb_round_begin "$lie"
  mb_home=$mb_dir/home-$lie
  mb_host_log=$mb_dir/host-$lie.log
  mb_diagnose=$mb_home/Documents/kxkernel.diagnose
  mkdir -p "$save"
  hp_start_liar "$lie" 127.0.0.5 || { mb_check "$lie: the liar starts" false; mb_round_end; return; }
  mb_start_host || { mb_check "$lie: dransel-host starts" false; mb_round_end; return; }
  mb_check "$lie: add the magnet link (type 5)" mb_add_magnet "$mb_magnet"
  mb_check "$lie: start (manage 1)" mb_manage "$mb_task" 1
  if [ "$lie" = bad_pieces ]; then
    # Honest metadata from the liar, then only its corrupt blocks.
    mb_check "$lie: the liar's metadata arrives" hp_wait_files "$mb_task" "$hp_metadata_limit"
    mb_check "$lie: choose the file (manage 8)" mb_manage "$mb_task" 8 "$save" "$mb_name"
    mb_check "$lie: start again (manage 1)" mb_manage "$mb_task" 1
    # Three failed pieces' worth (64 KiB pieces, 4 blocks each), then no link for good.
    mb_check "$lie: the liar's blocks reach the engine" hp_wait_count blocks_sent 12 "$hp_engage_limit"
    mb_check "$lie: the engine closes the liar and admits it no more" hp_wait_refused "$hp_engage_limit"
    hp_links_refused=$(hp_count links)
    mb_say "$lie: the liar sent $(hp_count blocks_sent) blocks over $hp_links_refused links before it was refused"
    mb_query "$mb_task" || true
    mb_check "$lie: no corrupt piece counts as downloaded (progress $mb_progress)" [ "$mb_progress" = 0 ]
  elif [ "$lie" = metadata_size_4mib ]; then
    # A link keeps two metadata requests out (the claim makes a many-piece fetch): both
    # reach the liar before it is counted, so none of them is taken for a later ask.
    mb_check "$lie: the engine asks the liar twice" hp_wait_count metadata_requests 2 "$hp_engage_limit"
  else
    mb_check "$lie: the engine asks the liar" hp_wait_count metadata_requests 1 "$hp_engage_limit"
  fi
  local asked_before
  asked_before=$(hp_count metadata_requests)
  t0=$SECONDS
  mb_start_aria2_seeder 127.0.0.2 || { mb_check "$lie: the seeder starts" false; mb_stop_host KILL; mb_round_end; return; }
  if [ "$lie" != bad_pieces ]; then
    mb_check "$lie: the honest metadata arrives" hp_wait_files "$mb_task" "$hp_metadata_limit"
    took=$((SECONDS - t0))
    mb_say "$lie: metadata $took s after the seeder started"
    mb_check "$lie: choose the file (manage 8)" mb_manage "$mb_task" 8 "$save" "$mb_name"
    mb_check "$lie: start again (manage 1)" mb_manage "$mb_task" 1
  fi
  mb_check "$lie: progress reaches 1000" mb_wait_progress "$mb_task" 1000 "$hp_content_limit"
  mb_say "$lie: done $((SECONDS - t0)) s after the seeder started; liar counters $(cat "$hp_stats")"
  mb_saved_sums_ok "$save"
  local sums=$?
  [ "$sums" = 0 ] || mb_say "$lie: $mb_sums_detail"
  mb_check "$lie: the file's SHA-1 equals the source's" [ "$sums" = 0 ]
  if [ "$lie" = bad_pieces ]; then
    mb_check "$lie: the liar had no link after its refusal ($(hp_count links) links, $hp_links_refused then)" \
      [ "$(hp_count links)" = "$hp_links_refused" ]
  elif [ "$lie" = metadata_size_4mib ]; then
    # Its claim held the fetch only until the honest seeder asked (two requests a link).
    mb_check "$lie: the liar was asked at most twice more once the seeder came ($asked_before, then $(hp_count metadata_requests) requests)" \
      hp_le "$(hp_count metadata_requests)" $((asked_before + 2))
  else
    # Its failed metadata is never asked for again, on any of its links.
    mb_check "$lie: the liar was asked for its one piece and never again ($(hp_count metadata_requests) requests)" \
      hp_le "$(hp_count metadata_requests)" 2
  fi
  mb_stop_host TERM || true
  mb_stop_seeders
  mb_stop_pid "$hp_liar_pid"
  mb_round_end
}

hp_make_content || { echo "hostile-peers: making the content failed" >&2; exit 1; }
mb_start_tracker || exit 1
for lie in "${hp_lies[@]}"; do hp_row "$lie"; done
mb_finish
