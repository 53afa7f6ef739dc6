#!/bin/sh
# own_device_test.sh OWN_DEVICE DEVICE_ROOT SIM_DIR
#
# A program run by own-device sees neither the machine's other processes nor
# the build tree's device files, leaves no file in them, and nothing it
# leaves running outlives it.
set -u
own_device=$1 device_root=$2 sim_dir=$3
work=$device_root/data/local/tmp/velmoran
token=own-device-test-$$
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

sleep 300 &
outside=$!
echo outside > "$work/$token.outside"

"$own_device" sh -c '
  outside=$1 work=$2 sim_dir=$3 token=$4
  [ -d "/proc/$outside" ] && echo "sees the outside process $outside" >&2 && exit 1
  [ -e "$work/$token.outside" ] && echo "sees the outside work folder" >&2 && exit 1
  echo inside > "$work/$token.inside" && echo inside > "$sim_dir/state/$token" || exit 1
  # Left running, under a name looked for afterwards.
  (exec -a "$token-leftover" sleep 300) &
  exit 0
' own-device-test "$outside" "$work" "$sim_dir" "$token" || fail "the program inside failed (status $?)"

[ -e "$work/$token.inside" ] && fail "a work file written inside is outside"
[ -e "$sim_dir/state/$token" ] && fail "a simulator state file written inside is outside"
[ -e "$work/$token.outside" ] || fail "the outside work file is gone"
kill -0 "$outside" 2>/dev/null || fail "the outside process is gone"
for cmdline in /proc/[0-9]*/cmdline; do
  if { tr '\0' ' ' < "$cmdline"; } 2>/dev/null | grep -q "^$token-leftover"; then
    fail "a process left running inside outlived the program: $cmdline"
  fi
done

# A status other than 0 comes back as it was.
"$own_device" sh -c 'exit 7'
[ $? -eq 7 ] || fail "the program's exit status is not passed on"

kill "$outside"
rm -f "$work/$token.outside" "$work/$token.inside" "$sim_dir/state/$token"
exit $failed
