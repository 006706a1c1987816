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

import functools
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
        self.shared = []  # the arguments that load a precompiled header of its libraries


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


# The checks read the code as written: the bodies the compiler would instantiate from
# templates at the end of a unit are never read (libclang does not show them), so the
# parse leaves that step out, which takes a good part of a template-heavy unit's time.
PARSE = ci.TranslationUnit.PARSE_INCOMPLETE


def parse(unit):
    """The unit's parse; without the shared header when that fails to load."""
    index = ci.Index.create()
    cwd = os.getcwd()
    try:
        os.chdir(unit.directory)
        try:
            tu = index.parse(unit.main, unit.arguments + unit.shared, options=PARSE)
            if not unit.shared or not any(d.severity >= ci.Diagnostic.Fatal for d in tu.diagnostics):
                return tu
        except ci.TranslationUnitLoadError:
            if not unit.shared:
                raise
        return index.parse(unit.main, unit.arguments, options=PARSE)
    finally:
        os.chdir(cwd)


# The units that the build compiles without a precompiled header share one made here of
# the other libraries' headers their sources include (Qt's, most of all, whose parse is
# most of such a unit's time): made once a run for each set of arguments that three or
# more units share, kept in the build tree under a name of its contents.
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
QUOTE_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SHARED_AT_LEAST = 3


def _project_dirs(arguments):
    dirs = []
    for i, a in enumerate(arguments):
        if a == '-I' and i + 1 < len(arguments):
            dirs.append(arguments[i + 1])
        elif a.startswith('-I') and len(a) > 2:
            dirs.append(a[2:])
    return dirs


def _library_includes(unit, found):
    """Adds to found the <...> includes of the unit's sources and of the tree's headers
    they include, that no directory of the tree's own (-I) holds."""
    dirs = _project_dirs(unit.arguments)
    files, seen = list(unit.sources), set()
    while files:
        path = files.pop()
        if path in seen or len(seen) > 400:
            continue
        seen.add(path)
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
        except OSError:
            continue
        for name in ANGLE_INCLUDE.findall(text):
            if not any(os.path.exists(os.path.join(d, name)) for d in dirs) and name not in found:
                found[name] = True
        for name in QUOTE_INCLUDE.findall(text):
            for d in [os.path.dirname(path)] + dirs:
                candidate = os.path.realpath(os.path.join(d, name))
                if os.path.exists(candidate):
                    files.append(candidate)
                    break


def _make_shared(job):
    header, pch, arguments, directory = job
    if os.path.exists(pch):
        return pch
    try:
        cwd = os.getcwd()
        os.chdir(directory)
        try:
            tu = ci.Index.create().parse(header, arguments + ['-x', 'c++-header'])
        finally:
            os.chdir(cwd)
        if any(d.severity >= ci.Diagnostic.Error for d in tu.diagnostics):
            return None
        partial = '%s.%d' % (pch, os.getpid())
        tu.save(partial)
        os.replace(partial, pch)
        return pch
    except (ci.TranslationUnitLoadError, ci.TranslationUnitSaveError, OSError):
        return None


def share_headers(all_units, build_dir):
    """Gives the units compiled without a precompiled header one of their libraries'
    headers (see above) where three or more share their arguments."""
    import hashlib
    groups = {}
    for u in all_units:
        if '-include-pch' not in u.arguments:
            groups.setdefault((u.directory, tuple(u.arguments)), []).append(u)
    jobs = []
    folder = os.path.join(build_dir, 'clang_tree')
    for (directory, arguments), members in groups.items():
        if len(members) < SHARED_AT_LEAST:
            continue
        found = {}
        for u in members:
            _library_includes(u, found)
        text = ''.join('#include <%s>\n' % name for name in found)
        key = hashlib.sha1(('\0'.join(arguments) + '\0' + text).encode()).hexdigest()[:16]
        os.makedirs(folder, exist_ok=True)
        header = os.path.join(folder, key + '.hpp')
        if not os.path.exists(header):
            with open(header + '.tmp%d' % os.getpid(), 'w', encoding='utf-8') as f:
                f.write(text)
            os.replace(header + '.tmp%d' % os.getpid(), header)
        jobs.append((members, (header, os.path.join(folder, key + '.pch'), list(arguments), directory)))
    made = _pool_map(_make_shared, [job for _, job in jobs])
    for (members, _), pch in zip(jobs, made):
        if pch is not None:
            for u in members:
                u.shared = ['-include-pch', pch]
    return all_units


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


