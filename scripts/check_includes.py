#!/usr/bin/env python3
"""Include check: every include follows a link.

Reads the build tree's compile_commands.json (include paths per source file) and
velmora_targets.tsv (written by CMake: components, targets, their sources, include
folders and link lists), resolves each quoted include of each of our files the way the
compiler does, and reports:
  - a header of a library target (an engine component, platform_base, corbelle,
    test_support, ...) included by a file whose target does not link that library,
    directly or through the libraries it links;
  - a private header of an engine component (Dransel/src/<component>/...) included by
    a file of any other target;
  - a header under Dransel/include/libvelmora that belongs to no component.
A component's own parts nest in its folder (net_io/udpt): a file belongs to the
component whose folder is its longest match. Header-only components are interface libraries.

Prints each offending include as "file:line: #include ... -- reason" and exits 1 when
there is one; exits 0 otherwise. --map-root OLD=NEW reads the same build against a
copy of the source tree (used by the check's own test).
"""

import argparse
import json
import os
import re
import shlex
import sys
from collections import defaultdict

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
HEADER_EXTS = ('.hpp', '.h', '.hh', '.hxx', '.ipp')
SOURCE_EXTS = ('.cpp', '.cc', '.cxx', '.c') + HEADER_EXTS
LIBRARY_TYPES = ('STATIC_LIBRARY', 'SHARED_LIBRARY', 'OBJECT_LIBRARY', 'INTERFACE_LIBRARY',
                 'MODULE_LIBRARY')


class Mapper:
    """Rewrites paths of the original source tree to a copy (identity by default)."""

    def __init__(self, mapping, build_dir):
        self.old, self.new = (mapping.split('=', 1) if mapping else (None, None))
        if self.old:
            self.old = os.path.realpath(self.old)
        self.build = os.path.realpath(build_dir)
        self._real = {}

    def __call__(self, path):
        if path == self.build or path.startswith(self.build + os.sep):
            return path     # the build tree itself is never copied
        if self.old and (path == self.old or path.startswith(self.old + os.sep)):
            return self.new + path[len(self.old):]
        return path

    def real(self, path):
        # Resolved once per path: the same include folders come with every compile command.
        known = self._real.get(path)
        if known is None:
            known = self._real[path] = self(os.path.realpath(path))
        return known


def strip_genex(value):
    """Turns $<BUILD_INTERFACE:x> / $<LINK_ONLY:x> into x; drops other generator expressions."""
    m = re.fullmatch(r'\$<(?:BUILD_INTERFACE|LINK_ONLY):(.*)>', value)
    if m:
        return strip_genex(m.group(1))
    if value.startswith('$<'):
        return None
    return value


def load_graph(path, mapper):
    graph = {'root': None, 'components': {}, 'parts': [], 'targets': {}, 'sources': defaultdict(list),
             'includes': defaultdict(list), 'links': defaultdict(set)}
    with open(path, encoding='utf-8') as f:
        for line in f:
            parts = line.rstrip('\n').split('\t')
            kind = parts[0]
            if kind == 'root':
                graph['root'] = mapper.real(parts[1])
            elif kind == 'component':
                graph['components'][parts[1]] = parts[2]
            elif kind == 'part':
                graph['parts'].append(parts[1])
            elif kind == 'target':
                graph['targets'][parts[1]] = parts[2]
            elif kind == 'source':
                graph['sources'][parts[1]].append(mapper.real(parts[2]))
            elif kind == 'include':
                value = strip_genex(parts[2])
                if value:
                    graph['includes'][parts[1]].append(mapper.real(value))
            elif kind == 'link':
                value = strip_genex(parts[2])
                if value:
                    graph['links'][parts[1]].add(value)
    return graph


def closure(graph, target):
    seen, todo = set(), [target]
    while todo:
        t = todo.pop()
        for dep in graph['links'].get(t, ()):
            if dep in graph['targets'] and dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def parse_flags(command, directory, mapper):
    """The quote and angle include folders of one compile command, in search order."""
    args = command['arguments'] if 'arguments' in command else shlex.split(command['command'])
    quote, angle = [], []
    i = 0
    while i < len(args):
        a = args[i]
        for flag, lists in (('-iquote', (quote,)), ('-isystem', (angle,)), ('-I', (angle,))):
            if a == flag and i + 1 < len(args):
                value = args[i + 1]
                i += 1
            elif a.startswith(flag) and len(a) > len(flag):
                value = a[len(flag):]
            else:
                continue
            value = os.path.join(directory, value)
            for lst in lists:
                lst.append(mapper.real(value))
            break
        i += 1
    return quote, angle


