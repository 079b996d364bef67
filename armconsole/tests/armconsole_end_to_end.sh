#!/usr/bin/env bash
# armconsole end to end: the daemon in tmux (200 x 60, tmux-256color,
# C.UTF-8) on the sample configuration, beside the standalone bus emulator
# in lockstep, with the stand-in stopvkcontrol first on PATH, in a private
# network namespace (its fixed ports 50008, 50003, 50006 and the others are
# its own there, and there is no "eth0"). Passes when
#  - stopvkcontrol ran, and the status screen appears with the header's
#    "No IP" and "76.20.31-";
#  - a Python client on port 50008 gets 357-byte status messages, powers
#    the arm on with [2, 0, 1] and sees the robot mode go from POWER_OFF (3)
#    to POWER_ON (4), then, once it has asked the joints to go idle, IDLE
#    (5);
#  - F2 shows the boot report, F3 the system log, F4 the internal log with
#    the client's last commands;
#  - Escape powers the arm down and the daemon exits 0, the alternate
#    screen left and the cursor visible;
#  - on the way the arm's boards boot (ARM_BOOTING, 10, between POWER_ON
#    and IDLE), and the power state machine logs no unexpected robot mode:
#    it went from ToBooting through Booting to On;
#  - the daemon's log holds no fault, violation or protective stop, and no
#    error but the serial number upload the sample configuration has no
#    valid serial for.
# The emulator's boards start in their boot loader, as at a power-up of the
# control box (--bootloader): the daemon boots them when it starts. The
# base filter board stays silent, as for the sample's robot type, which has
# none.
#
# SCENARIO (default "screens") picks the run:
#  - screens: the run above;
#  - screens-joints-boot-loader: the same with the joints' and the tool's
#    boot loaders silent while the arm is off (--joints-boot-loader);
#  - speed-limits: the client brings the arm to RUNNING, limits the base to
#    0.5 rad/s and asks for 1e300 rad/s: the target speed holds at 0.5
#    rad/s (the clamp logged); a target position of 1e39 is refused as out
#    of range; then Escape as in the run above;
#  - keys: the client brings the arm to RUNNING and limits the base to 0.5
#    rad/s; the console's '1' selects the base and 'F' is pressed 60 times
#    (0.6 rad/s): the target speed holds at 0.5 rad/s, the clamp logged with
#    the control port's warning; then Escape as in the run above;
#  - jog-escape, jog-sigint, jog-sighup, jog-sigterm: the client brings the
#    arm to RUNNING and jogs the base at 0.5 rad/s; then Escape (or SIGINT,
#    SIGHUP or SIGTERM to the daemon) while it moves. The daemon must stop
#    the joint, power the arm off (after a signal, POWER_OFF logged within
#    1 s) and exit 0 within 60 s, the terminal restored, with the same log
#    checks;
#  - silent-client: with the arm idle a second client connects to 50008
#    and never reads: 10 s after the daemon's first "Client is behind" line
#    there are at most 11 of them (the first, then at most one a second: a
#    minute would give at most 61), and at least 5 (the warning goes on),
#    the later ones with the count of messages dropped; then the quit as in
#    screens;
#  - bus-gone: with the arm idle the emulator is stopped (SIGTERM) under the
#    running daemon: it must end within 10 s with exit status 2, the
#    terminal restored, saying on it that the arm's bus went away.
#  - bus-killed: the same with the emulator killed (SIGKILL): its devices
#    stay in the folder, but its control channel ends. The daemon must end
#    within 1.5 s of the kill (times ARMCONSOLE_E2E_SLACK, 1 by default),
#    saying that the arm was not powered down from here, with at most 20
#    warnings logged after the kill;
#  - bus-paused: with the arm idle the emulator is paused (SIGSTOP) for
#    0.5 s: the daemon goes on; then for 2 s: nothing answers on the bus's
#    devices, and it ends with exit status 2, the terminal restored and
#    told;
#  - jog-escape-kill: the base jogs as in jog-escape; Escape, and the
#    emulator killed within 0.1 s, during the power-down: the daemon must
#    end with exit status 2 within 1.5 s of the kill (times the slack), the
#    terminal restored and told that the arm was not powered down from
#    here;
#  - power-off-client, power-off-key, power-cycle-key: the base jogs as in
#    jog-escape, the other joints RUNNING; then the arm is powered off by a
#    client's [2, 0, 2], by the key n, or by the key M, which also starts
#    the power cycling (ended by M again once the arm is on and idle). The
#    arm must reach POWER_OFF by the safety board's handshake; then Escape
#    as in screens;
#  - joints-boot-loader-alone: the emulator with --joints-boot-loader but
#    without --bootloader (its boards up at the start, the joints' and the
#    tool's boot loaders silent while the arm is off, as on a real arm):
#    the power on must give the robot modes 3 4 10 4 5, the joints RUNNING
#    on request and the base jogging, with no status message on 50008 more
#    than 1 s after the one before; then Escape as in screens;
#  - restart-while-booting: the emulator as in joints-boot-loader-alone; a
#    client asks for a restart of the boards while the arm's boards boot
#    after a power on: the status messages on 50008 go on (none more than
#    1 s after the one before) while the restart runs to its end; then
#    Escape ends the daemon with exit status 0 (what the restart leaves of
#    the arm is not judged);
#  - jog-stall-0.5, jog-stall-0.7: the base jogs as in jog-escape; the
#    emulator is paused for 0.5 s (0.7 s): the stall's protective stop holds
#    the base: a client on 50008 sees the safety mode leave normal, and a
#    second after the stop and a new jog command the base's target speed 0
#    and its measured speed 0, and never a measured speed beyond the jog's
#    0.5 rad/s in either direction; the daemon goes on, and Escape ends it;
#  - no-link: no emulator at all, so the link to the arm never opens: the
#    daemon must end by itself with exit status 2, the terminal restored,
#    saying on it that the link did not open.
# Every scenario that quits checks that the arm was powered off by the
# safety board's handshake (no forced power off), that no joint went to
# RUNNING more than once and that every joint reported ready for power off.
#
#   armconsole_end_to_end.sh ARMCONSOLE VKBUS_EMULATOR CONFIG_FOLDER STOPVKCONTROL_FOLDER CLIENT_PY [SCENARIO]
set -uo pipefail
if [ -z "${ARMCONSOLE_E2E_NAMESPACE:-}" ]; then
  export ARMCONSOLE_E2E_NAMESPACE=1
  exec unshare -rn bash "$0" "$@"
