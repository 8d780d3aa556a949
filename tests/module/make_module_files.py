#!/usr/bin/python3
"""The reference test's DLLs for other suites: make_module_files.py DIR NAME... copies the named
files (x64.dll, x86.dll, sha256.dll signed, ...) into DIR, and the certificate authority that
signed them as DIR/ca.pem."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_readers_test as reference  # noqa: E402


def main():
    out, names = sys.argv[1], sys.argv[2:]
    fixtures = reference.ReferenceReadersTest
    fixtures.setUpClass()
    try:
        os.makedirs(out, exist_ok=True)
        for name in names + ["ca.pem"]:
            shutil.copyfile(fixtures.path(name), os.path.join(out, name))
    finally:
        fixtures.tearDownClass()


if __name__ == "__main__":
    main()
