#!/usr/bin/env python3
"""The IMAP server's faults that Dovecot cannot be made to show, for the IMAP back end's tests.

    imap_fault_peer.py --folder <folder> [--cert <pem> --key <pem> [--tls-max <version>]]
Listens on 127.0.0.1 on a free port (written to <folder>/port), and on ::1 on another (written to
<folder>/ipv6port, when the machine has an IPv6 loopback). It serves any login one INBOX of
one message, UID 1, a text/plain message, over plain IMAP: STARTTLS is refused, so that a client on
this machine falls back to no TLS, unless the peer has a certificate; then STARTTLS is taken, and a
second port (written to <folder>/tlsport) speaks TLS at once. --tls-max names the newest TLS version
it speaks ("TLSv1_1": an old server). How a TLS connection ended goes to the log: "* close_notify"
when the client said it was done, "* cut" when it was not, "* handshake failed <why>"; "* gone" when the
peer has done with a connection, however it ended (whatever the client sent before is logged by then). Each connection reads <folder>/fault afresh: its lines are rules,
and each command is answered by the first rule that applies to it. "on <word> <rule>" applies to a
command whose line (in any case) holds <word>; any other rule to every FETCH ("search" to every
SEARCH). Without a rule a command is answered well. The rules (<text>: Python escapes undone):
    literal            UID 1 and BODY[1] announced as a literal of {99999999999999999999} bytes
    flags              UID 1 and an unterminated FLAGS list: "FLAGS ("
    deep <N>           the message's BODYSTRUCTURE nested <N> multiparts deep
    long <N>           well, after an untagged "* OK " line of <N> more bytes
    before <text>      well, after <text>
    after <text>       well, with <text> after the command's data, before the tagged reply
    raw <text>         <text> in place of the command's data; the connection closes after the
                       answer to a FETCH of the BODYSTRUCTURE, and when no command follows an answer
                       within half a second
    close <text>       <text> in place of the whole answer, and the connection closes right after it
    refuse <text>      <text> in place of the whole answer, "TAG" at the start of a line made the
                       command's tag ("TAG NO no", "+ more\\r\\nTAG OK done")
    hush <text>        <text> in place of the whole answer, as refuse; then nothing, and the
                       connection closes after BOUNDED_SECONDS (a TLS handshake that never ends)
    flood <text>       <text> over and over in place of the answer, until the client goes away
    trickle <text>     <text> in place of the answer, then an "x" every 50 ms, until the client goes away
    header <text>      well, with <text> as every header block (BODY[HEADER...], RFC822.HEADER)
    structure <text>   well, with <text> as the message's BODYSTRUCTURE
    items <text>       well, with the FETCH data's items written as <text> says: each "%" in it is the
                       answer's next item ("UID 1", "BODY[1] {7}..."), "%*" all the items left, "%-"
                       leaves the next item out, and the items no "%" took follow it ("BODY[2] NIL %":
                       an item before the answer's own)
    parts              (applies to no command) the message is multipart/mixed of two text parts, the
                       first "hello\r\n" (7 bytes), the second "second\r\n\r\n" (10)
    drip <seconds>     the answer as it would be, sent a byte at a time (over TLS: of its records), one
                       each <seconds>
    greeting <text>    (applies to no command) <text> in place of the greeting
    wait <seconds>     well, <seconds> after the command came; alone (without "on"), the same for every
                       command, and the greeting comes <seconds> after the connection (after its TLS
                       handshake)
(a flood or a trickle ends, and closes the connection, after BOUNDED_SECONDS or BOUNDED_BYTES, so
that a client that never cuts it costs the test a case, not the machine)
    search <N>         a SEARCH answered with the UIDs 1 to <N> on one line
    message <N>        (applies to no command) the one message is number <N> of a mailbox of <N>
                       messages, and its UID is <N>
    messages <N>       (applies to no command) a mailbox of <N> messages, each the one message, whose
                       UIDs are their numbers: a FETCH answers for the first number of its set
    replay <file>      (alone) every command answered as a recorded session answered it (below)
    record <port> <file>  (alone) every connection relayed to the server on 127.0.0.1:<port>, and
                       appended to <file> as a recorded session (for commands without literals)
    expunged <port>    (alone) every connection relayed to the server on 127.0.0.1:<port>, its
                       "* <n> EXPUNGE" written "* <n> EXPUNGED", as some servers write it
In a <text>, "{{<n>*<c>}}" stands for <n> times the character <c> (a body of a megabyte in a rule).
Every client line goes to <folder>/log.

A recorded session (replay) is a file of lines "<kind> <text>", kind one of greeting, command and
answer ("#" starts a comment). A connection gets the greeting; each command, its tag taken off, gets
the answer after the first record of that command it has not used yet (once all are used, the last
one), else after the first record of a command of the same name ("UID FETCH" is one name), else BAD;
in the answer, "TAG" at the start of a line becomes the command's tag. A record once used stays used
for the later connections of the same file (the client that comes back goes on where it was cut off).
An answer that asks for more of its command ("+ ...") makes the client's next line that more,
recorded as "+ " and the line, and answered under the command's tag. LOGOUT closes the connection
after its answer, and so does a quarter of a second without a command.
"""
import argparse
import asyncio
import os
import re
import ssl


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--folder", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--tls-max")
    return p.parse_args()