class Tree:
    def __init__(self, graph):
        self.graph = graph
        root = graph['root']
        self.public_root = os.path.join(root, 'Dransel', 'include', 'libvelmora')
        self.private_root = os.path.join(root, 'Dransel', 'src')
        self.libraries = {t for t, ty in graph['targets'].items() if ty in LIBRARY_TYPES}
        # Folders owned by one library target: where its sources lie, and include
        # folders no other target declares as its own.
        owners = defaultdict(set)
        for t in self.libraries:
            if t in graph['components'].values():
                continue
            for s in graph['sources'].get(t, ()):
                owners[os.path.dirname(s)].add(t)
        include_claims = defaultdict(set)
        for t in self.libraries:
            for d in graph['includes'].get(t, ()):
                include_claims[d].add(t)
        self.dir_owner = {d: next(iter(ts)) for d, ts in owners.items() if len(ts) == 1}
        # A folder that two libraries share (a small library split from a bigger one in
        # the same folder): each of its files belongs to the one library that lists it.
        file_owners = defaultdict(set)
        for t in self.libraries:
            if t in graph['components'].values():
                continue
            for s in graph['sources'].get(t, ()):
                if len(owners[os.path.dirname(s)]) > 1:
                    file_owners[s].add(t)
        self.file_owner = {f: next(iter(ts)) for f, ts in file_owners.items() if len(ts) == 1}
        self.include_owner = {d: next(iter(ts)) for d, ts in include_claims.items()
                              if len(ts) == 1 and d not in (root, self.public_root,
                                                            os.path.dirname(self.public_root))}

    def component_of(self, rel_dir):
        """Longest component whose folder holds rel_dir (a path relative to a root)."""
        best = None
        for name in self.graph['components']:
            if rel_dir == name or rel_dir.startswith(name + '/'):
                if best is None or len(name) > len(best):
                    best = name
        return best

    def classify(self, path):
        """(kind, owner target, component): kind is 'public', 'private', 'library',
        'orphan' (engine header of no component) or None (not ours)."""
        d = os.path.dirname(path)
        for base, kind in ((self.public_root, 'public'), (self.private_root, 'private')):
            if d == base or d.startswith(base + os.sep):
                rel = os.path.relpath(d, base).replace(os.sep, '/')
                comp = self.component_of(rel)
                if comp is None:
                    return ('orphan', None, rel)
                return (kind, self.graph['components'][comp], comp)
        if path in self.file_owner:
            return ('library', self.file_owner[path], None)
        probe = d
        while True:
            if probe in self.dir_owner:
                return ('library', self.dir_owner[probe], None)
            if probe in self.include_owner:
                return ('library', self.include_owner[probe], None)
            parent = os.path.dirname(probe)
            if parent == probe or not probe.startswith(self.graph['root']):
                return (None, None, None)
            probe = parent


_is_file = {}


def is_file(path):
    """os.path.isfile, asked once per path: the same folders are searched for the same
    names from file after file (about 300,000 probes of some 20,000 paths)."""
    known = _is_file.get(path)
    if known is None:
        known = _is_file[path] = os.path.isfile(path)
    return known


def resolve(name, quoted, including_dir, quote_dirs, angle_dirs):
    if os.path.isabs(name):
        return name if is_file(name) else None
    search = ([including_dir] + quote_dirs if quoted else []) + angle_dirs
    for d in search:
        candidate = os.path.join(d, name)
        if is_file(candidate):
            return candidate
    return None