fi
ARMCONSOLE="$1"
EMU="$2"
CONF="$3"
STUB="$4"
CLIENT="$5"
SCENARIO="${6:-screens}"

WORK="$(mktemp -d)"
SOCKET="armconsole-e2e-$$"
EMU_PID=""
status=0
cleanup() {
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  [ -n "$EMU_PID" ] && kill -KILL "$EMU_PID" 2>/dev/null || true
  # ARMCONSOLE_E2E_KEEP=FOLDER keeps the daemon's log folder for a look.
  if [ -n "${ARMCONSOLE_E2E_KEEP:-}" ]; then cp -r "$WORK/var" "$ARMCONSOLE_E2E_KEEP" 2>/dev/null; fi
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
    sleep 0.1
  done
}
screen_text() { tmux -L "$SOCKET" capture-pane -p -t t; }
screen_has() { screen_text | grep -qF -- "$1"; }

ip link set lo up || { echo "no loopback in the namespace"; echo "0 passed, 1 failed"; exit 1; }
mkdir -p "$WORK/conf" "$WORK/vk" "$WORK/var" "$WORK/home" "$WORK/bin/firmware"
cp -r "$CONF/." "$WORK/conf/"
cp "$CONF/safety.conf" "$WORK/vk/"

EMU_BOOT="--bootloader"
case "$SCENARIO" in
  screens-joints-boot-loader) EMU_BOOT="--bootloader --joints-boot-loader" ;;
  joints-boot-loader-alone | restart-while-booting) EMU_BOOT="--joints-boot-loader" ;;
