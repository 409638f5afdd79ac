#!/usr/bin/env python3
"""Checks that libzyplatform.so exports its public API only.

    check_exports.py LIBRARY PLATFORM_SOURCE_DIR

Every name the library exports (nm -D, demangled) must be spelled in one of the platform's public
headers (those outside internal/ and tests/): a class, function or namespace that only an internal
header or a source file declares, or a standard-library template instance, is a leak that another
module could come to link against. Prints each leak and exits 1.
"""
import pathlib
import re
import subprocess
import sys

SPECIAL = re.compile(r'^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|construction vtable for) ')


def public_words(platform):
    words = set()
    for header in platform.rglob('*.h'):
        if {'internal', 'tests'} & set(header.relative_to(platform).parts):
            continue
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
    library, platform = sys.argv[1], pathlib.Path(sys.argv[2])
    listing = subprocess.run(['nm', '-D', '--defined-only', '-C', library], check=True, capture_output=True,
                             text=True).stdout
    words = public_words(platform)
    leaks = []
    for line in listing.splitlines():
        fields = line.split(' ', 2)
        if len(fields) < 3:
            continue
        symbol = fields[2]
        if symbol.startswith('__odr_asan.'):
            continue  # AddressSanitizer's marker beside each exported global, not a name of ours
        parts = [p.lstrip('~') for p in qualified_name(symbol).split('::') if p]
        if parts and parts[0] in ('std', '__gnu_cxx', '__cxxabiv1'):
            leaks.append(symbol)
        elif any(p not in words and not p.startswith('operator') for p in parts):
            leaks.append(symbol)
    for symbol in leaks:
        print('exported but not public:', symbol)
    print(f'{len(listing.splitlines())} symbols, {len(leaks)} not public')
    return 1 if leaks else 0


if __name__ == '__main__':
    sys.exit(main())
