#!/usr/bin/env python3
"""Every program of ours answers --help with its usage on stdout and exit code 0, and a usage error
with exit code 2. Arguments: the programs' paths, in the order of PROGRAMS."""

import os
import subprocess
import sys
import tempfile

# name: (its usage errors, a word its usage must hold)
PROGRAMS = {
    # No Silent and no display: exit code 2, no windows. An unknown argument is a usage error, also
    # beside "Silent", where it would otherwise start a backup.
    'PelvastExportZem12': ([['--bogus'], ['--bogus', 'Silent'], ['Silent', 'x']], 'Silent'),
    'zymachine': ([['reg', 'query']], 'reg query KEY'),
    'perfdump': ([['9']], 'OBJECT'),
    'make-server': ([['--users', 'many']], '--root DIR'),
    'make-messages': ([['--per-user']], '--audio-bytes N'),
    'serve-messages': ([['--bogus'], []], 'ready <content server URL>'),
    'change-publisher': ([['--port', 'x']], '{"quit": true}'),
}


def run(path, args, env):
    command = ['python3', path] if path.endswith('change-publisher') else [path]
    return subprocess.run(command + args, capture_output=True, text=True, env=env, timeout=60,
                          stdin=subprocess.DEVNULL)


def main():
    paths = dict(zip(PROGRAMS, sys.argv[1:]))
    failures = []
    with tempfile.TemporaryDirectory() as root:
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM')}
        env['ZY_MACHINE_ROOT'] = root
        for name, (bad, word) in PROGRAMS.items():
            for flag in ('--help', '-h'):
                r = run(paths[name], [flag], env)
                if r.returncode != 0 or not r.stdout.startswith('usage: ') or word not in r.stdout:
                    failures.append(f'{name} {flag}: exit {r.returncode}, stdout {r.stdout[:200]!r}')
            for args in bad:
                r = run(paths[name], args, env)
                if r.returncode != 2 or r.stdout or not r.stderr:
                    failures.append(f'{name} {" ".join(args)}: exit {r.returncode}, stdout {r.stdout[:200]!r}, '
                                    f'stderr {r.stderr[:200]!r}')
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