ARGS = parse_args()
MESSAGE = b"From: a@example.com\r\nTo: b@example.com\r\nSubject: one\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
HEADER, _, TEXT = MESSAGE.partition(b"\r\n\r\n")
HEADER += b"\r\n\r\n"
ENVELOPE = (b'("Mon, 1 Jan 2024 00:00:00 +0000" "one" ((NIL NIL "a" "example.com")) ((NIL NIL "a" "example.com")) '
            b'((NIL NIL "a" "example.com")) ((NIL NIL "b" "example.com")) NIL NIL NIL NIL)')
LEAF = b'("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" %d 1)' % len(TEXT)
IDLE = 0.5  # seconds without a command after which a connection that had a raw answer ends
BOUNDED_SECONDS = 30  # the longest a flood or a trickle goes on
BOUNDED_BYTES = 64 << 20  # the most a flood sends
REPLAY_IDLE = 0.25  # the same for a replayed connection
USED = {}  # the records used so far, by the identity of the session file that holds them


def log(line):
    with open(os.path.join(ARGS.folder, "log"), "ab") as f:
        f.write(line.rstrip(b"\r\n") + b"\n")


def unescape(text):
    data = text.encode("latin-1").decode("unicode_escape").encode("latin-1")
    return re.sub(rb"\{\{(\d+)\*(.)\}\}", lambda m: m.group(2) * int(m.group(1)), data, flags=re.S)


def structure(depth):
    return b"(" * depth + LEAF + b' "MIXED")' * depth


SECOND = b"second\r\n\r\n"
PARTS = (b'(("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" %d 1)("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL '
         b'"7BIT" %d 2) "MIXED")' % (len(TEXT), len(SECOND)))


def section_data(section):
    """The bytes of a BODY[section] the client asked for."""
    name = section.upper()
    if name in (b"2", b"2.TEXT"):
        return SECOND
    if name.startswith(b"HEADER"):
        return HEADER
    if name in (b"", b"TEXT"):
        return TEXT if name == b"TEXT" else MESSAGE
    if name in (b"1", b"1.TEXT"):
        return TEXT
    if name == b"1.MIME":
        return b"Content-Type: text/plain\r\n\r\n"
    return b""


def tls_context():
    """The server's TLS context, or None without a certificate."""
    if not ARGS.cert:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.cert, ARGS.key)
    # A connection that ends without its close_notify is seen as cut, not as ended.
    context.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
    if ARGS.tls_max:
        # The old versions need the old ciphers, which the default security level refuses.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = getattr(ssl.TLSVersion, ARGS.tls_max)
    return context


TLS = tls_context()