esac
if [ "$SCENARIO" != no-link ]; then
  "$EMU" --dir "$WORK/bus" --lockstep --answer-timeout 2000 --silent-board 11 $EMU_BOOT >"$WORK/emu.log" 2>&1 &
  EMU_PID=$!
  wait_for '[ -e "$WORK/bus/config" ]' 10 || { echo "emulator did not start"; cat "$WORK/emu.log"; exit 1; }
fi

tmux -L "$SOCKET" -f /dev/null start-server \; set -g remain-on-exit on \; \
  new-session -d -s t -x 200 -y 60 -e TERM=tmux-256color -e LANG=C.UTF-8 \
  "env PATH='$STUB':\"\$PATH\" HOME='$WORK/home' VKCONTROL_CONFDIR='$WORK/conf' VK_CONFDIR='$WORK/vk' \
   VKCONTROL_VARDIR='$WORK/var' VK_BINDIR='$WORK/bin' VKCONTROL_BUS_DIR='$WORK/bus/' VK_FORCE_SCHED_OTHER=1 \
   STOPVKCONTROL_RECORD='$WORK/stopvkcontrol.txt' '$ARMCONSOLE'; echo \"armconsole exited: \$?\"; sleep 120"

# The daemon restored the terminal on its way out: the primary screen and a
# visible cursor.
check_restored() {
  local state
  state="$(tmux -L "$SOCKET" display -p -t t '#{alternate_on} #{cursor_flag}')"
  echo "after the exit (alternate screen, cursor): $state; $(screen_text | grep "armconsole exited")"
  [ "$state" = "0 1" ] || fail "expected the primary screen and a visible cursor"
}
finish() {
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$WORK/var/logger/internal.log"
    echo "0 passed, 1 failed"
    exit 1
  fi
  echo "1 passed, 0 failed"
  exit 0
}

if [ "$SCENARIO" = no-link ]; then
  if wait_for 'screen_has "armconsole exited: "' 60; then
    check_restored
    screen_has "armconsole exited: 2" || fail "the daemon's exit status is not 2"
    screen_has "armconsole: the link to the arm did not open" ||
      { fail "the terminal does not say that the link did not open"; screen_text; }
  else
    fail "the daemon did not end by itself without a link to the arm"
    screen_text
  fi
  grep -q "Logger::start - The link to the arm did not open" "$WORK/var/logger/internal.log" ||
    fail "the daemon's log does not say that the link did not open"
  finish
fi

if [ "$SCENARIO" = restart-while-booting ]; then
  python3 "$CLIENT" 50008 60 restart >"$WORK/client.log" 2>&1 || fail "the client did not get to the restart"
  cat "$WORK/client.log"
  gap="$(sed -n 's/^largest gap \([0-9.]*\) s$/\1/p' "$WORK/client.log")"
  [ -n "$gap" ] && awk -v g="$gap" 'BEGIN { exit !(g <= 1.0) }' ||
    fail "the status messages stopped for ${gap:-?} s during the restart (at most 1 s)"
  LOG="$WORK/var/logger/internal.log"
  wait_for 'grep -q "LLInterface::restart: Reboot of Embedded Modules" "$LOG"' 30 || fail "the restart did not end"
  tmux -L "$SOCKET" send-keys -t t Escape
  if wait_for 'screen_has "armconsole exited: "' 60; then
    check_restored
    screen_has "armconsole exited: 0" || fail "the daemon's exit status is not 0"
  else
    fail "the daemon did not exit after Escape"
  fi
  finish
fi

if ! wait_for 'screen_has "ROBOT_MODE_" && screen_has "76.20.31-" && screen_has "Wrist3"' 30; then
  fail "the status screen did not appear"
  screen_text
fi
screen_has "No IP" || fail "the header does not show No IP"
grep -q "stopvkcontrol ran" "$WORK/stopvkcontrol.txt" 2>/dev/null || fail "stopvkcontrol did not run"

CLIENT_MODE=""
case "$SCENARIO" in
  jog-* | joints-boot-loader-alone) CLIENT_MODE=jog ;;
  speed-limits) CLIENT_MODE=limits ;;
  keys) CLIENT_MODE=keys ;;