# qualified()'s names by the declaration's hash, which tells declarations apart within one
# parse only: another unit parsed after it in the same worker may reuse the memory, so
# each unit starts the cache afresh.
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


def workers():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return max(1, os.cpu_count() or 1)


_job = None


def _run_job(i):
    work, items = _job
    return work(items[i])


def _pool_map(work, items):
    """[work(item)] over the items, on a process pool sized to the usable cores. The forked
    workers inherit the work and the items, which need not be picklable (a check is a
    module); only the results travel back."""
    global _job
    if len(items) <= 1:
        return [work(i) for i in items]
    _job = (work, items)
    try:
        with multiprocessing.get_context('fork').Pool(min(workers(), len(items))) as pool:
            return pool.map(_run_job, range(len(items)), chunksize=1)
    finally:
        _job = None


class Reader:
    """A check's reader of one translation unit: visit() is called with each top-level
    cursor of the tree's sources the check reads and the file it is in; findings() are
    (file, line, text) tuples."""

    def __init__(self, root, scope):
        self.root, self.scope = root, scope
        self.found = set()
        self._where = {}

    def where(self, decl):
        """The path under the root of the file a declaration is written in, or '' when it
        lies outside the root (another library's header) or in no file."""
        f = decl.location.file
        if f is None:
            return ''
        if f.name not in self._where:
            rel = os.path.relpath(os.path.realpath(f.name), self.root)
            self._where[f.name] = '' if rel.startswith('..') else rel
        return self._where[f.name]

    def visit(self, cursor, rel):
        self.descend(cursor, rel)

    def descend(self, cursor, rel):
        """Visits the children that lie in the sources the check reads. Only a declaration
        can lie in another file than its parent (an #include inside a namespace or class);
        a statement, expression or reference lies in its parent's (what a macro expands
        to: where the macro is used), which spares a look-up of each one's place."""
        for child in cursor.get_children():
            child_rel = rel
            if child.kind.is_declaration() and child.location.file is not None:
                child_rel = self.scope.relative(child)
            if child_rel is not None:
                self.visit(child, child_rel)

    def findings(self):
        return self.found


def _unit_findings(root, checks, unit):
    """Each check's findings over one unit, parsed once for all of them (an empty set for a
    check that reads none of its sources); a unit the compiler cannot read through (a
    fatal error: a header missing, a precompiled header out of date) is a finding of its
    own, so that a check never passes over code it did not see."""
    _names.clear()
    tu = parse(unit)
    fatal = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Fatal]
    found = []
    for check in checks:
        wanted = functools.partial(check.wanted, root)
        if not any(wanted(s) for s in unit.sources):
            found.append(set())
        elif fatal:
            found.append({(os.path.relpath(unit.main, root), 0,
                           'the compiler cannot read this unit (build the tree first?): %s' % fatal[0].spelling)})
        else:
            scope = Scope(root, wanted)
            r = check.READER(root, scope)
            for cursor in scope.top(tu):
                r.visit(cursor, scope.relative(cursor))
            found.append(r.findings())
    return found


