#!/usr/bin/env bash
# Installs what is missing, builds, and runs VkControl in simulation on the
# sample configuration folder config/. Extra arguments go to VkControl.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_BUILD_TESTS=OFF -DVK_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)" --target VkControl
export VKCONTROL_VARDIR="${VKCONTROL_VARDIR:-/tmp/log}"
exec ./build/bin/VkControl -r -u "$PWD/config" "$@"
