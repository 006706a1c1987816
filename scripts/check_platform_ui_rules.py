#!/usr/bin/env python3
"""Rules of the windowing layer and the screen code, run with the tests.

- Platform/ui (and the application's screen code, when it exists) takes all time
  from platform_base: no QTimer, QPropertyAnimation/QVariantAnimation, QThread or Qt
  networking.
- Fixed geometry from frames: no QLayout classes.
- No Q_OBJECT: plain classes with lambdas and std::function.
- Only platform_ui and the application link Qt (with their tests and benchmarks, and
  the tests' golden check); a benchmark of the screens that links the windowing layer
  or the application may link Qt as well (it measures them against bare Qt): no other target's sources include a Qt header, and one
  precompiled header of the Qt headers serves every Qt target.
- One frame of record: screen code (the application, and the gallery built like a
  screen) never calls the QWidget functions that move, size, show, hide, re-parent or
  restack a widget behind the layer's back (a View's frame, hidden flag and subview
  order would no longer be what Qt shows). It uses setFrame, setHidden, addSubview and
  removeFromSuperview. The layer itself calls them, qualified, as its implementation.
  Without a compiler's view of types, "move" and "resize" are refused only where they
  cannot be the standard library's: unqualified, through "->" or "QWidget::" (never
  ".resize(" of a container or std::move).
Usage: check_platform_ui_rules.py <source root> [<build dir>]
"""
import os
import re
import sys

FORBIDDEN = [
    (re.compile(r"\bQTimer\b"), "QTimer (use platform_base's main queue timers)"),
    (re.compile(r"\bQ(Property|Variant|Abstract|Parallel|Sequential)Animation(Group)?\b"), "Qt animation classes (use ui/Animation.hpp)"),
    (re.compile(r"\bQThread(Pool)?\b|\bQtConcurrent\b"), "Qt threads (main thread only)"),
    (re.compile(r"\bQ(Network\w*|Tcp\w*|Udp\w*|Ssl\w*|HostInfo|LocalSocket|LocalServer)\b"), "Qt networking"),
    (re.compile(r"\bQ(H|V)?BoxLayout\b|\bQ(Grid|Form|Stacked)Layout\b|\bQLayout\b"), "QLayout (fixed frames only)"),
    (re.compile(r"\bQ_OBJECT\b|\bQ_GADGET\b"), "Q_OBJECT (use lambdas and std::function)"),
]
QT_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](Q[A-Z]\w*|Qt\w*/)', re.M)
SCREEN_DIRS = ["Platform/ui", "Brivano"]
QT_FREE_DIRS = ["Platform/base", "Dransel", "Corbelle"]
# Folders of screen code, where the QWidget calls below would bypass the frame of record.
FRAME_DIRS = ["Brivano", "Platform/ui/gallery"]
_INSTEAD = {
    "hide": "setHidden(true)", "show": "setHidden(false)", "setVisible": "setHidden",
    "move": "setFrameOrigin", "resize": "setFrameSize", "setGeometry": "setFrame",
    "setParent": "addSubview / removeFromSuperview",
    "raise": "addSubview(view, Order, relativeTo)", "lower": "addSubview(view, Order, relativeTo)",
    "stackUnder": "addSubview(view, Order, relativeTo)",
}
# Calls refused in any form: unqualified, ".", "->" or "QWidget::".
FRAME_ANY = ["hide", "show", "setVisible", "setGeometry", "setParent", "raise", "lower", "stackUnder",
             "adjustSize", "showNormal", "showMaximized", "showMinimized", "showFullScreen",
             "setFixedSize", "setFixedWidth", "setFixedHeight", "setMinimumSize", "setMinimumWidth",
             "setMinimumHeight", "setMaximumSize", "setMaximumWidth", "setMaximumHeight"]
# Names the standard library shares: refused unqualified, through "->" or "QWidget::".
FRAME_NOT_DOT = ["move", "resize"]
FRAME_CALL = re.compile(
    r"(?P<pre>QWidget\s*::\s*|->\s*|\.\s*|::\s*|\b)(?P<name>" + "|".join(FRAME_ANY + FRAME_NOT_DOT) + r")\s*\(")
