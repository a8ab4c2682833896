#!/usr/bin/python3
"""A stand-in for the network-audio platform's core, driven by a test.

Run it where the core would be (on the LAN peer: `lan-exec python3 peer.py`,
or on the unit itself), then write one JSON command per line on its
standard input; it answers each with one JSON line on standard output:
{"ok": true, ...} or {"ok": false, "error": "..."}. Keys and values of
packets travel as JSON strings whose code points 0-255 are the bytes
(latin-1), so any byte string passes; null is a key without value.

Commands (fields in brackets are optional):

  {"op": "udp_open", "name": N, ["addr": "0.0.0.0"], ["port": 0],
   ["reuse": false], ["join": [iface address, ...]],
   ["multicast_if": address], ["broadcast": false]}
      A UDP socket bound to addr:port, with SO_REUSEADDR when reuse is set,
      member of the discovery group on each listed interface address.
      -> {"port": bound port}
  {"op": "udp_send", "name": N, "to": [address, port],
   ("packet": {"type": "Q"|"R", "records": [[key, value], ...],
               ["version": 2], ["magic": "SOOD"]}
    | "hex": raw bytes)}
      Sends one datagram: a packet written by sood.encode, or raw bytes.
      -> {"sent": byte count}
  {"op": "udp_recv", "name": N, ["count": 1], ["timeout": 2.0]}
      Waits until count datagrams arrived or timeout seconds passed.
      -> {"packets": [{"src": [address, port], "dst": header destination,
          "size": n, "hex": bytes, "packet": {"version", "type", "records"}
          or "packet_error": why it is no packet}, ...]}
  {"op": "udp_close", "name": N}
  {"op": "tcp_connect", "name": N, "to": [address, port]}
      Opens a control connection. -> {"port": local port}
  {"op": "tcp_listen", "name": L, ["addr": "127.0.0.1"], ["port": 0]}
      A listening socket, for a client that connects to the peer as to a
      control server. -> {"port": bound port}
  {"op": "tcp_accept", "name": L, "as": N, ["timeout": 5.0]}
      Waits for the next connection on listener L; it becomes control
      connection N. -> {"port": the client's port}
  {"op": "tcp_send", "name": N, "chunks": [hex, ...]}
      Writes each chunk with a separate send, waiting 50 ms between them so
      that they reach the endpoint as separate reads. A chunk is raw bytes;
      frames are built by the test (control.frame / control.request
      describe the layout).
  {"op": "tcp_send_frame", "name": N, "type": t, "hex": body}
      Writes one frame with any body, so that malformed answers (a body
      too short for its type, JSON that does not parse) go out as framed.
  {"op": "tcp_recv", "name": N, ["count": 1], ["timeout": 2.0]}
      Waits until count frames arrived, the connection closed, or timeout
      seconds passed. -> {"frames": [{"type": t, "hex": body, "at": seconds
      since the connection was opened, for requests "rid" and "text", for
      responses "rid", "flags", "json"}, ...], "closed": whether the other
      side closed the connection}
  {"op": "tcp_close", "name": N}
  {"op": "quit"}

Only the standard library is used, so that it runs on a bare host.
"""

import json
import select
import socket
import struct
import sys
import time

import control
import sood

GROUP = "239.255.90.90"
# Linux's IP_PKTINFO, which not every Python build names.
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def text_to_bytes(text):
    return None if text is None else text.encode("latin-1")


def bytes_to_text(data):
    return None if data is None else data.decode("latin-1")


