#!/usr/bin/env bash
# Installs what is missing, builds, and runs VkControl in simulation on the
# sample configuration folder config/. Extra arguments go to VkControl.
# VK_SKIP_BUILD=1 runs what build/ holds without installing or building
# (the README test uses it with the programs it has built).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${VK_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_BUILD_TESTS=OFF -DVK_BUILD_BENCH=OFF
  cmake --build build -j "$(nproc)" --target VkControl
fi
export VKCONTROL_VARDIR="${VKCONTROL_VARDIR:-/tmp/log}"
exec ./build/bin/VkControl -r -u "$PWD/config" "$@"
