#!/usr/bin/env bash
# The controller's external-axes bus end to end: VkControl -r on the sample
# configuration, with "--load-eab-config" naming a layout whose segment name
# is this run's own and "--save-eab-config", in a private mount and network
# namespace (a fresh /dev/shm, so that the fixed synchronisation name
# "external_axes_bus_sync" is this run's own too, and ports of its own).
# Passes when
#  - start-up configures the bus without an error line and saves the
#    layout: the saved file is the loaded one with the lock time-out in
#    force added;
#  - the segment and the synchronisation object exist with mode 0600 and
#    the default segment "external_axes_bus" was not created;
#  - the external-axes peer program attaches to the controller's segment
#    with the saved layout (it finds it, it does not create it);
#  - the controller stops on SIGTERM with status 0;
#  - a start with a layout file that does not exist logs two error lines,
#    the bus's reason (through the kit's logger) and "The external axis bus
#    could NOT be enabled: ...", saves nothing, logs no save failure, and
#    runs on.
#
#   external_axes_bus_end_to_end.sh VKCONTROL PEER CONFIG_FOLDER BUILTIN_LAYOUT_HEADER
set -uo pipefail
if [ -z "${EAB_E2E_NAMESPACE:-}" ]; then
  export EAB_E2E_NAMESPACE=1
  exec unshare -rmn bash -c \
    'mount -t tmpfs -o mode=1777 eab-e2e /dev/shm && ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
VK="$1"
PEER="$2"
CONF="$3"
HEADER="$4"

WORK="$(mktemp -d)"
VK_PID=""
status=0
cleanup() {
  [ -n "$VK_PID" ] && kill -KILL "$VK_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  status=1
}
# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}
mkdir -p "$WORK/conf" "$WORK/vk" "$WORK/var" "$WORK/home" "$WORK/bin"
cp -r "$CONF/." "$WORK/conf/"
cp "$CONF/safety.conf" "$WORK/vk/"

# The built-in layout, taken from the controller's source, on a segment of
# this run.
SEGMENT="vk_eab_e2e_$$"
python3 - "$HEADER" "$SEGMENT" "$WORK/layout.xml" <<'PY' || { echo "cannot extract the built-in layout"; exit 1; }
import re, sys
text = open(sys.argv[1]).read()
doc = re.search(r'R"XML\((.*?)\)XML"', text, re.S).group(1)
assert len(doc.encode()) == 9420
open(sys.argv[3], "w").write(doc.replace('"external_axes_bus"', '"%s"' % sys.argv[2]))
PY

# Starts the controller with the given bus options; its log goes to $1.
start_vk() {
  local log="$1"
  shift
  env HOME="$WORK/home" VKCONTROL_CONFDIR="$WORK/conf" VK_CONFDIR="$WORK/vk" VKCONTROL_VARDIR="$WORK/var" \
    VK_BINDIR="$WORK/bin" VK_FORCE_SCHED_OTHER=1 \
    unshare -rn "$VK" -r -u "$WORK/conf" --no-lock-pages "$@" >"$log" 2>&1 &
  VK_PID=$!
  if ! wait_for "grep -q 'first control cycle done' '$log'" 30; then
    echo "VkControl ran no control cycle"
    tail -n 40 "$log"
    exit 1
  fi
}
stop_vk() {
  kill -TERM "$VK_PID" 2>/dev/null || true
  if ! wait_for '! kill -0 "$VK_PID" 2>/dev/null' 20; then
    fail "VkControl did not stop within 20 s of SIGTERM"
    kill -KILL "$VK_PID" 2>/dev/null || true
  fi
  wait "$VK_PID"
  local rc=$?
  VK_PID=""
  return $rc
}
errors_in() { grep -E "^[0-9_:-]+ [0-9:]+ ERROR " "$1" || true; }
mode_of() { stat -c %a "/dev/shm/$1" 2>/dev/null || echo none; }

# 1. The bus from the layout file, saved.
start_vk "$WORK/vk.log" --load-eab-config "$WORK/layout.xml" --save-eab-config "$WORK/saved.xml"
[ -z "$(errors_in "$WORK/vk.log")" ] || { fail "errors at start-up:"; errors_in "$WORK/vk.log"; }
if [ -f "$WORK/saved.xml" ]; then
  expected="$(sed 's/resetSegmentOnConnect="0">/resetSegmentOnConnect="0" sharedMemoryLockTimeoutUs="1000">/' "$WORK/layout.xml")"
  [ "$(cat "$WORK/saved.xml")" = "$expected" ] || fail "the saved layout is not the loaded one with its time-out"
else
  fail "no layout saved"
fi
[ "$(mode_of "$SEGMENT")" = 600 ] || fail "segment mode $(mode_of "$SEGMENT"), not 600"
[ "$(mode_of external_axes_bus_sync)" = 600 ] || fail "sync object mode $(mode_of external_axes_bus_sync), not 600"
[ ! -e /dev/shm/external_axes_bus ] || fail "the default segment was created"

# The peer finds the controller's segment. The bus is disabled until a
# script defines an axis, so nothing is notified yet.
peer_out="$(printf 'served\nquit\n' | "$PEER" --layout "$WORK/saved.xml")"
expected_peer="$(printf 'ok attached segment=%s created=0\nok 0\nok bye' "$SEGMENT")"
[ "$peer_out" = "$expected_peer" ] || fail "the peer said: $peer_out"

stop_vk || fail "VkControl exited with status $?"

# 2. A layout file that does not exist: the two error lines, no save, and
# the controller runs on.
rm -f "$WORK/saved2.xml"
start_vk "$WORK/vk2.log" --load-eab-config "$WORK/missing.xml" --save-eab-config "$WORK/saved2.xml"
# (the kit's lines carry a number of their own after "[ACTIN]")
errors="$(errors_in "$WORK/vk2.log" | sed -e 's/^[0-9_:-]* [0-9:]* //' -e 's/\[ACTIN\]\[[0-9]*\]/[ACTIN][N]/')"
expected_errors="ERROR   - [ACTIN][N][default] ExternalAxesBus: failed to create SHM Data Channel: shm config file load failed: file could not be opened
ERROR   - The external axis bus could NOT be enabled: Error occurred during external axes bus initialization."
[ "$errors" = "$expected_errors" ] || { fail "expected the two bus error lines, got:"; echo "$errors"; }
grep -q "could NOT be saved" "$WORK/vk2.log" && fail "a save failure was logged"
[ ! -e "$WORK/saved2.xml" ] || fail "a layout was saved for a bus that failed"
stop_vk || fail "VkControl exited with status $?"

if [ "$status" -ne 0 ]; then
  tail -n 40 "$WORK/vk.log"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
