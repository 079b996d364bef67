#!/usr/bin/env bash
# Runs libFuzzer targets of fuzz/ for a while, looking for new inputs.
#
#   bash scripts/fuzz.sh <target> <seconds> [libFuzzer options...]
#   bash scripts/fuzz.sh --all <seconds> [libFuzzer options...]   (each target in turn)
#   bash scripts/fuzz.sh --list
#
# Builds the fuzz build in $FUZZ_BUILD_DIR (default build-fuzz) first. New
# inputs go to $FUZZ_BUILD_DIR/fuzz-work/<target>/ (the seed corpus in
# fuzz/corpus/<target>/ is only read); crash inputs go to
# $FUZZ_BUILD_DIR/fuzz-artifacts/<target>/. A crash input joins the seed
# corpus once the fault is fixed. fuzz/<target>.dict, when present, is the
# target's libFuzzer dictionary. Exits non-zero when a target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
[ $# -ge 1 ] || usage

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
JOBS="${JOBS:-$(nproc)}"

targets() { for f in fuzz/*.cpp; do basename "$f" .cpp; done; }

if [ "$1" = "--list" ]; then targets; exit 0; fi
[ $# -ge 2 ] || usage
what="$1"; seconds="$2"; shift 2
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: seconds must be a whole number" >&2; exit 2;; esac

if [ "$what" = "--all" ]; then
  mapfile -t list < <(targets)
else
  [ -f "fuzz/$what.cpp" ] || { echo "fuzz.sh: no target '$what' (see --list)" >&2; exit 2; }
  list=("$what")
fi

bash scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -DVK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${list[@]}"

export VK_FORCE_SCHED_OTHER=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for t in "${list[@]}"; do
  work="$BUILD_DIR/fuzz-work/$t"
  artifacts="$BUILD_DIR/fuzz-artifacts/$t"
  mkdir -p "$work" "$artifacts"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  echo "== $t: ${seconds}s"
  if ! "$BUILD_DIR/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "${dict[@]}" "$@" "$work" "fuzz/corpus/$t"; then
    echo "== $t: FAILED (inputs in $artifacts/)"
    status=1
  fi
done
exit $status