class Peer:
    def __init__(self):
        self.sockets = {}
        # Later commands (the control connection) join this table.
        self.ops = {
            "udp_open": self.udp_open,
            "udp_send": self.udp_send,
            "udp_recv": self.udp_recv,
            "udp_close": self.udp_close,
            "tcp_connect": self.tcp_connect,
            "tcp_listen": self.tcp_listen,
            "tcp_accept": self.tcp_accept,
            "tcp_send": self.tcp_send,
            "tcp_send_frame": self.tcp_send_frame,
            "tcp_recv": self.tcp_recv,
            "tcp_close": self.tcp_close,
        }
        self.connections = {}
        self.listeners = {}

    # --- UDP -------------------------------------------------------------

    def udp_open(self, cmd):
        name = cmd["name"]
        if name in self.sockets:
            raise ValueError("socket %r is open" % name)
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            if cmd.get("reuse"):
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if cmd.get("broadcast"):
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
            sock.bind((cmd.get("addr", "0.0.0.0"), cmd.get("port", 0)))
            for iface in cmd.get("join", []):
                membership = socket.inet_aton(GROUP) + socket.inet_aton(iface)
                sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
            if "multicast_if" in cmd:
                sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                                socket.inet_aton(cmd["multicast_if"]))
        except OSError:
            sock.close()
            raise
        self.sockets[name] = sock
        return {"port": sock.getsockname()[1]}

    def udp_send(self, cmd):
        sock = self.sockets[cmd["name"]]
        if "hex" in cmd:
            data = bytes.fromhex(cmd["hex"])
        else:
            packet = cmd["packet"]
            records = [(text_to_bytes(k), text_to_bytes(v)) for k, v in packet["records"]]
            data = sood.encode(packet["type"], records,
                               version=packet.get("version", sood.VERSION),
                               magic=text_to_bytes(packet.get("magic", "SOOD")))
        host, port = cmd["to"]
        return {"sent": sock.sendto(data, (host, port))}

    def udp_recv(self, cmd):
        sock = self.sockets[cmd["name"]]
        count = cmd.get("count", 1)
        deadline = time.monotonic() + cmd.get("timeout", 2.0)
        packets = []
        while len(packets) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([sock], [], [], left)[0]:
                break
            packets.append(self.receive_one(sock))
        return {"packets": packets}

    @staticmethod
    def receive_one(sock):
        # 65535 bytes takes any datagram whole, oversized ones included.
        data, ancdata, _flags, src = sock.recvmsg(65535, socket.CMSG_SPACE(12))
        dst = None
        for level, kind, payload in ancdata:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(payload) >= 12:
                _ifindex, _spec_dst, header_dst = struct.unpack("=i4s4s", payload[:12])
                dst = socket.inet_ntoa(header_dst)
        received = {"src": [src[0], src[1]], "dst": dst, "size": len(data), "hex": data.hex()}
        try:
            version, kind, records = sood.decode(data)
            received["packet"] = {
                "version": version,
                "type": kind,
                "records": [[bytes_to_text(k), bytes_to_text(v)] for k, v in records],
            }
        except sood.PacketError as error:
            received["packet_error"] = str(error)
        return received

    def udp_close(self, cmd):
        self.sockets.pop(cmd["name"]).close()
        return {}

    # --- Control connection --------------------------------------------

    def tcp_connect(self, cmd):
        name = cmd["name"]
        if name in self.connections:
            raise ValueError("connection %r is open" % name)
        host, port = cmd["to"]
        self.connections[name] = control.Connection(host, port)
        return {"port": self.connections[name].local_port()}

    def tcp_listen(self, cmd):
        name = cmd["name"]
        if name in self.listeners:
            raise ValueError("listener %r is open" % name)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((cmd.get("addr", "127.0.0.1"), cmd.get("port", 0)))
            sock.listen(8)
        except OSError:
            sock.close()
            raise
        self.listeners[name] = sock
        return {"port": sock.getsockname()[1]}

    def tcp_accept(self, cmd):
        listener = self.listeners[cmd["name"]]
        name = cmd["as"]
        if name in self.connections:
            raise ValueError("connection %r is open" % name)
        if not select.select([listener], [], [], cmd.get("timeout", 5.0))[0]:
            raise ValueError("no connection on %r" % cmd["name"])
        sock, _addr = listener.accept()
        self.connections[name] = control.Connection(sock=sock)
        return {"port": self.connections[name].remote_port()}

    def tcp_send_frame(self, cmd):
        frame = control.frame(cmd["type"], bytes.fromhex(cmd["hex"]))
        self.connections[cmd["name"]].send_chunks([frame])
        return {}

    def tcp_send(self, cmd):
        self.connections[cmd["name"]].send_chunks([bytes.fromhex(c) for c in cmd["chunks"]])
        return {}

    def tcp_recv(self, cmd):
        conn = self.connections[cmd["name"]]
        frames = conn.receive(cmd.get("count", 1), cmd.get("timeout", 2.0))
        return {"frames": frames, "closed": conn.closed}

    def tcp_close(self, cmd):
        self.connections.pop(cmd["name"]).close()
        return {}

    # --- Command loop ----------------------------------------------------

    def run(self, lines, out):
        for line in lines:
            if not line.strip():
                continue
            try:
                cmd = json.loads(line)
                if cmd["op"] == "quit":
                    break
                handler = self.ops.get(cmd["op"])
                if handler is None:
                    raise ValueError("unknown op %r" % cmd["op"])
                answer = {"ok": True}
                answer.update(handler(cmd))
            except (OSError, ValueError, KeyError, TypeError) as error:
                answer = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
            out.write(json.dumps(answer) + "\n")
            out.flush()
        for sock in self.sockets.values():
            sock.close()
        for conn in self.connections.values():
            conn.close()
        for sock in self.listeners.values():
            sock.close()


if __name__ == "__main__":
    Peer().run(sys.stdin, sys.stdout)
