#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Extra arguments go to CMake's configure step, e.g. -DSANITIZE=thread.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build-test}"
JOBS="$(nproc)"
# A new build folder uses Ninja, which schedules the compiles of a test binary
# without waiting for its libraries to be linked; a folder configured before
# keeps the generator it has.
GENERATOR=()
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then GENERATOR=(-G Ninja); fi
# Compiles go through ccache where it is installed.
source scripts/compiler-cache.sh
cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" "${COMPILER_CACHE[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 180
