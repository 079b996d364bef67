#!/usr/bin/env bash
# Runs a command in a user, network and mount namespace of its own with only
# the loopback interface, up, and a fresh /dev/shm: a controller that binds
# the fixed client ports shares them with nothing else on the machine, and
# the shared-memory objects it creates under fixed names (the external-axes
# bus segment and its synchronisation object) are this run's own and vanish
# with it.
set -euo pipefail
exec unshare --user --map-root-user --net --mount bash -c \
  'mount -t tmpfs -o mode=1777 vk-netns /dev/shm && ip link set lo up && exec "$@"' run_in_netns "$@"
