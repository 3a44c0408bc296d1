#!/usr/bin/env bash
# Like for like: srec_cat and srec_crc (the product's loader as a whole program) each convert the
# benchmark S-record file (4 MiB of data in S3 records of 32 bytes, 10.4 MB of text) to a binary
# file, as whole processes, ascending and shuffled. The two binaries are compared byte for byte
# first; then hyperfine times many runs of each and the medians are compared, wall clock and CPU
# (user + system, mean).
#
#   bench/image/compare_processes.sh [BENCH_BUILD_DIR (default build-bench)] [RUNS (default 20)]
set -euo pipefail

build=${1:-build-bench}
runs=${2:-20}
bench="$build/bench/image/image_bench"
tool="$build/sim-bin/srec_crc"
for program in srec_cat hyperfine; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is missing: run scripts/bootstrap --bench" >&2
    exit 2
  fi
done
if [ ! -x "$bench" ] || [ ! -x "$tool" ]; then
  echo "$bench or $tool is missing: run make bench" >&2
  exit 2
fi

tmp=$(mktemp -d)
out=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp" "$out"' EXIT
for order in ascending shuffled; do
  flag=""
  [ "$order" = shuffled ] && flag=--shuffled
  "$bench" --write-srec "$tmp/$order.s19" $flag
  srec_cat "$tmp/$order.s19" -o "$out/theirs.bin" -binary 2>/dev/null
  "$tool" "$tmp/$order.s19" -o "$out/ours.bin" >/dev/null
  cmp "$out/theirs.bin" "$out/ours.bin"
  hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$tmp/$order.json" \
    "srec_cat $tmp/$order.s19 -o $out/theirs.bin -binary" \
    "$tool $tmp/$order.s19 -o $out/ours.bin" >/dev/null 2>&1
  python3 - "$tmp/$order.json" "$order" <<'PY'
import json, sys
theirs, ours = json.load(open(sys.argv[1]))["results"]
cpu = lambda r: (r["user"] + r["system"]) * 1000
print(f"{sys.argv[2]:10} srec_cat {theirs['median'] * 1000:8.1f} ms wall {cpu(theirs):7.1f} ms cpu"
      f" | srec_crc {ours['median'] * 1000:8.1f} ms wall {cpu(ours):7.1f} ms cpu"
      f" | ratio {theirs['median'] / ours['median']:.1f}x wall, {cpu(theirs) / cpu(ours):.1f}x cpu")
PY
done
