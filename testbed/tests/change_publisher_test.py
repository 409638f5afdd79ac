#!/usr/bin/env python3
"""The simulated change-event service, spoken to with hand-packed frames."""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLISHER = os.path.join(HERE, '..', 'change_publisher.py')
sys.path.insert(0, os.path.join(HERE, '..'))
import change_publisher as cp  # noqa: E402


def start_request(user, password, client):
    return cp.frame(cp.build_image(control=cp.START_REQUEST, data1=user + b'\0', data2=password + b'\0',
                                   client=client))


class Publisher:
    def __init__(self, *args):
        self.record = tempfile.NamedTemporaryFile(suffix='.jsonl', delete=False).name
        self.proc = subprocess.Popen([sys.executable, PUBLISHER, '--port', '0', '--record', self.record, *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])

    def command(self, cmd):
        self.proc.stdin.write(json.dumps(cmd) + '\n')
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def connect(self):
        s = socket.create_connection(('127.0.0.1', self.port), timeout=5)
        return s

    def close(self):
        self.command({'quit': True})
        self.proc.wait(5)
        os.unlink(self.record)


def read_frame(sock):
    head = cp.recv_exact(sock, 12)
    if head is None:
        return None, None
    length, a, b, c, _ = struct.unpack('<IHHHH', head)
    assert (a, b, c) == (0, 1, 0), head
    return head, cp.parse_image(cp.recv_exact(sock, length))


class ImageLayout(unittest.TestCase):
    def test_cleared_block_is_80_bytes_with_all_offsets_80_and_control_1(self):
        image = cp.build_image()
        self.assertEqual(len(image), 80)
        self.assertEqual(struct.unpack_from('<7H', image, 64), (80,) * 6 + (80,))
        self.assertEqual(struct.unpack_from('<I', image, 52)[0], 1)

    def test_one_letter_start_request_offsets(self):
        image = cp.build_image(control=cp.START_REQUEST, data1=b'u\0', data2=b'p\0', client=b'c')
        self.assertEqual(struct.unpack_from('<7H', image, 64), (80, 80, 80, 80, 82, 84, 85))

    def test_parse_refuses_short_and_lying_images(self):
        good = cp.build_image(text3=b'System.X')
        self.assertIsNone(cp.parse_image(good[:79]))
        self.assertIsNone(cp.parse_image(good[:-1]))
        self.assertEqual(cp.parse_image(good)['text3'], b'System.X')


class Conversation(unittest.TestCase):
    def setUp(self):
        self.pub = Publisher('--login', 'alice:secret')

    def tearDown(self):
        self.pub.close()

    def test_login_ping_register_and_event(self):
        s = self.pub.connect()
        s.sendall(start_request(b'alice', b'secret', b'Svc.exe(12) : 34'))
        _, response = read_frame(s)
        self.assertEqual(response['control'], cp.START_RESPONSE)
        self.assertEqual(struct.unpack('<i', response['data1'])[0], 0)
        s.sendall(cp.frame(cp.build_image(control=cp.PING_REQUEST)))
        self.assertEqual(read_frame(s)[1]['control'], cp.PING_REPLY)
        s.sendall(cp.frame(cp.build_image(control=cp.REGISTER, event_type=1000)))
        self.assertEqual(self.pub.command({'wait_registered': 1000}), 'ok')
        self.assertEqual(self.pub.command({'send': {'event_type': 1000, 'text3': 'System.A.B', 'node_type': 8}}),
                         'ok 1')
        _, event = read_frame(s)
        self.assertEqual((event['control'], event['event_type'], event['text3'], event['data2']),
                         (cp.MESSAGE, 1000, b'System.A.B', b'\0\0\0\x08'))
        s.close()
        with open(self.pub.record) as f:
            first = json.loads(f.readline())
        self.assertEqual(first['control'], cp.START_REQUEST)
        self.assertEqual(bytes.fromhex(first['client']), b'Svc.exe(12) : 34')

    def test_frames_before_the_start_request_subscribe_to_nothing(self):
        s = self.pub.connect()
        s.sendall(cp.frame(cp.build_image(control=cp.REGISTER, event_type=1000)))
        s.sendall(start_request(b'alice', b'secret', b'early'))
        self.assertEqual(read_frame(s)[1]['control'], cp.START_RESPONSE)
        self.assertEqual(self.pub.command({'wait_clients': 1}), 'ok')
        self.assertEqual(self.pub.command({'send': {'event_type': 1000, 'text3': 'System.A'}}), 'ok 0')
        # Registered after the login, the same client gets the event.
        s.sendall(cp.frame(cp.build_image(control=cp.REGISTER, event_type=1000)))
        self.assertEqual(self.pub.command({'wait_registered': 1000}), 'ok')
        self.assertEqual(self.pub.command({'send': {'event_type': 1000, 'text3': 'System.A'}}), 'ok 1')
        self.assertEqual(read_frame(s)[1]['text3'], b'System.A')
        s.close()

    def test_wrong_login_is_refused_and_closed(self):
        s = self.pub.connect()
        s.sendall(start_request(b'alice', b'wrong', b'x'))
        _, response = read_frame(s)
        self.assertLess(struct.unpack('<i', response['data1'])[0], 0)
        self.assertEqual(s.recv(1), b'')

    def test_malformed_frames_are_sent_as_asked(self):
        s = self.pub.connect()
        s.sendall(start_request(b'alice', b'secret', b'x'))
        read_frame(s)
        self.assertEqual(self.pub.command({'wait_clients': 1}), 'ok')
        self.assertEqual(self.pub.command({'malformed': 'huge-length'}), 'ok')
        self.assertEqual(struct.unpack('<I', cp.recv_exact(s, 12)[:4])[0], 5000)


class Detached(unittest.TestCase):
    def test_serves_without_commands_until_sigterm(self):
        proc = subprocess.Popen([sys.executable, PUBLISHER, '--port', '0', '--no-stdin'],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        port = int(proc.stdout.readline().split()[1])
        s = socket.create_connection(('127.0.0.1', port), timeout=5)
        s.sendall(start_request(b'a', b'b', b'c'))
        self.assertEqual(read_frame(s)[1]['control'], cp.START_RESPONSE)
        s.close()
        proc.terminate()
        self.assertEqual(proc.wait(10), 0)


if __name__ == '__main__':
    unittest.main()
