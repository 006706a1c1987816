# Round 4 of scripts/milestone-bt.sh (sourced; defines round_bad_peers): verification end
# to end, and a seeder lost mid-download.
#   1. Only a bad seeder serves: aria2c on 127.0.0.4 serving a copy of the content with
#      one byte flipped in every 256 KiB piece, unverified (--bt-seed-unverified). Its own
#      counter shows bytes sent to the engine while the task's progress stays 0; once its
#      blocks made three pieces fail, the engine closes it and refuses it for the task,
#      so its counter stops growing although it keeps dialling in.
#   2. The good seeders serve (aria2c on 127.0.0.2, transmission-daemon on 127.0.0.3) and
#      the bad one stops; the download goes on. Mid-download the seeder on 127.0.0.2
#      stops too; the download completes from the one left, both files' SHA-1 equal to
#      the source's (so no bad block reached them) and nothing but them in the folder.
# Transmission never dials a peer on 127.x (peers.md, trap 2) and the engine announces
# again only at the tracker's interval (opentracker: 30 min), so the engine learns the
# transmission seeder from its one announce: that seeder is started (and announced)
# before the task, with its upload limit at 0 so that it serves nothing in step 1; step 2
# lifts the limit. aria2c re-announces every 2 s and dials the engine itself.
# Uses the helpers of scripts/milestone_bt/common.sh; leaves no task of the torrent in the
# engine and no seeder running.

# rb_make_bad_copy: $mb_dir/bad/$mb_name, the content with the byte 100 of every piece
# flipped (every piece of the torrent fails its hash).
rb_make_bad_copy() {
  rm -rf "$mb_dir/bad"
  mkdir -p "$mb_dir/bad"
  cp -r "$mb_seed_dir/$mb_name" "$mb_dir/bad/"
  /usr/bin/python3 - "$mb_dir/bad/$mb_name" "$mb_file1" "$mb_file2" <<'PY'
import os, sys
top, names = sys.argv[1], sys.argv[2:]
piece = 256 * 1024
paths = [os.path.join(top, n) for n in names]
sizes = [os.path.getsize(p) for p in paths]
total = sum(sizes)
for start in range(0, total, piece):
    at = min(start + 100, total - 1)
    for path, size in zip(paths, sizes):   # the torrent's files follow each other
        if at < size:
            with open(path, "r+b") as f:
                f.seek(at)
                b = f.read(1)
                f.seek(at)
                f.write(bytes([b[0] ^ 0xFF]))
            break
        at -= size
PY
}

