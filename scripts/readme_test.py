#!/usr/bin/env python3
"""Runs the command lines of the README, in its order, as printed, against the server the README makes:
each must end as the README says (0, or for a grep 0 or 1: no line found is an answer too).

Usage: readme_test.py <README> <build dir> <source dir> "<extra compiler flags>" <compiler> <libdir> [<users>]

The build dir must be built whole (the README installs it). The commands run in a folder of their own,
with a home of their own (~) and without USER or LOGNAME, where build/release is this build (its stage copied as hard links, since
the program writes its logs and backups beside its real file) and examples/ the sources'. What the
README's words ask a reader to fill in is filled in: <stamp> the newest backup's (the command runs in
its folder), <alias> a user of the server. The build and test commands, and `tail -f`, are not run;
each root `make-server` makes gets the setting that keeps the backups at this test's priority;
`g++` is the tree's compiler with its sanitizer flags; `--users 200` makes <users> (default 200); the
README's `lib/` under an install's prefix is the tree's own library folder <libdir> (CMAKE_INSTALL_LIBDIR,
which a packager names otherwise, as lib/x86_64-linux-gnu).
Exits 1 at the first command that ends otherwise, naming its README line.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

README, BUILD, SOURCES, FLAGS, COMPILER, LIBDIR = sys.argv[1:7]
USERS = sys.argv[7] if len(sys.argv) > 7 else "200"
SKIPPED = ("bash scripts/", "ZY_JOBS=", "cmake --preset", "tail -f")
# A backup lowers its priority unless told otherwise; beside a loaded machine's other work it then
# crawls. The roots the README makes are told, as an administrator would tell them.
KEEP_PRIORITY = ('zymachine reg add "HKLM\\Software\\Quorvel Systems\\PELVAST_Backup\\Settings" /v LowerPriority'
                 " /t REG_DWORD /d 0 /f")


def commands():
    """(README line, block, command) of every indented block, continuation lines joined, the words
    after the command (two blanks, then a parenthesis or a #) left out."""
    lines = open(README, encoding="utf-8").read().split("\n")
    out, previous_blank, in_block, block = [], True, False, 0
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("    ") and (previous_blank or in_block):
            block += 0 if in_block else 1
            in_block = True
            number, text = i + 1, line[4:]
            while text.endswith("\\") and i + 1 < len(lines):
                i += 1
                text = text[:-1] + " " + lines[i].strip()
            text = re.sub(r"\s{2,}(\(.*\)|#.*)$", "", text).rstrip()
            if not text.startswith(SKIPPED):
                out.append((number, block, text))
        else:
            in_block = False
        previous_blank = line.strip() == ""
        i += 1
    return out


def script(work):
    body = ["set -u"]
    last_block = None
    libdir, prefix = LIBDIR, None
    for number, block, text in commands():
        if block != last_block:  # a block runs where the reader is: in the work folder
            body.append(f'cd "{work}"')
            last_block = block
        installed = re.match(r"cmake --install \S+ --prefix (\S+)", text)
        if installed:
            prefix = installed.group(1)
        elif prefix and libdir != "lib":  # the README's lib/ of that install is the tree's library folder
            folder = libdir if os.path.isabs(libdir) else f"{prefix}/{libdir}"
            text = re.sub(re.escape(f"{prefix}/lib") + r"(?=/|\s|$)", lambda _: folder, text)
        text = text.replace("cmake --install build/release", f"cmake --install {shlex.quote(BUILD)}")
        text = text.replace("--users 200", f"--users {USERS}")
        if text.startswith("g++ "):
            text = " ".join([shlex.quote(COMPILER), FLAGS, text[4:]])
        pre = ""
        if "<stamp>" in text:  # in the newest backup's folder, for this block's lines
            text = text.replace("<stamp>", "*")
            pre = (f'cd "$(ls -td "{work}/build/release/stage/bin/Backups"/PELVAST_Backup_* ~/zy-backups/PELVAST_Backup_* '
                   '2>/dev/null | head -n 1)" || exit 1; ')
        if "<alias>" in text:
            text = text.replace("<alias>", '"$readme_alias"')
            pre += (f'readme_alias=$(ZY_MACHINE_ROOT=~/zy-server "{work}/build/release/examples/vrel_find_subscriber"'
                    " '%' | head -n 1 | cut -f 1); ")
        if text.endswith("&") and text.split()[0] == "serve-messages":
            # Started in the background as printed; the next command needs it answering.
            body.append(f'{text[:-1]} > "{work}/serve.out" 2>&1 &')
            body.append(f'for i in $(seq 600); do grep -q "^ready " "{work}/serve.out" && break; sleep 0.5; done')
            continue
        allowed = "0 1" if text.startswith("grep ") else "0"
        if re.match(r"zymachine (login set|dblogin add) ", text):
            text += " <<< Readme-Pw1"  # the password, which the README has the reader type
        if text.startswith("export ") or "=$(" in text.split()[0]:
            body.append(text)  # a variable of the shell, for the commands after it
            continue
        body.append(f'echo "+ README line {number}: "{shlex.quote(text)} >&2')
        body.append(f"{pre}{text}")
        body.append(f'rc=$?; case " {allowed} " in *" $rc "*) ;; *) echo "README line {number} ended with $rc: "'
                    f'{shlex.quote(text)} >&2; exit 1;; esac')
        made = re.match(r"make-server --root (\S+)", text)
        if made:  # its backups run at this test's priority, by the program's own setting (KEEP_PRIORITY)
            body.append(f"ZY_MACHINE_ROOT={made.group(1)} {KEEP_PRIORITY} > /dev/null || exit 1")
    return "\n".join(body) + "\n"


def main():
    with tempfile.TemporaryDirectory(prefix="zy-readme-", dir=BUILD) as tmp:
        home, work = os.path.join(tmp, "home"), os.path.join(tmp, "work")
        release = os.path.join(work, "build", "release")
        os.makedirs(home)
        os.makedirs(release)
        # Hard links: the program and the tools run from here, writing beside themselves here.
        shutil.copytree(os.path.join(BUILD, "stage"), os.path.join(release, "stage"), symlinks=True,
                        copy_function=os.link,
                        ignore=shutil.ignore_patterns("logs", "Backups", "SubMsgTemp*", "Logs"))
        os.symlink(os.path.join(BUILD, "examples"), os.path.join(release, "examples"))
        os.symlink(os.path.join(SOURCES, "examples"), os.path.join(work, "examples"))
        # As a root shell or a container has it: no USER or LOGNAME (the script runs with `set -u`).
        env = {k: v for k, v in os.environ.items() if k not in ("ZY_MACHINE_ROOT", "PKG_CONFIG_PATH", "USER", "LOGNAME")}
        env.update(HOME=home)
        text = script(work)
        with open(os.path.join(tmp, "readme.sh"), "w") as f:
            f.write(text)
        done = subprocess.run(["bash", os.path.join(tmp, "readme.sh")], cwd=work, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=1800)
        if done.returncode != 0:
            sys.exit(f"{done.stderr[-20000:]}\n{done.stdout[-5000:]}")


if __name__ == "__main__":
    main()
