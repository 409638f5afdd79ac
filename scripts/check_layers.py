#!/usr/bin/env python3
"""Checks the includes of the sources against the layers of the build.

  - a layer includes only from its own layer and those below it:
      support < platform < common < diagnostics < security < settings < directory < mailstore < messaging
      < export < main
  - no layer includes the test support (testsupport/, testbed/, tools/, bench/, any tests/ folder); tests, tools,
    the testbed and the benchmarks may include what they link, which the build checks;
  - a header under platform/<room>/internal/ is included only from platform/<room>/, and never from
    a public header of the room (those are seen from outside).

Usage: check_layers.py <source root>. Prints one line per fault and exits 1 when there is any.
"""
import os
import re
import sys

LAYERS = ["support", "platform", "common", "diagnostics", "security", "settings", "directory", "mailstore",
          "messaging", "export", "main"]
SUPPORT = ["testsupport", "testbed", "tools", "bench"]
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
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


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    count = 0
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                for fault in faults_of(rel, m.group(1)):
                    print(f"{rel}:{number}: includes {m.group(1)}: {fault}")
                    count += 1
    if count:
        print(f"{count} include(s) across the layers")
        return 1
    print("layers kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