esac
# The arm's serial number download of a power on steps only while the arm
# is idle, and a power off during it waits for it: the power-off scenarios
# let it end before they run the joints (and before they quit).
serial_downloads() { grep -c "RobotSerialNumberFileHandler::handleDownloadDone: Serial numbers on the joints" \
  "$WORK/var/logger/internal.log" 2>/dev/null; }
if [ "$SCENARIO" = keys ]; then
  # The client follows the target speed while the keys are pressed.
  python3 "$CLIENT" 50008 60 keys >"$WORK/client.log" 2>&1 &
  KEYS_CLIENT=$!
  # The keys once the daemon has taken the client's limit.
  if wait_for 'grep -q "^ready for the keys" "$WORK/client.log" &&
               grep -q "SpeedAndAccelLimitHandler::execute - vMax: 0.5000" "$WORK/var/logger/internal.log"' 90; then
    tmux -L "$SOCKET" send-keys -t t 1
    wait_for 'screen_has "-> 0"' 10 || fail "the key 1 did not select the base"
    # shellcheck disable=SC2046
    tmux -L "$SOCKET" send-keys -t t $(printf 'F %.0s' $(seq 60))
  fi
  wait "$KEYS_CLIENT" || fail "the client did not see the keys held at the speed limit"
else
  python3 "$CLIENT" 50008 60 $CLIENT_MODE >"$WORK/client.log" 2>&1 || fail "the client did not see the arm reach IDLE (or jog)"
fi
cat "$WORK/client.log"
# A client that connects early sees the arm still booting first. The first
# POWER_ON, between the power on and the joints' boot, can be shorter than
# one status message on a loaded machine: it may be missed.
grep -Eq "^modes ([0-9]+ )*3 (4 )?([0-9]+ )*10 ([0-9]+ )*5$" "$WORK/client.log" ||
  fail "robot modes not POWER_OFF, POWER_ON, ARM_BOOTING, then IDLE"
if [ "$SCENARIO" = joints-boot-loader-alone ]; then
  grep -Eq "^modes ([0-9]+ )*3 4 10 4 5$" "$WORK/client.log" || fail "robot modes not 3 4 10 4 5"
  gap="$(sed -n 's/^largest gap \([0-9.]*\) s$/\1/p' "$WORK/client.log")"
  [ -n "$gap" ] && awk -v g="$gap" 'BEGIN { exit !(g <= 1.0) }' ||
    fail "the status messages stopped for ${gap:-?} s (at most 1 s)"
fi
if [ "${SCENARIO%%-*}" = power ]; then
  wait_for '[ "$(serial_downloads)" -ge 1 ]' 30 || fail "the serial number download did not end"
  python3 "$CLIENT" 50008 60 jog >"$WORK/jog.log" 2>&1 || fail "the client did not jog the base"
  cat "$WORK/jog.log"
  grep -q "^jogging" "$WORK/jog.log" || fail "the base did not jog"
  wait_for 'screen_has "ROBOT_MODE_RUNNING"' 10 || fail "the header does not show ROBOT_MODE_RUNNING"
elif [ -z "$CLIENT_MODE" ]; then
  wait_for 'screen_has "ROBOT_MODE_IDLE"' 10 || fail "the header does not show ROBOT_MODE_IDLE"
else
  wait_for 'screen_has "ROBOT_MODE_RUNNING"' 10 || fail "the header does not show ROBOT_MODE_RUNNING"
fi
# The boards' values reach the panels through the device adapters.
screen_has "SCB - A: RUNNING - B: RUNNING" || fail "the safety board panel does not show both processors running"
screen_has "Voltage In: 48.000V" || fail "the safety board panel does not show its input voltage"
# A joint that a board file transfer reboots boots again and, still asked to
# be idle, goes idle again.
six_idle() { [ "$(screen_text | grep -E "(Base|Shoulder|Elbow|Wrist1|Wrist2|Wrist3) .* IDLE " | wc -l)" -eq 6 ]; }
if [ "${SCENARIO%%-*}" = screens ]; then
  wait_for six_idle 20 || { fail "the joint table does not show six idle joints"; screen_text; }

  tmux -L "$SOCKET" send-keys -t t F2
  wait_for 'screen_has "------------ Bootstatus ------------" && screen_has "Overall bootloader status: "' 10 ||
    fail "F2 does not show the boot report"
  tmux -L "$SOCKET" send-keys -t t F3
  wait_for 'screen_has "----------- System Log -----------"' 10 || fail "F3 does not show the system log"
  tmux -L "$SOCKET" send-keys -t t F4
  # The newest lines: the client's last commands (its power on may have
  # scrolled away behind the boot's lines).
  wait_for 'screen_has "------- Internal Log --------" && screen_has "JointView::GotoIdleHandler::execute - Go to Idle"' 10 ||
    { fail "F4 does not show the internal log with the client's command"; screen_text; }
  tmux -L "$SOCKET" send-keys -t t F1
  wait_for 'screen_has "Wrist3"' 10 || fail "F1 does not show the status screen again"
