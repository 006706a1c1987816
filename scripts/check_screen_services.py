#!/usr/bin/env python3
"""The screens take what they need through their services records.

No source under Brivano/classes/UI reaches the process-wide instance of the download
framework (any class of Dransel/DownloadSerivce with a static accessor that hands back
the class itself: ZelDownloadTaskManager, ZelTaskManager, ZelDownloadService ...), of the
task creation dialogs' records or entry (ZelSeedFramework, ZelTaskHandOver,
ZelCreateTaskCommon) or of the HTTP client (HttpClient): the application shell
(Brivano/classes/main) reaches those and hands the screens records of functions.

Reads the compiler's view of each translation unit the build tree compiles from the
screens (scripts/clang_tree.py), so what is refused is the entity reached, however it
is written: through a type alias or typedef, `auto`, a trailing return type, a
template argument, a macro (reported where it is used) or a call split over lines.
In the code of a screen source it refuses
  * a use (a call, or its address taken) of a free or static function declared outside
    the screens whose result is one of those classes: by value, reference or pointer,
    or held in a std::reference_wrapper or a smart pointer (the accessors
    sharedInstance, shareInstance and shared, and any wrapper of them: the shell's
    `AppDelegate::taskCreation()`, a helper of the common services);
  * a use of any class's static sharedInstance (the accessor's name only the download
    framework uses), whatever it hands back;
  * a use of a variable of namespace or static storage (declared outside the screens)
    of one of those classes or a pointer or reference to one.
A screen's own helper that does one of these is refused at the line inside it. What a
record hands (a std::function member of ZelDownloadServices that gives the task lists)
is not refused: the record is how the screens are meant to reach them.

What it does not see: a wrapper outside the screens that uses an instance for the
screens and hands back something else (a value, a record, nothing), a non-static
member function of another object that hands one back, code a preprocessor condition
leaves out of the build's configuration, a screen source no translation unit of the build
tree compiles.

Prints each offending line as "file:line: ..."; exits 1 when there is one, 2 when the
build tree has no compile_commands.json.

Usage: scripts/check_screen_services.py [--build-dir DIR] [--root DIR]
       (defaults: this tree and its build/)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clang_tree  # noqa: E402
from clang_tree import K  # noqa: E402

FOLDER = os.path.join('Brivano', 'classes', 'UI')
FRAMEWORK = os.path.join('Dransel', 'DownloadSerivce')
CLASSES = frozenset(('ZelDownloadTaskManager', 'ZelTaskManager', 'ZelDownloadService', 'ZelSeedFramework',
                     'ZelTaskHandOver', 'HttpClient', 'ZelCreateTaskCommon'))
ACCESSORS = ('sharedInstance', 'shareInstance', 'shared')
HOLDERS = frozenset(('std::reference_wrapper', 'std::shared_ptr', 'std::unique_ptr', 'std::weak_ptr',
                     'std::optional'))


class Finder(clang_tree.Reader):
    def __init__(self, root, scope):
        super().__init__(root, scope)
        self._listed = {}

    def listed(self, t):
        """The listed class a type is, points to or holds, or None."""
        t = clang_tree.strip(t)
        decl = clang_tree.type_declaration(t)
        if decl is None:
            return None
        key = decl.hash
        if key not in self._listed:
            self._listed[key] = None
            name = clang_tree.template_name(decl)
            if decl.spelling in CLASSES or self.framework_instance(decl):
                self._listed[key] = decl.spelling
            elif name in HOLDERS and t.get_num_template_arguments() > 0:
                self._listed[key] = self.listed(t.get_template_argument_type(0))
        return self._listed[key]

    def framework_instance(self, decl):
        """Whether a class of the download framework has a static accessor that hands back
        the class itself."""
        if not self.where(decl).startswith(FRAMEWORK + os.sep):
            return False
        for c in decl.get_children():
            if c.kind == K.CXX_METHOD and c.is_static_method():
                inner = clang_tree.type_declaration(clang_tree.strip(c.result_type))
                if inner is not None and inner == decl.canonical:
                    return True
        return False

    def outside(self, decl):
        """Whether a declaration is the tree's own, outside the screens."""
        where = self.where(decl)
        return where != '' and not where.startswith(FOLDER + os.sep)

    def use(self, cursor, rel):
        ref = cursor.referenced
        if ref is None:
            return
        if ref.kind in (K.FUNCTION_DECL, K.FUNCTION_TEMPLATE) or (ref.kind == K.CXX_METHOD and ref.is_static_method()):
            name = clang_tree.qualified(ref)
            if ref.kind == K.CXX_METHOD and ref.spelling == 'sharedInstance' and self.where(ref):
                self.found.add((rel, cursor.location.line, 'reaches %s' % name))
                return
            held = self.listed(ref.result_type)
            if held and self.outside(ref):
                self.found.add((rel, cursor.location.line, 'reaches %s through %s' % (held, name)))
        elif ref.kind == K.VAR_DECL and self.outside(ref):
            storage = ref.storage_class
            global_ = ref.semantic_parent is not None and ref.semantic_parent.kind in (
                K.NAMESPACE, K.TRANSLATION_UNIT, K.CLASS_DECL, K.STRUCT_DECL)
            if global_ or storage == clang_tree.ci.StorageClass.STATIC:
                held = self.listed(ref.type)
                if held:
                    self.found.add((rel, cursor.location.line, 'reaches %s through %s'
                                    % (held, clang_tree.qualified(ref))))

    def visit(self, cursor, rel):
        if cursor.kind in (K.DECL_REF_EXPR, K.MEMBER_REF_EXPR):
            self.use(cursor, rel)
        self.descend(cursor, rel)


def wanted(root, path):
    return os.path.relpath(path, root).startswith(FOLDER + os.sep)


NAME = 'screen services check'
READER = Finder


def report(root, found, count):
    if found:
        return 1, ('process-wide instances reached in screen code (hand them through a services record):\n' +
                   '\n'.join('%s:%d: %s: %s' % (rel, number, what, clang_tree.source_line(root, rel, number))
                             for rel, number, what in found))
    return 0, 'screen services check: no screen reaches a process-wide instance of the list (%d translation units)' \
        % count


def check(root, build_dir):
    """(exit status, what to print) of the check over the tree at root."""
    return clang_tree.run_checks(root, build_dir, [sys.modules[__name__]])[0]


if __name__ == '__main__':
    sys.exit(clang_tree.main([sys.modules[__name__]], __doc__))
