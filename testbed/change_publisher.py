#!/usr/bin/env python3
"""change-publisher: the database change-event service of the simulated server.

Written from the wire protocol alone (12-byte frame header, block image with an 80-byte header and
six variable parts), to test and demonstrate the change-event client against. It listens on
127.0.0.1 only.

    change-publisher --port PORT [--record FILE] [--login accept|refuse|USER:PASSWORD]
                     [--answer-delay SECONDS] [--no-answer] [--ignore-pings] [--short-answer]
                     [--no-stdin]

Once listening it prints "listening PORT" (PORT 0 picks a free port). With --no-stdin it then serves
until SIGTERM or SIGINT (make-server starts it so for a root); otherwise it reads commands from
standard input, one JSON object per line, and answers each with "ok" or "error: ...":

    {"send": {"event_type": 1000, "text3": "System.X", "node_type": 8, "parameter": 0,
              "event_id": 0, "tag": "", "text1": "", "text2": "", "data1": "<hex>",
              "data2": "<hex>", "client": "", "only_registered": true, "pad_to": 0}}
                                         pad_to: the payload filled with NULs to that many
                                         bytes after the image (the frame says so)
    {"flood": {"count": N, ...}}         N events as "send" describes, back to back in one
                                         write, their parameters 0 to N-1
    {"close": true}                      close every client connection
    {"malformed": KIND}                  send a bad frame: short-header, huge-length,
                                         short-payload, short-image, total-beyond,
                                         offsets-backwards, offsets-beyond
    {"set": {"login": ..., "answer_delay": S, "no_answer": B, "ignore_pings": B, "short_answer": B,
             "early_event": EVENT_TYPE}}
                                         short_answer: a start response whose result has 2 bytes;
                                         early_event: an event sent before the start response
    {"wait_clients": N, "timeout": S}    wait until N clients are logged in
    {"wait_gone": N, "timeout": S}       wait until at most N clients are connected
    {"count": true}                      "ok LOGGED_IN CONNECTED"
    {"wait_registered": EVENT_TYPE, "count": N, "timeout": S}
    {"quit": true}

Every frame received is recorded in the record file as one JSON line: the connection number, the
raw bytes in hex and the decoded fields. Until a client's start request is accepted, its other frames
are recorded and ignored: it subscribes to nothing and gets no ping reply.
"""

import argparse
import json
import signal
import socket
import struct
import sys
import threading
import time

HEADER = 12
IMAGE_HEADER = 80
MAX_IMAGE = 1024

MESSAGE, PING_REQUEST, PING_REPLY, START_REQUEST, START_RESPONSE, REGISTER, UNREGISTER, RESET = range(1, 9)

S_OK = 0
E_ACCESSDENIED = -2147024891  # 0x80070005 as a signed 32-bit number


def frame(image):
    """The frame header the protocol puts before every image."""
    return struct.pack('<IHHHH', len(image), 0, 1, 0, 0) + image


def build_image(event_id=0, tag=b'', event_type=0, control=MESSAGE, parameter=0, text1=b'', text2=b'',
                text3=b'', data1=b'', data2=b'', client=b''):
    parts = [text1[:32], text2[:40], text3[:256], data1[:256], data2[:256], client[:32]]
    offsets = []
    running = IMAGE_HEADER
    for p in parts:
        offsets.append(running)
        running += len(p)
    header = struct.pack('<I40sIIII4s', event_id, tag[:40].ljust(40, b'\0'), 0, event_type, control, parameter,
                         b'\0' * 4)
    header += struct.pack('<7H', *offsets, running) + b'\0\0'
    assert len(header) == IMAGE_HEADER
    return header + b''.join(parts)


def parse_image(image):
    """The fields of an image, or None when it is not one."""
    if len(image) < IMAGE_HEADER:
        return None
    event_id, tag, _, event_type, control, parameter = struct.unpack_from('<I40sIIII', image, 0)
    offsets = list(struct.unpack_from('<7H', image, 64))
    total = offsets[6]
    if total > len(image) or total < IMAGE_HEADER:
        return None
    names = ['text1', 'text2', 'text3', 'data1', 'data2', 'client']
    bounds = offsets[:6] + [total]
    fields = {'event_id': event_id, 'tag': tag.rstrip(b'\0').decode('latin-1'), 'event_type': event_type,
              'control': control, 'parameter': parameter, 'total': total}
    for i, name in enumerate(names):
        start, end = bounds[i], bounds[i + 1]
        if not IMAGE_HEADER <= start <= end <= total:
            return None
        fields[name] = image[start:end]
    return fields


class Client:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.lock = threading.Lock()
        self.logged_in = False
        self.registered = set()
        self.name = ''

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)


