#!/usr/bin/env python3
"""Writes a PE image's CheckSum field: the image's 16-bit one's-complement
sum, its checksum field taken as 0, plus the file's length, the sum that
GNU ld writes and that osslsigncode writes when it adds or removes a
signature.

    python3 pe_checksum.py Wendaro.dll
"""
import struct
import sys


def pe_checksum(image, checksum_offset):
    total = 0
    padded = image + b"\0" * (len(image) % 2)
    for offset in range(0, len(padded), 2):
        if checksum_offset <= offset < checksum_offset + 4:
            continue
        total += padded[offset] | padded[offset + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def main(path):
    with open(path, "rb") as file:
        image = file.read()
    # e_lfanew, then "PE\0\0", the 20-byte COFF header, and CheckSum at 64
    # bytes into the optional header, for PE32 and PE32+ alike.
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe_offset:pe_offset + 4] != b"PE\0\0":
        sys.exit(f"pe_checksum: {path} is not a PE image")
    checksum_offset = pe_offset + 4 + 20 + 64
    checksum = pe_checksum(image, checksum_offset)
    with open(path, "r+b") as file:
        file.seek(checksum_offset)
        file.write(struct.pack("<I", checksum))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: pe_checksum.py IMAGE")
    main(sys.argv[1])
