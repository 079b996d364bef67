#!/bin/sh
# The whole controller against outside clients: VkControl -r on a copy of the
# sample configuration, in a network namespace of its own (its client ports
# are fixed), with the VADA client walking the protocol on 30004 and the
# real-time interface client reading 500 packages from 30003.
#
# usage: controller_end_to_end.sh VKCONTROL_BIN SAMPLE_CONFIG_DIR
# Run as root or where unprivileged user namespaces are allowed.
set -eu
[ "${1:-}" != "--inside" ] && exec unshare -rn sh "$0" --inside "$@"
shift
bin=$1
sample=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vada_e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
ip link set lo up
cp -r "$sample" "$work/conf"
rm -f "$work/conf/server.conf"
mkdir -p "$work/home" "$work/var"
export HOME="$work/home" VKCONTROL_CONFDIR="$work/conf" VK_CONFDIR="$work/conf" VKCONTROL_VARDIR="$work/var"
export VK_FORCE_SCHED_OTHER=1
"$bin" -r -u "$work/conf" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
ready=no
for _ in $(seq 1 150); do
  if python3 -c "import socket; socket.create_connection(('127.0.0.1', 30004), timeout=1).close()" 2>/dev/null; then
    ready=yes
    break
  fi
  sleep 0.2
done
status=0
if [ "$ready" = yes ]; then
  timeout 60 python3 "$here/vada_client.py" 30004 || status=1
  timeout 60 python3 "$root/vkcontrol/guicomm/tests/rt_client.py" 30003 500 || status=1
else
  echo "FAIL the controller never listened on 30004"
  status=1
fi
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || { echo "FAIL VkControl exited with $?"; status=1; }
[ "$status" = 0 ] || tail -n 30 "$work/err.txt"
exit "$status"
