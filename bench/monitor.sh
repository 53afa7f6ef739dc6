#!/bin/bash
# monitor.sh - the agent's monitor command beside its yardsticks.
#
# Builds the agent for a simulated device of its own (-O2, fully static as
# on the phone), starts the simulated app with its traffic, then runs
# measure.sh of the shared yardsticks once with `limit`, `limit -f` and the
# agent side by side under 300 and 2000 background processes at 10 and 200 ms:
#   monitor-all6   quenmar monitor with all six probes
#   monitor-five   the default five probes: all but dumpsys
#   monitor-proc4  the four /proc probes, the same file work as limit (a
#                  like-for-like ratio)
# and prints CPU per tick, peak RSS and lost ticks of each, with the ratios
# to limit.
#
# CPU and peak RSS count the agent and every child it waited for: with the
# dumpsys probe that includes the dumpsys scripts and the simulated device's
# "dumpsys meminfo" (a shell script that greps every /proc/<pid>/cmdline),
# whose cost on a phone lies in the system's own service instead; the
# difference between monitor-all6 and monitor-five is that cost.
#
# With --proc4, only limit and monitor-proc4 run. With --baseline BUILD, a
# sampler monitor-proc4-baseline runs the agent of BUILD, another build
# folder made by this script (of an earlier commit, say), the same way: a
# before and after in one run.
#
# usage: bench/monitor.sh [--repeat R] [--seconds S] [--procs "N ..."] [--intervals "MS ..."]
#                         [--proc4] [--baseline BUILD]
# Environment: PERF, the shared yardsticks (default <repo>/../shared/perf),
# PERF_WORK (default /tmp/quenmar-perf), BUILD (default
# <repo>/build/monitor-bench).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
PERF=${PERF:-$(cd "$REPO/.." && pwd)/shared/perf}
export PERF_WORK=${PERF_WORK:-/tmp/quenmar-perf}
BUILD=${BUILD:-$REPO/build/monitor-bench}
PACKAGE=com.velmoran.demo.app
REPEAT=1 SECONDS_PER_RUN=10 PROCS="300 2000" INTERVALS="10 200" PROC4_ONLY= BASELINE=
usage() {
  echo "usage: bench/monitor.sh [--repeat R] [--seconds S] [--procs \"N ...\"] [--intervals \"MS ...\"]" \
    "[--proc4] [--baseline BUILD]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  if [ "$1" = --proc4 ]; then
    PROC4_ONLY=1
    shift
    continue
  fi
  [ $# -ge 2 ] || usage
  case $1 in
    --baseline) BASELINE=$2 ;;
    --repeat) REPEAT=$2 ;;
    --seconds) SECONDS_PER_RUN=$2 ;;
    --procs) PROCS=$2 ;;
    --intervals) INTERVALS=$2 ;;
    *) usage ;;
  esac
  shift 2
done

mkdir -p "$BUILD"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQUENMAR_BUILD_TESTS=OFF -DQUENMAR_STATIC=ON -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DQUENMAR_DEVICE_ROOT="$BUILD/device" > "$BUILD.configure.log"
cmake --build "$BUILD" -j2 --target quenmar > "$BUILD.build.log"
AGENT=$BUILD/src/main/quenmar
RESULTS=$BUILD/device/data/local/tmp/velmoran/probe.results

# The simulated device's tools come first, for the agent and for us.
export PATH=$BUILD/sim/bin:$PATH
sim-app stop "$PACKAGE"
trap 'sim-app stop "$PACKAGE"' EXIT
sim-app start "$PACKAGE" > /dev/null

RUN=$PERF_WORK/run
mkdir -p "$RUN"
REPORT=$RUN/monitor-report.md
: > "$REPORT"
probes=(-p dumpsys -p network -p platformcpu -p platformmemory -p processcpu -p processmemory)
proc4=(-p platformcpu -p platformmemory -p processcpu -p processmemory)
samplers=(label=limit "$PERF_WORK/limit" -m {pkg} -i {interval_ms} -n {ticks})
if [ -z "$PROC4_ONLY" ]; then
  # ("monitor-five" gives no -p: the default five)
  samplers+=(--- label=limit-f "$PERF_WORK/limit" -f -m {pkg} -i {interval_ms} -n {ticks}
    --- label=monitor-all6 grace=0 csv="$RESULTS" "$AGENT" monitor -m {pkg} -i {interval_ms}ms "${probes[@]}"
    --- label=monitor-five grace=0 csv="$RESULTS" "$AGENT" monitor -m {pkg} -i {interval_ms}ms)
fi
if [ -n "$BASELINE" ]; then
  samplers+=(--- label=monitor-proc4-baseline grace=0 csv="$BASELINE/device/data/local/tmp/velmoran/probe.results"
    "$BASELINE/src/main/quenmar" monitor -m {pkg} -i {interval_ms}ms "${proc4[@]}")
fi
samplers+=(--- label=monitor-proc4 grace=0 csv="$RESULTS" "$AGENT" monitor -m {pkg} -i {interval_ms}ms "${proc4[@]}")
"$PERF/measure.sh" --pkg "$PACKAGE" --procs "$PROCS" --intervals "$INTERVALS" --seconds "$SECONDS_PER_RUN" \
  --repeat "$REPEAT" --report "$REPORT" -- "${samplers[@]}"

echo
awk -f "$REPO/bench/ratios.awk" "$REPORT"
