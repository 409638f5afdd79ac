#!/usr/bin/env python3
"""The IMAP server's faults that Dovecot cannot be made to show, for the IMAP back end's tests.

    imap_fault_peer.py --folder <folder>
Listens on 127.0.0.1 on a free port (written to <folder>/port). It serves any login one INBOX of
one message, UID 1, a text/plain message, over plain IMAP (STARTTLS is refused, so that a client on
this machine falls back to no TLS). Each connection reads <folder>/fault afresh; its first line says
how every FETCH is answered:
    (none, or empty)   well
    literal            UID 1 and BODY[1] announced as a literal of {99999999999999999999} bytes
    flags              UID 1 and an unterminated FLAGS list: "FLAGS ("
    deep <N>           the message's BODYSTRUCTURE nested <N> multiparts deep
    long <N>           well, after an untagged "* OK " line of <N> more bytes
    raw <text>         <text> with Python escapes undone, in place of the whole answer; the
                       connection closes after the answer to a FETCH of the BODYSTRUCTURE, and
                       when no command follows an answer within half a second
Every client line goes to <folder>/log.
"""
import argparse
import asyncio
import os
import re


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--folder", required=True)
    return p.parse_args()


ARGS = parse_args()
MESSAGE = b"From: a@example.com\r\nTo: b@example.com\r\nSubject: one\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
HEADER, _, TEXT = MESSAGE.partition(b"\r\n\r\n")
HEADER += b"\r\n\r\n"
ENVELOPE = (b'("Mon, 1 Jan 2024 00:00:00 +0000" "one" ((NIL NIL "a" "example.com")) ((NIL NIL "a" "example.com")) '
            b'((NIL NIL "a" "example.com")) ((NIL NIL "b" "example.com")) NIL NIL NIL NIL)')
LEAF = b'("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" %d 1)' % len(TEXT)


def log(line):
    with open(os.path.join(ARGS.folder, "log"), "ab") as f:
        f.write(line.rstrip(b"\r\n") + b"\n")


def fault():
    try:
        with open(os.path.join(ARGS.folder, "fault"), encoding="latin-1") as f:
            return f.readline().rstrip("\r\n")
    except FileNotFoundError:
        return ""


def structure(depth):
    return b"(" * depth + LEAF + b' "MIXED")' * depth


def section_data(section):
    """The bytes of a BODY[section] the client asked for."""
    name = section.upper()
    if name.startswith(b"HEADER"):
        return HEADER
    if name in (b"", b"TEXT"):
        return TEXT if name == b"TEXT" else MESSAGE
    if name in (b"1", b"1.TEXT"):
        return TEXT
    if name == b"1.MIME":
        return b"Content-Type: text/plain\r\n\r\n"
    return b""


def fetch_answer(items, how):
    if how.startswith("long "):
        return b"* OK " + b"x" * int(how.split()[1]) + b"\r\n" + fetch_answer(items, "")
    if how == "literal":
        return b"* 1 FETCH (UID 1 BODY[1] {99999999999999999999}\r\n"
    if how == "flags":
        return b"* 1 FETCH (UID 1 FLAGS (\r\n"
    if how.startswith("raw "):
        return how[4:].encode("latin-1").decode("unicode_escape").encode("latin-1")
    depth = int(how.split()[1]) if how.startswith("deep ") else 0
    asked = items.upper()
    for macro, names in ((b"FAST", b"FLAGS INTERNALDATE RFC822.SIZE"),
                         (b"ALL", b"FLAGS INTERNALDATE RFC822.SIZE ENVELOPE"),
                         (b"FULL", b"FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY")):
        if re.search(rb"(^|[ (])" + macro + rb"($|[ )])", asked):
            asked += b" " + names
    out = b"* 1 FETCH (UID 1"
    if b"FLAGS" in asked:
        out += b" FLAGS (\\Seen)"
    if b"INTERNALDATE" in asked:
        out += b' INTERNALDATE "01-Jan-2024 00:00:00 +0000"'
    if b"RFC822.SIZE" in asked:
        out += b" RFC822.SIZE %d" % len(MESSAGE)
    if b"ENVELOPE" in asked:
        out += b" ENVELOPE " + ENVELOPE
    if b"BODYSTRUCTURE" in asked or re.search(rb"BODY($|[ )])", asked):
        out += b" BODYSTRUCTURE " + structure(depth)
    for m in re.finditer(rb"BODY(?:\.PEEK)?\[([^\]]*)\]", items, re.I):
        data = section_data(m.group(1))
        out += b" BODY[" + m.group(1) + b"] {%d}\r\n" % len(data) + data
    if b"RFC822.HEADER" in asked:
        out += b" RFC822.HEADER {%d}\r\n" % len(HEADER) + HEADER
    return out + b")\r\n"


async def serve(reader, writer):
    how = fault()
    writer.write(b"* OK scripted server ready\r\n")
    idle = None  # after a raw answer: a client still reading it (a literal promised more) is let go
    try:
        while True:
            try:
                line = await asyncio.wait_for(reader.readline(), idle)
            except asyncio.TimeoutError:
                break
            if not line:
                break
            log(line)
            parts = line.rstrip(b"\r\n").split(b" ", 2)
            tag = parts[0]
            command = parts[1].upper() if len(parts) > 1 else b""
            rest = parts[2] if len(parts) > 2 else b""
            if command == b"UID":
                sub = rest.split(b" ", 1)
                command, rest = sub[0].upper(), (sub[1] if len(sub) > 1 else b"")
            if command == b"CAPABILITY":
                writer.write(b"* CAPABILITY IMAP4rev1\r\n" + tag + b" OK done\r\n")
            elif command == b"LOGIN":
                writer.write(tag + b" OK [CAPABILITY IMAP4rev1] logged in\r\n")
            elif command in (b"SELECT", b"EXAMINE"):
                writer.write(b"* FLAGS (\\Seen \\Deleted \\Answered)\r\n* 1 EXISTS\r\n* 0 RECENT\r\n"
                             b"* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 2] ok\r\n" + tag + b" OK [READ-WRITE] done\r\n")
            elif command == b"SEARCH":
                writer.write(b"* SEARCH 1\r\n" + tag + b" OK done\r\n")
            elif command == b"FETCH":
                writer.write(fetch_answer(rest, how))
                await writer.drain()
                if how == "literal":
                    writer.write(b"x" * 4096)
                    break
                writer.write(tag + b" OK done\r\n")
                if how.startswith("raw "):
                    if b"BODYSTRUCTURE" in rest.upper():
                        await writer.drain()
                        break
                    idle = 0.5
            elif command in (b"NOOP", b"CHECK", b"EXPUNGE", b"CLOSE", b"STORE"):
                writer.write(tag + b" OK done\r\n")
            elif command == b"LOGOUT":
                writer.write(b"* BYE bye\r\n" + tag + b" OK done\r\n")
                await writer.drain()
                break
            else:
                writer.write(tag + b" BAD not here\r\n")
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def orphaned(parent):
    """Ends the peer once the test program that started it is gone (a crash skips its stop)."""
    while os.getppid() == parent:
        await asyncio.sleep(1)
    os._exit(0)


async def main():
    asyncio.ensure_future(orphaned(os.getppid()))
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    tmp = os.path.join(ARGS.folder, "port.tmp")
    with open(tmp, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(tmp, os.path.join(ARGS.folder, "port"))
    async with server:
        await server.serve_forever()


asyncio.run(main())
