#!/usr/bin/env python3
"""Test of the circle check (scripts/check_include_circles.py) on small trees of its own.

Each case writes a few files and a target graph (velmora_targets.tsv) into a scratch
folder and runs the check over it: a tree whose includes form layers must pass, and
each planted circle of units or cycle of libraries must fail, named with its members
and the includes or links that close it. That the real tree passes is the
include_circle_check test. Exits 0 when every case behaves.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check_include_circles.py')

# A small layered library: View at the bottom, Window over it, Application on top; the
# upper files include the lower ones, never the other way.
LAYERED = {
    'lib/ui/View.hpp': '#pragma once\n#include "ui/Geometry.hpp"\n',
    'lib/ui/View.cpp': '#include "ui/View.hpp"\n#include "other/Helper.hpp"\n#include <vector>\n',
    'lib/ui/Geometry.hpp': '#pragma once\n',
    'lib/ui/Window.hpp': '#pragma once\n#include "ui/View.hpp"\n',
    'lib/ui/Window.cpp': '#include "ui/Window.hpp"\n#include "ui/View.hpp"\n',
    'lib/ui/Application.hpp': '#pragma once\n',
    'lib/ui/Application.cpp': '#include "ui/Application.hpp"\n#include "ui/Window.hpp"\n',
    # A header of the same name in another folder: the include finds the one beside
    # it, so View and Helper stand in no circle.
    'lib/other/View.hpp': '#pragma once\n',
    'lib/other/Helper.hpp': '#pragma once\n',
    'lib/other/Helper.cpp': '#include "other/Helper.hpp"\n#include "View.hpp"\n',
}
LIBRARIES = {'ui': ['lib/ui/View.cpp', 'lib/ui/Window.cpp', 'lib/ui/Application.cpp'],
             'other': ['lib/other/Helper.cpp']}


# (what it shows, files, extra graph lines, texts expected in the report; none: passes)
CASES = [
    ('a tree whose includes form layers passes', LAYERED, [], None),
    ('two units whose sources include each other\'s headers',
     dict(LAYERED, **{'lib/ui/View.cpp': '#include "ui/View.hpp"\n#include "ui/Window.hpp"\n'}), [],
     ['circle of 2 units: lib/ui/View, lib/ui/Window',
      'lib/ui/View.cpp:2: #include "ui/Window.hpp" -> lib/ui/Window.hpp',
      'lib/ui/Window.cpp:2: #include "ui/View.hpp" -> lib/ui/View.hpp']),
    ('three units closed by a header including upwards',
     dict(LAYERED, **{'lib/ui/Geometry.hpp': '#pragma once\n#include "ui/Application.hpp"\n',
                      'lib/ui/Application.hpp': '#pragma once\n#include "ui/Window.hpp"\n'}), [],
     ['circle of 4 units: lib/ui/Application, lib/ui/Geometry, lib/ui/View, lib/ui/Window',
      'lib/ui/Geometry.hpp:2: #include "ui/Application.hpp" -> lib/ui/Application.hpp']),
    ('a header-only unit and the unit whose source includes it',
     dict(LAYERED, **{'lib/ui/Blank.hpp': '#pragma once\n#include "ui/View.hpp"\n',
                      'lib/ui/View.cpp': '#include "ui/View.hpp"\n#include "ui/Blank.hpp"\n'}), [],
     ['circle of 2 units: lib/ui/Blank, lib/ui/View',
      'lib/ui/Blank.hpp:2: #include "ui/View.hpp" -> lib/ui/View.hpp']),
    ('an include by a path relative to the including folder',
     dict(LAYERED, **{'lib/ui/View.cpp': '#include "ui/View.hpp"\n#include "../ui/Application.hpp"\n',
                      'lib/ui/Application.hpp': '#pragma once\n#include "View.hpp"\n'}), [],
     ['circle of 3 units: lib/ui/Application, lib/ui/View, lib/ui/Window',
      'lib/ui/View.cpp:2: #include "../ui/Application.hpp" -> lib/ui/Application.hpp',
      'lib/ui/Application.hpp:2: #include "View.hpp" -> lib/ui/View.hpp']),
    ('three libraries that link each other round',
     LAYERED, ['link\tui\tother\n', 'link\tother\tthird\n', 'link\tthird\t$<LINK_ONLY:ui>\n',
               'target\tthird\tSTATIC_LIBRARY\n'],
     ['cycle of 3 libraries: other, third, ui', 'third links ui', 'ui links other']),
    ('a cycle of libraries none of which builds a file under the roots is not this check\'s',
     LAYERED, ['target\tfar\tSTATIC_LIBRARY\n', 'target\tnear\tSTATIC_LIBRARY\n',
               'link\tfar\tnear\n', 'link\tnear\tfar\n'], None),
]


def write_tree(top, files, extra):
    for rel, text in files.items():
        path = os.path.join(top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    lines = ['root\t%s\n' % top]
    for name, sources in LIBRARIES.items():
        lines.append('target\t%s\tSTATIC_LIBRARY\n' % name)
        lines += ['source\t%s\t%s\n' % (name, os.path.join(top, s)) for s in sources]
        lines.append('include\t%s\t%s\n' % (name, os.path.join(top, 'lib')))
    # The ui library also searches its own folder by bare names (as an engine component
    # does), so a bare "View.hpp" could also mean lib/ui/View.hpp.
    lines.append('include\tui\t%s\n' % os.path.join(top, 'lib', 'ui'))
    lines.append('link\tui\tsome_outside_library\n')
    graph = os.path.join(top, 'build', 'velmora_targets.tsv')
    os.makedirs(os.path.dirname(graph), exist_ok=True)
    with open(graph, 'w', encoding='utf-8') as f:
        f.writelines(lines + extra)
    return os.path.dirname(graph)


def main():
    failures = 0
    for what, files, extra, expected in CASES:
        with tempfile.TemporaryDirectory(prefix='circle-check-') as scratch:
            top = os.path.realpath(scratch)
            build = write_tree(top, files, extra)
            done = subprocess.run([sys.executable, CHECK, '--build-dir', build, 'lib'],
                                  capture_output=True, text=True)
            out = done.stdout + done.stderr
            if expected is None:
                ok = done.returncode == 0 and '0 circle(s) of units, 0 cycle(s) of libraries' in out
            else:
                ok = done.returncode == 1 and all(e in out for e in expected)
            if ok:
                print('ok: %s' % what)
            else:
                print('FAIL: %s: exit %d, report:\n%s' % (what, done.returncode, out))
                failures += 1
    print('circle check test: %d failed' % failures)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
