#!/usr/bin/env bash
# Compares two builds of vm_bench on one core: runs the old and the new
# binary in turn, `rounds` times each, and prints per benchmark the median
# of its ratio to Lua for both, with every run's figure. Alternating runs on
# the same core keep a shared, loaded machine's drift out of the comparison.
#
#   bench/vm/compare-vm-bench.sh OLD NEW [rounds] [filter] [core]
#
# Defaults: 5 rounds, every row of the speed table, core 13.
set -euo pipefail

old=$1
new=$2
rounds=${3:-5}
filter=${4:-'Fibonacci|ListSum|NumericLoop|AddInts|AddFloats|StringScan'}
core=${5:-13}

for ((r = 0; r < rounds; ++r)); do
  for side in old new; do
    binary=$old
    [[ $side == new ]] && binary=$new
    taskset -c "$core" "$binary" --benchmark_filter="$filter" --benchmark_format=json 2>/dev/null |
      python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    print(sys.argv[1], b["name"], b.get("ratio", 0.0))
' "$side"
  done
done | python3 -c '
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in sys.stdin:
    side, name, value = line.split()
    runs[(name, side)].append(float(value))
for name in sorted({n for n, _ in runs}):
    o = statistics.median(runs[(name, "old")])
    w = statistics.median(runs[(name, "new")])
    olds = [round(v, 3) for v in runs[(name, "old")]]
    news = [round(v, 3) for v in runs[(name, "new")]]
    print(f"{name:24s} old {o:.3f} new {w:.3f} x{w / o:.3f}  old {olds} new {news}")
'
