#!/usr/bin/env python3
"""Folder check: one folder is one engine component.

Reads the build tree's velmora_targets.tsv (written by CMake: components, their parts,
targets and sources) and walks Dransel/src and Dransel/include/libvelmora, reporting:
  - a component whose folder sits inside another component's folder;
  - a part (a nested folder compiled into its component's library) of no component;
  - a folder holding sources or headers that is neither a component's folder nor one
    of its parts;
  - a source file of a component folder that its component's library does not build,
    or that another component's library builds too.

Prints each finding as "path: reason" and exits 1 when there is one; exits 0
otherwise. --map-root OLD=NEW reads the same build against a copy of the source tree
(used by the check's own test); --graph reads another target graph than the build's.
"""

import argparse
import os
import sys
from collections import defaultdict

SOURCE_EXTS = ('.cpp', '.cc', '.cxx', '.c')
HEADER_EXTS = ('.hpp', '.h', '.hh', '.hxx', '.ipp')
ROOTS = (('Dransel/src', SOURCE_EXTS + HEADER_EXTS), ('Dransel/include/libvelmora', HEADER_EXTS))


def load_graph(path):
    graph = {'root': None, 'components': {}, 'parts': [], 'sources': defaultdict(set)}
    with open(path, encoding='utf-8') as f:
        for line in f:
            fields = line.rstrip('\n').split('\t')
            if fields[0] == 'root':
                graph['root'] = os.path.realpath(fields[1])
            elif fields[0] == 'component':
                graph['components'][fields[1]] = fields[2]
            elif fields[0] == 'part':
                graph['parts'].append(fields[1])
            elif fields[0] == 'source':
                graph['sources'][os.path.realpath(fields[2])].add(fields[1])
    return graph


def inside(folder, other):
    return folder.startswith(other + '/')


def check(graph, root):
    findings = []
    components = graph['components']
    folders = {}                              # folder (relative to a root) -> component
    for name in components:
        folders[name] = name
    for name in components:
        for other in components:
            if inside(name, other):
                findings.append('Dransel/src/%s: component %s sits inside component %s\'s folder'
                                % (name, name, other))
    for part in graph['parts']:
        owner = part.rsplit('/', 1)[0]
        if owner not in components:
            findings.append('Dransel/src/%s: part of no component' % part)
        else:
            folders[part] = owner

    # Sources the build compiles, relative to the tree that was configured.
    built = {}
    for path, targets in graph['sources'].items():
        if path.startswith(graph['root'] + os.sep):
            built[os.path.relpath(path, graph['root']).replace(os.sep, '/')] = targets

    for base, exts in ROOTS:
        top = os.path.join(root, base)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            rel = os.path.relpath(dirpath, top).replace(os.sep, '/')
            files = sorted(f for f in filenames if f.endswith(exts))
            if not files:
                continue
            shown = '%s/%s' % (base, rel) if rel != '.' else base
            component = folders.get(rel)
            if component is None:
                findings.append('%s: holds %s but is no component\'s folder nor one of its parts'
                                % (shown, files[0]))
                continue
            target = components[component]
            for name in files:
                if not name.endswith(SOURCE_EXTS):
                    continue
                path = '%s/%s' % (shown, name)
                owners = {t for t in built.get(path, ()) if t in components.values()}
                if target not in owners:
                    findings.append('%s: not built by %s, the library of its folder' % (path, target))
                others = sorted(owners - {target})
                if others:
                    findings.append('%s: built by %s as well as %s' % (path, ', '.join(others), target))
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build-dir', required=True)
    ap.add_argument('--graph', help='target graph to read (default: the build\'s)')
    ap.add_argument('--map-root', help='OLD=NEW: check the copy NEW of the configured tree OLD')
    args = ap.parse_args()
    graph = load_graph(args.graph or os.path.join(args.build_dir, 'velmora_targets.tsv'))
    root = graph['root']
    if args.map_root:
        old, new = args.map_root.split('=', 1)
        if os.path.realpath(old) != root:
            print('folder check: --map-root %s is not the configured tree %s' % (old, root))
            return 2
        root = new
    findings = check(graph, root)
    for line in findings:
        print(line)
    print('folder check: %d component(s), %d finding(s)' % (len(graph['components']), len(findings)))
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