def run_checks(root, build_dir, checks):
    """[(exit status, what to print)] of each check (a module with NAME, wanted(root, path),
    a READER class and report(root, sorted findings, number of units read)) over the units
    of the build tree that compile a source it reads, each unit parsed once for all the
    checks that read it (the parse is most of a check's time); each check exits 2 when the
    build tree has no compile_commands.json."""
    all_units = units(build_dir)
    if all_units is None:
        return [(2, '%s: no compile_commands.json in %s (configure the build tree first)' % (check.NAME, build_dir))
                for check in checks]
    root = os.path.realpath(root)
    concerns = [functools.partial(check.wanted, root) for check in checks]
    chosen = share_headers(concerned(all_units, lambda path: any(c(path) for c in concerns)), build_dir)
    per_unit = _pool_map(functools.partial(_unit_findings, root, checks), chosen)
    out = []
    for i, check in enumerate(checks):
        found, count = set(), 0
        for unit, results in zip(chosen, per_unit):
            if any(concerns[i](s) for s in unit.sources):
                count += 1
                found.update(results[i])
        out.append(check.report(root, sorted(found), count))
    return out


def main(checks, doc):
    """Runs the checks over one parse with the command line's --root and --build-dir;
    prints what each tells and exits with the worst status."""
    import argparse
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=doc.split('\n')[0])
    parser.add_argument('--root', default=os.path.dirname(here))
    parser.add_argument('--build-dir', default=None)
    args = parser.parse_args()
    results = run_checks(args.root, args.build_dir or os.path.join(args.root, 'build'), checks)
    for _, text in results:
        print(text)
    return max(status for status, _ in results)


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


def plant(root, build_dir, files, sources, unity=()):
    """Writes the files ({path under root: text}) and a compile_commands.json in build_dir
    that compiles the given sources (paths under root) with the tree's root and its
    "sys" folder (a stand-in for other libraries' headers) on the include path; the
    unity sources in one batch, as a unity build compiles them."""
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    os.makedirs(build_dir, exist_ok=True)
    mains = [os.path.join(root, rel) for rel in sources if rel not in unity]
    if unity:
        batch = os.path.join(build_dir, 'Unity', 'unity_0_cxx.cxx')
        os.makedirs(os.path.dirname(batch), exist_ok=True)
        with open(batch, 'w', encoding='utf-8') as f:
            f.write(''.join('#include "%s"\n' % os.path.join(root, rel) for rel in unity))
        mains.append(batch)
    entries = [{'directory': build_dir, 'file': main,
                'arguments': ['clang++-14', '-std=c++20', '-isystem', os.path.join(root, 'sys'), '-I', root,
                              '-c', main, '-o', os.path.basename(main) + '.o']} for main in mains]
    with open(os.path.join(build_dir, 'compile_commands.json'), 'w', encoding='utf-8') as f:
        json.dump(entries, f)


def results_together(root, build_dir, checks):
    """{a check's module name: (exit status, what to print)} of the checks run together."""
    return {c.__name__: r for c, r in zip(checks, run_checks(root, build_dir, checks))}


def findings_by_file(output):
    """{file: set of lines} of a check's printed findings."""
    found = {}
    for rel, number in FINDING.findall(output):
        found.setdefault(rel, set()).add(int(number))
    return found


def run_table(check, cases, support, name, unity=()):
    """Plants the cases ((what it shows, file, text, the lines the check must name)) with
    the support files ({path: text}, compiled by none), runs the check once over all of
    them (the unity ones compiled in one batch; together with the other checks, as
    clang_checks.py runs them) and once alone over the legal ones, and
    prints what differs. Returns the number of failures."""
    import tempfile
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, 'tree')
        files = dict(support)
        for what, rel, text, lines in cases:
            assert rel not in files, 'two cases plant %s' % rel
            files[rel] = text
        compiled = [rel for _, rel, _, _ in cases if rel.endswith('.cpp')]
        plant(root, os.path.join(work, 'build'), files, compiled, unity)
        # The checks run together over one parse, as the tree's test runs them; the check
        # alone over the legal cases below.
        import clang_checks
        status, output = results_together(root, os.path.join(work, 'build'), clang_checks.CHECKS)[check.__module__]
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
