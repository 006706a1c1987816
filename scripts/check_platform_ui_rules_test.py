#!/usr/bin/env python3
"""Test of the windowing layer's rules check (scripts/check_platform_ui_rules.py).

Each case plants a few lines of screen code in a file of an empty source tree and runs
the check on that tree: a frame-bypassing QWidget call must fail the check, naming the
file, the line and the call; code that only looks alike (std::move, a container's
resize, a screen's own showAlert, text in comments and strings, the layer's own
qualified calls) must pass. Graph cases give the check a build tree's target graph:
only the windowing layer, the application and their tests and benchmarks may link Qt.
The real tree is never touched (that it passes is the
test platform_ui.rules). Exits 0 when every case behaves.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_platform_ui_rules.py")
SCREEN = "Brivano/classes/UI/Common/ZelPlanted.cpp"

# (what it shows, file, planted code, the report's expected line or None when it must pass)
CASES = [
    ("hide() inside a view subclass", SCREEN,
     "void ZelPlanted::loadBtn() {\n    hide();\n}\n", "ZelPlanted.cpp:2: QWidget::hide"),
    ("show() on another view", SCREEN,
     "void f(View* v) { v->show(); }\n", "ZelPlanted.cpp:1: QWidget::show"),
    ("move(0, 0) through a pointer", SCREEN,
     "void f(Button* b) {\n\n    b->move(0, 0);\n}\n", "ZelPlanted.cpp:3: QWidget::move bypasses the frame of record (use setFrameOrigin)"),
    ("resize on a view", SCREEN,
     "void f(View* v) { v->resize(10, 20); }\n", "ZelPlanted.cpp:1: QWidget::resize"),
    ("setGeometry on a member reached with a dot", SCREEN,
     "void f(View& v) { v.setGeometry(0, 0, 5, 5); }\n", "ZelPlanted.cpp:1: QWidget::setGeometry"),
    ("an explicit QWidget:: call", SCREEN,
     "void ZelPlanted::place() { QWidget::move(QPoint(3, 4)); }\n", "ZelPlanted.cpp:1: QWidget::move"),
    ("setVisible after a block comment spanning lines", SCREEN,
     "/* one\n   two */\nvoid f(View* v) { v->setVisible(false); }\n", "ZelPlanted.cpp:3: QWidget::setVisible"),
    ("re-parenting behind the subview list", SCREEN,
     "void f(View* a, View* b) { a->setParent(b); }\n", "ZelPlanted.cpp:1: QWidget::setParent"),
    ("restacking behind the subview order", SCREEN,
     "void f(View* a) { a->raise(); }\n", "ZelPlanted.cpp:1: QWidget::raise"),
    ("a fixed size", "Brivano/classes/main/ZelPlanted.hpp",
     "inline void f(View* v) { v->setFixedSize(3, 3); }\n", "ZelPlanted.hpp:1: QWidget::setFixedSize"),
    ("the gallery counts as screen code", "Platform/ui/gallery/Planted.cpp",
     "void f(View* v) { v->hide(); }\n", "Planted.cpp:1: QWidget::hide"),
    ("std::move, a container's resize and a string's resize pass", SCREEN,
     "void f(std::vector<int>& v, std::string s) {\n    v.resize(3);\n    s.resize(2, ' ');\n"
     "    auto w = std::move(v);\n}\n", None),
    ("a screen's own show... operations pass", SCREEN,
     "void ZelDownloadAlert::showAlert(int type) { showLoading(); showSuccessAlert(view); }\n", None),
    ("calls in comments and strings pass", SCREEN,
     "// v->hide();\n/* v->move(0, 0); */\nconst char* s = \"v->show()\";\nconst char* r = R\"x(w->resize(1, 1))x\";\n",
     None),
    ("the frame-of-record calls pass", SCREEN,
     "void f(View* v) { v->setHidden(true); v->setFrame({0, 0, 5, 5}); v->setFrameOrigin({1, 1}); }\n", None),
    ("the layer itself calls QWidget qualified", "Platform/ui/View.cpp",
     "void View::syncGeometry() { QWidget::setGeometry(QRect()); QWidget::setVisible(true); }\n", None),
]


def run_case(relpath, code):
    with tempfile.TemporaryDirectory(prefix="platform_ui_rules_") as root:
        path = os.path.join(root, relpath)
        os.makedirs(os.path.dirname(path))
        with open(path, "w", encoding="utf-8") as f:
            f.write(code)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


# Target graphs (the build tree's velmora_targets.tsv): (what it shows, "link" rows as
# (target, library), the expected report or None when it must pass).
GRAPH_CASES = [
    ("a screen benchmark measured against bare Qt (BENCH=ON)",
     [("bench_result_page", "test_brivano_app"), ("bench_result_page", "Qt6::WebEngineWidgets")], None),
    ("a benchmark of the windowing layer",
     [("bench_grid", "platform_ui"), ("bench_grid", "Qt6::Widgets")], None),
    ("an engine benchmark that links Qt",
     [("bench_file_io", "dransel_file_io"), ("bench_file_io", "Qt6::Core")], "target bench_file_io links Qt"),
    ("an engine library that links Qt",
     [("dransel_task", "Qt6::Core")], "target dransel_task links Qt"),
]


def run_graph_case(links):
    with tempfile.TemporaryDirectory(prefix="platform_ui_rules_") as root:
        os.makedirs(os.path.join(root, "Platform/ui"))
        with open(os.path.join(root, "Platform/ui/CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write("target_precompile_headers(platform_ui PRIVATE QtPch.hpp)\n")
        build = os.path.join(root, "build")
        os.makedirs(build)
        with open(os.path.join(build, "velmora_targets.tsv"), "w", encoding="utf-8") as f:
            for target, library in links:
                f.write(f"link\t{target}\t{library}\n")
        done = subprocess.run([sys.executable, CHECK, root, build], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def main():
    failures = 0
    for what, links, expected in GRAPH_CASES:
        rc, out = run_graph_case(links)
        ok = rc == 0 if expected is None else (rc != 0 and expected in out and out.count(" links Qt") == 1)
        if not ok:
            failures += 1
            print(f"FAIL: {what}: exit {rc}, expected {'a pass' if expected is None else repr(expected)}\n{out}")
        else:
            print(f"ok: {what}")
    for what, relpath, code, expected in CASES:
        rc, out = run_case(relpath, code)
        if expected is None:
            ok = rc == 0
        else:
            ok = rc != 0 and expected in out and out.count("bypasses the frame of record") == 1
        if not ok:
            failures += 1
            print(f"FAIL: {what}: exit {rc}, expected {'a pass' if expected is None else repr(expected)}\n{out}")
        else:
            print(f"ok: {what}")
    print(f"platform_ui rules check test: {failures} failure(s) of {len(CASES) + len(GRAPH_CASES)} cases")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