elif [ "$SCENARIO" = speed-limits ]; then
  grep -q "^limits held" "$WORK/client.log" || fail "the base's speed limit or position refusal did not hold"
elif [ "$SCENARIO" = keys ]; then
  grep -q "^keys held" "$WORK/client.log" || fail "the keys did not hold the base's target speed at its limit"
elif [ -n "$CLIENT_MODE" ]; then
  grep -q "^jogging" "$WORK/client.log" || fail "the base did not jog"
fi

if [ "$SCENARIO" = silent-client ]; then
  python3 "$CLIENT" 50008 120 silent >"$WORK/silent.log" 2>&1 &
  SILENT_PID=$!
  behind() { grep -F "ControlSocket::pushData - Client is behind" "$WORK/var/logger/internal.log" 2>/dev/null; }
  if wait_for '[ -n "$(behind)" ]' 90; then
    # Seen within 0.1 s of the first line: 10 s later there are at most
    # 1 + 10 lines (the first, then at most one a second).
    sleep 10
    counts="$(behind | wc -l)"
    with_count="$(behind | grep -c "status messages dropped since)")"
    echo "'Client is behind' lines 10 s after the first: $counts ($with_count with a count)"
    [ "$counts" -le 11 ] || fail "$counts \"Client is behind\" lines in 10 s (at most 11)"
    [ "$counts" -ge 5 ] || fail "only $counts \"Client is behind\" lines in 10 s: the warning stopped"
    [ "$with_count" -ge 1 ] || fail "no line with the count of dropped messages"
  else
    fail "the client that never reads was never behind"
  fi
  # It stays connected through the quit: the messages dropped since the
  # last line are counted once more when the daemon stops.
fi

SLACK="${ARMCONSOLE_E2E_SLACK:-1}"
# Waits for the daemon's exit after the bus went at $1 (date +%s.%N): within
# $2 s (times the slack) with status 2, the terminal restored and told that
# the bus went away ($3: how) and the arm was not powered down from here.
expect_bus_exit() {
  local since="$1" bound="$2" how="$3" took
  if wait_for 'screen_has "armconsole exited: "' 10; then
    took="$(awk -v a="$since" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')"
    echo "the daemon ended $took s after the bus went (or less; at most $bound s x $SLACK)"
    awk -v t="$took" -v b="$bound" -v k="$SLACK" 'BEGIN { exit !(t <= b * k) }' ||
      fail "the daemon ended $took s after the bus went (at most $bound s x $SLACK)"
    check_restored
    screen_has "armconsole exited: 2" || fail "the daemon's exit status is not 2"
    screen_text | tr -d '\n' | grep -qF "armconsole: the arm's bus went away ($how" ||
      { fail "the terminal does not say the bus went away ($how ...)"; screen_text; }
    screen_text | tr -d '\n' | grep -qF "the arm was not powered down from here" ||
      fail "the terminal does not say the arm was not powered down from here"
  else
    fail "the daemon did not end within 10 s of the bus going away"
    screen_text
  fi
}