class Plain:
    """A connection, as the answers see it: lines in, bytes out."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    async def readline(self):
        return await self.reader.readline()

    def write(self, data):
        self.writer.write(data)

    async def drain(self):
        await self.writer.drain()

    async def drip(self, data, pause):
        """`data` on the wire a byte at a time."""
        for i in range(len(data)):
            self.writer.write(data[i:i + 1])
            await self.writer.drain()
            await asyncio.sleep(pause)

    def close(self):
        self.writer.close()


class Tls(Plain):
    """TLS over a connection's bytes, by hand, so that its records can be sent a byte at a time."""

    def __init__(self, reader, writer):
        super().__init__(reader, writer)
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = TLS.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.plain = b""
        self.ended = False

    async def receive(self):
        data = await self.reader.read(65536)
        if data:
            self.incoming.write(data)
        else:
            self.incoming.write_eof()
        return data

    async def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                await self.send()
                if not await self.receive():
                    raise ConnectionError("gone in the handshake")
            except ssl.SSLError as e:
                log(b"* handshake failed " + str(e).encode())
                await self.send()
                raise ConnectionError("handshake failed")
        await self.send()

    async def send(self):
        data = self.outgoing.read()
        if data:
            self.writer.write(data)
            await self.writer.drain()

    def end(self, how):
        if not self.ended:
            self.ended = True
            log(how)

    async def readline(self):
        while b"\n" not in self.plain:
            try:
                data = self.tls.read(65536)
                if not data:
                    self.end(b"* close_notify")
                    break
                self.plain += data
            except ssl.SSLWantReadError:
                await self.send()
                await self.receive()
            except ssl.SSLZeroReturnError:
                self.end(b"* close_notify")
                break
            except (ssl.SSLEOFError, ssl.SSLError):
                self.end(b"* cut")
                break
        line, sep, rest = self.plain.partition(b"\n")
        if not sep:
            self.plain = b""
            return line
        self.plain = rest
        return line + sep

    async def finish(self):
        while await self.readline():
            pass

    def write(self, data):
        self.tls.write(data)
        self.writer.write(self.outgoing.read())

    async def drip(self, data, pause):
        self.tls.write(data)
        await Plain.drip(self, self.outgoing.read(), pause)


async def start_tls(conn):
    tls = Tls(conn.reader, conn.writer)
    await tls.handshake()
    return tls


def rules():
    """The fault file's rules, in order."""
    try:
        with open(os.path.join(ARGS.folder, "fault"), encoding="latin-1") as f:
            return [line.rstrip("\r\n") for line in f if line.rstrip("\r\n")]
    except FileNotFoundError:
        return []


def message_number(ruleset):
    """The number and the UID of the one message ("message <N>"; 1 without), or the number of messages
    ("messages <N>"), and whether the mailbox holds that many."""
    for rule in ruleset:
        if rule.startswith("message ") or rule.startswith("messages "):
            return int(rule.split()[1]), rule.startswith("messages ")
    return 1, False


def rule_for(line, name, ruleset):
    """The rule that answers a command: its line and its name (upper case, "UID" taken off)."""
    for rule in ruleset:
        if rule.startswith("message ") or rule.startswith("messages ") or rule == "parts":
            continue
        if rule.startswith("wait ") or rule.startswith("greeting "):
            continue  # every command's, not a FETCH's (scripted); the connection's
        if rule.startswith("on "):
            _, word, rest = (rule.split(" ", 2) + [""])[:3]
            if word.encode("latin-1").upper() in line.upper():
                return rest
        elif name == (b"SEARCH" if rule.startswith("search ") else b"FETCH"):
            return rule
    return ""


def fetch_answer(items, how, number=1, parts=False):
    """The untagged part of the answer to a FETCH of `items`, of the message `number` (its UID too); with
    `parts`, the message of two text parts."""
    if how.startswith("long "):
        return b"* OK " + b"x" * int(how.split()[1]) + b"\r\n" + fetch_answer(items, "", number)
    if how == "literal":
        return b"* 1 FETCH (UID 1 BODY[1] {99999999999999999999}\r\n"
    if how == "flags":
        return b"* 1 FETCH (UID 1 FLAGS (\r\n"
    depth = int(how.split()[1]) if how.startswith("deep ") else 0
    asked = items.upper()
    for macro, names in ((b"FAST", b"FLAGS INTERNALDATE RFC822.SIZE"),
                         (b"ALL", b"FLAGS INTERNALDATE RFC822.SIZE ENVELOPE"),
                         (b"FULL", b"FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY")):
        if re.search(rb"(^|[ (])" + macro + rb"($|[ )])", asked):
            asked += b" " + names
    own = [b"UID %d" % number]
    if b"FLAGS" in asked:
        own.append(b"FLAGS (\\Seen)")
    if b"INTERNALDATE" in asked:
        own.append(b'INTERNALDATE "01-Jan-2024 00:00:00 +0000"')
    if b"RFC822.SIZE" in asked:
        own.append(b"RFC822.SIZE %d" % len(MESSAGE))
    if b"ENVELOPE" in asked:
        own.append(b"ENVELOPE " + ENVELOPE)
    if b"BODYSTRUCTURE" in asked or re.search(rb"BODY($|[ )])", asked):
        own.append(b"BODYSTRUCTURE " + (unescape(how[10:]) if how.startswith("structure ") else
                                          PARTS if parts else structure(depth)))
    header = unescape(how[7:]) if how.startswith("header ") else HEADER
    for m in re.finditer(rb"BODY(?:\.PEEK)?\[([^\]]*)\]", items, re.I):
        data = header if m.group(1).upper().startswith(b"HEADER") else section_data(m.group(1))
        own.append(b"BODY[" + m.group(1) + b"] {%d}\r\n" % len(data) + data)
    if b"RFC822.HEADER" in asked:
        own.append(b"RFC822.HEADER {%d}\r\n" % len(header) + header)
    if how.startswith("items "):
        pieces = unescape(how[6:]).split(b"%")
        written = pieces[0]
        for piece in pieces[1:]:
            if piece.startswith(b"*"):
                written += b" ".join(own) + piece[1:]
                own = []
            elif piece.startswith(b"-"):
                own = own[1:]
                written += piece[1:]
            else:
                written += (own.pop(0) if own else b"") + piece
        own = [written] + own if written else own
    return b"* %d FETCH (" % number + b" ".join(own) + b")\r\n"


