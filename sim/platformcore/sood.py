"""The "SOOD" discovery packet, read and written on its own.

Written from the packet's description alone, apart from the endpoint's C
code, so that a fault in either side's packet format shows up as a
disagreement instead of cancelling itself out.

    offset 0  4 bytes  magic "SOOD"
    offset 4  1 byte   version (2)
    offset 5  1 byte   type, b"Q" (query) or b"R" (response)
    offset 6  records up to the end of the datagram:
              key length (u8) | key | value length (u16, big-endian) | value
              value length 0xFFFF is a key without value and has no bytes

Keys and values are bytes; records keep their order, duplicates included.
"""

import struct

MAGIC = b"SOOD"
VERSION = 2
NULL_LENGTH = 0xFFFF
MAX_PACKET = 4096


class PacketError(ValueError):
    """A datagram that is not a well-formed packet."""


def encode(kind, records, version=VERSION, magic=MAGIC):
    """Bytes of a packet of kind "Q" or "R" holding the (key, value) records;
    value None writes a key without value. No size limit is applied, so
    tests can build oversized packets on purpose."""
    if len(kind) != 1:
        raise ValueError("kind is one character")
    out = bytearray(magic)
    out += struct.pack(">Bc", version, kind.encode("ascii"))
    for key, value in records:
        if len(key) > 255:
            raise ValueError("key longer than 255 bytes")
        out += struct.pack(">B", len(key)) + key
        if value is None:
            out += struct.pack(">H", NULL_LENGTH)
        else:
            if len(value) >= NULL_LENGTH:
                raise ValueError("value longer than 65534 bytes")
            out += struct.pack(">H", len(value)) + value
    return bytes(out)


def decode(data):
    """(version, kind, records) of a datagram, or PacketError saying what is
    wrong with it."""
    if len(data) < 6 or data[:4] != MAGIC:
        raise PacketError("missing sood header")
    version, kind = struct.unpack_from(">Bc", data, 4)
    if version != VERSION:
        raise PacketError("bad version %d" % version)
    if kind not in (b"Q", b"R"):
        raise PacketError("bad type %r" % kind)
    records = []
    pos = 6
    while pos < len(data):
        (key_length,) = struct.unpack_from(">B", data, pos)
        pos += 1
        if pos + key_length + 2 > len(data):
            raise PacketError("record at %d runs past the end" % (pos - 1))
        key = data[pos:pos + key_length]
        pos += key_length
        (value_length,) = struct.unpack_from(">H", data, pos)
        pos += 2
        if value_length == NULL_LENGTH:
            records.append((key, None))
            continue
        if pos + value_length > len(data):
            raise PacketError("value of %r runs past the end" % key)
        records.append((key, data[pos:pos + value_length]))
        pos += value_length
    return version, kind.decode("ascii"), records
