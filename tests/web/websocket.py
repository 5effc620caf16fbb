"""A small websocket client (RFC 6455) and the connection that both browser protocols run over it.

The DevTools protocol and WebDriver BiDi alike send a command as {"id", "method", "params"} and
answer it with a message of the same id; events come in between. Python's standard library only.
"""
import base64
import contextlib
import hashlib
import json
import os
import socket
import struct
import time
import urllib.parse


class Waited(AssertionError):
    """A wait that ran out: its message says how long it waited and for what. An AssertionError,
    so that unittest reports it as the failure it is."""


class WebSocket:
    GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, url, timeout):
        parts = urllib.parse.urlsplit(url)
        self.timeout = timeout
        try:
            self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
            self._handshake(parts)
        except socket.timeout:
            raise Waited(f"waited {timeout:g} s for the browser's websocket at {url}") from None

    def _handshake(self, parts):
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET " + parts.path.encode() + b" HTTP/1.1\r\nHost: " +
                          parts.netloc.encode() + b"\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.buffer = bytearray()
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, rest = bytes(self.buffer).split(b"\r\n\r\n", 1)
        self.buffer = bytearray(rest)
        self.partial = b""
        accept = base64.b64encode(hashlib.sha1(key + self.GUID).digest())
        if not head.startswith(b"HTTP/1.1 101") or accept not in head:
            raise ConnectionError(f"websocket handshake refused: {head!r}")

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("the browser closed the connection")
        self.buffer += chunk

    def _have(self, count):
        while len(self.buffer) < count:
            self._fill()

    def _frame(self, opcode, payload):
        size = len(payload)
        if size < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | size)
        elif size < 1 << 16:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, size)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, size)
        mask = os.urandom(4)
        key = int.from_bytes((mask * (size // 4 + 1))[:size], "big")
        masked = (int.from_bytes(payload, "big") ^ key).to_bytes(size, "big")
        waiting = self.sock.gettimeout()  # a receive's own deadline, when a ping came in it
        self.sock.settimeout(self.timeout)
        try:
            self.sock.sendall(header + mask + masked)
        except socket.timeout:
            raise Waited(f"waited {self.timeout:g} s for the browser to take a message of "
                         f"{size} bytes") from None
        finally:
            self.sock.settimeout(waiting)

    def send(self, text):
        self._frame(0x1, text.encode())

    def receive(self):
        """The next message. A frame is taken from the buffer only once it is all there, so that a
        time-out while waiting for one loses nothing."""
        while True:
            self._have(2)
            first, second = self.buffer[0], self.buffer[1]
            size, start = second & 0x7F, 2
            if size == 126:
                self._have(4)
                size, start = struct.unpack("!H", self.buffer[2:4])[0], 4
            elif size == 127:
                self._have(10)
                size, start = struct.unpack("!Q", self.buffer[2:10])[0], 10
            self._have(start + size)
            payload = bytes(self.buffer[start:start + size])
            del self.buffer[:start + size]
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the browser closed the websocket")
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                self.partial += payload
                if first & 0x80:
                    message, self.partial = self.partial, b""
                    return message.decode()

    def close(self):
        with contextlib.suppress(OSError, Waited):
            self._frame(0x8, b"")
        self.sock.close()


class ProtocolError(RuntimeError):
    """The browser answered a command with an error."""


class Connection:
    """Commands and the events that come between their answers, kept in arrival order."""

    def __init__(self, url, timeout):
        """`timeout`: how long, in seconds, a command waits for its answer and an event for its
        coming before a Waited says what did not come."""
        self.socket = WebSocket(url, timeout)
        self.timeout = timeout
        self.next_id = 0
        self.events = []

    def _receive(self, deadline):
        """The next message, or None once `deadline` has passed without a whole one."""
        self.socket.sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            message = json.loads(self.socket.receive())
        except socket.timeout:
            return None
        if "id" not in message:
            self.events.append(message)
        return message

    def call(self, method, params, **extra):
        """Sends the command (`extra` beside its params, as the DevTools protocol's sessionId)
        and gives its result. A late answer to a command that ran out is passed over."""
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params,
                                     **extra}))
        deadline = time.monotonic() + self.timeout
        while True:
            reply = self._receive(deadline)
            if reply is None and time.monotonic() >= deadline:
                raise Waited(f"waited {self.timeout:g} s for the browser's answer to {method}")
            if reply is not None and reply.get("id") == self.next_id:
                if "error" in reply:
                    raise ProtocolError(f"{method}: {reply['error']} {reply.get('message', '')}")
                return reply["result"]

    def wait_event(self, test, what, since=0):
        """The first event from the `since`th on that passes `test`, waiting for more as needed;
        `what` names it for the failure when none comes."""
        deadline = time.monotonic() + self.timeout
        seen = since
        while True:
            for event in self.events[seen:]:
                if test(event):
                    return event
            seen = len(self.events)
            if time.monotonic() >= deadline:
                raise Waited(f"waited {self.timeout:g} s for the browser's event {what}")
            self._receive(deadline)

    def close(self):
        self.socket.close()
