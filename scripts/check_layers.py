#!/usr/bin/env python3
"""Checks the includes of the sources against the layers of the build.

  - a layer includes only from its own layer and those below it:
      support < platform < common < diagnostics < security < settings < directory < mailstore < messaging
      < export < main
  - no layer includes the test support (testsupport/, testbed/, tools/, bench/, examples/, any tests/ folder);
    tests, tools, the testbed, the benchmarks and the examples may include what they link, which the build
    checks;
  - a header under platform/<room>/internal/ is included only from platform/<room>/, and never from
    a public header of the room (those are seen from outside);
  - outside the tests, what the owner types own (platform/base/ole_owners.h, platform/os/os_owners.h)
    is not closed by hand: no RegCloseKey, CloseHandle, SysFreeString or VariantClear outside the
    platform's own implementation and the exceptions listed in HAND_CLOSE_ALLOWED, each with its reason;
  - a secret is wiped with zy::SecureWipe or held in a zy::SecretBuffer: no memset or fill of a
    password, login, key or plaintext (the compiler may remove it), and no other wipe call.

Usage: check_layers.py <source root>. Prints one line per fault and exits 1 when there is any.
"""
import os
import re
import sys

LAYERS = ["support", "platform", "common", "diagnostics", "security", "settings", "directory", "mailstore",
          "messaging", "export", "main"]
SUPPORT = ["testsupport", "testbed", "tools", "bench", "examples"]
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
HAND_CLOSE = re.compile(r'\b(RegCloseKey|CloseHandle|SysFreeString|VariantClear)\s*\(')
# Files that close by hand, and why. The foundation's own value classes are owners themselves, and a
# few exported calls release what their caller handed in.
HAND_CLOSE_ALLOWED = {
    "common/qevariant.h": "CQeVariant is a VARIANT: its own Clear",
    "common/qevariant.cpp": "CQeVariant is a VARIANT: its own Clear",
    "common/qevariantarray.h": "the foundation's variant arrays own their elements",
    "common/qebstrarray.cpp": "CQeBstrArray owns its strings",
    "common/qestring.h": "CQeAutoBstr owns its BSTR",
    "common/qestring.cpp": "CQeString owns its BSTR and hands it over (Detach, Attach)",
    "common/qesync.cpp": "CQeSyncObject's handle is a protected member its subclasses set",
    "common/zyregistry.cpp": "CZyRegistry owns its keys, and its Close returns the close's result",
    "directory/zyvrelid.cpp": "clears the caller's VARIANT that the exported call writes into",
    "diagnostics/logger/logmgr_grid.cpp": "frees the caller's BSTR that the exported call replaces",
    "mailstore/zymal_variant.cpp": "empties and replaces the caller's VARIANT that the layer's calls write into",
}
HAND_CLOSE_ALLOWED_FOLDERS = {}
SECRET_WIPE = re.compile(r'\b(memset|fill|fill_n|bzero)\s*\([^;]*(pass|pwd|secret|login|credential|plain)', re.I)
OTHER_WIPE = re.compile(r'\b(OPENSSL_cleanse|explicit_bzero|memset_s)\s*\(')
SOURCE = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def sources(root):
    for top in LAYERS + SUPPORT:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCE):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/")


def faults_of(rel, included):
    parts = rel.split("/")
    inc = included.split("/")
    top, target = parts[0], inc[0]
    is_test = "tests" in parts[:-1]
    faults = []
    if top in LAYERS and not is_test:
        if target in LAYERS and LAYERS.index(target) > LAYERS.index(top):
            faults.append(f"{top} is below {target}")
        if target in SUPPORT or "tests" in inc[:-1]:
            faults.append("a library includes test support")
    if target == "platform" and len(inc) > 3 and inc[2] == "internal":
        room = inc[1]
        if parts[:2] != ["platform", room]:
            faults.append(f"internal to platform/{room}")
        elif len(parts) == 3 and rel.endswith(".h"):
            faults.append(f"a public header of platform/{room} includes an internal one")
    return faults


def code_of(line):
    """The line without its // comment and string literals."""
    line = re.sub(r'u?"(?:[^"\\]|\\.)*"', '""', line)
    return line.split("//", 1)[0]


def ownership_faults(rel, line):
    parts = rel.split("/")
    if "tests" in parts[:-1]:
        return []
    code = code_of(line)
    faults = []
    allowed = rel in HAND_CLOSE_ALLOWED or any(rel.startswith(f) for f in HAND_CLOSE_ALLOWED_FOLDERS)
    if parts[0] != "platform" and not allowed:
        for m in HAND_CLOSE.finditer(code):
            faults.append(f"{m.group(1)} by hand: hold it in its owner type")
    if SECRET_WIPE.search(code):
        faults.append("a secret wiped with memset or fill: use zy::SecureWipe or zy::SecretBuffer")
    if OTHER_WIPE.search(code) and rel != "platform/base/secret.cpp":
        faults.append("a wipe of its own: use zy::SecureWipe")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    count = owned = 0
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for fault in ownership_faults(rel, line):
                    print(f"{rel}:{number}: {fault}")
                    owned += 1
                m = INCLUDE.match(line)
                if not m:
                    continue
                for fault in faults_of(rel, m.group(1)):
                    print(f"{rel}:{number}: includes {m.group(1)}: {fault}")
                    count += 1
    for rel in sorted(HAND_CLOSE_ALLOWED):
        if not os.path.exists(os.path.join(root, rel)):
            print(f"{rel}: listed as an exception but gone: take it off the list")
            owned += 1
    if count:
        print(f"{count} include(s) across the layers")
    if owned:
        print(f"{owned} fault(s) of ownership or wiping")
    if count or owned:
        return 1
    print("layers kept, resources owned")
    return 0


if __name__ == "__main__":
    sys.exit(main())
