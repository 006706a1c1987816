#!/bin/sh
# Loads one generated 8 MB torrent of 50,000 files with the engine's torrent_info
# (bench_torrent_info, BM_parse_file) and with transmission-show, and prints the time
# ratio engine / transmission-show (goal: at most 1). transmission-show's time includes
# its process start and its listing; the engine's is the path constructor alone.
# Usage: bench/torrent_info.sh <build folder configured with -DBENCH=ON>
set -eu
build=${1:?build folder}
bench="$build/bench/bench_torrent_info"
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/big.torrent" <<'PY'
import os, sys
def bs(b): return str(len(b)).encode() + b":" + b
files = 50000
size = 1300007
entries = b"".join(b"d6:lengthi%de4:pathl%s%see" % (size, bs(b"dir%d" % (i // 500)), bs(b"file%d.bin" % i)) for i in range(files))
piece = 262144
pieces = (files * size + piece - 1) // piece
info = b"d5:filesl" + entries + b"e4:name" + bs(b"bench") + b"12:piece lengthi%de6:pieces" % piece + bs(os.urandom(pieces * 20)) + b"e"
t = b"d8:announce" + bs(b"http://tracker.example/announce") + b"4:info" + info + b"e"
assert len(t) <= 8000000, len(t)
open(sys.argv[1], "wb").write(t)
PY
ls -l "$work/big.torrent"

TORRENT_INFO_FILE="$work/big.torrent" "$bench" --benchmark_filter='BM_parse_file$' \
    --benchmark_format=json --benchmark_repetitions=5 >"$work/engine.json"
hyperfine --warmup 1 --runs 5 --export-json "$work/show.json" \
    "transmission-show '$work/big.torrent' >/dev/null"

/usr/bin/python3 - "$work/engine.json" "$work/show.json" <<'PY'
import json, sys
eng = json.load(open(sys.argv[1]))
runs = [b for b in eng["benchmarks"] if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"]
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[runs[0]["time_unit"]]
engine = runs[0]["real_time"] * unit
show = json.load(open(sys.argv[2]))["results"][0]["median"]
print("torrent_info: %.2f ms  transmission-show: %.2f ms  ratio: %.2fx" % (engine * 1e3, show * 1e3, engine / show))
PY
