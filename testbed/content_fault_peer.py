#!/usr/bin/env python3
"""The content server's faults that nginx cannot be made to show, for the HTTP stream's tests.

Listens on 127.0.0.1 (a free port, written to --port-file). What it answers is chosen by the raw
query of the request (the part after the first "?"):
  status<NNN>      that status; 302 points Location at --redirect; 204 has no body
  nolength         200, a body, no Content-Length (the connection closes)
  cut              Content-Length 100, 10 bytes, then the connection closes
  stall<N>_<MS>    Content-Length 2*N: N bytes, a pause of MS milliseconds, N more
  trickle          Content-Length 20, one byte every 30 ms
  silent           reads the request, never answers
  post<NNN>        (POST) that status, the body kept in the log
  anything else    200 with the raw query as the body
Every request is one line in --log: method, target, Authorization, Host, User-Agent and body, each
hex-encoded, separated by tabs.
"""
import argparse
import asyncio
import os
import re
import socket


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--redirect", default="http://127.0.0.1:9/")
    return p.parse_args()


ARGS = parse_args()
REASONS = {200: "OK", 201: "Created", 204: "No Content", 302: "Found", 400: "Bad Request", 401: "Unauthorized",
           403: "Forbidden", 404: "Not Found", 409: "Conflict", 500: "Internal Server Error"}


def log(method, target, headers, body):
    fields = [method, target, headers.get("authorization", ""), headers.get("host", ""),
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
        if m:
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