if [ "$SCENARIO" = bus-paused ]; then
  wait_for six_idle 20 || fail "the joint table does not show six idle joints"
  LOG="$WORK/var/logger/internal.log"
  kill -STOP "$EMU_PID"
  sleep 0.5
  kill -CONT "$EMU_PID"
  # Survived: still running a while later, the arm still shown idle.
  sleep 2
  if screen_has "armconsole exited: "; then
    fail "the daemon ended after a pause of 0.5 s"
    screen_text
    finish
  fi
  six_idle || fail "after a pause of 0.5 s the joint table does not show six idle joints"
  echo "a pause of 0.5 s: the daemon goes on"
  paused_at="$(date +%s.%N)"
  kill -STOP "$EMU_PID"
  sleep 2
  kill -CONT "$EMU_PID"
  expect_bus_exit "$paused_at" 10 "nothing answered on its devices"
  grep -q "Logger::readArm - The arm's bus went away (nothing answered on its devices" "$LOG" ||
    fail "the daemon's log does not say nothing answered on the bus"
  finish
fi

if [ "${SCENARIO#jog-stall-}" != "$SCENARIO" ]; then
  pause="${SCENARIO#jog-stall-}"
  python3 "$CLIENT" 50008 10 stall-watch >"$WORK/watch.log" 2>&1 &
  WATCH_PID=$!
  wait_for 'grep -q "^watching" "$WORK/watch.log"' 10 || fail "the watching client did not start"
  kill -STOP "$EMU_PID"
  sleep "$pause"
  kill -CONT "$EMU_PID"
  wait "$WATCH_PID" || fail "the base was not held by the stall's stop (paused $pause s)"
  cat "$WORK/watch.log"
  if screen_has "armconsole exited: "; then
    fail "the daemon ended after a pause of $pause s"
    screen_text
    finish
  fi
  tmux -L "$SOCKET" send-keys -t t Escape
  wait_for 'screen_has "armconsole exited: "' 60 || fail "the daemon did not exit after Escape"
  finish
fi

if [ "$SCENARIO" = jog-escape-kill ]; then
  LOG="$WORK/var/logger/internal.log"
  tmux -L "$SOCKET" send-keys -t t Escape
  sleep 0.05
  kill -KILL "$EMU_PID"
  killed_at="$(date +%s.%N)"
  wait "$EMU_PID" 2>/dev/null
  EMU_PID=""
  expect_bus_exit "$killed_at" 1.5 "its control channel ended"
  grep -q "Logger::readArm - The arm's bus went away (its control channel ended); quitting" "$LOG" ||
    fail "the daemon's log does not say the bus's control channel ended"
  finish
fi

if [ "$SCENARIO" = bus-gone ] || [ "$SCENARIO" = bus-killed ]; then
  wait_for six_idle 20 || fail "the joint table does not show six idle joints"
  LOG="$WORK/var/logger/internal.log"
  lines_before="$(wc -l <"$LOG")"
  limit=10
  if [ "$SCENARIO" = bus-killed ]; then
    limit=5
    kill -KILL "$EMU_PID"
  else
    kill -TERM "$EMU_PID"
  fi
  killed_at="$(date +%s.%N)"
  wait "$EMU_PID" 2>/dev/null
  EMU_PID=""
  if [ "$SCENARIO" = bus-killed ]; then
    expect_bus_exit "$killed_at" 1.5 "its control channel ended"
  elif wait_for 'screen_has "armconsole exited: "' "$limit"; then
    echo "the daemon ended $(awk -v a="$killed_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s after the signal (or less)"
    check_restored
    screen_has "armconsole exited: 2" || fail "the daemon's exit status is not 2"
    screen_has "armconsole: the arm's bus went away" || { fail "the terminal does not say the bus went away"; screen_text; }
  else
    fail "the daemon did not end within $limit s of the bus going away"
    screen_text
  fi
  grep -q "Logger::readArm - The arm's bus went away" "$LOG" || fail "the daemon's log does not say the bus went away"
  warnings="$(tail -n +"$((lines_before + 1))" "$LOG" | grep -cE "^[0-9:]+ [0-9:]+ [0-9:]+ WARNING")"
  echo "$warnings warnings logged after the signal"
  [ "$warnings" -le 20 ] || { fail "$warnings warnings after the signal (at most 20)";
    tail -n +"$((lines_before + 1))" "$LOG" | grep -E "WARNING" | cut -c 1-160 | sort | uniq -c | sort -rn | head; }
  finish
fi

