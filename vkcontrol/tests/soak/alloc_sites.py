#!/usr/bin/env python3
"""Compares tables of live allocations written by the allocation counter.

Reads two or more "allocs-*.txt" tables of one process (in the order given:
start, middle, end, ...), prints each table's totals and the allocator's
figures, then the call stacks whose live allocations changed most from the
first table to the last, each with its live count and bytes in every table,
named with addr2line (function, file:line, inlined frames).

usage: alloc_sites.py [--top N] [--frames N] TABLE TABLE [TABLE ...]
"""
import argparse
import collections
import subprocess


def load(path):
    header = {}
    sites = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                words = line[1:].split()
                if words[0] in ("mallinfo2", "memory", "pages"):
                    words = words[1:]
                for key, value in zip(words[0::2], words[1::2]):
                    header[key] = int(value)
                continue
            fields = line.split()
            live, live_bytes, total = int(fields[0]), int(fields[1]), int(fields[2])
            sites[tuple(fields[3:])] = (live, live_bytes, total)
    return header, sites


def symbolise(frames):
    """{'module+0xoff': 'function (file:line) <- inlined ...'} through addr2line, one run per module."""
    by_module = collections.defaultdict(set)
    for frame in frames:
        module, _, offset = frame.rpartition("+")
        if module and module != "?":
            by_module[module].add(offset)
    names = {}
    for module, offsets in by_module.items():
        offsets = sorted(offsets)
        # A return address points after its call: name the call itself.
        query = "\n".join("0x%x" % max(0, int(o, 16) - 1) for o in offsets) + "\n"
        try:
            out = subprocess.run(["addr2line", "-f", "-C", "-i", "-a", "-e", module], input=query,
                                 capture_output=True, text=True, timeout=300).stdout
        except (OSError, subprocess.TimeoutExpired):
            continue
        blocks = out.split("0x")[1:]
        for offset, block in zip(offsets, blocks):
            lines = block.strip().splitlines()[1:]
            pairs = ["%s (%s)" % (lines[i], lines[i + 1].rsplit("/", 1)[-1]) for i in range(0, len(lines) - 1, 2)]
            names["%s+%s" % (module, offset)] = " <- ".join(pairs) if pairs else "?"
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tables", nargs="+")
    parser.add_argument("--top", type=int, default=15)
    parser.add_argument("--frames", type=int, default=6)
    args = parser.parse_args()
    loaded = [load(p) for p in args.tables]
    for path, (header, sites) in zip(args.tables, loaded):
        print("%s: %s s, live %d allocations %d bytes, %d sites; glibc arena %d, in use %d, free %d, mapped %d;"
              " RssAnon %s kB; pages with live blocks %s (main heap %s, holding one small block only %s)" %
              (path.rsplit("/", 1)[-1], header.get("seconds"), header.get("live", 0), header.get("live_bytes", 0),
               len(sites), header.get("arena", 0), header.get("uordblks", 0), header.get("fordblks", 0),
               header.get("hblkhd", 0),
               header.get("rss_anon_kb", "n/a"), header.get("live_pages", "n/a"), header.get("heap_pages", "n/a"),
               header.get("lonely_pages", "n/a")))
    first, last = loaded[0][1], loaded[-1][1]
    keys = set(first) | set(last)
    growth = sorted(keys, key=lambda k: (last.get(k, (0, 0, 0))[0] - first.get(k, (0, 0, 0))[0],
                                         last.get(k, (0, 0, 0))[1] - first.get(k, (0, 0, 0))[1]), reverse=True)
    shown = [k for k in growth[:args.top]
             if last.get(k, (0, 0, 0))[:2] != first.get(k, (0, 0, 0))[:2]]
    shrink = [k for k in growth[::-1][:5] if last.get(k, (0, 0, 0))[0] < first.get(k, (0, 0, 0))[0]]
    names = symbolise([f for k in shown + shrink for f in k[:args.frames]])
    for title, group in (("grew", shown), ("shrank", shrink)):
        print("\n== stacks whose live allocations %s (count/bytes per table) ==" % title)
        for k in group:
            figures = "  ".join("%d/%d" % loaded_[1].get(k, (0, 0, 0))[:2] for loaded_ in loaded)
            print("\n%s   (made in all: %d)" % (figures, last.get(k, first.get(k, (0, 0, 0)))[2]))
            for frame in k[:args.frames]:
                print("    %s" % names.get(frame, frame))


if __name__ == "__main__":
    main()
