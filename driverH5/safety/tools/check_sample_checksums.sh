#!/bin/sh
# Usage: check_sample_checksums.sh <safetycrc> <configuration folder>
# Compares the checksums computed for a configuration folder with the ones
# stored in its "safety.conf" and "vkcontrol.conf".
set -eu
tool="$1"
folder="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$folder"/. "$work"/
out="$(HOME="$work" "$tool" "$work" 2>/dev/null)"
user="$(printf '%s\n' "$out" | sed -n 's/.*safetyParameters = \(0x[0-9A-Fa-f]*\).*/\1/p')"
robot="$(printf '%s\n' "$out" | sed -n 's/.*Checksum = \(0x[0-9A-Fa-f]*\).*/\1/p')"
stored_user="$(sed -n 's/^safetyParameters *= *\(0x[0-9A-Fa-f]*\).*/\1/p' "$work/safety.conf")"
stored_robot="$(sed -n '/^\[RobotConfig\]/,/^\[/s/^Checksum *= *\(0x[0-9A-Fa-f]*\).*/\1/p' "$work/vkcontrol.conf")"
status=0
if [ "$(printf '%d' "$user")" != "$(printf '%d' "$stored_user")" ]; then
  echo "safety.conf safetyParameters is $stored_user, computed $user"; status=1
fi
if [ "$(printf '%d' "$robot")" != "$(printf '%d' "$stored_robot")" ]; then
  echo "vkcontrol.conf [RobotConfig] Checksum is $stored_robot, computed $robot"; status=1
fi
# Standard output holds the two checksum lines and nothing else.
lines="$(printf '%s\n' "$out" | wc -l)"
if [ "$lines" -ne 2 ] || printf '%s\n' "$out" | grep -qv 'Checksum\|safetyParameters'; then
  echo "safetycrc printed more than the two checksum lines on standard output:"; printf '%s\n' "$out"; status=1
fi
[ $status -eq 0 ] && echo "checksums match: $user $robot"
exit $status
