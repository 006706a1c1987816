#!/usr/bin/env python3
"""Link list check: the component link list of docs/architecture.md against the build.

The list is the first fenced block under the heading "## Components and their link
direction". Text in parentheses is commentary and is dropped first; what remains is one
row per library, "name -> link, link, ..." (a row without an arrow links nothing of
ours), continued on the lines below that start with a blank. A name resolves to the
target "dransel_<name>" when the build has one (the engine's components and the host's
libraries), else to the target "<name>".

The build's side is the target graph CMake writes (velmora_targets.tsv): the direct
links (LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES) of every product library and
program (targets named dransel*, corbelle*, platform*, brivano*, precompiled-header
objects aside) to other targets of this tree; outside libraries (Poco, Qt, curl, ...)
are not part of the list.

Reports a library with no row, a row of no library, a row twice, and every link the page
shows that the build lacks or the build has that the page does not show. Exits 1 with
the findings, 0 when page and build agree.

Usage: scripts/check_link_list.py --build-dir BUILD [--page PAGE] [--graph TSV]
"""

import argparse
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADING = '## Components and their link direction'
PRODUCT = re.compile(r'^(dransel|corbelle|platform|brivano)')
LINK_ONLY = re.compile(r'^\$<LINK_ONLY:(.*)>$')


def load_graph(path):
    """(product targets, their direct links to targets of this tree)."""
    targets, links = {}, defaultdict(set)
    with open(path, encoding='utf-8') as f:
        for line in f:
            fields = line.rstrip('\n').split('\t')
            if fields[0] == 'target':
                targets[fields[1]] = fields[2]
            elif fields[0] == 'link':
                value = fields[2]
                m = LINK_ONLY.match(value)
                links[fields[1]].add(m.group(1) if m else value)
    product = {t for t, kind in targets.items()
               if PRODUCT.match(t) and kind != 'OBJECT_LIBRARY'}
    return product, {t: {l for l in links[t] if l in targets} for t in product}


def page_block(text):
    """The lines of the link list's fenced block."""
    start = text.find(HEADING)
    if start < 0:
        raise SystemExit('link list check: no heading "%s" on the page' % HEADING)
    fence = text.find('```', start)
    end = text.find('```', fence + 3)
    if fence < 0 or end < 0:
        raise SystemExit('link list check: no fenced block under "%s"' % HEADING)
    body = text[text.index('\n', fence) + 1:end]
    while True:                     # commentary may nest and span lines
        stripped = re.sub(r'\([^()]*\)', '', body)
        if stripped == body:
            break
        body = stripped
    return body.split('\n')


def page_rows(lines):
    """[(name, [links], line number in the block)] in page order."""
    rows = []
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        if line[0].isspace():
            if not rows:
                raise SystemExit('link list check: block line %d continues no row' % number)
            rows[-1][1].extend(n.strip() for n in line.split(',') if n.strip())
            continue
        name, arrow, rest = line.partition('->')
        rows.append((name.strip(), [n.strip() for n in rest.split(',') if n.strip()] if arrow else [],
                     number))
    return rows


def check(product, links, rows):
    def resolve(name):
        return 'dransel_' + name if 'dransel_' + name in product else name

    findings, seen = [], {}
    for name, shown, number in rows:
        target = resolve(name)
        if target not in product:
            findings.append('row "%s": no library or program of the build is called %s' % (name, target))
            continue
        if target in seen:
            findings.append('row "%s": listed twice' % name)
            continue
        seen[target] = name
        page = {resolve(n) for n in shown}
        for extra in sorted(page - links[target]):
            findings.append('row "%s": the page shows a link to %s that the build does not have'
                            % (name, extra))
        for missing in sorted(links[target] - page):
            findings.append('row "%s": the build links %s, which the page does not show'
                            % (name, missing))
    for target in sorted(product - set(seen)):
        findings.append('%s: a library of the build with no row on the page' % target)
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build-dir', required=True)
    ap.add_argument('--page', default=os.path.join(ROOT, 'docs', 'architecture.md'))
    ap.add_argument('--graph', help="target graph to read (default: the build's)")
    args = ap.parse_args()
    product, links = load_graph(args.graph or os.path.join(args.build_dir, 'velmora_targets.tsv'))
    with open(args.page, encoding='utf-8') as f:
        rows = page_rows(page_block(f.read()))
    findings = check(product, links, rows)
    for line in findings:
        print(line)
    print('link list check: %d row(s), %d product target(s) in the build, %d finding(s)'
          % (len(rows), len(product), len(findings)))
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
