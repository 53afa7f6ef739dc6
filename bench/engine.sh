#!/bin/bash
# engine.sh - the measurement engine beside its yardsticks.
#
# Builds the benchmark driver (-O2; a dynamic and a fully static link),
# then runs measure.sh of the shared yardsticks once with `limit`,
# `limit -f` and the driver side by side under 300 and 2000 background
# processes at 10 and 200 ms, and prints CPU per tick and peak RSS of each,
# with the ratios driver / limit.
#
# usage: bench/engine.sh [--repeat R] [--seconds S] [--procs "N ..."] [--intervals "MS ..."]
# Environment: PERF, the shared yardsticks (default <repo>/../shared/perf),
# PERF_WORK (default /tmp/quenmar-perf), BUILD (default
# <repo>/build/engine-bench).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
PERF=${PERF:-$(cd "$REPO/.." && pwd)/shared/perf}
export PERF_WORK=${PERF_WORK:-/tmp/quenmar-perf}
BUILD=${BUILD:-$REPO/build/engine-bench}
REPEAT=1 SECONDS_PER_RUN=10 PROCS="300 2000" INTERVALS="10 200"
while [ $# -gt 0 ]; do
  case $1 in
    --repeat) REPEAT=$2; shift 2 ;;
    --seconds) SECONDS_PER_RUN=$2; shift 2 ;;
    --procs) PROCS=$2; shift 2 ;;
    --intervals) INTERVALS=$2; shift 2 ;;
    *) echo "usage: bench/engine.sh [--repeat R] [--seconds S] [--procs \"N ...\"] [--intervals \"MS ...\"]" >&2; exit 2 ;;
  esac
done

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$REPO" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DQUENMAR_BUILD_TESTS=OFF -DQUENMAR_BUILD_BENCH=ON -DQUENMAR_DEVICE_ROOT="$dir/device" "$@" > "$dir.configure.log"
  cmake --build "$dir" -j2 --target engine_bench > "$dir.build.log"
}
mkdir -p "$(dirname "$BUILD")"
build "$BUILD-dynamic"
build "$BUILD-static" -DQUENMAR_STATIC=ON

RUN=$PERF_WORK/run
mkdir -p "$RUN"
REPORT=$RUN/engine-report.md
: > "$REPORT"
"$PERF/measure.sh" --procs "$PROCS" --intervals "$INTERVALS" --seconds "$SECONDS_PER_RUN" --repeat "$REPEAT" \
  --report "$REPORT" -- \
  label=limit "$PERF_WORK/limit" -m {pkg} -i {interval_ms} -n {ticks} \
  --- label=limit-f "$PERF_WORK/limit" -f -m {pkg} -i {interval_ms} -n {ticks} \
  --- label=engine csv="$RUN/engine.csv" \
      "$BUILD-dynamic/bench/engine_bench" -m {pkg} -i {interval_ms} -n {ticks} -o "$RUN/engine.csv" \
  --- label=engine-static csv="$RUN/engine-static.csv" \
      "$BUILD-static/bench/engine_bench" -m {pkg} -i {interval_ms} -n {ticks} -o "$RUN/engine-static.csv"

# Mean CPU per tick and largest peak RSS per sampler, procs and interval;
# then every sampler's ratios to limit.
echo
echo "| sampler | bg procs | interval ms | CPU us/tick | x limit | peak RSS KiB | x limit |"
echo "|---|---|---|---|---|---|---|"
awk -F'|' '
  { for (i = 2; i <= 14; i++) gsub(/^ +| +$/, "", $i) }
  $7 ~ /^[0-9]+$/ {
    key = $2 SUBSEP $3 SUBSEP $5
    cpu[key] += $7; n[key]++
    if ($9 > rss[key]) rss[key] = $9
    if (!(key in seen)) { seen[key] = 1; order[++count] = key }
  }
  END {
    for (k = 1; k <= count; k++) {
      key = order[k]; split(key, p, SUBSEP)
      base = "limit" SUBSEP p[2] SUBSEP p[3]
      c = cpu[key] / n[key]; bc = (base in n) ? cpu[base] / n[base] : 0
      printf "| %s | %s | %s | %.0f | %s | %d | %s |\n", p[1], p[2], p[3], c,
        (bc > 0 ? sprintf("%.2f", c / bc) : "-"), rss[key],
        (rss[base] > 0 ? sprintf("%.2f", rss[key] / rss[base]) : "-")
    }
  }' "$REPORT"