# Comments, string and character literals (raw strings included), with their line
# breaks kept so reported line numbers stay right. A number with digit separators
# (1'000) is matched first, and kept, so that its quotes start no character literal.
CODE_NOISE = re.compile(r"(?P<num>\b[0-9][0-9A-Za-z_.]*(?:'[0-9A-Za-z_.]+)+)|"
                        r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(\s]{0,16})\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                        re.S)


def code_only(text):
    """The text with comments, string and character literals blanked (line breaks kept)."""
    return CODE_NOISE.sub(lambda m: m.group(0) if m.group("num") else re.sub(r"[^\n]", " ", m.group(0)), text)


def frame_bypasses(code):
    """(line, name) of each refused QWidget call in code with comments and strings blanked."""
    found = []
    for m in FRAME_CALL.finditer(code):
        pre = re.sub(r"\s", "", m.group("pre"))
        name = m.group("name")
        if pre == "::":
            continue  # another namespace's or class's function (std::move, Foo::show)
        if pre == "." and name in FRAME_NOT_DOT:
            continue  # a container's or string's resize
        found.append((code[: m.start()].count("\n") + 1, name))
    return found

EXTS = (".cpp", ".hpp", ".h", ".cc")


def files_under(root, rel):
    base = os.path.join(root, rel)
    for dirpath, _, names in os.walk(base):
        for name in names:
            if name.endswith(EXTS):
                yield os.path.join(dirpath, name)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    build = sys.argv[2] if len(sys.argv) > 2 else None
    problems = []
    for rel in SCREEN_DIRS:
        for path in files_under(root, rel):
            code = strip_comments(open(path, encoding="utf-8", errors="replace").read())
            for pattern, what in FORBIDDEN:
                m = pattern.search(code)
                if m:
                    line = code[: m.start()].count("\n") + 1
                    problems.append(f"{os.path.relpath(path, root)}:{line}: {what}")
    for rel in FRAME_DIRS:
        for path in files_under(root, rel):
            code = code_only(open(path, encoding="utf-8", errors="replace").read())
            for line, name in frame_bypasses(code):
                problems.append(f"{os.path.relpath(path, root)}:{line}: QWidget::{name} bypasses the frame of record "
                                f"(use {_INSTEAD.get(name, 'setFrame / setFrameSize')})")
    for rel in QT_FREE_DIRS:
        for path in files_under(root, rel):
            code = strip_comments(open(path, encoding="utf-8", errors="replace").read())
            m = QT_INCLUDE.search(code)
            if m:
                line = code[: m.start()].count("\n") + 1
                problems.append(f"{os.path.relpath(path, root)}:{line}: Qt header outside the screens")
    if build:
        graph = os.path.join(build, "velmora_targets.tsv")
        if os.path.exists(graph):
            qt_targets = set()
            links = {}
            for row in open(graph, encoding="utf-8"):
                parts = row.rstrip("\n").split("\t")
                if len(parts) == 3 and parts[0] == "link":
                    links.setdefault(parts[1], set()).add(parts[2])
                    if parts[2].startswith("Qt6::"):
                        qt_targets.add(parts[1])
            allowed = re.compile(r"^(platform_ui\w*|platform-ui-\w+|test_platform_ui\w*|bench_platform_ui|brivano\w*|"
                                 r"test_brivano\w*|bench_brivano\w*|test_support_golden)$")
            # A benchmark of the screens (bench/, built only with -DBENCH=ON) measures
            # them against bare Qt: it may link Qt when it links the windowing layer or
            # the application itself.
            def screen_bench(target):
                return target.startswith("bench_") and any(allowed.match(d) for d in links.get(target, ()))
            for t in sorted(qt_targets):
                if not allowed.match(t) and not screen_bench(t):
                    problems.append(f"target {t} links Qt")
        pch = [n for n in open(os.path.join(root, "Platform/ui/CMakeLists.txt"), encoding="utf-8").read().splitlines()
               if "target_precompile_headers" in n and "REUSE_FROM" not in n]
        if len(pch) != 1:
            problems.append("Platform/ui/CMakeLists.txt: expected exactly one Qt precompiled header")
    for p in problems:
        print(p)
    print(f"platform_ui rules: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
