#!/usr/bin/env python3
"""Summary of bench/net_bench.sh's timed runs.

Reads the tab-separated lines profile, label, sender, round, tool, seconds, bytes and tail
(seconds from the last byte to "complete", the verified download's only) and prints, per
profile and sender, each tool's median MB/s (10^6 bytes a second) and the medians of its
per-round ratios to curl and to the best peer (the fastest of the tools that are not this
program in that round), and the verified download's median tail; then one markdown table of
the medians.
"""
import statistics
import sys

PEERS = ("curl", "wget", "aria2-x1", "aria2-x4")
SHOWN = {
    "verified": "verified",
    "verified-c1": "verified --connections 1",
    "curl": "curl -o",
    "wget": "wget",
    "aria2-x1": "aria2c -x1",
    "aria2-x4": "aria2c -x4 -s4 -k1M",
}


def main(path):
    runs = {}  # (profile, sender) -> round -> tool -> MB/s
    tails = {}  # (profile, sender, tool) -> seconds from the last byte to "complete"
    labels = {}
    order = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            profile, label, sender, rnd, tool, seconds, size = fields[:7]
            key = (profile, sender)
            if key not in runs:
                runs[key] = {}
                order.append(key)
            labels[profile] = label
            runs[key].setdefault(int(rnd), {})[tool] = int(size) / 1e6 / float(seconds)
            if len(fields) > 7 and tool.startswith("verified"):
                tails.setdefault((profile, sender, tool), []).append(float(fields[7]))
    tools_seen = []
    for key in order:
        for r in runs[key].values():
            for t in r:
                if t not in tools_seen:
                    tools_seen.append(t)
    tools = [t for t in SHOWN if t in tools_seen]
    table = {}
    for key in order:
        profile, sender = key
        rounds = [r for _, r in sorted(runs[key].items()) if all(t in r for t in tools)]
        print(f"{labels[profile]}; {sender} sender; {len(rounds)} rounds")
        print(f"  {'tool':26} {'median MB/s':>11} {'/ curl':>8} {'/ best peer':>12}")
        for t in tools:
            speeds = [r[t] for r in rounds]
            to_curl = [r[t] / r["curl"] for r in rounds]
            to_best = [r[t] / max(r[p] for p in PEERS if p in r) for r in rounds]
            m = statistics.median(speeds)
            table[(key, t)] = m
            print(f"  {SHOWN[t]:26} {m:11.2f} {statistics.median(to_curl):8.2f}"
                  f" {statistics.median(to_best):12.2f}")
        for t in tools:
            if (profile, sender, t) in tails:
                ms = statistics.median(tails[(profile, sender, t)]) * 1000
                print(f"  {SHOWN[t]}: from the last byte to \"complete\" (flush, rename, report),"
                      f" median {ms:.0f} ms")
        print()
    print("| link | sender | " + " | ".join(SHOWN[t] for t in tools) + " |")
    print("|---|---|" + "---|" * len(tools))
    for key in order:
        profile, sender = key
        cells = " | ".join(f"{table[(key, t)]:.2f}" for t in tools)
        print(f"| {labels[profile]} | {sender} | {cells} |")


if __name__ == "__main__":
    main(sys.argv[1])
