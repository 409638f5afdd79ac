#!/usr/bin/env python3
"""Checks that a shared library exports its public API only.

    check_exports.py [--no-test-seams] [--allow=REGEX]... [--deny=REGEX]... LIBRARY PUBLIC_HEADER_OR_DIR...

Every name the library exports (nm -D, demangled) must be spelled in one of its public headers (the
files named, and the headers under a folder named, outside internal/ and tests/): a class, function
or namespace that only an internal header or a source file declares, or a standard-library template
instance, is a leak that another module could come to link against. With --no-test-seams a name
ending in "ForTest" is a leak too: test seams stay out of a shipped library. A symbol matching an
--allow expression is exported on purpose (a callback a C library finds by name, the type
information of another library's type that must be one across modules). A symbol matching a --deny
expression is a leak even where a header spells it (the calls of a C shim, declared in a header that
sits among the public ones). Prints each leak and exits 1.
"""
import pathlib
import re
import subprocess
import sys

SPECIAL = re.compile(r'^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|construction vtable for) ')


def public_words(paths):
    words = set()
    for path in paths:
        headers = [path] if path.is_file() else [
            h for h in path.rglob('*.h') if not {'internal', 'tests'} & set(h.relative_to(path).parts)]
        for header in headers:
            words.update(re.findall(r'[A-Za-z_][A-Za-z0-9_]*', header.read_text(encoding='utf-8')))
    return words


def qualified_name(symbol):
    """The entity's qualified name: no prefix, no return type, no arguments, no template arguments."""
    name = SPECIAL.sub('', symbol)
    depth, out = 0, []
    for c in name:  # drop template arguments
        if c == '<':
            depth += 1
        elif c == '>':
            depth -= 1
        elif depth == 0:
            out.append(c)
    name = ''.join(out).replace('[abi:cxx11]', '')
    name = name.split('(', 1)[0].strip()
    return name.split(' ')[-1]  # a template function's return type comes first


def main():
    args = sys.argv[1:]
    no_seams = '--no-test-seams' in args
    allowed = [re.compile(a[len('--allow='):]) for a in args if a.startswith('--allow=')]
    denied = [re.compile(a[len('--deny='):]) for a in args if a.startswith('--deny=')]
    args = [a for a in args if a != '--no-test-seams' and not a.startswith(('--allow=', '--deny='))]
    library, paths = args[0], [pathlib.Path(a) for a in args[1:]]
    listing = subprocess.run(['nm', '-D', '--defined-only', '-C', library], check=True, capture_output=True,
                             text=True).stdout
    words = public_words(paths)
    leaks = []
    for line in listing.splitlines():
        fields = line.split(' ', 2)
        if len(fields) < 3:
            continue
        symbol = fields[2]
        if symbol.startswith('__odr_asan.'):
            continue  # AddressSanitizer's marker beside each exported global, not a name of ours
        parts = [p.lstrip('~') for p in qualified_name(symbol).split('::') if p]
        if any(d.search(symbol) for d in denied):
            leaks.append(symbol)
            continue
        if any(a.search(symbol) for a in allowed):
            continue
        if no_seams and any(p.endswith('ForTest') for p in parts):
            leaks.append(symbol)
        elif parts and parts[0] in ('std', '__gnu_cxx', '__cxxabiv1'):
            leaks.append(symbol)
        elif any(p not in words and not p.startswith('operator') for p in parts):
            leaks.append(symbol)
    for symbol in leaks:
        print('exported but not public:', symbol)
    print(f'{len(listing.splitlines())} symbols, {len(leaks)} not public')
    return 1 if leaks else 0


if __name__ == '__main__':
    sys.exit(main())
