#!/usr/bin/env python3
"""Runs each library's example program on a testbed that make-server made with its database login, as
the README shows them (the two message examples list a user's INBOX against what the store holds); then the same with a stored login that the instance does not have (the failure
make-server's login prevents), mended with `zymachine dblogin add`, and without a machine root.

Usage: examples_test.py <examples folder> <stage bin folder>. Exits 1 on the first failed check.
"""
import glob
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

EXAMPLES, STAGE = sys.argv[1], sys.argv[2]
PASSWORD = "Example-Pw1"


def run(program, *args, env=None, stdin=None, code=0, folder=EXAMPLES):
    done = subprocess.run([os.path.join(folder, program), *args], input=stdin, capture_output=True, text=True,
                          env=env, timeout=120)
    if done.returncode != code:
        sys.exit(f"{program} {' '.join(args)}: exit {done.returncode}, not {code}\n{done.stdout}{done.stderr}")
    return done.stdout


def expect(text, part, what):
    if part not in text:
        sys.exit(f"{what}: no {part!r} in:\n{text}")


def main():
    with tempfile.TemporaryDirectory(prefix="zy-examples-") as tmp:
        os.chdir(tmp)  # the libraries write their diagnostics into Logs/ of the current folder
        root = os.path.join(tmp, "root")
        env = dict(os.environ, ZY_MACHINE_ROOT=root)
        made = run("make-server", "--root", root, "--users", "3", "--clean", "--db-login", "dbuser",
                   "--db-password-stdin", "--publisher", "0", stdin=PASSWORD + "\n", folder=STAGE)
        expect(made, "login     dbuser", "make-server")
        publisher = os.path.join(root, "change-publisher")
        try:
            checks(tmp, root, env, publisher)
        finally:
            with open(os.path.join(publisher, "pid")) as f:
                os.kill(int(f.read()), 15)


def inbox_with_messages(root):
    """The alias of the first user whose primary store mailbox holds messages in its INBOX, and their
    subjects, sorted."""
    sql = os.path.join(root, "sql", "QUORVELORVANE")
    db = sqlite3.connect(os.path.join(sql, "OrvaneDirDb.sqlite"))
    users = db.execute("SELECT u.Alias, upper(replace(replace(m.MailboxId, '{', ''), '}', '')), s.MailDatabase "
                       "FROM tbl_User u JOIN tbl_Mailbox m ON m.UserObjectId = u.ObjectId JOIN tbl_MailboxStore s "
                       "ON s.ObjectId = m.MailboxStoreObjectId WHERE m.MailboxStoreType = 0 AND m.IsPrimary = 1 "
                       "ORDER BY m.rowid").fetchall()
    db.close()
    for alias, mailbox, store in users:
        db = sqlite3.connect(os.path.join(sql, f"{store}.sqlite"))
        subjects = sorted(row[0] for row in db.execute(
            "SELECT m.Subject FROM tbl_Message m JOIN tbl_Folder f ON f.FolderObjectId = m.FolderObjectId "
            "WHERE f.Name = 'INBOX' AND m.Deleted = 0 AND upper(replace(replace(f.MailboxObjectId, '{', ''), '}', '')) = ?",
            (mailbox,)))
        db.close()
        if subjects:
            return alias, subjects
    sys.exit("no user's INBOX holds a message")


