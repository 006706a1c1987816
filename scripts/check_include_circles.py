#!/usr/bin/env python3
"""Circle check: no circle of files, no cycle of libraries.

Reads the quoted includes of every source and header under the given roots (folders of
the source tree) and the build tree's velmora_targets.tsv (written by CMake: the
targets, their sources, include folders and links), and reports:
  - every circle of units: a unit is a header with the source file of the same name
    beside it (a header or a source alone is a unit of its own); a unit that reaches
    itself through the includes of its files stands in a circle with the units on the
    way (x.cpp includes y.hpp and y.cpp includes x.hpp is such a circle). Each circle is
    printed with its members and the includes between them that close it;
  - every cycle among the library targets through their links (LINK_LIBRARIES and
    INTERFACE_LINK_LIBRARIES), where a library of the cycle builds a source under a
    root; printed with its members and the links that close it.

An include is resolved the way the compiler does: the including file's folder, then the
include folders of its target, then those of every target; one that leads outside the
roots takes part in no circle. Prints each finding and exits 1 when there is one; exits 0
otherwise. --map-root OLD=NEW reads the same build against a copy of the source tree.

Usage: scripts/check_include_circles.py --build-dir BUILD [--graph TSV] ROOT...
"""

import argparse
import os
import sys
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from check_includes import (INCLUDE_RE, LIBRARY_TYPES, SOURCE_EXTS, Mapper, load_graph,  # noqa: E402
                            resolve)


def strongly_connected(nodes, edges):
    """The groups of nodes that reach each other (Tarjan, without recursion), each of
    more than one node or with an edge to itself, in a stable order."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1 or node in edges.get(node, ()):
                    groups.append(sorted(group))
    return sorted(groups)


class Sources:
    """The files under the roots, their units and their resolved quoted includes."""

    def __init__(self, graph, roots, mapper):
        self.graph = graph
        self.files = []
        for top in roots:
            for dirpath, dirnames, filenames in os.walk(top):
                dirnames[:] = sorted(d for d in dirnames if not d.startswith('build'))
                for name in sorted(filenames):
                    if name.endswith(SOURCE_EXTS):
                        self.files.append(os.path.join(dirpath, name))
        self.inside = set(self.files)
        # The include folders of each target, and of each file through its target (a
        # header through the source of its unit).
        self.all_dirs = []
        for dirs in graph['includes'].values():
            self.all_dirs += [d for d in dirs if d not in self.all_dirs]
        self.target_of = {}
        for target, sources in graph['sources'].items():
            for s in sources:
                self.target_of.setdefault(s, target)
        self.unit_target = {}
        for path in self.files:
            target = self.target_of.get(path)
            if target:
                self.unit_target.setdefault(self.unit(path), target)
        self.mapper = mapper

    def unit(self, path):
        """The unit of a file: its path without the extension."""
        return os.path.splitext(path)[0]

    def search_dirs(self, path):
        """The include folders searched after the including file's own folder."""
        target = self.target_of.get(path) or self.unit_target.get(self.unit(path))
        own = self.graph['includes'].get(target, []) if target else []
        return own + [d for d in self.all_dirs if d not in own]

    def includes(self, path):
        """[(line number, line, resolved path)] of the quoted includes that lead to a
        file under the roots."""
        found = []
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                lines = f.readlines()
        except OSError:
            return found
        dirs = None
        for number, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if not m or m.group(1) != '"':
                continue
            if dirs is None:
                dirs = self.search_dirs(path)
            candidate = resolve(m.group(2), True, os.path.dirname(path), dirs, [])
            if candidate:
                target = self.mapper.real(candidate)
                if target in self.inside:
                    found.append((number, line.strip(), target))
        return found


def unit_circles(sources):
    """[(members, [(file, line number, line, included file)])] for each circle."""
    edges, closing = defaultdict(set), defaultdict(list)
    for path in sources.files:
        a = sources.unit(path)
        for number, line, target in sources.includes(path):
            b = sources.unit(target)
            if a != b:
                edges[a].add(b)
                closing[(a, b)].append((path, number, line, target))
    nodes = {sources.unit(p) for p in sources.files}
    circles = []
    for group in strongly_connected(nodes, edges):
        members = set(group)
        ties = []
        for a in group:
            for b in sorted(edges[a] & members):
                ties += closing[(a, b)]
        circles.append((group, ties))
    return circles


def library_cycles(graph, roots):
    """[(members, [(library, linked library)])] for each cycle of libraries that builds
    a source under a root."""
    libraries = {t for t, kind in graph['targets'].items() if kind in LIBRARY_TYPES}
    edges = {t: {l for l in graph['links'].get(t, ()) if l in libraries} for t in libraries}
    under = {t for t in libraries
             if any(s == r or s.startswith(r + os.sep) for s in graph['sources'].get(t, ())
                    for r in roots)}
    cycles = []
    for group in strongly_connected(libraries, edges):
        if not under & set(group):
            continue
        members = set(group)
        cycles.append((group, [(a, b) for a in group for b in sorted(edges[a] & members)]))
    return cycles


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build-dir', required=True)
    ap.add_argument('--graph', help="target graph to read (default: the build's)")
    ap.add_argument('--map-root', help='OLD=NEW: check a copy of the source tree')
    ap.add_argument('roots', nargs='+', help='folders of the source tree (relative to it, or absolute)')
    args = ap.parse_args()
    mapper = Mapper(args.map_root, args.build_dir)
    graph = load_graph(args.graph or os.path.join(args.build_dir, 'velmora_targets.tsv'), mapper)
    source_root = graph['root']
    roots = []
    for r in args.roots:
        path = mapper.real(r if os.path.isabs(r) else os.path.join(source_root, r))
        if not os.path.isdir(path):
            print('circle check: no folder %s' % r)
            return 2
        roots.append(path)

    def shown(path):
        return os.path.relpath(path, source_root)

    sources = Sources(graph, roots, mapper)
    circles = unit_circles(sources)
    for members, ties in circles:
        print('circle of %d units: %s' % (len(members), ', '.join(shown(m) for m in members)))
        for path, number, line, target in ties:
            print('  %s:%d: %s -> %s' % (shown(path), number, line, shown(target)))
    cycles = library_cycles(graph, roots)
    for members, links in cycles:
        print('cycle of %d libraries: %s' % (len(members), ', '.join(members)))
        for a, b in links:
            print('  %s links %s' % (a, b))
    print('circle check: %d files under %s, %d circle(s) of units, %d cycle(s) of libraries'
          % (len(sources.files), ', '.join(shown(r) for r in roots), len(circles), len(cycles)))
    return 1 if circles or cycles else 0


if __name__ == '__main__':
    sys.exit(main())
