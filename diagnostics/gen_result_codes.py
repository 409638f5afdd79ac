#!/usr/bin/env python3
"""Turns result_codes.tsv into the constant table of the result-code library and a header of named
constants. Usage: gen_result_codes.py <tsv> <table.inc> <constants.h>"""
import re
import sys

NAME = re.compile(r'^[A-Z][A-Z0-9_]*$')
# Names the platform's own header already defines.
PLATFORM_NAMES = {'S_OK'}


def load(path):
    entries = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            fields = line.split('\t')
            if len(fields) != 3:
                sys.exit(f'{path}:{number}: expected code, name and description separated by tabs')
            code_text, name, description = fields
            code = int(code_text, 16)
            if not 0 <= code <= 0xFFFFFFFF or not NAME.match(name):
                sys.exit(f'{path}:{number}: bad code or name')
            entries.append((code, name, description))
    codes = [e[0] for e in entries]
    if codes != sorted(codes) or len(set(codes)) != len(codes):
        sys.exit(f'{path}: codes must be unique and in ascending order')
    if len({e[1] for e in entries}) != len(entries):
        sys.exit(f'{path}: names must be unique')
    return entries


def utf16_literal(text):
    out = []
    for ch in text:
        if ch in '\\"':
            out.append('\\' + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            out.append('\\U%08X' % ord(ch))
    return 'u"' + ''.join(out) + '"'


def write_dense(f, entries):
    # Every code but S_OK is an interface-facility code: the severity bit and the block pick one of
    # 512 slots, each a dense run of the literals of that block's numbers (gaps are null).
    slots = {}
    for code, name, description in entries:
        if code == 0:
            continue
        if code & 0x7FFF0000 != 0x00040000:
            sys.exit(f'{name}: only S_OK may lie outside the interface facility')
        slot = ((code >> 31) << 8) | ((code >> 8) & 0xFF)
        slots.setdefault(slot, {})[code & 0xFF] = name + (': ' + description if description else '')
    dense = []
    f.write('struct ResultCodeSlot {\n  uint16_t first;\n  uint16_t count;\n  uint32_t offset;\n};\n')
    f.write('constexpr ResultCodeSlot kResultCodeSlots[512] = {\n')
    for slot in range(512):
        numbers = slots.get(slot)
        if not numbers:
            f.write('    {0, 0, 0},\n')
            continue
        first, last = min(numbers), max(numbers)
        f.write(f'    {{{first}, {last - first + 1}, {len(dense)}}},\n')
        dense.extend(numbers.get(n) for n in range(first, last + 1))
    f.write('};\n')
    f.write(f'constexpr const char16_t* kResultCodeRuns[{len(dense)}] = {{\n')
    for literal in dense:
        f.write(f'    {utf16_literal(literal) if literal is not None else "nullptr"},\n')
    f.write('};\n')


def main():
    tsv, table_inc, header = sys.argv[1:4]
    entries = load(tsv)
    with open(table_inc, 'w', encoding='utf-8') as f:
        f.write('// Generated from result_codes.tsv; do not edit.\n')
        f.write(f'constexpr std::size_t kResultCodeCount = {len(entries)};\n')
        # Codes as unsigned so that the array is sorted the same way the lookup compares.
        f.write('constexpr uint32_t kResultCodes[kResultCodeCount] = {\n')
        for code, _, _ in entries:
            f.write(f'    0x{code:08X}u,\n')
        f.write('};\n')
        f.write('constexpr const char16_t* kResultCodeLiterals[kResultCodeCount] = {\n')
        for _, name, description in entries:
            literal = name + (': ' + description if description else '')
            f.write(f'    {utf16_literal(literal)},\n')
        f.write('};\n')
        write_dense(f, entries)
    with open(header, 'w', encoding='utf-8') as f:
        f.write('// Generated from diagnostics/result_codes.tsv; do not edit.\n')
        f.write('// The named result codes of the server\'s components.\n')
        f.write('#pragma once\n\n#include "platform/base/hresult.h"\n\n')
        for code, name, _ in entries:
            if name in PLATFORM_NAMES:
                continue
            f.write(f'constexpr HRESULT {name} = static_cast<HRESULT>(0x{code:08X}u);\n')


if __name__ == '__main__':
    main()
