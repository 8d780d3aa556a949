#!/usr/bin/python3
"""Seeds for the module fuzz targets, made from the reference test's DLLs: make_fuzz_seeds.py DIR
writes DIR/module (whole files) and DIR/signature (length, SignedData, the digested bytes)."""
import os
import struct
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_readers_test as reference  # noqa: E402


def signature_seed(data):
    pe = pefile.PE(data=data, fast_load=True)
    checksum = pe.OPTIONAL_HEADER.get_file_offset() + 64
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    entry_offset = entry.get_file_offset()
    table, size = entry.VirtualAddress, entry.Size
    pe.close()
    if size == 0:
        return None
    length = struct.unpack_from("<I", data, table)[0]
    signed = data[table + 8: table + length]
    digested = (data[:checksum] + data[checksum + 4: entry_offset] +
                data[entry_offset + 8: table] + data[table + size:])
    return struct.pack("<I", len(signed)) + signed + digested


def main():
    out = sys.argv[1]
    fixtures = reference.ReferenceReadersTest
    fixtures.setUpClass()
    try:
        for kind in ("module", "signature"):
            os.makedirs(os.path.join(out, kind), exist_ok=True)
        for name in sorted(os.listdir(fixtures.dir)):
            if not name.endswith((".dll", ".exe")):
                continue
            data = fixtures.read_file(name)
            with open(os.path.join(out, "module", name), "wb") as f:
                f.write(data)
            seed = signature_seed(data) if name.startswith("sha") else None
            if seed:
                with open(os.path.join(out, "signature", name), "wb") as f:
                    f.write(seed)
    finally:
        fixtures.tearDownClass()


if __name__ == "__main__":
    main()
