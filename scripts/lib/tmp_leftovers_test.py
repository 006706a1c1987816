#!/usr/bin/env python3
"""Test of the test run's temporary folders: scripts/lib/test_tmpdir.sh, which gives each
test a TMPDIR of its own, and scripts/lib/tmp_leftovers.py, which lists what the run
left, with whose it is.

Tests are run through test_tmpdir.sh into a scratch run folder laid out as
scripts/test.sh lays it out (a folder per phase, a phase elsewhere given as
PHASE=FOLDER); some leave files behind. The listing must name each leftover with its
test, phase or the run, pass over the tests' own empty folders and the "names" files,
and exit 1; a run that left nothing must pass. Without VELMORA_TEST_TMPDIRS the
command runs with the TMPDIR it was given. Exits 0 when every case behaves.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, 'test_tmpdir.sh')
LEFTOVERS = os.path.join(HERE, 'tmp_leftovers.py')


def run_test(tests_dir, key, name, script, env_tmpdir):
    """Runs `script` (sh) as the test NAME through the wrapper; returns its output."""
    env = dict(os.environ, TMPDIR=env_tmpdir)
    env.pop('VELMORA_TEST_TMPDIRS', None)
    if tests_dir:
        env['VELMORA_TEST_TMPDIRS'] = tests_dir
    done = subprocess.run(['bash', WRAPPER, key, name, 'sh', '-c', script], env=env,
                          capture_output=True, text=True, check=True)
    return done.stdout


def listing(run, *phases):
    done = subprocess.run([sys.executable, '-B', LEFTOVERS, run, *phases], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    failures = []

    def expect(what, ok, detail=''):
        print(('ok: ' if ok else 'FAIL: ') + what + ('' if ok else '\n' + detail))
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix='leftovers-test-') as scratch:
        run = os.path.join(scratch, 'run')
        ctest = os.path.join(run, 'ctest')
        fuzz = os.path.join(scratch, 'shm-fuzz')
        for folder in (ctest, fuzz):
            os.makedirs(folder)

        seen = run_test(ctest, 'aaaa1111', 'Suite.clean', 'echo "$TMPDIR"; touch "$TMPDIR/f"; rm "$TMPDIR/f"', ctest)
        expect('a test runs with a TMPDIR of its own', seen.strip() == os.path.join(ctest, 'aaaa1111'), seen)
        run_test(ctest, 'bbbb2222', 'Suite.leaves', 'mkdir "$TMPDIR/sock"; touch "$TMPDIR/sock/s"', ctest)
        # The same test again (ctest --repeat): its folder and its name line stay one.
        run_test(ctest, 'bbbb2222', 'Suite.leaves', 'true', ctest)
        with open(os.path.join(ctest, 'names'), encoding='utf-8') as f:
            names = f.read()
        expect('each test is named once in the phase\'s "names"',
               names == 'aaaa1111 Suite.clean\nbbbb2222 Suite.leaves\n', names)
        seen = run_test(None, 'cccc3333', 'Suite.plain', 'echo "$TMPDIR"', ctest)
        expect('without VELMORA_TEST_TMPDIRS the test keeps the TMPDIR it was given',
               seen.strip() == ctest and not os.path.exists(os.path.join(ctest, 'cccc3333')), seen)

        code, out = listing(run, 'ctest', 'fuzz=' + fuzz)
        expect('a test\'s leftover fails the run, named with its test and what it holds',
               code == 1
               and ('left in the temporary folder by ctest test Suite.leaves: %s/bbbb2222/sock/' % ctest) in out
               and os.path.join(ctest, 'bbbb2222', 'sock', 's') in out
               and 'Suite.clean' not in out and 'names' not in out,
               'exit %d:\n%s' % (code, out))

        # Leftovers of a phase outside its tests, of a phase elsewhere and of the run.
        open(os.path.join(ctest, 'stray.log'), 'w').close()
        open(os.path.join(fuzz, 'velmora-fuzz-x'), 'w').close()
        open(os.path.join(run, 'cc-temp.o'), 'w').close()
        code, out = listing(run, 'ctest', 'fuzz=' + fuzz)
        expect('leftovers of a phase, of a phase elsewhere and of the run are named with whose they are',
               code == 1
               and ('left in the temporary folder by ctest: %s/stray.log' % ctest) in out
               and ('left in the temporary folder by fuzz: %s/velmora-fuzz-x' % fuzz) in out
               and ('left in the temporary folder by the run\'s builds and scripts: %s/cc-temp.o' % run) in out,
               'exit %d:\n%s' % (code, out))

        for path in (os.path.join(ctest, 'stray.log'), os.path.join(fuzz, 'velmora-fuzz-x'),
                     os.path.join(run, 'cc-temp.o'), os.path.join(ctest, 'bbbb2222', 'sock', 's')):
            os.remove(path)
        os.rmdir(os.path.join(ctest, 'bbbb2222', 'sock'))
        code, out = listing(run, 'ctest', 'fuzz=' + fuzz)
        expect('a run that left only the tests\' empty folders and "names" passes',
               code == 0 and out == '', 'exit %d:\n%s' % (code, out))

    print('temporary folder test: %d failed' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
