#!/usr/bin/env bash
# Runs one test program's ctest test (cmake/velmora_suites.cmake registers them so) with
# TMPDIR set to a folder of the test's own, when the run asked for that:
# VELMORA_TEST_TMPDIRS names the folder that holds them (scripts/test.sh sets it). The
# test's folder is <that>/<KEY>, KEY a short digest of the test's name (unix socket
# paths made below it must stay within their 108 bytes), and the line "KEY NAME" in
# <that>/names tells whose it is: what a test leaves behind is found there afterwards
# (scripts/lib/tmp_leftovers.py). Without VELMORA_TEST_TMPDIRS the command runs as it is.
# Usage: test_tmpdir.sh KEY NAME COMMAND [ARG...]
key=$1 name=$2
shift 2
if [ -n "${VELMORA_TEST_TMPDIRS:-}" ]; then
  dir=$VELMORA_TEST_TMPDIRS/$key
  if mkdir "$dir" 2>/dev/null; then
    printf '%s %s\n' "$key" "$name" >>"$VELMORA_TEST_TMPDIRS/names"
  fi
  [ -d "$dir" ] || { echo "test_tmpdir.sh: cannot make $dir" >&2; exit 1; }
  export TMPDIR=$dir
fi
exec "$@"
