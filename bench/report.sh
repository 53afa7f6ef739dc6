#!/bin/bash
# report.sh - quenmar-report on a run of one hour at 200 ms.
#
# Builds quenmar-report (-O2), writes a run directory as an hour-long
# measured run leaves it: 18 000 rows of all 19 measured columns in
# probe.results, 300 tests of 12 s in tests.timeline and testsStatus.json
# (one in ten failed, the last one never ended), test.status and
# test.duration (--rows changes the run's length). Then times, REPEAT times each, the report (HTML and JSON
# summary) beside two yardsticks that only read the same files (`cat` to
# /dev/null and `wc -l`), and prints the median wall and CPU time of each,
# the report's cost per row, its peak RSS and the ratios report / yardstick.
#
# usage: bench/report.sh [--repeat R] [--rows N]
# Environment: BUILD (default <repo>/build/report-bench), WORK (default
# /tmp/quenmar-report-bench).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$REPO/build/report-bench}
WORK=${WORK:-/tmp/quenmar-report-bench}
REPEAT=5 ROWS=18000
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "usage: bench/report.sh [--repeat R] [--rows N]" >&2; exit 2; }
  case $1 in
    --repeat) REPEAT=$2 ;;
    --rows) ROWS=$2 ;;
    *) echo "usage: bench/report.sh [--repeat R] [--rows N]" >&2; exit 2 ;;
  esac
  shift 2
done

mkdir -p "$(dirname "$BUILD")"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQUENMAR_BUILD_TESTS=OFF -DQUENMAR_DEVICE_ROOT="$BUILD/device" > "$BUILD.configure.log"
cmake --build "$BUILD" -j2 --target quenmar-report > "$BUILD.build.log"
REPORT=$BUILD/src/report/quenmar-report

RUN=$WORK/run
OUT=$WORK/out
rm -rf "$WORK"
mkdir -p "$RUN" "$OUT"

# (Times are written with %.0f: awk's %d stops at 2^31.)
# One row every 200 ms from t0; 300 tests of 12 s each (60 rows), 50 ms
# apart. Values move like a working app's: CPU and memory drift, traffic
# comes in bursts, dumpsys counters climb and fall back.
awk -v rows="$ROWS" -v run="$RUN" 'BEGIN {
  srand(1)
  t0 = 1700000000000
  out = run "/probe.results"
  print "timestamp,D_ID,D_IN_ID,D_OUT_ID,O_DPacket_ID,C_PL,M_PL,C_ID,M_ID,O_Activities,O_AppContexts," \
        "O_AssetManagers,O_Assets,O_Death_Recipients,O_OpenSSL_Sockets,O_ViewRootImpl,O_Views," \
        "SQL_MALLOC_SIZE,SQL_MEMORY_USED,SQL_PAGECACHE_OVERFLOW" > out
  mem = 215404
  for (r = 0; r < rows; r++) {
    rx = (rand() < 0.2) ? int(rand() * 60000) : 0
    tx = (rand() < 0.2) ? int(rand() * 8000) : 0
    mem += int(rand() * 200) - 95
    views = 120 + (r % 60) + int(rand() * 5)
    printf "%.0f,%d,%d,%d,%d,%.2f,%d,%.2f,%.2f,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", \
      t0 + 200 * r, rx + tx, rx, tx, int((rx + tx) / 1400), 10 + rand() * 60, 1843212 + int(rand() * 5000), \
      rand() * 25, mem, 1 + (r % 60 > 30), 4, 3, 5, 18 + int(rand() * 3), 1, 1, views, \
      900 + int(rand() * 100), 420 + int(rand() * 40), 0 > out
  }
  tests = int(rows / 60)
  timeline = run "/tests.timeline"
  print "class,test,start,end,code" > timeline
  status = run "/testsStatus.json"
  printf "[" > status
  for (i = 0; i < tests; i++) {
    start = t0 + 12000 * i + 50
    cls = "com.example.app.Suite" int(i / 25)
    name = "test" i "[case " i % 7 ", size " i % 3 "]"
    failed = (i % 10 == 9)
    if (i == tests - 1) printf "%s,\"%s\",%.0f,,\n", cls, name, start > timeline
    else printf "%s,\"%s\",%.0f,%.0f,%d\n", cls, name, start, start + 11900, failed ? -2 : 0 > timeline
    printf "%s{\"Status\":\"%s\",\"StackTrace\":\"%s\",\"TestName\":\"%s\",\"TestGroupName\":\"%s\"}", \
      (i ? "," : ""), failed ? "failed" : "success", \
      failed ? "java.lang.AssertionError: expected\\n\\tat " cls ".test(Suite.java:" i ")" : "", name, cls > status
  }
  printf "]" > status
}'
printf failed > "$RUN/test.status"
printf '%ds' $((ROWS / 5 + 2)) > "$RUN/test.duration"
files=("$RUN/probe.results" "$RUN/tests.timeline" "$RUN/testsStatus.json" "$RUN/test.status" "$RUN/test.duration")

# measure LOOPS COMMAND...: the median of REPEAT samples, each LOOPS runs
# of the command in one shell (the yardsticks take too little time for the
# clock's 10 ms on their own), as WALL_S CPU_S PEAK_RSS_KIB per run. The
# command's output goes to /dev/null.
measure() {
  local loops=$1 samples=()
  shift
  for ((i = 0; i < REPEAT; i++)); do
    samples+=("$(/usr/bin/time -f '%e %U %S %M' sh -c 'n=$1; shift; while [ "$n" -gt 0 ]; do "$@" >/dev/null; n=$((n - 1)); done' \
      sh "$loops" "$@" 2>&1 | tail -n 1)")
  done
  printf '%s\n' "${samples[@]}" | awk -v loops="$loops" '{ printf "%.4f %.4f %d\n", $1 / loops, ($2 + $3) / loops, $4 }' |
    sort -n -k1,1 | awk -v n="$REPEAT" 'NR == int((n + 1) / 2)'
}

echo "run: $RUN ($(wc -l < "$RUN/probe.results") lines in probe.results, $(du -sh "$RUN" | cut -f1) in all)"
read -r report_wall report_cpu report_rss < <(measure 1 "$REPORT" "$RUN" -o "$OUT/report.html" --json "$OUT/summary.json")
read -r cat_wall cat_cpu _ < <(measure 50 cat "${files[@]}")
read -r wc_wall wc_cpu _ < <(measure 50 wc -l "${files[@]}")
echo "report: $(du -h "$OUT/report.html" | cut -f1) HTML, $(du -h "$OUT/summary.json" | cut -f1) JSON"
echo
echo "| program | wall s | CPU s | report / it (CPU) |"
echo "|---|---|---|---|"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
echo "| quenmar-report | $report_wall | $report_cpu | 1 |"
echo "| cat | $cat_wall | $cat_cpu | $(ratio "$report_cpu" "$cat_cpu") |"
echo "| wc -l | $wc_wall | $wc_cpu | $(ratio "$report_cpu" "$wc_cpu") |"
echo
awk -v cpu="$report_cpu" -v rows="$ROWS" -v rss="$report_rss" \
  'BEGIN { printf "report: %.1f us CPU per row, peak RSS %d KiB (median of %d)\n", cpu * 1e6 / rows, rss, '"$REPEAT"' }'
