"""The SMTP dialogue faults that aiosmtpd cannot be made to show, for the SMTP client's tests.

    smtp_script_peer.py --folder <folder>
Listens on 127.0.0.1 on a free port (written to <folder>/port). Each connection plays
<folder>/script, read afresh, one step a line:
    say <text>          the line <text> + CR LF
    raw <text>          <text> with Python escapes (\\r, \\n, \\x00) undone, nothing added
    fill <n> <text>     <text> padded with "x" to <n> bytes, then CR LF
    read                reads one line of the client
    data                reads the client's data up to its "." line; stored in <folder>/data
    hang                reads until the client closes, answering nothing
    close               closes the connection
After the last step the connection is closed. Every client line goes to <folder>/log.
"""
import argparse
import asyncio
import os


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--folder", required=True)
    return p.parse_args()


ARGS = parse_args()


def log(line):
    with open(os.path.join(ARGS.folder, "log"), "ab") as f:
        f.write(line.rstrip(b"\r\n") + b"\n")


async def serve(reader, writer):
    try:
        with open(os.path.join(ARGS.folder, "script"), encoding="utf-8") as f:
            steps = [s.rstrip("\n") for s in f]
        for step in steps:
            verb, _, text = step.partition(" ")
            if verb == "say":
                writer.write(text.encode("latin-1") + b"\r\n")
            elif verb == "raw":
                writer.write(text.encode("latin-1").decode("unicode_escape").encode("latin-1"))
            elif verb == "fill":
                n, _, prefix = text.partition(" ")
                writer.write(prefix.encode("latin-1").ljust(int(n), b"x") + b"\r\n")
            elif verb == "read":
                line = await reader.readline()
                if not line:
                    break
                log(line)
            elif verb == "data":
                body = bytearray()
                while True:
                    line = await reader.readline()
                    if not line or line == b".\r\n":
                        break
                    body += line
                with open(os.path.join(ARGS.folder, "data"), "wb") as f:
                    f.write(body)
            elif verb == "hang":
                while await reader.read(4096):
                    pass
                break
            elif verb == "close":
                break
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    tmp = os.path.join(ARGS.folder, "port.tmp")
    with open(tmp, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(tmp, os.path.join(ARGS.folder, "port"))
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
