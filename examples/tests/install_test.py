#!/usr/bin/env python3
"""`cmake --install` of the build tree into a temporary prefix gives the layout the README shows; every
library's pkg-config file resolves, and examples of each kind of it (generated headers, a library that
requires another) build against the installed tree with `pkg-config --cflags --libs` and run on a
server made by the installed make-server; the installed program backs that server up from its own
folder. (All the examples are built with the tree and run by examples_test.py.)

Usage: install_test.py <build dir> <examples source dir> "<extra compiler flags>" <compiler> <libdir>
(the sanitizers of the build, which its libraries need in the program too, the compiler that built
them, and the library folder below the prefix, CMAKE_INSTALL_LIBDIR as the build was configured).
Exits 1 on the first failed check.
"""
import glob
import os
import shlex
import subprocess
import sys
import tempfile

BUILD, SOURCES, FLAGS = sys.argv[1], sys.argv[2], shlex.split(sys.argv[3])
COMPILER, LIB = sys.argv[4], sys.argv[5]


MODULES = ["zyplatform", "zycommon", "QeResultCodes", "QeLoggerDLL", "QeLogMgrPerfAPI", "WyEncrypt", "Sealtone",
           "Changewatch", "Settara", "Vrel", "ZyMalKelp", "Jov"]
# The examples built against the install, and the modules each builds with.
EXAMPLES = {"vrel_find_subscriber": ["Vrel", "QeLoggerDLL"], "jov_address": ["Jov", "QeLoggerDLL"],
            "wyencrypt_login": ["WyEncrypt", "QeLoggerDLL"], "zymal_inbox": ["ZyMalKelp", "Vrel", "WyEncrypt", "QeLoggerDLL"]}
LAYOUT = ["program/PelvastExportZem12", "program/libzyplatform.so", "program/emptydb.mdb", "program/EmptyMessages.mdb",
          "program/EVT_PELVASTBackup.dll", "program/JovExport/CallExport.sh", "program/JovExport/JovExport",
          "bin/zymachine", "bin/perfdump", "bin/make-server", "bin/make-messages", "bin/serve-messages", "bin/change-publisher",
          f"{LIB}/libzy_common.a", "include/zy/directory/vrel_records.h", "include/zy/diagnostics/result_codes_named.h",
          "include/zy/common/qestring.h", "include/zy/platform/base/hresult.h"]


def run(args, code=0, **kw):
    done = subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)
    if done.returncode != code:
        sys.exit(f"{' '.join(args)}: exit {done.returncode}, not {code}\n{done.stdout}{done.stderr}")
    return done.stdout


def main():
    with tempfile.TemporaryDirectory(prefix="zy-install-") as tmp:
        os.chdir(tmp)  # the libraries write their diagnostics into Logs/ of the current folder
        prefix = os.path.join(tmp, "inst")
        run(["cmake", "--install", BUILD, "--prefix", prefix])
        for path in LAYOUT + [f"{LIB}/pkgconfig/{m}.pc" for m in MODULES]:
            if not os.path.exists(os.path.join(prefix, path)):
                sys.exit(f"the install has no {path}")
        if glob.glob(os.path.join(prefix, "include", "zy", "**", "internal"), recursive=True):
            sys.exit("the install holds the platform's internal headers")

        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, LIB, "pkgconfig"))
        for module in MODULES:
            run(["pkg-config", "--cflags", "--libs", module], env=env)
        built = os.path.join(tmp, "built")
        os.mkdir(built)
        # The .pc files carry no run path, nor do the installed libraries: a program that runs from the
        # tree's library folder names it, as an old-style run path that also serves the libraries'
        # own dependencies, as the README's command line does.
        libraries = glob.glob(os.path.join(prefix, LIB, "*.so")) + glob.glob(os.path.join(prefix, "program", "*.so"))
        if len(libraries) < len(MODULES) - 1:  # zycommon is static
            sys.exit(f"the install has {len(libraries)} shared libraries")
        for library in libraries:
            dynamic = run(["readelf", "-d", library])
            if "(RUNPATH)" in dynamic or "(RPATH)" in dynamic:
                sys.exit(f"the installed {library} has a run path of its own:\n{dynamic}")
        for module in MODULES:
            if "rpath" in run(["pkg-config", "--libs", module], env=env):
                sys.exit(f"{module}.pc gives a run path")
        libdir = run(["pkg-config", "--variable=libdir", "Vrel"], env=env).strip()
        if os.path.realpath(libdir) != os.path.realpath(os.path.join(prefix, LIB)):
            sys.exit(f"Vrel.pc's libdir is {libdir}")
        for name, modules in EXAMPLES.items():
            flags = shlex.split(run(["pkg-config", "--cflags", "--libs", *modules], env=env))
            run([COMPILER, *FLAGS, os.path.join(SOURCES, f"{name}.cpp"), *flags, "-Wl,--disable-new-dtags",
                 f"-Wl,-rpath,{libdir}",
                 "-o", os.path.join(built, name)])

        root = os.path.join(tmp, "root")
        run([os.path.join(prefix, "bin", "make-server"), "--root", root, "--users", "3", "--clean",
             "--db-login", "backup", "--db-password-stdin"], input="Install-Pw1\n")
        machine = dict(os.environ, ZY_MACHINE_ROOT=root)
        # The installed make-server finds the message-store layer's texts in lib/.
        source = run([os.path.join(prefix, "bin", "zymachine"), "reg", "query",
                      "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QuorvelOrvane_ZyMalKelp",
                      "/v", "EventMessageFile"], env=machine)
        if os.path.join(prefix, LIB, "ZyMalKelp.msg") not in source:
            sys.exit(f"the installed make-server registered no texts of the message-store layer:\n{source}")
        found = run([os.path.join(built, "vrel_find_subscriber")], env=machine)
        if "3 subscribers" not in found and "4 subscribers" not in found:
            sys.exit(f"vrel_find_subscriber against the installed tree: {found}")
        if "login backup" not in run([os.path.join(built, "wyencrypt_login")], env=machine):
            sys.exit("wyencrypt_login does not see make-server's login")
        if "@" not in run([os.path.join(built, "jov_address")], env=machine):
            sys.exit("jov_address against the installed tree gave no address")

        # The export program finds its libraries from its folder beside the program.
        if "usage:" not in run([os.path.join(prefix, "program", "JovExport", "JovExport")], code=1, env=machine):
            sys.exit("the installed export program gave no usage text")

        # The program runs from its folder and writes its backups and logs there.
        program = os.path.join(prefix, "program", "PelvastExportZem12")
        run([program, "Silent"], env=machine)
        if not glob.glob(os.path.join(prefix, "program", "Backups", "PELVAST_Backup_*", "OrvaneDBData_Backup_*.MDB")):
            sys.exit("the installed program left no backup in its folder")
        if not glob.glob(os.path.join(prefix, "program", "logs", "PelvastExportZem12_Log_*.TXT")):
            sys.exit("the installed program left no run log in its folder")
        # Its events show their texts, from the message file installed beside it; a clean server gives
        # no error and no audit failure.
        events = run([os.path.join(prefix, "bin", "zymachine"), "events"], env=machine).splitlines()[1:]
        own = [e for e in events if "\tPELVASTBackup\t" in e]
        if len(own) < 2 or any("(no " in e for e in own) or any("\tError\t" in e or "\tAudit Failure\t" in e
                                                                  for e in events):
            sys.exit("the installed program's events:\n" + "\n".join(events))


if __name__ == "__main__":
    main()
