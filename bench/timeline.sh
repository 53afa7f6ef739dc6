#!/bin/bash
# timeline.sh - what reading an instrumentation's output while it arrives
# (the tests' timeline) costs the agent, against gathering it at the end.
#
# Builds timeline_bench (-O2) with a simulated device of its own, writes an
# output of the activity manager ("am instrument -r") of MB megabytes: a
# suite of JUnit tests as AndroidJUnitRunner prints them, every tenth
# failing with a long trace in its status block and in the summary. A fake
# "am" prints it (cat). Then runs timeline_bench REPEAT times in each mode,
# alternating, each run in a process of its own, and prints the median of
# the agent's CPU (all its threads, not am's), wall time and peak RSS per
# mode, and the ratios stream / gather; and the CPU of the timeline's
# reading alone over the same output.
#
# usage: bench/timeline.sh [--mb MB] [--repeat REPEAT]      default 50, 5
# Environment: BUILD (default <repo>/build/timeline-bench).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$REPO/build/timeline-bench}
MB=50 REPEAT=5
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "usage: bench/timeline.sh [--mb MB] [--repeat REPEAT]" >&2; exit 2; }
  case $1 in
    --mb) MB=$2 ;;
    --repeat) REPEAT=$2 ;;
    *) echo "usage: bench/timeline.sh [--mb MB] [--repeat REPEAT]" >&2; exit 2 ;;
  esac
  shift 2
done

cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQUENMAR_BUILD_TESTS=OFF -DQUENMAR_BUILD_BENCH=ON -DQUENMAR_DEVICE_ROOT="$BUILD/device" > "$BUILD.configure.log"
cmake --build "$BUILD" -j2 --target timeline_bench > "$BUILD.build.log"

OUTPUT=$BUILD/am-output.txt
awk -v bytes=$((MB * 1024 * 1024)) '
  function block(cls, current, test, code, stream, stack,   text) {
    text = "INSTRUMENTATION_STATUS: class=" cls "\nINSTRUMENTATION_STATUS: current=" current "\n" \
      "INSTRUMENTATION_STATUS: id=AndroidJUnitRunner\nINSTRUMENTATION_STATUS: numtests=" total "\n"
    if (stack != "") text = text "INSTRUMENTATION_STATUS: stack=" stack "\n"
    text = text "INSTRUMENTATION_STATUS: stream=" stream "\nINSTRUMENTATION_STATUS: test=" test "\n" \
      "INSTRUMENTATION_STATUS_CODE: " code "\n"
    printf "%s", text
    written += length(text)
  }
  BEGIN {
    total = 99999
    frame = "\tat com.velmoran.bench.app.Feature.step(Feature.java:120)\n"
    for (i = 0; i < 60; i++) frames = frames frame
    n = 0
    while (written < bytes) {
      n++
      cls = "com.velmoran.bench.app.Feature" int((n - 1) / 50) "Test"
      test = "testCase" n
      block(cls, n, test, 1, "", "")
      if (n % 10 == 0) {
        trace = "java.lang.AssertionError: case " n " failed\n" frames
        block(cls, n, test, -2, "\nError in " test "(" cls "):\n" trace, trace)
        failures++
        entry = failures ") " test "(" cls ")\n" trace
        listing = listing entry
        written += length(entry)
        if (length(listing) > 4096) { summary = summary listing; listing = "" }
      } else {
        block(cls, n, test, 0, ".", "")
      }
      if (length(summary) > 65536) { pending[++chunks] = summary; summary = "" }
    }
    summary = summary listing
    printf "INSTRUMENTATION_RESULT: stream=\n\nTime: 1234.5\nThere were %d failures:\n", failures
    for (i = 1; i <= chunks; i++) printf "%s", pending[i]
    printf "%s\nFAILURES!!!\nTests run: %d,  Failures: %d\n\nINSTRUMENTATION_CODE: -1\n", summary, n, failures
  }' > "$OUTPUT"

BIN=$BUILD/fake-bin
mkdir -p "$BIN"
printf '#!/bin/sh\nexec cat %q\n' "$OUTPUT" > "$BIN/am"
chmod 755 "$BIN/am"
export PATH=$BIN:$PATH

echo "== am output: $(wc -c < "$OUTPUT") bytes, $(grep -c '^INSTRUMENTATION_STATUS_CODE: 1$' "$OUTPUT") tests"
RESULTS=$BUILD/results.txt
: > "$RESULTS"
for ((i = 1; i <= REPEAT; i++)); do
  for mode in gather stream; do
    "$BUILD/bench/timeline_bench" -m "$mode" -o "$BUILD/tests.timeline" | tee -a "$RESULTS"
  done
done

echo
"$BUILD/bench/timeline_bench" -m read -f "$OUTPUT"
awk '
  function value(field,   kv) { split(field, kv, "="); return kv[2] + 0 }
  function median(list, count,   sorted, i, j, t) {
    for (i = 1; i <= count; i++) sorted[i] = list[i]
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
    return count % 2 ? sorted[(count + 1) / 2] : (sorted[count / 2] + sorted[count / 2 + 1]) / 2
  }
  { n[$1]++; cpu[$1, n[$1]] = value($2); wall[$1, n[$1]] = value($3); rss[$1, n[$1]] = value($4) }
  END {
    for (m = 0; m < 2; m++) {
      mode = m ? "stream" : "gather"
      for (i = 1; i <= n[mode]; i++) { c[i] = cpu[mode, i]; w[i] = wall[mode, i]; r[i] = rss[mode, i] }
      mc[mode] = median(c, n[mode]); mw[mode] = median(w, n[mode]); mr[mode] = median(r, n[mode])
      printf "%s: median of %d runs: agent cpu %.3f s, wall %.3f s, peak rss %d KiB\n", mode, n[mode], mc[mode], mw[mode], mr[mode]
    }
    printf "stream / gather: cpu x%.3f, wall x%.3f, peak rss x%.3f\n", mc["stream"] / mc["gather"], mw["stream"] / mw["gather"], mr["stream"] / mr["gather"]
  }' "$RESULTS"
