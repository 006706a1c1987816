#!/usr/bin/env python3
"""Folder check: one folder is one engine component, one folder is one library.

Reads the build tree's velmora_targets.tsv (written by CMake: components, their parts,
targets and sources) and walks Dransel/src and Dransel/include/libvelmora, reporting:
  - a component whose folder sits inside another component's folder;
  - a part (a nested folder compiled into its component's library) of no component;
  - a folder holding sources or headers that is neither a component's folder nor one
    of its parts;
  - a source file of a component folder that its component's library does not build,
    or that another component's library builds too.

With --libraries ROOT... it also walks those folders of the source tree (the platform
layer, the application) and holds every library target that builds a file there to the
same form, from the graph alone (no library is named here):
  - a folder whose files two libraries build (a file each, or one file both);
  - a library whose files lie in more than one folder of its own: they lie in one
    folder and, as its parts, in subfolders of it that no other library builds in (a
    subfolder may be another library's own folder);
  - a source that no library or program builds, and a header in a folder where no
    library builds a file (a program's own sources may lie in any folder).

Prints each finding as "path: reason" and exits 1 when there is one; exits 0
otherwise. --map-root OLD=NEW reads the same build against a copy of the source tree
(used by the check's own test); --graph reads another target graph than the build's.
"""

import argparse
import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402
from check_includes import HEADER_EXTS, LIBRARY_TYPES  # noqa: E402

SOURCE_EXTS = ('.cpp', '.cc', '.cxx', '.c')
ROOTS = (('Dransel/src', SOURCE_EXTS + HEADER_EXTS), ('Dransel/include/libvelmora', HEADER_EXTS))


def load_graph(path):
    """The target graph as check_includes reads it, with `built`: the files the build
    compiles, relative to the tree that was configured, and the targets that build each."""
    graph = check_includes.load_graph(path, check_includes.Mapper(None, os.path.dirname(path)))
    built = defaultdict(set)
    for target, sources in graph['sources'].items():
        for source in sources:
            if source.startswith(graph['root'] + os.sep):
                built[os.path.relpath(source, graph['root']).replace(os.sep, '/')].add(target)
    graph['built'] = dict(built)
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

    built = graph['built']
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


def check_libraries(graph, root, bases):
    """Findings of the library rules over the folders `bases` (relative to the tree)."""
    libraries = {t for t, kind in graph['targets'].items() if kind in LIBRARY_TYPES}
    tops = [b.strip('/') for b in bases]

    def under_bases(rel):
        return any(rel == b or rel.startswith(b + '/') for b in tops)

    # What builds each file under the bases, and the folders each library builds in.
    built, lib_dirs = {}, defaultdict(set)
    for rel, targets in graph['built'].items():
        if not under_bases(rel):
            continue
        built[rel] = targets
        for t in targets & libraries:
            lib_dirs[t].add(rel.rsplit('/', 1)[0])

    findings = []
    folder_libs = {}
    for base in tops:
        top = os.path.join(root, base)
        if not os.path.isdir(top):
            findings.append('%s: no such folder' % base)
            continue
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            rel_dir = os.path.relpath(dirpath, root).replace(os.sep, '/')
            files = sorted(f for f in filenames if f.endswith(SOURCE_EXTS + HEADER_EXTS))
            owners = defaultdict(list)
            for name in files:
                for t in sorted(built.get('%s/%s' % (rel_dir, name), set()) & libraries):
                    owners[t].append(name)
            folder_libs[rel_dir] = set(owners)
            if len(owners) > 1:
                findings.append('%s: files built by %d libraries (%s); a folder is one library\'s'
                                % (rel_dir, len(owners), '; '.join('%s: %s' % (t, ', '.join(n))
                                                                   for t, n in sorted(owners.items()))))
            for name in files:
                path = '%s/%s' % (rel_dir, name)
                if name.endswith(SOURCE_EXTS) and not built.get(path):
                    findings.append('%s: built by no library or program' % path)
                elif name.endswith(HEADER_EXTS) and not owners and not built.get(path):
                    findings.append('%s: a header in a folder where no library builds a file' % path)

    for lib in sorted(lib_dirs):
        dirs = lib_dirs[lib]
        home = min(dirs, key=lambda d: (d.count('/'), d))
        outside = sorted(d for d in dirs if d != home and not d.startswith(home + '/'))
        if outside:
            findings.append('%s: files in %s and %s, not in one folder of its own'
                            % (lib, home, ', '.join(outside)))
            continue
        for d in sorted(dirs - {home}):
            # Each folder from the library's own down to this part is the library's alone.
            probe = d
            while probe != home:
                others = sorted(folder_libs.get(probe, set()) - {lib})
                if others:
                    findings.append('%s: its part %s lies in %s, a folder %s builds in'
                                    % (lib, d, probe, ', '.join(others)))
                    break
                probe = probe.rsplit('/', 1)[0]
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build-dir', required=True)
    ap.add_argument('--graph', help='target graph to read (default: the build\'s)')
    ap.add_argument('--map-root', help='OLD=NEW: check the copy NEW of the configured tree OLD')
    ap.add_argument('--libraries', nargs='+', default=[], metavar='ROOT',
                    help='folders of the tree whose libraries the library rules hold to')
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
    if args.libraries:
        findings += check_libraries(graph, root, args.libraries)
    for line in findings:
        print(line)
    print('folder check: %d component(s)%s, %d finding(s)'
          % (len(graph['components']),
             ', the libraries under %s' % ', '.join(args.libraries) if args.libraries else '',
             len(findings)))
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