def checks(tmp, root, env, publisher):
    # Every example answers --help with its usage, and does nothing else (no folder named --help).
    for program in sorted(os.listdir(EXAMPLES)):
        if not os.access(os.path.join(EXAMPLES, program), os.X_OK) or os.path.isdir(os.path.join(EXAMPLES, program)):
            continue
        expect(run(program, "--help", env=env), f"usage: {program}", f"{program} --help")
    if os.path.exists(os.path.join(tmp, "--help")):
        sys.exit("an example made something named --help")
    if os.path.exists(os.path.join(tmp, "Logs")):
        sys.exit("an example's --help made the folder Logs/")
    found = run("vrel_find_subscriber", "[a-e]%", env=env)
    aliases = [line.split("\t")[0] for line in found.splitlines() if "\t" in line]
    if not aliases or any(a[0] not in "abcde" for a in aliases):
        sys.exit(f"vrel_find_subscriber [a-e]%: {found}")
    expect(run("wyencrypt_login", env=env), "login dbuser (password of 11 characters)", "wyencrypt_login")
    expect(run("settara_value", env=env), "System.Conversations.ImapAccessTimeout = 4000", "settara_value")
    address = run("jov_address", env=env)
    expect(address, "IMAP access time-out: 4000", "jov_address")
    expect(address, "@", "jov_address")
    expect(run("result_codes_name", "0x80046001", env=env), "E_WYENCRYPT_BAD_ACCOUNT", "result_codes_name")
    diag = run("logger_write", os.path.join(tmp, "diag"), env=env).strip()
    with open(diag, encoding="utf-8") as f:
        expect(f.read(), "hello from the example", "logger_write's file")
    expect(run("perf_counter", env=env), "set to 42: 0x00000000", "perf_counter")
    wav = next(os.path.join(d, n) for d, _, names in os.walk(root) for n in names if n.endswith(".wav"))
    expect(run("sealtone_file", wav, env=env), "not signed\tnot encrypted", "sealtone_file")
    with open(os.path.join(publisher, "port")) as f:
        expect(run("changewatch_listen", f.read().strip(), "200", env=env), "connected", "changewatch_listen")
    db = sqlite3.connect(os.path.join(root, "sql", "QUORVELORVANE", "OrvaneDirDb.sqlite"))
    mailbox = db.execute("SELECT '{' || upper(m.MailboxId) || '}' FROM tbl_Mailbox m JOIN tbl_MailboxStore s ON "
                         "s.ObjectId = m.MailboxStoreObjectId WHERE m.MailboxStoreType = 0 AND "
                         "s.MailDatabase = 'OrvaneMbxDb1' ORDER BY m.rowid").fetchone()[0]
    db.close()
    expect(run("zymal_login", mailbox, env=env, stdin=f"acct:dbuser;pw:{PASSWORD}\n"), "login: 0x00000000",
           "zymal_login")
    run("zymal_login", mailbox, env=env, stdin="acct:dbuser;pw:wrong\n", code=1)

    # A user's INBOX, through the messaging library and through the message-store layer: the messages
    # the store holds for the user's primary mailbox, none deleted.
    alias, subjects = inbox_with_messages(root)
    for program in ("jov_inbox", "zymal_inbox"):
        listed = run(program, alias, env=env)
        expect(listed, f"\n{len(subjects)} messages in INBOX\n", program)
        got = sorted(line.split("\t")[-1] for line in listed.splitlines() if "\t" in line)
        if got != subjects:
            sys.exit(f"{program} {alias}: subjects {got}, not {subjects}")
    run("jov_inbox", "no.such.alias", env=env, code=1)

    # A stored login the instance lacks fails every library's connection, until the instance has it.
    run("zymachine", "login", "set", "other", env=env, stdin="Other-Pw1\n", folder=STAGE)
    run("vrel_find_subscriber", env=env, code=1)
    run("zymachine", "dblogin", "add", "other", env=env, stdin="Other-Pw1\n", folder=STAGE)
    expect(run("vrel_find_subscriber", env=env), "subscribers", "vrel_find_subscriber after dblogin add")

    # Without a machine root nothing is found, and the credential store refuses the account.
    bare = {k: v for k, v in env.items() if k != "ZY_MACHINE_ROOT"}
    run("vrel_find_subscriber", env=bare, code=1)
    run("wyencrypt_login", env=bare, code=1)
    # jov_address and settara_value say what is missing before they call anything, and leave nothing
    # (no diagnostic file: the library is never reached).
    for program, code in (("jov_address", 2), ("settara_value", 1)):
        before = set(os.listdir(tmp))
        done = subprocess.run([os.path.join(EXAMPLES, program)], capture_output=True, text=True, env=bare, timeout=120)
        if done.returncode != code or "ZY_MACHINE_ROOT" not in done.stderr or set(os.listdir(tmp)) != before:
            sys.exit(f"{program} without a machine root: exit {done.returncode}, {done.stderr!r}, made "
                     f"{sorted(set(os.listdir(tmp)) - before)}")

    # serve-messages, stopped as the demo stops it.
    out = os.path.join(tmp, "serve-messages.out")
    with open(out, "w") as f:
        serve = subprocess.Popen([os.path.join(STAGE, "serve-messages"), "--root", root], env=env, stdout=f,
                                 stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 120
        while serve.poll() is None and time.monotonic() < deadline:
            with open(out) as f:
                if f.read().startswith("ready "):
                    break
            time.sleep(0.1)
        with open(out) as f:
            said = f.read()
        if not said.startswith("ready "):
            sys.exit(f"serve-messages did not get ready:\n{said}")
        serve.terminate()
        if serve.wait(timeout=60) != 0:
            sys.exit(f"serve-messages ended with {serve.returncode} on SIGTERM")
    finally:
        if serve.poll() is None:
            serve.kill()
            serve.wait()

    # The credential store opened a diagnostic file in the current folder in each process that asked it
    # for the login; every one of them told nothing and went as its process ended, and the folder with them.
    left = sorted(glob.glob(os.path.join(tmp, "Logs", "*")))
    if left:
        sys.exit("diagnostic files left in the current folder: " + ", ".join(os.path.basename(p) for p in left))
    if os.path.exists(os.path.join(tmp, "Logs")):
        sys.exit("the examples left an empty folder Logs/ in the current folder")


if __name__ == "__main__":
    main()