class Publisher:
    def __init__(self, args):
        self.args = args
        self.login = args.login
        self.answer_delay = args.answer_delay
        self.no_answer = args.no_answer
        self.ignore_pings = args.ignore_pings
        self.short_answer = args.short_answer
        self.early_event = 0
        self.clients = []
        self.lock = threading.Condition()
        self.record = open(args.record, 'a', buffering=1, encoding='utf-8') if args.record else None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', args.port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.count = 0

    def serve(self):
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.count += 1
                client = Client(self.count, sock)
                self.clients.append(client)
            threading.Thread(target=self.read_loop, args=(client,), daemon=True).start()

    def write_record(self, client, raw, fields):
        if not self.record:
            return
        entry = {'conn': client.number, 'hex': raw.hex()}
        if fields:
            entry.update({k: (v.hex() if isinstance(v, bytes) else v) for k, v in fields.items()})
        else:
            entry['malformed'] = True
        self.record.write(json.dumps(entry) + '\n')

    def read_loop(self, client):
        try:
            while True:
                head = recv_exact(client.sock, HEADER)
                if head is None:
                    break
                length = struct.unpack_from('<I', head, 0)[0]
                if length > MAX_IMAGE:
                    self.write_record(client, head, None)
                    break
                image = recv_exact(client.sock, length)
                if image is None:
                    break
                fields = parse_image(image)
                self.write_record(client, head + image, fields)
                if fields is None:
                    break
                self.handle(client, fields)
        except OSError:
            pass
        self.drop(client)

    def handle(self, client, fields):
        control = fields['control']
        if control == START_REQUEST:
            user = fields['data1'].split(b'\0', 1)[0].decode('latin-1')
            password = fields['data2'].split(b'\0', 1)[0].decode('latin-1')
            client.name = fields['client'].split(b'\0', 1)[0].decode('latin-1')
            accepted = self.login == 'accept' or (self.login not in ('accept', 'refuse') and
                                                   self.login == f'{user}:{password}')
            if self.early_event:
                client.send(frame(build_image(event_type=self.early_event, control=MESSAGE, text3=b'System.Early')))
            if self.no_answer:
                return
            if self.answer_delay:
                time.sleep(self.answer_delay)
            result = S_OK if accepted else E_ACCESSDENIED
            answer = struct.pack('<i', result)
            if self.short_answer:
                answer = answer[:2]
            client.send(frame(build_image(control=START_RESPONSE, data1=answer)))
            if accepted:
                with self.lock:
                    client.logged_in = True
                    self.lock.notify_all()
            else:
                self.drop(client)
        elif not client.logged_in:
            return  # before its start request is accepted, a client subscribes to nothing
        elif control == PING_REQUEST:
            if not self.ignore_pings:
                client.send(frame(build_image(control=PING_REPLY)))
        elif control in (REGISTER, UNREGISTER):
            with self.lock:
                if control == REGISTER:
                    client.registered.add(fields['event_type'])
                else:
                    client.registered.discard(fields['event_type'])
                self.lock.notify_all()

    def drop(self, client):
        with self.lock:
            if client in self.clients:
                self.clients.remove(client)
            self.lock.notify_all()
        try:
            client.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        client.sock.close()

    def targets(self, only_registered, event_type):
        with self.lock:
            return [c for c in self.clients
                    if c.logged_in and (not only_registered or event_type in c.registered)]

    def command(self, cmd):
        if 'send' in cmd or 'flood' in cmd:
            e = cmd.get('send') or cmd['flood']
            count = e.get('count', 1) if 'flood' in cmd else 1
            data2 = bytes.fromhex(e['data2']) if 'data2' in e else (
                struct.pack('>i', e['node_type']) if 'node_type' in e else b'')
            frames = []
            for n in range(count):
                image = build_image(event_id=e.get('event_id', 0), tag=e.get('tag', '').encode('latin-1'),
                                    event_type=e.get('event_type', 1000), control=e.get('control', MESSAGE),
                                    parameter=n if 'flood' in cmd else e.get('parameter', 0),
                                    text1=e.get('text1', '').encode('latin-1'),
                                    text2=e.get('text2', '').encode('latin-1'),
                                    text3=e.get('text3', '').encode('latin-1'),
                                    data1=bytes.fromhex(e.get('data1', '')), data2=data2,
                                    client=e.get('client', '').encode('latin-1'))
                frames.append(frame(image.ljust(e.get('pad_to', 0), b'\0')))
            data = b''.join(frames)
            targets = self.targets(e.get('only_registered', True), e.get('event_type', 1000))
            for c in targets:
                c.send(data)
            return f'ok {len(targets)}'
        if 'close' in cmd:
            with self.lock:
                clients = list(self.clients)
            for c in clients:
                self.drop(c)
            return f'ok {len(clients)}'
        if 'malformed' in cmd:
            data = malformed(cmd['malformed'])
            for c in self.targets(False, 0):
                c.send(data)
            return 'ok'
        if 'set' in cmd:
            s = cmd['set']
            self.login = s.get('login', self.login)
            self.answer_delay = s.get('answer_delay', self.answer_delay)
            self.no_answer = s.get('no_answer', self.no_answer)
            self.ignore_pings = s.get('ignore_pings', self.ignore_pings)
            self.short_answer = s.get('short_answer', self.short_answer)
            self.early_event = s.get('early_event', self.early_event)
            return 'ok'
        if 'wait_clients' in cmd:
            ok = self.wait(lambda: len([c for c in self.clients if c.logged_in]) >= cmd['wait_clients'],
                           cmd.get('timeout', 10))
            return 'ok' if ok else 'error: timed out'
        if 'wait_gone' in cmd:
            ok = self.wait(lambda: len(self.clients) <= cmd['wait_gone'], cmd.get('timeout', 10))
            return 'ok' if ok else 'error: timed out'
        if 'count' in cmd:
            with self.lock:
                return f'ok {len([c for c in self.clients if c.logged_in])} {len(self.clients)}'
        if 'wait_registered' in cmd:
            event_type = cmd['wait_registered']
            ok = self.wait(lambda: len([c for c in self.clients if event_type in c.registered]) >=
                           cmd.get('count', 1), cmd.get('timeout', 10))
            return 'ok' if ok else 'error: timed out'
        return 'error: unknown command'

    def wait(self, condition, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not condition():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return True


def malformed(kind):
    good = build_image(event_type=1000, control=MESSAGE, text3=b'System.Malformed')
    if kind == 'short-header':
        return struct.pack('<I', len(good))[:3]
    if kind == 'huge-length':
        return struct.pack('<IHHHH', 5000, 0, 1, 0, 0) + good
    if kind == 'short-payload':
        return struct.pack('<IHHHH', len(good) + 40, 0, 1, 0, 0) + good
    if kind == 'short-image':
        return frame(good[:79])
    if kind == 'total-beyond':
        bad = bytearray(good)
        struct.pack_into('<H', bad, 76, len(good) + 100)
        return frame(bytes(bad))
    if kind == 'offsets-backwards':
        bad = bytearray(good)
        struct.pack_into('<H', bad, 68, len(good) - 2)  # text 3 starts after text 4's start
        struct.pack_into('<H', bad, 70, IMAGE_HEADER)
        return frame(bytes(bad))
    if kind == 'offsets-beyond':
        bad = bytearray(good)
        struct.pack_into('<H', bad, 70, 1000)
        return frame(bytes(bad))
    raise ValueError(kind)


def recv_exact(sock, size):
    data = b''
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    # The commands read from standard input are told in the module's docstring; --help shows them.
    parser = argparse.ArgumentParser(
        prog='change-publisher', description='The simulated database change-event service, on 127.0.0.1.',
        epilog=__doc__[__doc__.index('Once listening'):], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--port', type=int, default=33187, help='port to listen on; 0 picks a free one (default 33187)')
    parser.add_argument('--record', metavar='FILE', help='record every frame received in FILE, one JSON line each')
    parser.add_argument('--login', default='accept', help='accept, refuse, or USER:PASSWORD to accept only that')
    parser.add_argument('--answer-delay', type=float, default=0, metavar='SECONDS',
                        help='wait SECONDS before answering a start request')
    parser.add_argument('--no-answer', action='store_true', help='never answer a start request')
    parser.add_argument('--ignore-pings', action='store_true', help='answer no ping request')
    parser.add_argument('--short-answer', action='store_true',
                        help='answer a start request with a result of 2 bytes')
    parser.add_argument('--no-stdin', action='store_true', help='serve until SIGTERM, reading no commands')
    args = parser.parse_args()
    # The handlers are in place before the port is announced: whoever reads the port may stop us at once.
    stop = threading.Event()
    if args.no_stdin:
        for sig in (signal.SIGTERM, signal.SIGINT):
            signal.signal(sig, lambda *_: stop.set())
    publisher = Publisher(args)
    publisher.serve()
    print(f'listening {publisher.port}', flush=True)
    if args.no_stdin:
        while not stop.wait(1):
            pass
        publisher.listener.close()
        return
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            if cmd.get('quit'):
                print('ok', flush=True)
                break
            print(publisher.command(cmd), flush=True)
        except (ValueError, KeyError, TypeError, OSError) as e:
            print(f'error: {e}', flush=True)
    publisher.listener.close()


if __name__ == '__main__':
    main()
