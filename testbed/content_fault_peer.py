#!/usr/bin/env python3
"""The content server's faults that nginx cannot be made to show, for the HTTP stream's tests.

Listens on 127.0.0.1 (a free port, written to --port-file). What it answers is chosen by the raw
query of the request (the part after the first "?"):
  status<NNN>      that status; 302 points Location at --redirect; 204 has no body
  nolength         200, a body, no Content-Length (the connection closes)
  cut              Content-Length 100, 10 bytes, then the connection closes
  stall<N>_<MS>    Content-Length 2*N: N bytes, a pause of MS milliseconds, N more
  trickle          Content-Length 20, one byte every 30 ms
  drip<N>_<MS>     Content-Length N, one byte every MS milliseconds
  drip<N>_<MS>_<M> the same, but only M bytes of the N, then the connection closes
  pace<N>_<BPS>_<S> Content-Length N, sent at BPS bytes a second (a piece every tenth of a second,
                   kept to the clock) until all N are sent, the client goes, or S seconds have passed
                   (then the connection closes)
  twolengths       Content-Length 20 and then Content-Length 3, the 20 bytes
  huge             Content-Length 1 GiB, 1 KiB of it, then the connection closes
  silent           reads the request, never answers
  post<NNN>        (POST) that status, the body kept in the log
  anything else    200 with the raw query as the body
With --content, a query that names a file in <content>/<store>/ (the target's last path segment)
is that file; every --drip-every'th of them (counted over the run) is dripped instead, one byte
every 4 seconds.
Every request is one line in --log: method, target, the login (the Basic user name after "Basic ",
"other" for another scheme, empty without the header; never the password), Host, User-Agent and
body, each hex-encoded, separated by tabs.
"""
import argparse
import asyncio
import base64
import binascii
import os
import re
import socket


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--redirect", default="http://127.0.0.1:9/")
    p.add_argument("--content", default="")
    p.add_argument("--drip-every", type=int, default=0)
    return p.parse_args()


ARGS = parse_args()
REASONS = {200: "OK", 201: "Created", 204: "No Content", 302: "Found", 400: "Bad Request", 401: "Unauthorized",
           403: "Forbidden", 404: "Not Found", 409: "Conflict", 500: "Internal Server Error"}


SERVED = [0]


def login(authorization):
    """The Basic user name of an Authorization header; the password stays out of the log."""
    if not authorization:
        return ""
    scheme, _, value = authorization.partition(" ")
    if scheme.lower() != "basic":
        return "other"
    try:
        user = base64.b64decode(value.strip(), validate=True).decode("latin-1").partition(":")[0]
    except (binascii.Error, ValueError):
        return "other"
    return "Basic " + user


def content_file(target, query):
    """The file of --content that the request names, or None."""
    if not ARGS.content or not re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9_.-]*", query):
        return None
    store = target.split("?", 1)[0].rstrip("/").rsplit("/", 1)[-1]
    if not re.fullmatch(r"[A-Za-z0-9_]+", store):
        return None
    path = os.path.join(ARGS.content, store, query)
    return path if os.path.isfile(path) and not os.path.islink(path) else None


def log(method, target, headers, body):
    fields = [method, target, login(headers.get("authorization", "")), headers.get("host", ""),
              headers.get("user-agent", "")]
    line = "\t".join(f.encode("latin-1").hex() for f in fields) + "\t" + body.hex()
    with open(ARGS.log, "a", encoding="ascii") as f:
        f.write(line + "\n")


async def read_request(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    if len(head) > 65536:
        raise ValueError("head too long")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    body = b""
    length = int(headers.get("content-length", "0") or 0)
    if 0 < length <= 64 * 1024 * 1024:
        body = await reader.readexactly(length)
    return method, target, headers, body


def head(status, extra=()):
    lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))] + list(extra)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


async def answer(reader, writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        method, target, headers, body = await read_request(reader)
    except (asyncio.IncompleteReadError, ValueError, ConnectionError):
        writer.close()
        return
    query = target.split("?", 1)[1] if "?" in target else ""
    log(method, target, headers, body)
    close = ["Connection: close"]
    try:
        m = re.fullmatch(r"(status|post)(\d{3})", query)
        served = content_file(target, query)
        if served is not None:
            with open(served, "rb") as f:
                data = f.read()
            SERVED[0] += 1
            writer.write(head(200, close + ["Content-Length: %d" % len(data)]))
            if ARGS.drip_every and SERVED[0] % ARGS.drip_every == 0:
                for byte in data:
                    await writer.drain()
                    await asyncio.sleep(4)
                    writer.write(bytes([byte]))
            else:
                writer.write(data)
        elif m:
            status = int(m.group(2))
            if status == 204:
                writer.write(head(204, close))
            elif status == 302:
                writer.write(head(302, close + ["Location: " + ARGS.redirect, "Content-Length: 0"]))
            else:
                writer.write(head(status, close + ["Content-Length: 1"]) + b"x")
        elif query == "nolength":
            writer.write(head(200, close) + b"no length given")
        elif query == "cut":
            writer.write(head(200, close + ["Content-Length: 100"]) + b"0123456789")
        elif re.fullmatch(r"stall\d+_\d+", query):
            n, ms = (int(x) for x in query[5:].split("_"))
            writer.write(head(200, close + ["Content-Length: %d" % (2 * n)]) + b"a" * n)
            await writer.drain()
            await asyncio.sleep(ms / 1000.0)
            writer.write(b"b" * n)
        elif query == "trickle":
            writer.write(head(200, close + ["Content-Length: 20"]))
            for i in range(20):
                await writer.drain()
                await asyncio.sleep(0.03)
                writer.write(bytes([65 + i]))
        elif re.fullmatch(r"drip\d+_\d+(_\d+)?", query):
            n, ms, *sent = (int(x) for x in query[4:].split("_"))
            writer.write(head(200, close + ["Content-Length: %d" % n]))
            for i in range(min(n, sent[0]) if sent else n):
                await writer.drain()
                await asyncio.sleep(ms / 1000.0)
                writer.write(b"d")
        elif re.fullmatch(r"pace\d+_\d+_\d+", query):
            n, rate, seconds = (int(x) for x in query[4:].split("_"))
            writer.write(head(200, close + ["Content-Length: %d" % n]))
            loop = asyncio.get_running_loop()
            start, sent, tick = loop.time(), 0, 0
            while sent < n and tick < seconds * 10:
                await writer.drain()
                tick += 1
                await asyncio.sleep(max(0.0, start + tick / 10.0 - loop.time()))
                piece = min(n, rate * tick // 10) - sent
                writer.write(b"p" * piece)
                sent += piece
        elif query == "twolengths":
            writer.write(head(200, close + ["Content-Length: 20", "Content-Length: 3"]) + b"01234567890123456789")
        elif query == "huge":
            writer.write(head(200, close + ["Content-Length: %d" % (1 << 30)]) + b"h" * 1024)
        elif query == "silent":
            await asyncio.sleep(3600)
        else:
            data = query.encode("latin-1")
            writer.write(head(200, close + ["Content-Length: %d" % len(data)]) + data)
        await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def main():
    server = await asyncio.start_server(answer, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, ARGS.port_file)
    async with server:
        await server.serve_forever()


asyncio.run(main())
