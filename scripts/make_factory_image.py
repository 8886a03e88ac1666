#!/usr/bin/env python3
"""Writes the synthetic factory firmware image carried in the resources.

The real image is the camera vendor's; this stand-in has its size and its
version field: 110818 bytes, version code 8233 stored little-endian at
offsets 22578 and 22579 (0x29, 0x20). The other bytes come from SHA-256 in
counter mode, so every run writes the same file.

Usage: make_factory_image.py [OUTPUT] [--version CODE]
"""
import hashlib
import sys

SIZE = 110818
VERSION_OFFSET = 22578


def image(version: int = 8233, size: int = SIZE) -> bytes:
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(b"vistrel-factory-%d" % counter).digest()
        counter += 1
    del out[size:]
    out[0:8] = b"VFWIMG01"
    out[VERSION_OFFSET] = version & 0xFF
    out[VERSION_OFFSET + 1] = (version >> 8) & 0xFF
    return bytes(out)


def main(argv):
    output = "file/Vistrel_upgrade_firmware.bin"
    version = 8233
    args = list(argv)
    if "--version" in args:
        i = args.index("--version")
        version = int(args[i + 1])
        del args[i:i + 2]
    if args:
        output = args[0]
    if not 0 <= version <= 0xFFFF:
        sys.exit("version code must be 0..65535")
    with open(output, "wb") as f:
        f.write(image(version))


if __name__ == "__main__":
    main(sys.argv[1:])
