"""The SMTP server for the delivery tests: Debian's aiosmtpd with a handler of ours.

Run by /usr/bin/python3 (the interpreter Debian's python3-aiosmtpd belongs to):
    smtp_peer.py --port <port> --folder <folder>
Listens on 127.0.0.1:<port> only. Each message accepted is stored in <folder>/messages/ as
<n>.eml (the data as received, transparency undone) and <n>.env (line 1 the envelope sender, then
one envelope recipient a line), the .env written last; <folder>/timing holds one line per message:
the seconds the peer spent on it from HELO or EHLO to the end of its data.

Knobs: <folder>/knobs, read again at every command, one per line:
    full <address>              RCPT TO <address> gets "452 4.2.2 Mailbox Full"
    reply <VERB> <reply text>   that reply to HELO, MAIL, RCPT or DATA (DATA: after the data)
    late <VERB> <milliseconds>  the answer to that command comes that much later
"""
import argparse
import asyncio
import os
import signal
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--folder", required=True)
    return p.parse_args()


ARGS = parse_args()
MESSAGES = os.path.join(ARGS.folder, "messages")
os.makedirs(MESSAGES, exist_ok=True)


def knobs():
    full, replies, late = set(), {}, {}
    try:
        with open(os.path.join(ARGS.folder, "knobs"), encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\r\n").split(" ", 2)
                if len(parts) >= 2 and parts[0] == "full":
                    full.add(parts[1].lower())
                elif len(parts) == 3 and parts[0] == "reply":
                    replies[parts[1].upper()] = parts[2]
                elif len(parts) >= 2 and parts[0] == "late":
                    late[parts[1].upper()] = int(parts[2] if len(parts) == 3 else parts[1]) / 1000.0
    except FileNotFoundError:
        pass
    return full, replies, late


class Handler:
    def __init__(self):
        self.count = 0

    async def _knob(self, verb):
        _, replies, late = knobs()
        if verb in late:
            await asyncio.sleep(late[verb])
        return replies.get(verb)

    async def handle_HELO(self, server, session, envelope, hostname):
        session.started = time.monotonic()
        reply = await self._knob("HELO")
        if reply:
            return reply
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.started = time.monotonic()
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        reply = await self._knob("MAIL")
        if reply:
            return reply
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        full, _, _ = knobs()
        reply = await self._knob("RCPT")
        if reply:
            return reply
        if address.lower() in full:
            return "452 4.2.2 Mailbox Full"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        reply = await self._knob("DATA")
        if reply:
            return reply
        self.count += 1
        base = os.path.join(MESSAGES, "%06d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".tmp", "w", encoding="utf-8") as f:
            f.write(envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write(r + "\n")
        os.replace(base + ".tmp", base + ".env")
        started = getattr(session, "started", None)
        if started is not None:
            with open(os.path.join(ARGS.folder, "timing"), "a", encoding="ascii") as f:
                f.write("%.6f\n" % (time.monotonic() - started))
        return "250 Message accepted for delivery"


def main():
    controller = Controller(Handler(), hostname="127.0.0.1", port=ARGS.port, ready_timeout=10.0)
    controller.start()
    with open(os.path.join(ARGS.folder, "ready"), "w", encoding="ascii") as f:
        f.write("%d\n" % ARGS.port)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    while not stop:
        time.sleep(0.05)
    controller.stop()


if __name__ == "__main__":
    main()
