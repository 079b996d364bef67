#!/usr/bin/env bash
# run_in_netns.sh gives each run its own /dev/shm: an object a run creates
# there is not in the host's /dev/shm, and a second run does not see it.
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
NAME="vk_netns_probe_$$"
bash "$HERE/run_in_netns.sh" bash -c "touch /dev/shm/$NAME && [ -e /dev/shm/$NAME ]" || { echo "FAILED: the run could not create its object"; exit 1; }
if [ -e "/dev/shm/$NAME" ]; then
  rm -f "/dev/shm/$NAME"
  echo "FAILED: the run's shared-memory object is in the host's /dev/shm"
  exit 1
fi
bash "$HERE/run_in_netns.sh" bash -c "[ ! -e /dev/shm/$NAME ] && ip -o link show | grep -q ' lo:.*UP'" || { echo "FAILED: a second run shares the first's /dev/shm or has no loopback up"; exit 1; }
echo "passed"
