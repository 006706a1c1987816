#!/usr/bin/env python3
"""Rules of the windowing layer and the screen code, run with the tests.

- Platform/ui (and the application's screen code, when it exists) takes all time
  from platform_base: no QTimer, QPropertyAnimation/QVariantAnimation, QThread or Qt
  networking.
- Fixed geometry from frames: no QLayout classes.
- No Q_OBJECT: plain classes with lambdas and std::function.
- Only platform_ui and the application link Qt: no other target's sources include a
  Qt header, and one precompiled header of the Qt headers serves every Qt target.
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
            for row in open(graph, encoding="utf-8"):
                parts = row.rstrip("\n").split("\t")
                if len(parts) == 3 and parts[0] == "link" and parts[2].startswith("Qt6::"):
                    qt_targets.add(parts[1])
            allowed = re.compile(r"^(platform_ui\w*|platform-ui-\w+|test_platform_ui|bench_platform_ui|brivano\w*)$")
            for t in sorted(qt_targets):
                if not allowed.match(t):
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