rb_gt() { [[ "$1" =~ ^[0-9]+$ ]] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$1" -gt "$2" ]; }

# rb_wait_bad_quiet QUIET TIMEOUT: polls the bad seeder's counter once a second until it
# has not grown for QUIET seconds in a row (0) or TIMEOUT seconds passed (1); sets
# `rb_sent` to the last value read and keeps `rb_max_progress` up to date.
rb_wait_bad_quiet() {
  local quiet=$1 limit=$2 start=$SECONDS still=0 last now
  last=$(mb_seeder_uploaded 127.0.0.4) || last=0
  while [ "$still" -lt "$quiet" ]; do
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 1
    now=$(mb_seeder_uploaded 127.0.0.4) || now=$last
    if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; last=$now; fi
    mb_query "$mb_task" || true
    if [[ "$mb_progress" =~ ^[0-9]+$ ]]; then
      [ "$mb_progress" -le "$rb_max_progress" ] || rb_max_progress=$mb_progress
    else
      rb_max_progress=$mb_progress
    fi
  done
  rb_sent=$last
}

# rb_wait_bad_sent MIN TIMEOUT: polls the bad seeder's counter and the task's progress
# until the seeder has sent MIN bytes; sets `rb_sent` and `rb_max_progress` (the highest
# progress seen meanwhile, or "absent").
rb_wait_bad_sent() {
  local min=$1 limit=$2 start=$SECONDS
  rb_sent=0
  rb_max_progress=0
  while :; do
    rb_sent=$(mb_seeder_uploaded 127.0.0.4) || rb_sent=0
    mb_query "$mb_task" || true
    if [[ "$mb_progress" =~ ^[0-9]+$ ]]; then
      [ "$mb_progress" -le "$rb_max_progress" ] || rb_max_progress=$mb_progress
    else
      rb_max_progress=$mb_progress
    fi
    [ "${rb_sent:-0}" -ge "$min" ] && return 0
    [ $((SECONDS - start)) -lt "$limit" ] || return 1
    sleep 0.5
  done
}

round_bad_peers() {
  local save=$mb_dir/save4 done_limit sent_before sent_after
  mb_round_begin "4 (bad and lost peers)"
  mkdir -p "$save"
  # The half left after the stop comes from the transmission seeder alone, which answers
  # requests in batches every 0.5 s (peers.md, trap 4): about 100 KB/s to the engine at
  # its per-peer pacing. The bound allows half that rate.
  done_limit=$((120 + mb_size / 2 / 50000))
  mb_stop_seeders
  if ! mb_start_transmission_seeder 127.0.0.3 ||
     ! mb_transmission_rpc "${mb_seeder_rpcs[127.0.0.3]}" session-set \
         '{"speed-limit-up-enabled": true, "speed-limit-up": 0}' >/dev/null; then
    mb_check "4: the transmission seeder on 127.0.0.3 starts, serving nothing" false
    mb_stop_seeders
    mb_round_end
    return
  fi
  # Its first announce may come after the task's one: the task starts once the tracker
  # hands it out.
  mb_check "4: the tracker lists the transmission seeder" \
    mb_wait_listed 127.0.0.3 "${mb_seeder_ports[127.0.0.3]}" 60
  rb_make_bad_copy
  if ! mb_start_aria2_seeder 127.0.0.4 --dir="$mb_dir/bad" --check-integrity=false --bt-seed-unverified=true; then
    mb_check "4: the bad seeder on 127.0.0.4 starts" false
    mb_round_end
    return
  fi
  mb_check "4: add the torrent (command 1, type 10)" mb_add_torrent "$mb_torrent"
  mb_check "4: choose both files (manage 8)" mb_manage "$mb_task" 8 "$save" "$mb_file1" "$mb_file2"
  mb_check "4: start (manage 1)" mb_manage "$mb_task" 1
  # Three bad pieces' worth, each of which fails its hash; then the engine drops the
  # seeder and takes nothing more from it (it re-announces every 2 s and dials again).
  rb_wait_bad_sent $((3 * 256 * 1024)) 90
  mb_say "round 4: the bad seeder sent $rb_sent bytes; highest progress meanwhile $rb_max_progress"
  mb_check "4: the bad seeder sent at least 3 pieces' worth ($rb_sent bytes)" rb_gt "$rb_sent" $((3 * 256 * 1024 - 1))
  mb_check "4: the engine stops taking from the bad seeder (nothing more for 10 s)" rb_wait_bad_quiet 10 90
  mb_say "round 4: the bad seeder sent $rb_sent bytes in all"
  mb_check "4: progress stays 0 while only the bad seeder serves (highest $rb_max_progress)" [ "$rb_max_progress" = 0 ]
  sent_before=$(mb_seeder_uploaded 127.0.0.3) || sent_before=-1
  mb_check "4: the transmission seeder served nothing meanwhile ($sent_before bytes)" [ "$sent_before" = 0 ]

  # Slow enough that the seeder on 127.0.0.2 stops mid-download.
  mb_set_global 0 $((mb_size * 3 / 80)) || true
  if ! mb_start_aria2_seeder 127.0.0.2 ||
     ! mb_transmission_rpc "${mb_seeder_rpcs[127.0.0.3]}" session-set '{"speed-limit-up-enabled": false}' >/dev/null; then
    mb_check "4: the good seeders serve" false
    mb_delete_task "$mb_task" || true
    mb_stop_seeders
    mb_round_end
    return
  fi
  mb_stop_seeder 127.0.0.4
  # The first half comes from both good seeders at the engine's per-peer pacing (about
  # 0.6 MB/s in all on a Release host); the bound allows well under half that rate.
  mb_check "4: progress reaches 500 once the good seeders serve" mb_wait_progress "$mb_task" 500 \
    $((120 + mb_size / 2 / 250000))
  mb_check "4: still downloading when 127.0.0.2 stops (progress $mb_progress)" rb_gt 1000 "$mb_progress"
  sent_before=$(mb_seeder_uploaded 127.0.0.3) || sent_before=0
  mb_say "round 4: progress $mb_progress; stopping the seeder on 127.0.0.2 (transmission sent $sent_before so far)"
  mb_stop_seeder 127.0.0.2
  mb_set_global 0 0 || true
  mb_check "4: progress reaches 1000 from the seeder left" mb_wait_progress "$mb_task" 1000 "$done_limit"
  mb_check "4: progress never fell" [ "$mb_progress_fell" = 0 ]
  sent_after=$(mb_seeder_uploaded 127.0.0.3) || sent_after=0
  mb_say "round 4: transmission on 127.0.0.3 sent $sent_after bytes in all"
  mb_check "4: the seeder left sent the rest ($sent_before then $sent_after bytes)" rb_gt "$sent_after" "$sent_before"
  mb_saved_sums_ok "$save"
  local sums_rc=$?
  [ "$sums_rc" = 0 ] || mb_say "round 4: $mb_sums_detail"
  mb_check "4: both files' SHA-1 equal the source's" [ "$sums_rc" = 0 ]
  mb_check "4: no part file left in the save folder" [ -z "$(find "$save" -name '*.qv!' -print -quit)" ]
  mb_check "4: delete the task (manage 4)" mb_delete_task "$mb_task"
  mb_stop_seeders
  mb_round_end
}
