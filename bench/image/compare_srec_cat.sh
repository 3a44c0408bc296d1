#!/usr/bin/env bash
# Side by side: loading the benchmark S-record file (4 MiB of data in S3 records of 32 bytes,
# ascending) into the image store, against Debian's srec_cat converting the same file to binary.
# Prints the best of N runs of each, wall clock and CPU (user + system), and the ratios.
#
#   bench/image/compare_srec_cat.sh [BENCH_BUILD_DIR (default build-bench)] [RUNS (default 5)]
set -euo pipefail

build=${1:-build-bench}
runs=${2:-5}
bench="$build/bench/image/image_bench"
if ! command -v srec_cat >/dev/null; then
  echo "srec_cat is missing: run scripts/bootstrap --bench" >&2
  exit 2
fi
if [ ! -x "$bench" ]; then
  echo "$bench is missing: run make bench" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bench" --write-srec "$tmp/image.s19"

# srec_cat: one process per run, timed by the shell (seconds: real user system).
TIMEFORMAT='%R %U %S'
best_wall=""
best_cpu=""
for _ in $(seq "$runs"); do
  if ! t=$( { time srec_cat "$tmp/image.s19" -o "$tmp/image.bin" -binary 2>"$tmp/err"; } 2>&1 ); then
    cat "$tmp/err" >&2
    exit 1
  fi
  wall=$(awk '{ printf "%.1f", $1 * 1000 }' <<<"$t")
  cpu=$(awk '{ printf "%.1f", ($2 + $3) * 1000 }' <<<"$t")
  best_wall=$(awk -v a="$wall" -v b="$best_wall" 'BEGIN { print (b == "" || a < b) ? a : b }')
  best_cpu=$(awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { print (b == "" || a < b) ? a : b }')
done

# Ours: the loader benchmark, best repetition (milliseconds per load).
read -r our_wall our_cpu < <("$bench" --benchmark_filter='BM_LoadAscending' \
  --benchmark_repetitions="$runs" --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /^"BM_LoadAscending\/real_time"$/ {
             if (w == "" || $3 < w) w = $3; if (c == "" || $4 < c) c = $4 }
           END { printf "%.1f %.1f\n", w, c }')

size=$(stat -c %s "$tmp/image.s19")
echo "file: $size bytes of S-record text"
printf '%-28s %10s %10s\n' "" "wall ms" "cpu ms"
printf '%-28s %10s %10s\n' "srec_cat -> binary" "$best_wall" "$best_cpu"
printf '%-28s %10s %10s\n' "load_image" "$our_wall" "$our_cpu"
awk -v sw="$best_wall" -v sc="$best_cpu" -v ow="$our_wall" -v oc="$our_cpu" 'BEGIN {
  printf "ratio srec_cat / load_image: %.1fx wall, %.1fx cpu (goal: at least 5x)\n", sw / ow, sc / oc }'
