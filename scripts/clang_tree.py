"""The compiler's view of the tree, for the checks that hold rules about entities (a
thread, a lock, a call-out, a process-wide instance) rather than about spellings.

Reads the compile_commands.json a configured build tree holds (CMake writes one in every
tree), parses the translation units that hold the sources a check concerns with libclang
(Debian's python3-clang-14 with libclang1-14), in parallel on a process pool sized to the
cores the process may use, and hands each check the cursors of the tree's own sources:
what a macro expands to is reported at the line that uses the macro, an alias or `auto`
is seen as the type it stands for. A unity batch (a generated file that includes
several sources) counts for each source it includes; a header counts when a translation
unit that includes it is parsed, and a finding in it is reported once.
"""

import glob
import json
import multiprocessing
import os
import re
import shlex
import sys


def _cindex():
    try:
        import clang.cindex as cindex
    except ImportError:
        # The interpreter CMake found may not be the system's: the bindings are pure
        # Python and load the system's libclang themselves.
        sys.path.extend(sorted(glob.glob('/usr/lib/python3*/dist-packages')))
        import clang.cindex as cindex
    if not cindex.Config.loaded and not cindex.Config.library_file:
        for name in ('libclang-14.so.1', 'libclang.so.1'):
            path = os.path.join('/usr/lib/llvm-14/lib', name)
            if os.path.exists(path):
                cindex.Config.set_library_file(path)
                break
    return cindex


ci = _cindex()
# A long chain of operators nests its cursors deep.
sys.setrecursionlimit(20000)
K = ci.CursorKind
T = ci.TypeKind

UNITY_INCLUDE = re.compile(r'^\s*#\s*include\s+"(/[^"]+)"', re.M)


class Unit:
    """One translation unit of the build tree: its main file, the compiler's arguments
    and the sources it compiles (the main file, or the sources a unity batch includes)."""

    def __init__(self, main, arguments, directory, sources):
        self.main, self.arguments, self.directory, self.sources = main, arguments, directory, sources


def _arguments(entry):
    words = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    out, skip = [], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
        elif word in ('-c', '-MD', '-MMD') or word == entry['file']:
            continue
        else:
            out.append(word)
    return out


def units(build_dir):
    """The translation units of the build tree's compile_commands.json, or None when the
    tree has none."""
    path = os.path.join(build_dir, 'compile_commands.json')
    if not os.path.exists(path):
        return None
    with open(path, encoding='utf-8') as f:
        entries = json.load(f)
    found = []
    for entry in entries:
        directory = entry.get('directory', build_dir)
        main = os.path.realpath(os.path.join(directory, entry['file']))
        sources = [main]
        if os.path.basename(main).startswith('unity_') and os.path.exists(main):
            with open(main, encoding='utf-8', errors='replace') as f:
                included = [os.path.realpath(p) for p in UNITY_INCLUDE.findall(f.read())]
            sources = included or sources
        found.append(Unit(main, _arguments(entry), directory, sources))
    return found


def concerned(all_units, wanted):
    """The units that compile at least one source for which wanted(path) holds."""
    return [u for u in all_units if any(wanted(s) for s in u.sources)]


def parse(unit):
    index = ci.Index.create()
    cwd = os.getcwd()
    try:
        os.chdir(unit.directory)
        return index.parse(unit.main, unit.arguments)
    finally:
        os.chdir(cwd)


class Scope:
    """Which files of one parse are the tree's own sources that a check reads."""

    def __init__(self, root, wanted):
        self.root = os.path.realpath(root)
        self.wanted = wanted
        self._files = {}

    def relative(self, cursor):
        """The path under the root of the file the cursor is written in (a macro's
        expansion: where the macro is used), or None when the check does not read it."""
        f = cursor.location.file
        if f is None:
            return None
        name = f.name
        if name not in self._files:
            path = os.path.realpath(name)
            rel = os.path.relpath(path, self.root)
            self._files[name] = rel if not rel.startswith('..') and self.wanted(path) else None
        return self._files[name]

    def top(self, tu):
        """The top-level cursors of the tree's own sources."""
        for cursor in tu.cursor.get_children():
            if self.relative(cursor) is not None:
                yield cursor


_names = {}


def qualified(decl):
    """The declaration's name with its namespaces and classes ('std::thread'), the
    library's inline and internal namespaces left out."""
    if decl is None or decl.kind == K.TRANSLATION_UNIT:
        return ''
    key = decl.hash
    if key not in _names:
        parts, c = [], decl
        while c is not None and c.kind != K.TRANSLATION_UNIT:
            name = c.spelling
            if c.kind == K.NAMESPACE and (not name or name.startswith('__')):
                pass
            elif name:
                parts.append(name)
            c = c.semantic_parent
        _names[key] = '::'.join(reversed(parts))
    return _names[key]


