"""The control connection's frames, as the platform's core sends them.

A frame is an 8-byte big-endian header (total length including the header,
message type) and the body. LL_REQUEST bodies are a u32 request id and JSON
text; LL_RESPONSE bodies a u32 request id, a flags byte and JSON text.
"""

import json
import select
import socket
import struct
import time

LL_REQUEST = 0x80000001
LL_RESPONSE = 0x80000002
LL_KEEPALIVE = 0x80000003
LL_BEGIN_KEEPALIVE = 0x80000004
LL_END_KEEPALIVE = 0x80000005


def frame(msgtype, body=b""):
    return struct.pack(">II", len(body) + 8, msgtype) + body


def request(rid, text):
    return frame(LL_REQUEST, struct.pack(">I", rid) + text)


def describe(msgtype, body, at):
    out = {"type": msgtype, "hex": body.hex(), "at": at}
    if msgtype == LL_REQUEST and len(body) >= 4:
        out["rid"] = struct.unpack(">I", body[:4])[0]
        out["text"] = body[4:].decode("latin-1")
    if msgtype == LL_RESPONSE and len(body) >= 5:
        out["rid"], out["flags"] = struct.unpack(">IB", body[:5])
        try:
            out["json"] = json.loads(body[5:].decode("utf-8"))
        except ValueError:
            out["json"] = None
    return out


class Connection:
    """A control connection the peer opened (host and port) or accepted
    (sock)."""

    def __init__(self, host=None, port=None, sock=None):
        self.sock = sock if sock is not None else socket.create_connection((host, port), timeout=5)
        self.sock.setblocking(False)
        self.started = time.monotonic()
        self.pending = b""
        self.closed = False

    def local_port(self):
        return self.sock.getsockname()[1]

    def remote_port(self):
        return self.sock.getpeername()[1]

    def send_chunks(self, chunks):
        for i, chunk in enumerate(chunks):
            if i > 0:
                time.sleep(0.05)
            self.sock.setblocking(True)
            try:
                self.sock.sendall(chunk)
            except OSError:
                self.closed = True
                return
            finally:
                self.sock.setblocking(False)

    def _take_frame(self):
        if len(self.pending) < 8:
            return None
        total, msgtype = struct.unpack(">II", self.pending[:8])
        if total < 8 or len(self.pending) < total:
            return None
        body = self.pending[8:total]
        self.pending = self.pending[total:]
        return describe(msgtype, body, time.monotonic() - self.started)

    def receive(self, count, timeout):
        deadline = time.monotonic() + timeout
        frames = []
        while len(frames) < count:
            got = self._take_frame()
            if got is not None:
                frames.append(got)
                continue
            left = deadline - time.monotonic()
            if self.closed or left <= 0:
                break
            if not select.select([self.sock], [], [], left)[0]:
                continue
            try:
                data = self.sock.recv(1 << 20)
            except ConnectionResetError:
                data = b""
            if not data:
                self.closed = True
            else:
                self.pending += data
        return frames

    def close(self):
        self.sock.close()
