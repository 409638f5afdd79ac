#!/usr/bin/env python3
"""Checks that a shared library exports its public API only, and optionally that each exported member
keeps the signature its callers were built against.

    check_exports.py [--no-test-seams] [--no-leak-check] [--no-private] [--allow=REGEX]... [--deny=REGEX]...
                     [SIGNATURE OPTIONS] LIBRARY PUBLIC_HEADER_OR_DIR...

Every name the library exports (nm -D, demangled) must be spelled in one of its public headers (the
files named, and the headers under a folder named, outside internal/ and tests/): a class, function
or namespace that only an internal header or a source file declares, or a standard-library template
instance, is a leak that another module could come to link against. With --no-test-seams a name
ending in "ForTest" is a leak too: test seams stay out of a shipped library. A symbol matching an
--allow expression is exported on purpose (a callback a C library finds by name, the type
information of another library's type that must be one across modules). A symbol matching a --deny
expression is a leak even where a header spells it (the calls of a C shim, declared in a header that
sits among the public ones). Prints each leak and exits 1.

An exported name does not hold a member's whole signature: a function's return type is not part of
it, so a member whose return type changes keeps its name while every caller built before calls it
wrongly. With --signatures=RECORD the check also reads the public headers as a compiler does (clang's
syntax tree, --cxx=CLANG, --include=DIR;DIR..., --scope=TEXT: the part of the qualified names its
dump keeps) and compares each exported member's declared type, return type included, with the line
the record holds for it; a changed, a new and a vanished member are each a failure. --update writes
the record from the library instead (review its diff: each changed line breaks built callers).
The record holds what a caller can name: members its class declares public or protected. A private
member, and every instance of a private member template, is the library's own business, and which of
them an optimising compiler inlines rather than exports differs from tree to tree. With --no-private
(and --signatures) each one the library exports is a failure: the library shows only what its
callers can use.
With --no-leak-check the exported names are not held to the headers (a test of the record alone).
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

SPECIAL = re.compile(r'^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|construction vtable for) ')


def public_headers(paths):
    """The files named, and the headers under a folder named, outside internal/ and tests/."""
    headers = []
    for path in paths:
        headers += [path] if path.is_file() else sorted(
            h for h in path.rglob('*.h') if not {'internal', 'tests'} & set(h.relative_to(path).parts))
    return headers


def public_words(paths):
    words = set()
    for header in public_headers(paths):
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


# Standard types as their headers spell them, for a record that reads as the headers do.
SHORT_NAMES = [(f'std::__cxx11::basic_string<{c}, std::char_traits<{c}>, std::allocator<{c}> >', name)
               for c, name in (('char16_t', 'std::u16string'), ('char', 'std::string'))]


def demangle(names):
    if not names:
        return {}
    done = subprocess.run(['c++filt'], input='\n'.join(names) + '\n', check=True, capture_output=True, text=True)
    plain = done.stdout.splitlines()
    for long_name, short_name in SHORT_NAMES:
        plain = [p.replace(long_name, short_name) for p in plain]
    return dict(zip(names, plain))


# Exported C++ names that are not members with a declared type: tables, type information, guards, thunks.
NOT_A_MEMBER = re.compile(r'^_Z(T[VISTC]|GV|Th|Tv|Tc)')


# The compiler's own folders: named again with -I they would come before its standard headers' own.
SYSTEM_INCLUDES = {'/usr/include', '/usr/local/include'}


def declared_types(headers, cxx, includes, scope):
    """Mangled name -> the declared type (return type, parameters, qualifiers) of each function and
    variable the headers declare whose qualified name holds `scope`; and what a caller cannot name:
    the mangled names of private members and the names of private member templates (their
    enclosing classes' names first)."""
    with tempfile.TemporaryDirectory(prefix='zy-exports-') as tmp:
        unit = os.path.join(tmp, 'headers.cpp')
        with open(unit, 'w', encoding='utf-8') as f:
            f.writelines(f'#include "{h.resolve()}"\n' for h in headers)
        command = [cxx, '-std=c++20', '-fsyntax-only', *[f'-I{d}' for d in includes if d and d not in SYSTEM_INCLUDES], '-Xclang', '-ast-dump=json',
                   '-Xclang', f'-ast-dump-filter={scope}', unit]
        dump = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    types, private, private_templates, reachable_templates = {}, set(), set(), set()

    def walk(node, reachable, scopes):
        if isinstance(node, list):
            for value in node:
                walk(value, reachable, scopes)
            return
        if not isinstance(node, dict):
            return
        if 'mangledName' in node and isinstance(node.get('type'), dict):
            types[node['mangledName']] = node['type'].get('qualType', '?')
            if not reachable:
                private.add(node['mangledName'])
        if node.get('kind') == 'FunctionTemplateDecl' and node.get('name'):
            name = '::'.join(scopes + [node['name']])
            (reachable_templates if reachable else private_templates).add(name)
        if node.get('kind') == 'CXXRecordDecl' and node.get('name') and 'inner' in node:
            # The dump keeps the access specifiers in place among the members, not on them.
            access = 'private' if node.get('tagUsed') == 'class' else 'public'
            for member in node['inner']:
                if member.get('kind') == 'AccessSpecDecl':
                    access = member.get('access', access)
                else:
                    walk(member, reachable and access != 'private', scopes + [node['name']])
            return
        for value in node.values():
            walk(value, reachable, scopes)

    decoder, at = json.JSONDecoder(), 0
    while True:  # one JSON object per declaration the filter kept, one after the other
        while at < len(dump) and dump[at].isspace():
            at += 1
        if at >= len(dump):
            break
        node, at = decoder.raw_decode(dump, at)
        walk(node, True, [])
    return types, private, private_templates - reachable_templates


def member_signatures(mangled_exports, headers, cxx, includes, scope):
    """Demangled member name -> its declared type, for every exported C++ function and variable a
    caller can name; and the demangled names of the exported ones no caller can name (private members
    and the instances of private member templates)."""
    types, private, private_templates = declared_types(headers, cxx, includes, scope)
    exported = [m for m in mangled_exports if m.startswith('_Z') and not NOT_A_MEMBER.match(m)]
    names = demangle(sorted(set(exported) | set(types)))
    def private_instance(m):
        name = qualified_name(names[m])
        return '<' in names[m].split('(', 1)[0] and any(name == t or name.endswith('::' + t) for t in private_templates)
    own = sorted(names[m] for m in exported if m in private or private_instance(m))
    members = [m for m in exported if m not in private and not private_instance(m)]
    # A constructor's or destructor's variants (complete, base, deleting) share one demangled name.
    by_name = {names[m]: t for m, t in types.items()}
    # A function template's instance is made in a source file, not declared in a header; its exported
    # name holds its return type already.
    instance = 'a template instance: its name holds its type'
    return {names[m]: by_name.get(names[m], instance if '<' in names[m].split('(', 1)[0] else '?') for m in members}, own


def compare_signatures(record_path, signatures, update):
    lines = [f'{name}\t{signature}' for name, signature in sorted(signatures.items())]
    if update:
        with open(record_path, 'w', encoding='utf-8') as f:
            f.write('# Exported members and the types their public headers declare. Callers built against the\n'
                    '# library rely on each line: a changed one breaks them. Written by check_exports.py --update\n'
                    '# with the arguments of the test that checks it (ctest -V shows them).\n')
            f.writelines(line + '\n' for line in lines)
        print(f'{len(lines)} member signatures written to {record_path}')
        return 0
    recorded = {}
    with open(record_path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line and not line.startswith('#'):
                name, _, signature = line.partition('\t')
                recorded[name] = signature
    faults = []
    for name in sorted(set(recorded) | set(signatures)):
        if name not in signatures:
            faults.append(f'no longer exported: {name}\t{recorded[name]}')
        elif name not in recorded:
            faults.append(f'exported but not in the record: {name}\t{signatures[name]}')
        elif recorded[name] != signatures[name]:
            faults.append(f'signature changed: {name}: the record says "{recorded[name]}", the headers "{signatures[name]}"')
    for fault in faults:
        print(fault)
    print(f'{len(signatures)} member signatures, {len(faults)} differ from {record_path}')
    return 1 if faults else 0


def main():
    args = sys.argv[1:]
    no_seams = '--no-test-seams' in args
    no_private = '--no-private' in args
    update = '--update' in args
    leak_check = '--no-leak-check' not in args
    allowed = [re.compile(a[len('--allow='):]) for a in args if a.startswith('--allow=')]
    denied = [re.compile(a[len('--deny='):]) for a in args if a.startswith('--deny=')]
    options = {}
    for name in ('signatures', 'cxx', 'include', 'scope'):
        options[name] = next((a.split('=', 1)[1] for a in args if a.startswith(f'--{name}=')), None)
    args = [a for a in args if a not in ('--no-test-seams', '--update', '--no-leak-check', '--no-private')
            and not a.startswith('--')]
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
    result = 0
    if leak_check:
        for symbol in leaks:
            print('exported but not public:', symbol)
        print(f'{len(listing.splitlines())} symbols, {len(leaks)} not public')
        result = 1 if leaks else 0
    if options['signatures']:
        mangled = [line.split(' ', 2)[2] for line in subprocess.run(
            ['nm', '-D', '--defined-only', library], check=True, capture_output=True, text=True).stdout.splitlines()
                   if len(line.split(' ', 2)) == 3]
        signatures, own = member_signatures(mangled, public_headers(paths), options['cxx'] or 'clang++',
                                            (options['include'] or '').split(';'), options['scope'] or '')
        result = max(result, compare_signatures(options['signatures'], signatures, update))
        if no_private:
            for name in own:
                print('exported but private:', name)
            print(f'{len(own)} private members exported')
            result = max(result, 1 if own else 0)
    return result


if __name__ == '__main__':
    sys.exit(main())
