#!/usr/bin/env python3
"""Samples a running process's resident memory by kind of mapping.

Every INTERVAL seconds it reads /proc/PID/smaps and writes one CSV row with
the resident kB of: the main heap ([heap]), glibc's thread arenas (anonymous
mappings that start on a 64 MiB boundary, the allocator's per-thread heaps,
with their count), thread stacks (anonymous mappings right after a
no-access guard page), the other anonymous mappings (the allocator's large
blocks and the program's own mappings, with their count), and files. A
mapping's share of each figure shows where resident growth lives: a heap
that grows while the live allocations stay flat is the allocator holding
free space, a growing arena count is threads getting arenas of their own.

usage: smaps_kinds.py PID CSV [INTERVAL]
"""
import sys
import time

ARENA_ALIGN = 64 << 20


def kinds(pid):
    out = {"heap": 0, "arenas": 0, "arena_count": 0, "stacks": 0, "stack_count": 0, "anon_other": 0,
           "anon_other_count": 0, "file": 0}
    maps = []
    current = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                fields = line.split()
                start, end = (int(x, 16) for x in fields[0].split("-"))
                current = {"start": start, "end": end, "perm": fields[1],
                           "name": fields[5] if len(fields) > 5 else "", "rss": 0}
                maps.append(current)
            elif first == "Rss:" and current is not None:
                current["rss"] = int(line.split()[1])
    previous = None
    for m in maps:
        name = m["name"]
        if name == "[heap]":
            out["heap"] += m["rss"]
        elif name.startswith("/") or name.startswith("[") and name != "[stack]":
            out["file"] += m["rss"]
        elif name == "[stack]":
            out["stacks"] += m["rss"]
            out["stack_count"] += 1
        elif m["perm"].startswith("rw"):
            if m["start"] % ARENA_ALIGN == 0:
                out["arenas"] += m["rss"]
                out["arena_count"] += 1
            elif (previous is not None and previous["end"] == m["start"] and previous["perm"].startswith("---")
                  and not previous["name"] and previous["end"] - previous["start"] <= 64 << 10):
                out["stacks"] += m["rss"]
                out["stack_count"] += 1
            else:
                out["anon_other"] += m["rss"]
                out["anon_other_count"] += 1
        previous = m
    return out


def main():
    pid, path = int(sys.argv[1]), sys.argv[2]
    interval = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    start = time.monotonic()
    keys = None
    with open(path, "w") as out:
        while True:
            try:
                k = kinds(pid)
            except OSError:
                return
            if keys is None:
                keys = list(k)
                out.write("seconds," + ",".join(keys) + "\n")
            out.write("%.0f,%s\n" % (time.monotonic() - start, ",".join(str(k[x]) for x in keys)))
            out.flush()
            time.sleep(interval)


if __name__ == "__main__":
    main()
