#!/usr/bin/env python3
"""Every program of ours answers --help with its usage on stdout, nothing on stderr and exit code 0,
and a usage error with exit code 2 and its usage on stderr, no store's line among it (JovExport: exit
code 1, its usage on stdout, as its callers read it; for "-u" or "-i" without its value the
catch-all's line on stdout and the usage on stderr), before anything else: with a machine root,
without one, with one that is not there (which no program makes) and with one that is a file.
Arguments: the programs' paths, in the order of PROGRAMS."""

import os
import subprocess
import sys
import tempfile

# JovExport answers a usage error with exit code 1 and the usage on stdout.
USAGE_ON_STDOUT = {'JovExport'}
# JovExport's "-u" or "-i" without its value: the catch-all's line and exit code, the usage on stderr.
NO_VALUE = {'JovExport': [['out', '-u'], ['-v', 'out', '-i']]}
# Lines a store writes on stderr when it cannot be opened: a program answering its command line has
# opened none.
STORE_LINES = ('registry:', 'eventlog:')
# name: (its usage errors, a word its usage must hold[, its ways of asking for help])
PROGRAMS = {
    # No Silent and no display: exit code 2, no windows. An unknown argument is a usage error, also
    # beside "Silent", where it would otherwise start a backup.
    'PelvastExportZem12': ([['--bogus'], ['--bogus', 'Silent'], ['Silent', 'x']], 'Silent'),
    'zymachine': ([['reg', 'query'], ['reg', 'add', 'HKLM\\Software\\X', '/v', 'n', '/t', 'BAD'],
                   ['reg', 'add', 'HKLM\\Software\\X', '/v', 'n', '/t', 'REG_DWORD', '/d', 'many'],
                   ['login', 'set'], ['events', '--log']], 'reg query KEY'),
    'perfdump': ([['9']], 'OBJECT'),
    'make-server': ([['--users', 'many']], '--root DIR'),
    'make-messages': ([['--per-user']], '--audio-bytes N'),
    'serve-messages': ([['--bogus'], []], 'ready <content server URL>'),
    'change-publisher': ([['--port', 'x']], '{"quit": true}'),
    # "-h" is a folder's name to it.
    'JovExport': ([[], ['-i', '', 'out']], '-u subalias', ('--help',)),
}


def run(path, args, env):
    command = ['python3', path] if path.endswith('change-publisher') else [path]
    return subprocess.run(command + args, capture_output=True, text=True, env=env, timeout=60,
                          stdin=subprocess.DEVNULL)


def main():
    paths = dict(zip(PROGRAMS, sys.argv[1:]))
    failures = []
    with tempfile.TemporaryDirectory() as root:
        base = {k: v for k, v in os.environ.items()
                if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM', 'ZY_MACHINE_ROOT')}
        missing = os.path.join(root, 'no-such-root')
        afile = os.path.join(root, 'a-file')
        with open(afile, 'w') as f:
            f.write('not a folder')
        roots = {'a machine root': root, 'no machine root': None, 'a root that is not there': missing,
                 'a root that is a file': afile}
        for how, machine in roots.items():
            env = dict(base)
            if machine is not None:
                env['ZY_MACHINE_ROOT'] = machine
            for name, (bad, word, *flags) in PROGRAMS.items():
                for flag in (flags[0] if flags else ('--help', '-h')):
                    r = run(paths[name], [flag], env)
                    if r.returncode != 0 or not r.stdout.startswith('usage: ') or word not in r.stdout or r.stderr:
                        failures.append(f'{name} {flag}, {how}: exit {r.returncode}, stdout {r.stdout[:200]!r}, '
                                        f'stderr {r.stderr[:200]!r}')
                for args in bad:
                    r = run(paths[name], args, env)
                    if name in USAGE_ON_STDOUT:
                        wrong = r.returncode != 1 or r.stderr or not r.stdout.startswith('usage: ')
                    else:
                        wrong = (r.returncode != 2 or r.stdout or 'usage: ' not in r.stderr or
                                 any(line.startswith(STORE_LINES) for line in r.stderr.splitlines()))
                    if wrong:
                        failures.append(f'{name} {" ".join(args)}, {how}: exit {r.returncode}, '
                                        f'stdout {r.stdout[:200]!r}, stderr {r.stderr[:200]!r}')
                for args in NO_VALUE.get(name, []):
                    r = run(paths[name], args, env)
                    if (r.returncode != 1 or r.stdout != 'Exception caught - exiting.\n' or
                            not r.stderr.startswith('usage: ')):
                        failures.append(f'{name} {" ".join(args)}, {how}: exit {r.returncode}, '
                                        f'stdout {r.stdout[:200]!r}, stderr {r.stderr[:200]!r}')
            if os.path.exists(missing):
                failures.append(f'{missing} was made')
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
