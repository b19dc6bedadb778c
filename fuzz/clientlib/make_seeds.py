#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_stream_parser: valid messages as the aircraft sends them,
each file led by the harness's chunking byte(s)."""
import os
import struct
import sys


def message(command, body=b"", control=0, selector=0, option=0, sensor=0, stamp=0, extra=0):
    words = [command, 44 + len(body), control, selector, option, sensor,
             stamp & 0xFFFFFFFF, stamp >> 32, extra & 0xFFFFFFFF, extra >> 32]
    return b"\x12\x34\x56\x78" + struct.pack(">10I", *words) + body


def pattern(size, seed):
    return bytes((seed + i * 7) & 0xFF for i in range(size))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    png = b"\x89PNG\r\n\x1a\n" + pattern(600, 1)
    seeds = {
        "firmware": b"\x00" + message(100, pattern(76, 2)),
        "calib_param": b"\x02\x0a\x21" + message(101, pattern(2168, 3), selector=1, sensor=8),
        "calib_remap": b"\x00" + message(102, pattern(2 * (20 + 4 * 4 * 3), 4), selector=2),
        "calib_imu": b"\x01\x2b" + message(103, pattern(304, 5)),
        "image_parts": b"\x03\x00\x2a\xff" + b"".join(
            message(200, png if part == 1 else pattern(300, part), selector=part, sensor=16,
                    stamp=0x1122334455 + frame, extra=frame)
            for frame in range(2) for part in (1, 2, 4)),
        "telemetry": b"\x00" + b"".join(
            message(code, pattern(size, code)) for code, size in
            ((201, 56), (202, 56), (203, 56), (204, 16), (205, 40))),
        "garbage_between": b"\x05\x00\x01\x02\x2b\x2c" + b"\x12\x12\x34" + message(204, pattern(16, 9))
                           + b"\x12\x34\x56" + message(303) + b"\x00\x12",
        "bad_length": b"\x01\x0b" + b"\x12\x34\x56\x78" + struct.pack(">2I", 201, 8388608)
                      + message(205, pattern(40, 6)),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(os.path.dirname(__file__), "..", "seeds", "fuzz_stream_parser"))
