#!/usr/bin/env python3
"""Reports include cycles between the core's libraries: every folder under the
given source root is one node (a file at the root is a node of its own, named by its stem), an
edge A -> B when a file of A includes a header of B. Exits 1 on a cycle.
Usage: check_cycles.py [src]"""

import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else "src"
inc_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def node(rel):
    parts = rel.split("/")
    # Files at the root are each their own part: the command table, the
    # host interface, the program's start.
    return parts[0] if len(parts) > 1 else parts[0].split(".")[0]


edges = {}
for dirpath, _, names in os.walk(root):
    for n in names:
        if not n.endswith((".cpp", ".hpp", ".h", ".cc")):
            continue
        path = os.path.join(dirpath, n)
        rel = os.path.relpath(path, root)
        src = node(rel)
        edges.setdefault(src, {})
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for inc in inc_re.findall(text):
            for cand in (os.path.join(dirpath, inc), os.path.join(root, inc)):
                if os.path.exists(cand):
                    dst = node(os.path.relpath(os.path.normpath(cand), root))
                    if dst != src:
                        edges[src].setdefault(dst, []).append(f"{rel} -> {inc}")
                    break

print("library dependencies (by #include):")
for a in sorted(edges):
    print(f"  {a:10} -> {', '.join(sorted(edges[a])) or '-'}")

# Strongly connected components (Tarjan).
index, low, on, stack, sccs, counter = {}, {}, set(), [], [], [0]


def visit(v):
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on.add(v)
    for w in edges.get(v, {}):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = stack.pop()
            on.discard(w)
            comp.append(w)
            if w == v:
                break
        if len(comp) > 1:
            sccs.append(sorted(comp))


for v in sorted(edges):
    if v not in index:
        visit(v)

if not sccs:
    print("no include cycle between libraries")
    sys.exit(0)
for comp in sccs:
    print("CYCLE between: " + ", ".join(comp))
    for a in comp:
        for b in comp:
            for e in edges.get(a, {}).get(b, [])[:5]:
                print(f"    {a} -> {b}: {e}")
sys.exit(1)
