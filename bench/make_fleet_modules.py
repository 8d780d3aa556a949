#!/usr/bin/python3
"""Module files of a realistic size for the fleet bench: make_fleet_modules.py DIR writes into DIR
one DLL per NAME:ARCH:BYTES argument, each built with MinGW around that many bytes of read-only
data (as a DLL's resources and tables are), with the module reference test's version resource,
and signed by its certificate authority with a timestamp. DIR/ca.pem is that authority."""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "module"))
import reference_readers_test as reference  # noqa: E402

# The payload is not referenced: the section stays because nothing collects unused ones.
SOURCE = """__declspec(dllexport) int Answer(void) { return 42; }
__asm__(".section .rdata,\\"dr\\"\\n.incbin \\"%s\\"\\n.text\\n");
"""


def main():
    out, wanted = sys.argv[1], sys.argv[2:]
    fixtures = reference.ReferenceReadersTest
    fixtures.setUpClass()
    d = fixtures.path
    try:
        os.makedirs(out, exist_ok=True)
        for item in wanted:
            name, arch, size = item.split(":")
            # Incompressible bytes, the same on every run.
            payload = d(f"{name}.bin")
            with open(payload, "wb") as f:
                f.write(random.Random(name).randbytes(int(size)))
            with open(d(f"{name}.c"), "w") as f:
                f.write(SOURCE % payload)
            prefix = reference.TOOLCHAINS[arch]
            reference.run(f"{prefix}-gcc", "-shared", "-s", "-o", d(f"{name}.unsigned"),
                          d(f"{name}.c"), d(f"version-{arch}.o"))
            reference.run("osslsigncode", "sign", "-certs", d("chain.pem"), "-key",
                          d("signer.key"), "-h", "sha256", "-TSA-certs", d("tsa-chain.pem"),
                          "-TSA-key", d("tsa.key"), "-TSA-time", str(fixtures.signed_at),
                          "-in", d(f"{name}.unsigned"), "-out", os.path.join(out, name))
        shutil.copyfile(d("ca.pem"), os.path.join(out, "ca.pem"))
    except subprocess.CalledProcessError as e:
        sys.stderr.write(f"{e.cmd[0]}: {e.stderr}\n")
        sys.exit(1)
    finally:
        fixtures.tearDownClass()


if __name__ == "__main__":
    main()