def well(name, rest, how, number=1, many=False, parts=False):
    """The untagged part of the answer to a command, and the text of its tagged reply (the message is
    `number`, its UID too; with `many`, the mailbox holds `number` messages, and a FETCH answers for the
    first number of its set)."""
    if many and name == b"FETCH":
        number = int(re.match(rb"\d*", rest).group(0) or b"1")
    if name == b"CAPABILITY":
        return b"* CAPABILITY IMAP4rev1\r\n", b"OK done"
    if name == b"LOGIN":
        return b"", b"OK [CAPABILITY IMAP4rev1] logged in"
    if name in (b"SELECT", b"EXAMINE"):
        return (b"* FLAGS (\\Seen \\Deleted \\Answered)\r\n* %d EXISTS\r\n* 0 RECENT\r\n"
                b"* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT %d] ok\r\n" % (number, number + 1), b"OK [READ-WRITE] done")
    if name == b"SEARCH":
        if not how.startswith("search "):
            if many:
                return b"* SEARCH " + b" ".join(b"%d" % uid for uid in range(1, number + 1)) + b"\r\n", b"OK done"
            return b"* SEARCH %d\r\n" % number, b"OK done"
        last = int(how.split()[1])
        return b"* SEARCH " + b" ".join(b"%d" % uid for uid in range(1, last + 1)) + b"\r\n", b"OK done"
    if name == b"FETCH":
        return fetch_answer(rest, how, number, parts), b"OK done"
    if name in (b"NOOP", b"CHECK", b"EXPUNGE", b"CLOSE", b"STORE"):
        return b"", b"OK done"
    if name == b"LOGOUT":
        return b"* BYE bye\r\n", b"OK done"
    return b"", b"BAD not here"


def split_command(line):
    """(tag, name, rest) of a client line; the name in upper case, "UID FETCH" as one name."""
    parts = line.rstrip(b"\r\n").split(b" ", 2)
    tag = parts[0]
    command = parts[1].upper() if len(parts) > 1 else b""
    rest = parts[2] if len(parts) > 2 else b""
    if command == b"UID":
        sub = rest.split(b" ", 1)
        command, rest = b"UID " + sub[0].upper(), (sub[1] if len(sub) > 1 else b"")
    return tag, command, rest


async def next_line(reader, writer, idle):
    """The client's next line (logged), once what was written to it is on its way; None when the
    client has gone, or let `idle` seconds pass (None: no limit)."""
    await writer.drain()
    try:
        line = await asyncio.wait_for(reader.readline(), idle)
    except asyncio.TimeoutError:
        return None
    if line:
        log(line)
    return line or None


