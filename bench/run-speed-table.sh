#!/usr/bin/env bash
# Runs the script VM, kinematics and front-end benchmarks in one go and
# prints the speed table: one row per goal, each figure the median of the
# repetitions of its benchmark.
#
#   bench/run-speed-table.sh [build folder] [repetitions]
#
# The build folder (default build-test) must hold the built benchmarks:
#   cmake --build build-test --target vm_bench kinematics_bench compiler_bench compiler_bench_tcmalloc
# Each benchmark's JSON report is kept in the folder named by
# VK_SPEED_TABLE_OUT (default: a temporary folder, removed at the end).
set -euo pipefail

build=${1:-build-test}
repetitions=${2:-5}
bench="$build/bench"
for program in vm_bench kinematics_bench compiler_bench compiler_bench_tcmalloc; do
  if [[ ! -x "$bench/$program" ]]; then
    echo "missing $bench/$program: build it first" >&2
    exit 1
  fi
done

if [[ -n "${VK_SPEED_TABLE_OUT:-}" ]]; then
  out=$VK_SPEED_TABLE_OUT
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi

run() {
  local program=$1 filter=$2
  "$bench/$program" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_out_format=json --benchmark_out="$out/$program.json" \
    >/dev/null 2>"$out/$program.log" || {
    cat "$out/$program.log" >&2
    exit 1
  }
}

run vm_bench 'AddInts|AddFloats|NumericLoop|NumericLoopInFunction|Fibonacci|ListSum|StringScan'
run kinematics_bench 'ForwardKinematicsFlange|Jacobian|ClosedFormInverseKinematics|InverseDynamics'
run compiler_bench 'FrontEnd'
run compiler_bench_tcmalloc 'FrontEnd'

python3 - "$out" "$repetitions" <<'EOF'
import json
import sys

out, repetitions = sys.argv[1], sys.argv[2]

def median(program, name, counter):
    with open(f"{out}/{program}.json") as f:
        report = json.load(f)
    for b in report["benchmarks"]:
        if b.get("run_name") == name and b.get("aggregate_name") == "median":
            return b[counter]
    raise SystemExit(f"{program}: no median of {name} {counter}")

rows = [
    ("VM numeric loop at top level: our rounds/s / Lua's", "vm_bench", "NumericLoop", "ratio", ">= 1.5"),
    ("VM numeric loop inside a function, same ratio", "vm_bench", "NumericLoopInFunction", "ratio", ">= 1.5"),
    ("Int addition: our time / the Lua C API's", "vm_bench", "AddInts", "ratio", "<= 0.7"),
    ("Float addition: our time / the Lua C API's", "vm_bench", "AddFloats", "ratio", "<= 0.7"),
    ("forward kinematics: our time / KDL's", "kinematics_bench", "ForwardKinematicsFlange", "ratio", "<= 0.25"),
    ("Jacobian: our time / KDL's", "kinematics_bench", "Jacobian", "ratio", "<= 0.15"),
    ("closed-form inverse kinematics, all eight branches: our time / KDL's iterative solve",
     "kinematics_bench", "ClosedFormInverseKinematics", "ratio", "<= 0.011"),
    ("inverse dynamics: our time / KDL's", "kinematics_bench", "InverseDynamics", "ratio", "<= 0.4"),
    ("compiler front end: lines/s (standard allocator)", "compiler_bench", "FrontEnd", "lines_per_second", ">= 500000"),
    ("compiler front end: lines/s (tcmalloc)", "compiler_bench_tcmalloc", "FrontEnd", "lines_per_second", ">= 500000"),
    ("recursive fib(20): our runs/s / Lua's", "vm_bench", "Fibonacci", "ratio", ">= 1.0"),
    ("list of 1000 built, indexed, summed: our runs/s / Lua's", "vm_bench", "ListSum", "ratio", ">= 1.0"),
    ("string concatenation and search: our runs/s / Lua's", "vm_bench", "StringScan", "ratio", ">= 1.0"),
]

print(f"| what (median of {repetitions} repetitions) | benchmark | measured | goal |")
print("|---|---|---|---|")
for what, program, name, counter, goal in rows:
    value = median(program, name, counter)
    shown = f"{value:.0f}" if counter == "lines_per_second" else f"{value:.4f}" if value < 0.1 else f"{value:.3f}"
    print(f"| {what} | {program} {name} {counter} | {shown} | {goal} |")
EOF
