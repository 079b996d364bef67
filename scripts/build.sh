#!/usr/bin/env bash
# Installs what is missing and builds, in build/, every program the README
# runs: VkControl, armconsole, calibserver, the bus emulator and safetycrc.
# Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_BUILD_TESTS=OFF -DVK_BUILD_BENCH=OFF "$@"
cmake --build build -j "$(nproc)" --target VkControl armconsole calibserver vkbus-emulator safetycrc