# A power off while the joints run: from a client, by key, by power cycling.
if [ "${SCENARIO%%-*}" = power ]; then
  case "$SCENARIO" in
    power-off-client) python3 "$CLIENT" 50008 30 off >"$WORK/off.log" 2>&1 ;;
    power-off-key)
      tmux -L "$SOCKET" send-keys -t t n
      python3 "$CLIENT" 50008 30 await-off >"$WORK/off.log" 2>&1 ;;
    power-cycle-key)
      # The key powers the arm off and cycles it: on again at once, off
      # again after 2 s on. A client asks the joints of that power on to go
      # idle; once its serial number download has ended, the key again ends
      # the cycling and powers the arm off.
      tmux -L "$SOCKET" send-keys -t t M
      python3 "$CLIENT" 50008 30 await-off >"$WORK/off.log" 2>&1
      python3 "$CLIENT" 50008 30 >"$WORK/cycle.log" 2>&1 || fail "the power cycle's power on did not reach IDLE"
      wait_for '[ "$(serial_downloads)" -ge 2 ]' 30 || fail "the power cycle's serial number download did not end"
      tmux -L "$SOCKET" send-keys -t t M
      python3 "$CLIENT" 50008 30 await-off >>"$WORK/off.log" 2>&1 ;;
  esac
  cat "$WORK/off.log"
  grep -q "^powered off" "$WORK/off.log" || fail "the arm did not reach POWER_OFF"
  grep -qE "robot_mode changed from ROBOT_MODE_[A-Z_]+ to ROBOT_MODE_POWER_OFF" "$WORK/var/logger/internal.log" ||
    fail "no power off in the daemon's log"
fi

# The pane's shell outlives the daemon (a dead pane reports no cursor), so
# the terminal is read as the daemon left it.
if [ "$SCENARIO" = jog-sigint ] || [ "$SCENARIO" = jog-sighup ] || [ "$SCENARIO" = jog-sigterm ]; then
  # The daemon is the only child of the pane's shell.
  DAEMON_PID="$(pgrep -P "$(tmux -L "$SOCKET" display -p -t t '#{pane_pid}')" -x armconsole)"
  SIGNAL="${SCENARIO#jog-sig}"
  lines_before="$(wc -l <"$WORK/var/logger/internal.log")"
  [ -n "$DAEMON_PID" ] && kill -"${SIGNAL^^}" "$DAEMON_PID" || fail "no daemon process to signal"
  signalled_at="$(date +%s.%N)"
  # The arm is off within 1 s of the signal (times the slack).
  if wait_for 'tail -n +"$((lines_before + 1))" "$WORK/var/logger/internal.log" |
               grep -qE "robot_mode changed from ROBOT_MODE_[A-Z_]+ to ROBOT_MODE_POWER_OFF"' 10; then
    took="$(awk -v a="$signalled_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')"
    echo "POWER_OFF logged ${took} s after SIG${SIGNAL^^} (or less)"
    awk -v t="$took" -v s="${ARMCONSOLE_E2E_SLACK:-1}" 'BEGIN { exit !(t <= 1.0 * s) }' ||
      fail "POWER_OFF logged ${took} s after SIG${SIGNAL^^} (at most 1 s)"
  else
    fail "no POWER_OFF logged within 10 s of SIG${SIGNAL^^}"
  fi
else
  tmux -L "$SOCKET" send-keys -t t Escape
fi
if wait_for 'screen_has "armconsole exited: "' 60; then
  check_restored
  screen_has "armconsole exited: 0" || fail "the daemon's exit status is not 0"
else
  fail "the daemon did not exit after Escape"
  screen_text
fi
kill -TERM "$EMU_PID" 2>/dev/null
wait "$EMU_PID" 2>/dev/null
EMU_PID=""
if [ "$SCENARIO" = silent-client ]; then
  kill "$SILENT_PID" 2>/dev/null
  wait "$SILENT_PID" 2>/dev/null
  grep -qE "ControlSocket::stop - Client is behind \([0-9]+ status messages dropped since\)" \
    "$WORK/var/logger/internal.log" || fail "no count of the messages dropped since the last line at the quit"
fi

