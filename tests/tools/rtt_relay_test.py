"""The round-trip relay (tools/rtt-relay): scripted exchanges through it, against the counts they
must give, with the bytes arriving intact and in order."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

RELAY = os.environ.get("PW_RTT_RELAY") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "rtt-relay")


def recv_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("closed after %d of %d bytes" % (len(data), size))
        data += chunk
    return data


class ScriptedServer:
    """Accepts connections on 127.0.0.1 and plays one script per connection: ("send", bytes)
    or ("recv", count) steps. Bytes received are kept for the test to compare."""

    def __init__(self, script):
        self.script = script
        self.received = []
        self.errors = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(20)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.play, args=(conn,), daemon=True).start()

    def play(self, conn):
        got = b""
        try:
            with conn:
                conn.settimeout(20)
                for step, arg in self.script:
                    if step == "send":
                        conn.sendall(arg)
                    else:
                        got += recv_exactly(conn, arg)
                # Wait for the client to finish, so the relay sees a clean end.
                conn.recv(1)
        except OSError as error:
            self.errors.append(str(error))
        self.received.append(got)

    def close(self):
        self.sock.close()


class Relay:
    def __init__(self, target_port, *extra):
        self.dir = tempfile.mkdtemp(prefix="pw-rtt-test-")
        self.report_path = os.path.join(self.dir, "report.json")
        self.process = subprocess.Popen(
            [sys.executable, RELAY, "--listen", "127.0.0.1:0", "--target",
             "127.0.0.1:%d" % target_port, "--report", self.report_path, "--max-seconds", "60",
             *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 3 or line[0] != "listening":
            self.process.kill()
            raise AssertionError("relay did not start: %r %s" %
                                 (line, self.process.stderr.read()))
        self.port = int(line[2])

    def report_now(self):
        """Asks for a report while the relay runs and waits for the file to be replaced."""
        before = os.stat(self.report_path).st_mtime_ns if os.path.exists(self.report_path) else 0
        self.process.send_signal(signal.SIGUSR1)
        for _ in range(500):
            if os.path.exists(self.report_path) and os.stat(self.report_path).st_mtime_ns != before:
                with open(self.report_path) as f:
                    return json.load(f)
            time.sleep(0.01)
        raise AssertionError("no report after SIGUSR1")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=20)
        self.process.stdout.close()
        self.process.stderr.close()
        with open(self.report_path) as f:
            return json.load(f)


def client_play(port, script, host="127.0.0.1"):
    """Plays a client script; returns the bytes received."""
    got = b""
    with socket.create_connection((host, port), timeout=20) as sock:
        for step, arg in script:
            if step == "send":
                sock.sendall(arg)
            elif step == "pause":
                time.sleep(arg)
            else:
                got += recv_exactly(sock, arg)
    return got


# (name, client script, server script, expected client round trips, expected server turns)
EXCHANGES = [
    ("three request/answer exchanges",
     [("send", b"a1"), ("recv", 2), ("send", b"b22"), ("recv", 3), ("send", b"c"), ("recv", 4)],
     [("recv", 2), ("send", b"A1"), ("recv", 3), ("send", b"B22"), ("recv", 1),
      ("send", b"CCCC")], 3, 3),
    # Two sends before any answer are one turn: the client did not wait in between.
    ("two sends before the answer",
     [("send", b"x"), ("pause", 0.05), ("send", b"yy"), ("recv", 1), ("send", b"z"),
      ("recv", 1)],
     [("recv", 3), ("send", b"1"), ("recv", 1), ("send", b"2")], 2, 2),
    # An answer in two pieces is still one server turn and the next send one more round trip.
    ("answer in two pieces",
     [("send", b"q"), ("recv", 6), ("send", b"r"), ("recv", 1)],
     [("recv", 1), ("send", b"abc"), ("send", b"def"), ("recv", 1), ("send", b"!")], 2, 2),
    # A server that greets first: the client's first send answers it (one round trip).
    ("server speaks first",
     [("recv", 5), ("send", b"hi"), ("recv", 2)],
     [("send", b"hello"), ("recv", 2), ("send", b"ok")], 1, 2),
    ("client only sends",
     [("send", b"one"), ("pause", 0.05), ("send", b"two")],
     [("recv", 6)], 1, 0),
]


class RttRelayTest(unittest.TestCase):
    def test_known_exchanges_count_right(self):
        for name, client, server_script, trips, turns in EXCHANGES:
            with self.subTest(name):
                server = ScriptedServer(server_script)
                relay = Relay(server.port)
                try:
                    got = client_play(relay.port, client)
                    report = relay.stop()
                finally:
                    if relay.process.poll() is None:
                        relay.process.kill()
                    server.close()
                expected_down = b"".join(a for s, a in server_script if s == "send")
                expected_up = b"".join(a for s, a in client if s == "send")
                self.assertEqual(got, expected_down)
                server.thread.join(0)
                self.assertEqual(server.errors, [])
                self.assertEqual(server.received, [expected_up])
                self.assertEqual(report["total_connections"], 1)
                (conn,) = report["connections"]
                self.assertEqual(conn["round_trips"], trips)
                self.assertEqual(conn["server_turns"], turns)
                self.assertEqual(conn["bytes_up"], len(expected_up))
                self.assertEqual(conn["bytes_down"], len(expected_down))
                self.assertFalse(conn["open"])
                self.assertEqual(report["total_round_trips"], trips)

    def test_connections_counted_apart_and_summed_and_reported_while_running(self):
        script = [("recv", 1), ("send", b"A"), ("recv", 1), ("send", b"B")]
        server = ScriptedServer(script)
        relay = Relay(server.port)
        try:
            client_play(relay.port, [("send", b"a"), ("recv", 1)])
            client_play(relay.port, [("send", b"a"), ("recv", 1), ("send", b"b"), ("recv", 1)])
            middle = relay.report_now()
            self.assertEqual([c["round_trips"] for c in middle["connections"]], [1, 2])
            client_play(relay.port, [("send", b"a"), ("recv", 1), ("send", b"b"), ("recv", 1)])
            report = relay.stop()
        finally:
            if relay.process.poll() is None:
                relay.process.kill()
            server.close()
        self.assertEqual([c["id"] for c in report["connections"]], [1, 2, 3])
        self.assertEqual([c["round_trips"] for c in report["connections"]], [1, 2, 2])
        self.assertEqual(report["total_round_trips"], 5)
        self.assertEqual(report["total_connections"], 3)

    def test_more_addresses_share_the_port_and_the_count(self):
        script = [("recv", 1), ("send", b"A")]
        server = ScriptedServer(script)
        relay = Relay(server.port, "--also-listen", "127.0.0.2", "--also-listen", "127.0.0.3")
        try:
            got = [client_play(relay.port, [("send", b"a"), ("recv", 1)], host)
                   for host in ("127.0.0.3", "127.0.0.1", "127.0.0.2")]
            report = relay.stop()
        finally:
            if relay.process.poll() is None:
                relay.process.kill()
            server.close()
        self.assertEqual(got, [b"A"] * 3)
        self.assertEqual(report["total_connections"], 3)
        self.assertEqual(report["total_round_trips"], 3)

    def test_delay_holds_each_round_trip_back_and_keeps_the_bytes_in_order(self):
        # Many chunks in one direction must arrive in order; the added delay is a lower bound
        # on each round trip (no upper bound is checked: the machine may be slow).
        pieces = [bytes([i]) * (1000 + i) for i in range(40)]
        server_script = [("recv", sum(len(p) for p in pieces))] + [("send", p) for p in pieces]
        server = ScriptedServer(server_script + [("recv", 1), ("send", b"E")])
        relay = Relay(server.port, "--delay-up", "40", "--delay-down", "10")
        try:
            start = time.monotonic()
            client = [("send", p) for p in pieces]
            got = client_play(relay.port, client + [("recv", sum(len(p) for p in pieces)),
                                                    ("send", b"e"), ("recv", 1)])
            elapsed = time.monotonic() - start
            report = relay.stop()
        finally:
            if relay.process.poll() is None:
                relay.process.kill()
            server.close()
        self.assertEqual(got, b"".join(pieces) + b"E")
        self.assertEqual(server.received, [b"".join(pieces) + b"e"])
        self.assertEqual(report["total_round_trips"], 2)
        self.assertGreaterEqual(elapsed, 2 * 0.050)

    def test_stops_by_itself(self):
        server = ScriptedServer([("recv", 1), ("send", b"A")])
        try:
            for extra in (["--connections", "1"], ["--idle-exit", "0.2"], ["--max-seconds", "0.3"]):
                with self.subTest(extra):
                    relay = Relay(server.port, *extra)
                    if extra[0] == "--connections":
                        client_play(relay.port, [("send", b"a"), ("recv", 1)])
                    try:
                        relay.process.wait(timeout=20)
                    finally:
                        if relay.process.poll() is None:
                            relay.process.kill()
                        relay.process.stdout.close()
                        relay.process.stderr.close()
                    self.assertEqual(relay.process.returncode, 0)
                    with open(relay.report_path) as f:
                        report = json.load(f)
                    expected = 1 if extra[0] == "--connections" else 0
                    self.assertEqual(report["total_round_trips"], expected)
        finally:
            server.close()

    def test_refuses_addresses_off_loopback_and_bad_usage(self):
        cases = [
            ["--listen", "0.0.0.0:0", "--target", "127.0.0.1:1"],
            ["--listen", "127.0.0.1:0", "--target", "192.0.2.1:445"],
            ["--listen", "127.0.0.1:0", "--target", "localhost:445"],
            ["--listen", "127.0.0.1:0", "--target", "127.0.0.1:70000"],
            ["--listen", "127.0.0.1:0", "--target", "127.0.0.1"],
            ["--listen", "127.0.0.1:0", "--target", "127.0.0.1:1", "--delay-up", "-5"],
            ["--listen", "127.0.0.1:0", "--target", "127.0.0.1:1", "--max-seconds", "0"],
            ["--listen", "127.0.0.1:0", "--target", "127.0.0.1:1", "--also-listen", "0.0.0.0"],
            ["--listen", "127.0.0.1:0", "--target", "127.0.0.1:1", "--max-open", "0"],
        ]
        for args in cases:
            with self.subTest(args):
                result = subprocess.run([sys.executable, RELAY, *args], capture_output=True,
                                        text=True, timeout=20)
                self.assertEqual(result.returncode, 2)
                self.assertNotIn("listening", result.stdout)


if __name__ == "__main__":
    unittest.main()
