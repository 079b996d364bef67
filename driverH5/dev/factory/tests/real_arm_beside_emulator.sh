#!/usr/bin/env bash
# VkControl in real-arm mode (no -r; the bus folder from VKCONTROL_BUS_DIR)
# on the sample configuration, beside the standalone bus emulator in
# lockstep for 10 s, with no client connected. Passes when
#  - every control frame the emulator sends after the first answer is
#    answered;
#  - the controller's log of the run holds no fault, no protective stop, no
#    board or safety board in a fault, violation or brake-failure mode, and
#    no error;
#  - the start-up's restart reboots the boards through the boot system;
#  - the arm reaches the state of a healthy start-up with no client and
#    stays there: both safety processors running (SCB_MODE_RUNNING) and the
#    robot mode ROBOT_MODE_POWER_OFF. Nothing powers the arm on without a
#    client (a power-on command or the pendant's request), so the boot ends
#    in POWER_OFF: robot voltage below 40 V and no joint powered.
#
#   real_arm_beside_emulator.sh VKCONTROL VKBUS_EMULATOR CONFIG_FOLDER [SECONDS [EMULATOR_OPTION...]]
#
# Emulator options after SECONDS go to the emulator as they are (for
# example --energy-eater-type 0, which the sample configuration does not
# allow, shows the check failing).
set -euo pipefail
VK="$1"
EMU="$2"
CONF="$3"
SECONDS_TO_RUN="${4:-10}"
EMU_OPTIONS=("${@:5}")

HEALTHY_ROBOT_MODE=ROBOT_MODE_POWER_OFF
HEALTHY_SCB_MODE=SCB_MODE_RUNNING

WORK="$(mktemp -d)"
EMU_PID=""
VK_PID=""
cleanup() {
  [ -n "$VK_PID" ] && kill -KILL "$VK_PID" 2>/dev/null || true
  [ -n "$EMU_PID" ] && kill -KILL "$EMU_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# An empty firmware folder (VK_BINDIR/firmware): the boot loader finds no
# boot data files, and nothing reads a real /root/firmware.
mkdir -p "$WORK/conf" "$WORK/vk" "$WORK/var" "$WORK/home" "$WORK/bin/firmware"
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
"$EMU" --dir "$WORK/bus" --lockstep --answer-timeout 2000 "${EMU_OPTIONS[@]}" >"$WORK/emu.log" 2>&1 &
EMU_PID=$!
wait_for '[ -e "$WORK/bus/config" ]' 10 || { echo "emulator did not start"; cat "$WORK/emu.log"; exit 1; }

env HOME="$WORK/home" VKCONTROL_CONFDIR="$WORK/conf" VK_CONFDIR="$WORK/vk" VKCONTROL_VARDIR="$WORK/var" \
  VK_BINDIR="$WORK/bin" VKCONTROL_BUS_DIR="$WORK/bus/" VK_FORCE_SCHED_OTHER=1 \
  unshare -rn "$VK" -u "$WORK/conf" --no-lock-pages >"$WORK/vk.log" 2>&1 &
VK_PID=$!
if ! wait_for 'grep -q "first control cycle done" "$WORK/vk.log"' 30; then
  echo "VkControl ran no control cycle"
  tail -n 40 "$WORK/vk.log"
  exit 1
fi

sleep "$SECONDS_TO_RUN"

# The log of the run, taken while the bus is still up: what the controller
# logs once the emulator has gone (end of file on the channels, failed
# sends) belongs to the shutdown, not to the run.
cp "$WORK/vk.log" "$WORK/run.log"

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

# Faults and protective stops, in the whole log (shutdown included): the
# controller's own faults ("Controller Fault. Source: ..."), protective
# stops of the device ("Protective stop. Error code: ..."), and those the
# control path raises with an error line of its own. The emulator stops
# first: the lost bus's own fault (C271A6) after it is the one expected.
stops="$(grep -E "Controller Fault|Protective stop|protective stop|TIME_BALANCE_AND_PACKET_QUEUE|Runtime is too much behind" \
  "$WORK/vk.log" | grep -v "Error code: C271A6\." || true)"
[ -z "$stops" ] || { echo "faults or protective stops in the controller's log:"; echo "$stops"; status=1; }
# A board, a joint or the safety board that reports a fault, violation or
# brake-failure mode.
faulty="$(grep -E "changed.* to [A-Z_]*(FAULT|VIOLATION|BRAKE_FAILURE)" "$WORK/run.log" || true)"
[ -z "$faulty" ] || { echo "boards in a fault mode:"; echo "$faulty"; status=1; }
errors="$(grep -E "^[0-9_:-]+ [0-9:]+ ERROR " "$WORK/run.log" || true)"
[ -z "$errors" ] || { echo "errors in the controller's log of the run:"; echo "$errors"; status=1; }

# The start-up's restart rebooted the boards through the boot system.
grep -q "LLInterface::restart: Reboot of Embedded Modules succeeded." "$WORK/run.log" ||
  { echo "the boards were not rebooted at start-up"; status=1; }

# The state reached: the last change logged is the one the arm stays in.
robot_mode="$(sed -n 's/.*robot_mode changed from [A-Z_]* to \([A-Z_]*\).*/\1/p' "$WORK/run.log" | tail -n 1)"
scb_mode="$(sed -n 's/.*LLInterface::read: SCBMode changed from [A-Z_]* to \([A-Z_]*\).*/\1/p' "$WORK/run.log" | tail -n 1)"
echo "state at the end of the run: robot mode ${robot_mode:-none}, safety board ${scb_mode:-none}"
[ "$robot_mode" = "$HEALTHY_ROBOT_MODE" ] ||
  { echo "the arm did not reach $HEALTHY_ROBOT_MODE (robot mode ${robot_mode:-none})"; status=1; }
[ "$scb_mode" = "$HEALTHY_SCB_MODE" ] ||
  { echo "the safety board did not reach $HEALTHY_SCB_MODE (${scb_mode:-none})"; status=1; }

if [ "$status" -ne 0 ]; then
  tail -n 40 "$WORK/vk.log"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
