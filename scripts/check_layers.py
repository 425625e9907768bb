#!/usr/bin/env python3
"""The concern folders of src/service stand in layers: none includes another that includes it,
directly or through any other header (one at the top of src/service among them).

Every #include "..." line under src/ is read; each concern folder (with its subfolders) is one
node, every other file its own. Prints each edge between concern folders and exits 1 on a
cycle, naming the includes that close it."""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent / "src"
SERVICE = ROOT / "service"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def node(path: pathlib.Path) -> str:
    rel = path.relative_to(ROOT)
    parts = rel.parts
    if parts[0] == "service" and len(parts) > 2:
        return "service/" + parts[1] + "/"
    return str(rel)


def main() -> int:
    edges: dict[str, dict[str, str]] = {}
    for source in sorted(ROOT.rglob("*")):
        if source.suffix not in (".cpp", ".hpp", ".mm", ".h"):
            continue
        for target in INCLUDE.findall(source.read_text(encoding="utf-8")):
            path = ROOT / target
            if not path.exists():
                continue
            a, b = node(source), node(path)
            if a != b:
                edges.setdefault(a, {}).setdefault(b, f"{source.relative_to(ROOT)} -> {target}")

    concerns = sorted({n for n in edges if n.endswith("/")} |
                      {m for e in edges.values() for m in e if m.endswith("/")})
    for a in concerns:
        for b in sorted(edges.get(a, {})):
            if b.endswith("/"):
                print(f"{a} -> {b}  ({edges[a][b]})")

    # A path back to a concern folder from what it includes is a cycle.
    failed = False
    for start in concerns:
        seen = {start: None}
        stack = [start]
        while stack:
            here = stack.pop()
            for there in edges.get(here, {}):
                if there == start:
                    chain = [here]
                    while seen[chain[-1]] is not None:
                        chain.append(seen[chain[-1]])
                    chain.reverse()
                    steps = chain + [start]
                    print(f"cycle through {start}:", file=sys.stderr)
                    for x, y in zip(steps, steps[1:]):
                        print(f"  {edges[x][y]}", file=sys.stderr)
                    failed = True
                    stack = []
                    break
                if there not in seen:
                    seen[there] = here
                    stack.append(there)
    if failed:
        return 1
    print("no cycle between the concern folders of src/service")
    return 0


if __name__ == "__main__":
    sys.exit(main())