async def scripted(conn, ruleset):
    pace = next((float(rule.split()[1]) for rule in ruleset if rule.startswith("wait ")), 0.0)
    await asyncio.sleep(pace)
    conn.write(next((unescape(rule[9:]) for rule in ruleset if rule.startswith("greeting ")),
                    b"* OK scripted server ready\r\n"))
    reader = writer = conn
    idle = None  # after a raw answer: a client still reading it (a literal promised more) is let go
    while True:
        line = await next_line(reader, writer, idle)
        if line is None:
            break
        await asyncio.sleep(pace)
        tag, name, rest = split_command(line)
        if name.startswith(b"UID "):
            name = name[4:]
        if name == b"STARTTLS" and TLS is not None and not isinstance(conn, Tls):
            conn.write(tag + b" OK begin TLS now\r\n")
            await conn.drain()
            conn = reader = writer = await start_tls(conn)
            continue
        how = rule_for(line, name, ruleset)
        data, reply = well(name, rest, how, *message_number(ruleset), parts="parts" in ruleset)
        kind, _, text = how.partition(" ")
        if kind == "wait":
            await asyncio.sleep(float(text))
        if kind == "before":
            data = unescape(text) + data
        elif kind == "after":
            data += unescape(text)
        elif kind in ("raw", "close"):
            data = unescape(text)
        if kind in ("flood", "trickle"):
            loop = asyncio.get_running_loop()
            until, sent = loop.time() + BOUNDED_SECONDS, 0
            chunk = unescape(text) * (64 if kind == "flood" else 1)
            while loop.time() < until and sent < BOUNDED_BYTES:
                writer.write(chunk)
                sent += len(chunk)
                await writer.drain()
                if kind == "trickle":
                    await asyncio.sleep(0.05)
                    chunk = b"x"
            break
        if kind == "drip":
            loop = asyncio.get_running_loop()
            until = loop.time() + BOUNDED_SECONDS
            await asyncio.wait_for(conn.drip(data + tag + b" " + reply + b"\r\n", float(text)),
                                   max(0.0, until - loop.time()))
            continue
        if kind in ("refuse", "hush"):
            writer.write(re.sub(rb"(^|\r\n)TAG ", lambda m: m.group(1) + tag + b" ", unescape(text)))
            if kind == "refuse":
                continue
            await writer.drain()
            await asyncio.sleep(BOUNDED_SECONDS)
            break
        writer.write(data)
        if how == "literal":
            await writer.drain()
            writer.write(b"x" * 4096)
            break
        if kind == "close":
            return None  # closed as it stands, over TLS too (no close_notify waited for)
        writer.write(tag + b" " + reply + b"\r\n")
        if name == b"LOGOUT" or (kind == "raw" and b"BODYSTRUCTURE" in rest.upper()):
            break
        if kind == "raw":
            idle = IDLE
    return conn


def load_session(path):
    """The greeting and the (command, answer) records of a recorded session."""
    greeting, records, command = b"", [], None
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line or line.startswith("#"):
                continue
            kind, _, text = line.partition(" ")
            if kind == "greeting":
                greeting = unescape(text)
            elif kind == "command":
                command = unescape(text)
            elif kind == "answer" and command is not None:
                records.append((command, unescape(text)))
                command = None
    return greeting, records


def recorded_answer(records, used, command):
    """The index of the record that answers `command` (the tag taken off), or None."""
    same = [i for i, (c, _) in enumerate(records) if c == command]
    if same:
        fresh = [i for i in same if i not in used]
        return fresh[0] if fresh else same[-1]
    name = split_command(b"TAG " + command)[1]
    for i, (c, _) in enumerate(records):
        if split_command(b"TAG " + c)[1] == name:
            return i
    return None


def client_line(line, continuing):
    """The tag a client line is answered under, and its record: the line without its tag, or for
    more of a command that asked for it (`continuing` is that command's tag), "+ " and the line."""
    line = line.rstrip(b"\r\n")
    if continuing is not None:
        return continuing, b"+ " + line
    tag = line.split(b" ", 1)[0]
    return tag, line[len(tag) + 1:]


def asks_for_more(answer):
    return answer.startswith(b"+")


async def replayed(reader, writer, path):
    greeting, records = load_session(path)
    identity = os.stat(path)
    used = USED.setdefault((path, identity.st_ino, identity.st_mtime_ns), set())
    writer.write(greeting)
    continuing = None
    while True:
        line = await next_line(reader, writer, REPLAY_IDLE)
        if line is None:
            break
        tag, command = client_line(line, continuing)
        i = recorded_answer(records, used, command)
        if i is None:
            writer.write(tag + b" BAD not recorded\r\n")
            continuing = None
            continue
        used.add(i)
        answer = records[i][1]
        writer.write(re.sub(rb"(^|\r\n)TAG ", lambda m: m.group(1) + tag + b" ", answer))
        continuing = tag if asks_for_more(answer) else None
        if split_command(b"TAG " + command)[1] == b"LOGOUT":
            await writer.drain()
            break


