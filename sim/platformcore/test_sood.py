"""The peer's own packet code against packets written out by hand."""

import unittest

import sood

TID = b"0123ABCD-0000-1111-2222-33334444AAAA"


class EncodeTest(unittest.TestCase):
    def test_query_holding_only_the_transaction_id(self):
        expected = bytes.fromhex("534F4F44 0251 04 5F746964 0024".replace(" ", "")) + TID
        self.assertEqual(len(expected), 49)
        self.assertEqual(sood.encode("Q", [(b"_tid", TID)]), expected)

    def test_null_value_has_no_bytes(self):
        self.assertEqual(sood.encode("R", [(b"k", None), (b"", b"")]),
                         b"SOOD\x02R\x01k\xff\xff\x00\x00\x00")

    def test_limits(self):
        with self.assertRaises(ValueError):
            sood.encode("Q", [(b"k" * 256, b"")])
        with self.assertRaises(ValueError):
            sood.encode("Q", [(b"k", b"v" * 65535)])


class DecodeTest(unittest.TestCase):
    def test_round_trip_keeps_order_and_duplicates(self):
        records = [(b"b", b"2"), (b"a", None), (b"b", b"3"), (b"\x00\xff", b"\x01" * 300)]
        self.assertEqual(sood.decode(sood.encode("Q", records)), (2, "Q", records))

    def test_malformed(self):
        cases = {
            b"SOOD\x02": "missing sood header",
            b"SOOE\x02Q": "missing sood header",
            b"SOOD\x01Q": "bad version",
            b"SOOD\x02X": "bad type",
            b"SOOD\x02Q\x05abc": "runs past the end",
            b"SOOD\x02Q\x01a\x00": "runs past the end",
            b"SOOD\x02Q\x01a\x00\x05abc": "runs past the end",
        }
        for data, why in cases.items():
            with self.subTest(data=data):
                with self.assertRaisesRegex(sood.PacketError, why):
                    sood.decode(data)


if __name__ == "__main__":
    unittest.main()