def unity_members(path):
    """The sources a generated unity file includes (absolute paths), or nothing."""
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            lines = f.readlines()
    except OSError:
        return []
    members = []
    for line in lines:
        m = INCLUDE_RE.match(line)
        if m and m.group(1) == '"' and os.path.isabs(m.group(2)) and os.path.isfile(m.group(2)):
            members.append(m.group(2))
    return members


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build-dir', required=True)
    ap.add_argument('--map-root', help='OLD=NEW: check a copy of the source tree')
    args = ap.parse_args()
    mapper = Mapper(args.map_root, args.build_dir)

    graph = load_graph(os.path.join(args.build_dir, 'velmora_targets.tsv'), mapper)
    tree = Tree(graph)
    root = graph['root']
    with open(os.path.join(args.build_dir, 'compile_commands.json'), encoding='utf-8') as f:
        commands = json.load(f)
    flags_of = {}
    all_quote, all_angle = [], []
    for c in commands:
        path = mapper.real(os.path.join(c['directory'], c['file']))
        q, a = parse_flags(c, c['directory'], mapper)
        flags_of[path] = (q, a)
        # A unity build compiles a generated file of the build tree that includes the
        # target's sources by absolute path: those sources get its flags.
        if path.startswith(mapper.build + os.sep):
            for member in unity_members(path):
                flags_of[mapper.real(member)] = (q, a)
        all_quote += [x for x in q if x not in all_quote]
        all_angle += [x for x in a if x not in all_angle]

    # The files of each of our targets: its sources, the headers beside them, and for
    # an engine component its public and private folders (not the nested ones).
    files = {}          # path -> target
    comp_target = {t: c for c, t in graph['components'].items()}
    target_dirs = {}
    for target in graph['targets']:
        dirs = set()
        for s in graph['sources'].get(target, ()):
            if s.startswith(root + os.sep) and s.endswith(SOURCE_EXTS) and os.path.isfile(s):
                files.setdefault(s, target)
                dirs.add(os.path.dirname(s))
        target_dirs[target] = dirs
    for target, dirs in target_dirs.items():
        exts = HEADER_EXTS
        if target in comp_target:
            comp = comp_target[target]
            dirs = dirs | {os.path.join(tree.public_root, comp), os.path.join(tree.private_root, comp)}
            exts = SOURCE_EXTS
        for d in sorted(dirs):
            if not os.path.isdir(d):
                continue
            for name in sorted(os.listdir(d)):
                p = os.path.join(d, name)
                if os.path.isfile(p) and name.endswith(exts):
                    files.setdefault(p, target)

    offences = []
    checked = 0
    for path, target in sorted(files.items()):
        own_flags = flags_of.get(path)
        if own_flags is None:
            # A header: the folders of any source of its target, then every folder.
            for s in graph['sources'].get(target, ()):
                if s in flags_of:
                    own_flags = flags_of[s]
                    break
        quote_dirs, angle_dirs = own_flags if own_flags else ([], [])
        angle_dirs = angle_dirs + [d for d in all_angle if d not in angle_dirs]
        quote_dirs = quote_dirs + [d for d in all_quote if d not in quote_dirs]
        linked = closure(graph, target) | {target}
        checked += 1
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                lines = f.readlines()
        except OSError:
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            quoted, name = m.group(1) == '"', m.group(2)
            found = resolve(name, quoted, os.path.dirname(path), quote_dirs, angle_dirs)
            if found is None:
                if name.startswith('libvelmora/'):
                    offences.append((path, number, line.strip(), 'no such engine header'))
                continue
            found = mapper.real(found)
            kind, owner, comp = tree.classify(found)
            reason = None
            if kind == 'orphan':
                reason = 'engine header in Dransel/include/libvelmora/%s, which no component owns' % comp
            elif kind == 'private' and owner != target:
                reason = 'private header of component %s (%s); include its public headers' % (comp, owner)
            elif kind in ('public', 'library') and owner not in linked:
                what = 'component %s (%s)' % (comp, owner) if comp else owner
                reason = 'header of %s, which %s does not link' % (what, target)
            if reason:
                offences.append((path, number, line.strip(), reason))

    for path, number, text, reason in offences:
        print('%s:%d: %s -- %s' % (os.path.relpath(path, root), number, text, reason))
    print('include check: %d files, %d offending includes' % (checked, len(offences)))
    return 1 if offences else 0


if __name__ == '__main__':
    sys.exit(main())
