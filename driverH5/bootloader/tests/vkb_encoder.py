#!/usr/bin/env python3
"""Writes two boot data files from the format tables alone, with struct:
argv[1] a version-2 file, argv[2] a version-3 file. The C++ test builds the
same content with its own generator and checks both read alike."""
import struct
import sys


def version_info(record_version, app_type, major, minor, patch, word, crc):
    # record version, type, major, minor, patch, word, 13 reserved, CRC
    return struct.pack('<IBHHHI13xI', record_version, app_type, major, minor, patch, word, crc)


def data(n, seed):
    return bytes((seed + i * 7) & 0xFF for i in range(n))


def v2():
    header = struct.pack('<BBHI', 2, 2, 0, 0x11223344) + version_info(1, 1, 3, 4, 5, 0xCAFE, 0x1234ABCD)
    out = header
    for start, n, seed in ((0x1000, 300, 1), (0x8000, 64, 9)):
        out += struct.pack('<II', start, n) + data(n, seed)
    return out


def v3():
    out = struct.pack('<BBHI', 3, 3, 0, 0x11223344)
    sections = (
        # version info, MCU byte, board value, flags, start, size, seed
        (version_info(1, 1, 2, 0, 7, 1, 0xAAAA0001), 0x05, 0x10, 0x40, 0x2000, 256, 3),
        (version_info(1, 1, 2, 0, 7, 1, 0xAAAA0002), 0x05, 0x20, 0xC0, 0x2000, 128, 4),
        (version_info(1, 0, 1, 1, 1, 2, 0xBBBB0001), 0xFF, 0x00, 0x00, 0x0, 40, 5),
    )
    for info, mcu, board, flags, start, n, seed in sections:
        out += info + struct.pack('<BBBBII', mcu, 0, board, flags, start, n) + data(n, seed)
    return out


if __name__ == '__main__':
    with open(sys.argv[1], 'wb') as f:
        f.write(v2())
    with open(sys.argv[2], 'wb') as f:
        f.write(v3())