def type_declaration(t):
    """The class declaration of a type as written (canonical, cv-qualifiers aside), or
    None when the type names none."""
    d = t.get_canonical().get_declaration()
    return None if d is None or d.kind == K.NO_DECL_FOUND else d


def template_name(decl):
    """The qualified name of a class, or of the template a specialization is made from."""
    template = ci.conf.lib.clang_getSpecializedCursorTemplate(decl)
    return qualified(template if template is not None else decl)


def strip(t):
    """The type a pointer or reference points to, repeatedly; the type itself when it is
    neither."""
    t = t.get_canonical()
    while t.kind in (T.POINTER, T.LVALUEREFERENCE, T.RVALUEREFERENCE):
        t = t.get_pointee().get_canonical()
    return t


def line(cursor):
    return cursor.location.line


def workers():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return max(1, os.cpu_count() or 1)


def run_units(work, items):
    """work(item) over the items on a process pool sized to the usable cores; the union
    of the findings, sorted, each once."""
    if len(items) <= 1:
        results = [work(i) for i in items]
    else:
        with multiprocessing.get_context('fork').Pool(min(workers(), len(items))) as pool:
            results = pool.map(work, items, chunksize=1)
    found = set()
    for r in results:
        found.update(r)
    return sorted(found)


def source_line(root, rel, number):
    """The text of a line of a source, stripped."""
    try:
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            for i, text in enumerate(f, 1):
                if i == number:
                    return text.strip()
    except OSError:
        pass
    return ''


# The checks' own tests: small trees of planted sources with a compile_commands.json of
# their own.

FINDING = re.compile(r'^(\S+?):(\d+): ', re.M)


def plant(root, build_dir, files, sources):
    """Writes the files ({path under root: text}) and a compile_commands.json in build_dir
    that compiles the given sources (paths under root) with the tree's root and its
    "sys" folder (a stand-in for other libraries' headers) on the include path."""
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    os.makedirs(build_dir, exist_ok=True)
    entries = [{'directory': build_dir, 'file': os.path.join(root, rel),
                'arguments': ['clang++-14', '-std=c++20', '-isystem', os.path.join(root, 'sys'), '-I', root,
                              '-c', os.path.join(root, rel), '-o', rel + '.o']} for rel in sources]
    with open(os.path.join(build_dir, 'compile_commands.json'), 'w', encoding='utf-8') as f:
        json.dump(entries, f)


def findings_by_file(output):
    """{file: set of lines} of a check's printed findings."""
    found = {}
    for rel, number in FINDING.findall(output):
        found.setdefault(rel, set()).add(int(number))
    return found


def run_table(check, cases, support, name):
    """Plants the cases ((what it shows, file, text, the lines the check must name)) with
    the support files ({path: text}, compiled by none), runs the check once over all of
    them and once over the legal ones alone, and prints what differs. Returns the number
    of failures."""
    import tempfile
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, 'tree')
        files = dict(support)
        for what, rel, text, lines in cases:
            assert rel not in files, 'two cases plant %s' % rel
            files[rel] = text
        compiled = [rel for _, rel, _, _ in cases if rel.endswith('.cpp')]
        plant(root, os.path.join(work, 'build'), files, compiled)
        status, output = check(root, os.path.join(work, 'build'))
        found = findings_by_file(output)
        for what, rel, text, lines in cases:
            got = found.get(rel, set())
            if got != set(lines):
                print('FAIL %s (%s): lines named %s, expected %s' % (what, rel, sorted(got), sorted(lines)))
                failures += 1
            else:
                print('ok   %s' % what)
        named = set(found) - {rel for _, rel, _, _ in cases}
        if named:
            print('FAIL findings in files no case planted: %s\n%s' % (sorted(named), output))
            failures += 1
        if status != (1 if any(lines for *_, lines in cases) else 0):
            print('FAIL exit %d over the planted tree\n%s' % (status, output))
            failures += 1
        legal = [rel for _, rel, _, lines in cases if not lines and rel.endswith('.cpp')]
        plant(root, os.path.join(work, 'legal'), {}, legal)
        status, output = check(root, os.path.join(work, 'legal'))
        if status != 0:
            print('FAIL exit %d over the legal cases alone, expected 0\n%s' % (status, output))
            failures += 1
        status, output = check(root, os.path.join(work, 'nothing'))
        if status != 2:
            print('FAIL exit %d without a compile_commands.json, expected 2\n%s' % (status, output))
            failures += 1
    print('%s: %s' % (name, 'every case as expected' if not failures else '%d case(s) failed' % failures))
    return 1 if failures else 0
