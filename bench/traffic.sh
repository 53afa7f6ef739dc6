#!/bin/bash
# traffic.sh - what a reading of a dumpsys traffic source costs the agent.
#
# Builds traffic_bench (-O2) with a simulated device of its own, sets it to
# the release whose dump holds the table, and runs the benchmark against the
# simulated "dumpsys netstats" (API level 35) and "dumpsys connectivity
# trafficcontroller" (33).
#
# usage: bench/traffic.sh [READINGS]      default 300
# Environment: BUILD (default <repo>/build/traffic-bench).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$REPO/build/traffic-bench}
READINGS=${1:-300}

cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQUENMAR_BUILD_TESTS=OFF -DQUENMAR_BUILD_BENCH=ON -DQUENMAR_DEVICE_ROOT="$BUILD/device" > "$BUILD.configure.log"
cmake --build "$BUILD" -j2 --target traffic_bench > "$BUILD.build.log"

export PATH=$BUILD/sim/bin:$PATH
sim-state reset
for api in 35 33; do
  sim-state set android.api "$api"
  service=netstats
  [ "$api" = 33 ] && service=trafficcontroller
  echo "== API level $api"
  "$BUILD/bench/traffic_bench" -n "$READINGS" -s "$service"
done
sim-state reset
