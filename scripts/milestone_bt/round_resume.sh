# Round 3 of scripts/milestone-bt.sh (sourced; defines round_resume): a torrent task
# comes back after each way a download can be cut short, and finishes without fetching
# its content again. Three downloads, each from freshly started seeders (aria2c on
# 127.0.0.2, transmission-daemon on 127.0.0.3) into its own save folder:
#   pause  manage 2 (stop) then manage 1 (start) mid-download;
#   term   SIGTERM to dransel-host mid-download, then a new start on the same HOME;
#   kill   SIGKILL to dransel-host mid-download, then a new start on the same HOME.
# Each checks that the task is back ("load_task_finished" true after a new start) with
# at least the progress seen before the cut, reaches 1000 with both files' SHA-1 equal
# to the source's, and that the two seeders' own counters add up to under 1.25 x the
# content's size. Uses the helpers of scripts/milestone_bt/common.sh; leaves the host
# running and no task of the torrent in the engine.

# rr_seeders_sent: the bytes both seeders have sent since their start.
rr_seeders_sent() {
  local a t
  a=$(mb_seeder_uploaded 127.0.0.2) || a=0
  t=$(mb_seeder_uploaded 127.0.0.3) || t=0
  echo $((${a:-0} + ${t:-0}))
}

rr_under_bound() { # SENT: under 1.25 x the content's size
  [ "$1" -gt 0 ] && [ $(($1 * 4)) -lt $((mb_size * 5)) ]
}

rr_ge() { [[ "$1" =~ ^[0-9]+$ ]] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$1" -ge "$2" ]; }

rr_no_partial_left() { # SAVE: nothing but the two files (no ".qv!" part files)
  [ -z "$(find "$1" -name '*.qv!' -print -quit)" ]
}

# rr_one HOW: one download cut short by HOW (pause, term or kill).
rr_one() {
  local how=$1 save=$mb_dir/save3-$1 before after limit done_limit sent
  mkdir -p "$save"
  mb_say "round 3, $how: fresh seeders"
  if ! mb_start_seeders; then
    mb_check "3/$how: the seeders start" false
    return
  fi
  # Slow enough that the cut falls mid-download: 30 % of the content in about 8 s.
  limit=$((mb_size * 3 / 80))
  done_limit=$((120 + mb_size / 500000))
  mb_check "3/$how: download limit $limit (command 4, parameter 0)" mb_set_global 0 "$limit"
  mb_check "3/$how: add the torrent (command 1, type 10)" mb_add_torrent "$mb_torrent"
  mb_check "3/$how: choose both files (manage 8)" mb_manage "$mb_task" 8 "$save" "$mb_file1" "$mb_file2"
  mb_check "3/$how: start (manage 1)" mb_manage "$mb_task" 1
  if ! mb_wait_progress "$mb_task" 300 120; then
    mb_check "3/$how: progress reaches 300 (is $mb_progress)" false
    mb_delete_task "$mb_task" || true
    mb_stop_seeders
    return
  fi
  mb_check "3/$how: still downloading at the cut (progress $mb_progress)" rr_ge 999 "$mb_progress"
  case $how in
    pause)
      mb_check "3/$how: stop (manage 2)" mb_manage "$mb_task" 2
      mb_query "$mb_task" || true
      before=$mb_progress
      mb_say "round 3, $how: stopped at progress $before (task_status $mb_status)"
      mb_check "3/$how: start again (manage 1)" mb_manage "$mb_task" 1
      mb_query "$mb_task" || true
      after=$mb_progress
      ;;
    term | kill)
      mb_query "$mb_task" || true
      before=$mb_progress
      mb_say "round 3, $how: SIG${how^^} to dransel-host at progress $before"
      if [ "$how" = term ]; then
        mb_stop_host TERM
        mb_check "3/$how: dransel-host exits 0 after SIGTERM (status $mb_host_status)" [ "$mb_host_status" = 0 ]
      else
        # (The shell's own "Killed" notice of the job is not wanted in the output.)
        { mb_stop_host KILL; } 2>/dev/null || true
      fi
      if ! mb_start_host; then
        mb_check "3/$how: dransel-host starts again" false
        return
      fi
      # The interface layer sends its settings again to a new engine: the limit too.
      mb_set_global 0 "$limit" || true
      mb_check "3/$how: load_task_finished after the new start" mb_wait_loaded 60
      mb_query "$mb_task" || true
      after=$mb_progress
      mb_check "3/$how: the task is back after the new start" [ "$after" != absent ]
      # The record keeps the task's run state: it downloads on without a manage 1.
      ;;
  esac
  mb_say "round 3, $how: progress $before before the cut, $after after"
  mb_check "3/$how: progress after ($after) at least the progress before ($before)" rr_ge "$after" "$before"
  mb_set_global 0 0 || true
  mb_check "3/$how: progress reaches 1000" mb_wait_progress "$mb_task" 1000 "$done_limit"
  mb_check "3/$how: progress never fell after the cut" [ "$mb_progress_fell" = 0 ]
  mb_saved_sums_ok "$save"
  local sums_rc=$?
  [ "$sums_rc" = 0 ] || mb_say "round 3, $how: $mb_sums_detail"
  mb_check "3/$how: both files' SHA-1 equal the source's" [ "$sums_rc" = 0 ]
  mb_check "3/$how: no part file left in the save folder" rr_no_partial_left "$save"
  sent=$(rr_seeders_sent)
  mb_say "round 3, $how: the seeders sent $sent bytes for $mb_size"
  mb_check "3/$how: the seeders sent under 1.25 x the size ($sent of $mb_size)" rr_under_bound "$sent"
  mb_check "3/$how: delete the task (manage 4)" mb_delete_task "$mb_task"
  mb_stop_seeders
}

round_resume() {
  mb_round_begin "3 (resume)"
  local how
  for how in pause term kill; do
    rr_one "$how"
  done
  [ -n "$mb_host_pid" ] || mb_start_host || true
  mb_round_end
}