LOG="$WORK/var/logger/internal.log"
[ -s "$LOG" ] || fail "no internal.log"
if [ "$SCENARIO" = speed-limits ]; then
  grep -q "SetSpeedHandler::execute - Target speed 1e+300 clamped to 0.500000" "$LOG" ||
    fail "no clamp of the target speed in the log"
  grep -q "SpeedAndAccelLimitHandler::execute - vMax 1e+30 bounded to 3.300000 (the safety set's joint speed limit)" "$LOG" ||
    fail "no bound of vMax by the safety set's joint speed limit in the log"
  grep -q "SpeedAndAccelLimitHandler::execute - aMax 1e+30 bounded to 31.415926" "$LOG" ||
    fail "no bound of aMax in the log"
  grep -q "SetPositionHandler::execute - Refused target position: 1e+39 is out of range" "$LOG" ||
    fail "no refusal of the target position 1e39 as out of range in the log"
fi
if [ "$SCENARIO" = keys ]; then
  grep -q "JointView::increaseTargetSpeed - Target speed 0.51 clamped to 0.500000 (the speed limit 0.500000)" "$LOG" ||
    fail "no clamp of the keys' target speed in the log"
fi
[ -f "$WORK/var/logger/log.txt" ] || fail "no log.txt"
faults="$(grep -E "Controller Fault|Protective stop|protective stop|changed.* to [A-Z_]*(FAULT|VIOLATION|BRAKE_FAILURE)" "$LOG")"
[ -z "$faults" ] || { fail "faults in the daemon's log"; echo "$faults"; }
# The silent client's lines are that scenario's: its drops, and the
# transmitter's one empty pop per dropped message once the client is gone
# (a dropped message still counts in the queue's semaphore).
behind_explained="^$"
[ "$SCENARIO" = silent-client ] &&
  behind_explained="ControlSocket::(pushData|stop) - Client is behind|ControlSocket::Transmitter::run - Pop from the message buffer failed"
# A reading of the bus's time balance out of step with the state queue while
# the arm stands still is logged as an error and then ignored by the driver
# itself ("Ignoring check because the robot is standing still"); a loaded
# machine can make one. It is explained only where each such line has its
# ignore line (one that stopped the arm is a protective stop above).
out_of_sync="ControlDataReceiver::verifyTimeBalanceAndQueueInSync TIME_BALANCE_AND_PACKET_QUEUE_OUT_OF_SYNC: "
if [ "$(grep -c -- "$out_of_sync" "$LOG")" = "$(grep -c "Ignoring check because the robot is standing still" "$LOG")" ]; then
  behind_explained="$behind_explained|$out_of_sync"
fi
errors="$(grep -E "^[0-9:]+ [0-9:]+ [0-9:]+ ERROR" "$LOG" | grep -Ev -- "$behind_explained" |
  grep -v "RobotSerialNumberFileHandler::upload: Skipping uploading serial to arm, as it is invalid")"
[ -z "$errors" ] || { fail "errors in the daemon's log"; echo "$errors"; }
grep -q "robot_mode changed from ROBOT_MODE_IDLE to ROBOT_MODE_POWER_OFF\|robot_mode changed from [A-Z_]* to ROBOT_MODE_POWER_OFF" "$LOG" ||
  fail "the arm was not powered off before the exit"
# The power off is the handshake's, not the forced one, and the power-down
# phase requests no joint mode: each joint went to RUNNING once at most, and
# every joint reported ready for power off before the arm went off.
forced="$(grep -F "forcing SCB Power Off" "$LOG")"
[ -z "$forced" ] || { fail "the power off was forced"; echo "$forced" | head -3; }
to_running="$(grep -cE "mode for joint # [1-6] changed: from [A-Z_]+ to RUNNING" "$LOG")"
[ "$to_running" -le 6 ] || fail "joints were set running $to_running times (a mode requested while powering down)"
for j in 1 2 3 4 5 6; do
  grep -qE "mode for joint # $j changed: from [A-Z_]+ to JOINT_READY_FOR_POWER_OFF" "$LOG" ||
    fail "joint $j did not report ready for power off"
done

if [ "$status" -ne 0 ]; then
  tail -n 30 "$LOG"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
