#!/usr/bin/env bash
# Runs a command in a user and network namespace of its own with only the
# loopback interface, up: a controller that binds the fixed client ports
# shares them with nothing else on the machine.
set -euo pipefail
exec unshare --user --map-root-user --net bash -c 'ip link set lo up && exec "$@"' run_in_netns "$@"