def escape(data):
    return data.decode("latin-1").encode("unicode_escape").decode("ascii")


async def server_answer(reader, tag):
    """What the server sends up to and with the tagged reply of `tag`, or a request for more of the
    command (b"" for the tag: the greeting line)."""
    out = b""
    while True:
        line = await reader.readline()
        if not line:
            return out
        out += line
        literal = re.search(rb"\{(\d+)\}\r\n$", line)
        if literal:
            out += await reader.readexactly(int(literal.group(1)))
            continue
        if not tag or line.startswith(tag + b" ") or asks_for_more(line):
            return out


async def recorded(reader, writer, port, path, expunged=False):
    """Relays to the server on `port`, recording to `path` (none for None); with `expunged`, its
    "* <n> EXPUNGE" written "* <n> EXPUNGED"."""
    upstream_reader, upstream = await asyncio.open_connection("127.0.0.1", port, limit=1 << 20)
    out = []
    try:
        greeting = await server_answer(upstream_reader, b"")
        writer.write(greeting)
        out.append("greeting " + escape(greeting))
        continuing = None
        while True:
            await writer.drain()
            line = await reader.readline()
            if not line:
                break
            tag, command = client_line(line, continuing)
            upstream.write(line)
            answer = await server_answer(upstream_reader, tag)
            if expunged:
                answer = re.sub(rb"(^|\r\n)(\* \d+ EXPUNGE)\r\n", lambda m: m.group(1) + m.group(2) + b"D\r\n", answer)
            writer.write(answer)
            text = re.sub(rb"(^|\r\n)" + re.escape(tag) + rb" ", lambda m: m.group(1) + b"TAG ", answer)
            out += ["command " + escape(command), "answer " + escape(text)]
            continuing = tag if asks_for_more(answer) else None
            if not answer.endswith(b"\r\n") or split_command(b"TAG " + command)[1] == b"LOGOUT":
                break
    finally:
        upstream.close()
        if path:
            with open(path, "a", encoding="ascii") as f:
                f.write("\n".join(out) + "\n")


async def serve(reader, writer, tls=False):
    ruleset = rules()
    try:
        if ruleset and ruleset[0].startswith("replay "):
            await replayed(reader, writer, ruleset[0][7:])
        elif ruleset and ruleset[0].startswith("record "):
            _, port, path = ruleset[0].split(" ", 2)
            await recorded(reader, writer, int(port), path)
        elif ruleset and ruleset[0].startswith("expunged "):
            await recorded(reader, writer, int(ruleset[0].split()[1]), None, expunged=True)
        else:
            conn = Plain(reader, writer)
            conn = await scripted(await start_tls(conn) if tls else conn, ruleset)
            if isinstance(conn, Tls):  # how the client ends it
                await asyncio.wait_for(conn.finish(), BOUNDED_SECONDS)
    except (ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError):
        pass
    finally:
        try:
            await writer.drain()
        except ConnectionError:
            pass
        writer.close()
        log(b"* gone")


async def orphaned(parent):
    """Ends the peer once the test program that started it is gone (a crash skips its stop)."""
    while os.getppid() == parent:
        await asyncio.sleep(1)
    os._exit(0)


def publish(name, port):
    tmp = os.path.join(ARGS.folder, name + ".tmp")
    with open(tmp, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(tmp, os.path.join(ARGS.folder, name))


async def main():
    asyncio.ensure_future(orphaned(os.getppid()))
    server = await asyncio.start_server(serve, "127.0.0.1", 0, limit=1 << 20)
    if TLS is not None:
        tls_server = await asyncio.start_server(lambda r, w: serve(r, w, tls=True), "127.0.0.1", 0, limit=1 << 20)
        publish("tlsport", tls_server.sockets[0].getsockname()[1])
    try:
        ipv6 = await asyncio.start_server(serve, "::1", 0, limit=1 << 20)
        publish("ipv6port", ipv6.sockets[0].getsockname()[1])
    except OSError:
        pass  # no IPv6 loopback here
    publish("port", server.sockets[0].getsockname()[1])
    async with server:
        await server.serve_forever()


asyncio.run(main())
