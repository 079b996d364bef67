#!/usr/bin/env bash
# VkControl in real-arm mode (no -r; the bus folder from VKCONTROL_BUS_DIR)
# beside the standalone bus emulator in lockstep for 10 s: every control
# frame the emulator sends after the first answer is answered.
#
#   real_arm_beside_emulator.sh VKCONTROL VKBUS_EMULATOR CONFIG_FOLDER [SECONDS]
set -euo pipefail
VK="$1"
EMU="$2"
CONF="$3"
SECONDS_TO_RUN="${4:-10}"

WORK="$(mktemp -d)"
EMU_PID=""
VK_PID=""
cleanup() {
  [ -n "$VK_PID" ] && kill -KILL "$VK_PID" 2>/dev/null || true
  [ -n "$EMU_PID" ] && kill -KILL "$EMU_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/conf" "$WORK/vk" "$WORK/var" "$WORK/home"
cp -r "$CONF/." "$WORK/conf/"
cp "$CONF/safety.conf" "$WORK/vk/"

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

# A late answer under load still counts as an answer; only a frame never
# answered is lost.
"$EMU" --dir "$WORK/bus" --lockstep --answer-timeout 2000 >"$WORK/emu.log" 2>&1 &
EMU_PID=$!
wait_for '[ -e "$WORK/bus/config" ]' 10 || { echo "emulator did not start"; cat "$WORK/emu.log"; exit 1; }

env HOME="$WORK/home" VKCONTROL_CONFDIR="$WORK/conf" VK_CONFDIR="$WORK/vk" VKCONTROL_VARDIR="$WORK/var" \
  VKCONTROL_BUS_DIR="$WORK/bus/" VK_FORCE_SCHED_OTHER=1 \
  "$VK" -u "$WORK/conf" --no-lock-pages >"$WORK/vk.log" 2>&1 &
VK_PID=$!
if ! wait_for 'grep -q "first control cycle done" "$WORK/vk.log"' 30; then
  echo "VkControl ran no control cycle"
  tail -n 40 "$WORK/vk.log"
  exit 1
fi

sleep "$SECONDS_TO_RUN"

# The emulator stops first, so that no frame goes out after the controller
# has stopped answering; then the controller.
kill -TERM "$EMU_PID"
wait "$EMU_PID" || true
EMU_PID=""
kill -TERM "$VK_PID" 2>/dev/null || true
if ! wait_for '! kill -0 "$VK_PID" 2>/dev/null' 20; then
  echo "VkControl did not stop within 20 s of SIGTERM"
  tail -n 40 "$WORK/vk.log"
  exit 1
fi
wait "$VK_PID" || true
VK_PID=""

summary="$(grep "control frames sent" "$WORK/emu.log" || true)"
echo "$summary"
grep "the device cycle ran" "$WORK/vk.log" | tail -n 1 || true
sent="$(sed -n 's/.*: \([0-9]*\) control frames sent.*/\1/p' <<<"$summary")"
answered="$(sed -n 's/.* \([0-9]*\) answered.*/\1/p' <<<"$summary")"
lost="$(sed -n 's/.* \([0-9]*\) unanswered after the first answer.*/\1/p' <<<"$summary")"
cycles="$(sed -n 's/.*the device cycle ran \([0-9]*\) cycles.*/\1/p' "$WORK/vk.log" | tail -n 1)"
status=0
if [ -z "$sent" ] || [ -z "$lost" ] || [ -z "$answered" ]; then
  echo "no summary from the emulator"; cat "$WORK/emu.log"; status=1
else
  # One control frame per millisecond at most; the run must cover most of it.
  minimum=$((SECONDS_TO_RUN * 1000 / 2))
  [ "$sent" -ge "$minimum" ] || { echo "only $sent control frames in ${SECONDS_TO_RUN} s"; status=1; }
  [ "$lost" -eq 0 ] || { echo "$lost control frames were not answered"; status=1; }
fi
[ -n "$cycles" ] && [ "$cycles" -gt 0 ] || { echo "VkControl reported no device cycles"; status=1; }
if [ "$status" -ne 0 ]; then
  tail -n 40 "$WORK/vk.log"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
