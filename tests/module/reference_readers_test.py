#!/usr/bin/env python3
"""The module reader against reference readers.

DLLs are built here with MinGW (x86 and x64, with a version resource), signed by osslsigncode
with a certificate authority made here (and a time-stamping authority of its own), then altered
or cut; pw_module_facts' answers are compared with sha256sum, pefile and `osslsigncode verify`.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import pefile

FACTS = os.environ.get("PW_MODULE_FACTS", "pw_module_facts")
# The Windows build runs under Wine (PW_MODULE_RUNNER: tools/wine-run); it does not judge
# timestamps or chains, and says so.
RUNNER = os.environ.get("PW_MODULE_RUNNER")
WINDOWS = bool(RUNNER)

SOURCE = "__declspec(dllexport) int Answer(void) { return 42; }\n"
PROGRAM = "int main(void) { return 0; }\n"
VERSION_RC = """1 VERSIONINFO
FILEVERSION 7,65535,300,4
PRODUCTVERSION 7,0,0,0
FILETYPE 2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "CompanyName", "Example Co <b>&amp;\\"quoted\\""
      VALUE "FileDescription", "Example helper"
      VALUE "ProductName", "Example Product"
      VALUE "OriginalFilename", "example.dll"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
"""
TOOLCHAINS = {"x64": "x86_64-w64-mingw32", "x86": "i686-w64-mingw32"}
PEFILE_MACHINES = {0x14C: "x86", 0x8664: "x64", 0xAA64: "arm64"}


def unescape(text):
    """osslsigncode prints a name's bytes above 0x7f as \\xNN."""
    raw = re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                 text.encode("utf-8"))
    return raw.decode("utf-8")


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class ReferenceReadersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pw-module-")
        d = cls.path
        with open(d("dll.c"), "w") as f:
            f.write(SOURCE)
        with open(d("program.c"), "w") as f:
            f.write(PROGRAM)
        with open(d("version.rc"), "w") as f:
            f.write(VERSION_RC)
        cls.plain = []
        for arch, prefix in TOOLCHAINS.items():
            run(f"{prefix}-windres", d("version.rc"), "-O", "coff", "-o", d(f"version-{arch}.o"))
            run(f"{prefix}-gcc", "-shared", "-s", "-o", d(f"{arch}.dll"), d("dll.c"),
                d(f"version-{arch}.o"))
            cls.plain.append(f"{arch}.dll")
        run("x86_64-w64-mingw32-gcc", "-shared", "-s", "-o", d("noversion.dll"), d("dll.c"))
        run("x86_64-w64-mingw32-gcc", "-s", "-o", d("program.exe"), d("program.c"))
        cls.plain += ["noversion.dll", "program.exe"]

        cls.make_authorities()
        cls.signed_at = int(time.time()) + 60
        cls.hashes = {"sha1": "x86.dll", "sha256": "x64.dll", "sha384": "x86.dll",
                      "sha512": "x64.dll"}
        for digest, source in cls.hashes.items():
            run("osslsigncode", "sign", "-certs", d("chain.pem"), "-key", d("signer.key"),
                "-h", digest, "-TSA-certs", d("tsa-chain.pem"), "-TSA-key", d("tsa.key"),
                "-TSA-time", str(cls.signed_at), "-in", d(source), "-out", d(f"{digest}.dll"))
        run("osslsigncode", "sign", "-certs", d("chain.pem"), "-key", d("signer.key"),
            "-h", "sha256", "-in", d("x86.dll"), "-out", d("untimed.dll"))

        signed = cls.read_file("sha256.dll")
        pe = pefile.PE(data=signed)
        text = pe.sections[0]
        checksum = pe.OPTIONAL_HEADER.get_file_offset() + 64
        # One byte of code changed after signing.
        cls.write_file("altered.dll", cls.patched(signed, text.PointerToRawData + 16))
        # The header's time stamp: covered by the digest.
        cls.write_file("altered-header.dll", cls.patched(signed, pe.FILE_HEADER.get_file_offset() + 4))
        # The checksum: left out of the digest, so the signature still holds.
        cls.write_file("checksum.dll", cls.patched(signed, checksum))
        # Bytes appended after the signature.
        cls.write_file("appended.dll", signed + b"\0" * 8)
        cls.write_file("truncated.dll", signed[: len(signed) // 2])
        pe.close()
        # The signer's signature value changed: the file digest still matches, the signature over
        # the signed attributes does not. Without a timestamp the only 256-byte OCTET STRING is
        # that value (keys and certificate signatures are BIT STRINGs).
        untimed = cls.read_file("untimed.dll")
        value = b"\x04\x82\x01\x00"
        assert untimed.count(value) == 1
        cls.write_file("bad-signature.dll", cls.patched(untimed, untimed.index(value) + 100))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    @classmethod
    def read_file(cls, name):
        with open(cls.path(name), "rb") as f:
            return f.read()

    @classmethod
    def write_file(cls, name, data):
        with open(cls.path(name), "wb") as f:
            f.write(data)

    @staticmethod
    def patched(data, offset):
        return data[:offset] + bytes([data[offset] ^ 0x5A]) + data[offset + 1:]

    @classmethod
    def make_authorities(cls):
        d = cls.path
        for name, subject in (("ca", "/CN=Module Test Root"), ("other-ca", "/CN=Other Root")):
            run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                d(f"{name}.key"), "-out", d(f"{name}.pem"), "-days", "30", "-subj", subject,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign")
        leaves = {"signer": ("/CN=Example Signer \u00e9/O=Example Co", "codeSigning"),
                  "tsa": ("/CN=Module Test TSA", "critical,timeStamping")}
        for name, (subject, usage) in leaves.items():
            run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d(f"{name}.key"),
                "-out", d(f"{name}.csr"), "-subj", subject, "-utf8")
            with open(d(f"{name}.ext"), "w") as f:
                f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                        f"extendedKeyUsage={usage}\n")
            run("openssl", "x509", "-req", "-in", d(f"{name}.csr"), "-CA", d("ca.pem"),
                "-CAkey", d("ca.key"), "-CAcreateserial", "-out", d(f"{name}.pem"),
                "-days", "30", "-extfile", d(f"{name}.ext"))
        for name, leaf in (("chain", "signer"), ("tsa-chain", "tsa")):
            with open(d(f"{name}.pem"), "w") as f:
                f.write(open(d(f"{leaf}.pem")).read() + open(d("ca.pem")).read())

    def facts(self, names, trust=None):
        # Names relative to the fixtures' folder, which Windows programs under Wine read too.
        args = ([RUNNER] if RUNNER else []) + [FACTS] + (["--trust-store", trust] if trust else [])
        out = run(*args, *names, cwd=self.dir)
        return json.loads(out.stdout)

    def osslsigncode_verify(self, name, ca="ca.pem"):
        result = subprocess.run(
            ["osslsigncode", "verify", "-CAfile", self.path(ca), "-TSA-CAfile", self.path("ca.pem"),
             "-in", self.path(name)], capture_output=True, text=True)
        return result.returncode == 0, result.stdout + result.stderr

    def all_files(self):
        return sorted(f for f in os.listdir(self.dir) if f.endswith((".dll", ".exe")))

    def test_sha256_matches_sha256sum(self):
        names = self.all_files()
        facts = self.facts(names)
        for name in names:
            expected = run("sha256sum", self.path(name)).stdout.split()[0]
            self.assertEqual(facts[name]["sha256"], expected, name)

    def test_headers_and_version_match_pefile(self):
        names = self.plain + list(self.hashes) + ["untimed.dll"]
        names = [n if "." in n else f"{n}.dll" for n in names]
        facts = self.facts(names)
        for name in names:
            with self.subTest(name=name):
                pe = pefile.PE(self.path(name))
                mine = facts[name]
                self.assertTrue(mine["pe"])
                self.assertEqual(mine["machine"], PEFILE_MACHINES[pe.FILE_HEADER.Machine])
                self.assertEqual(mine["dll"], pe.is_dll())
                self.assertEqual(mine["warnings"], [])
                if not hasattr(pe, "VS_FIXEDFILEINFO"):
                    self.assertIsNone(mine["version"])
                    continue
                fixed = pe.VS_FIXEDFILEINFO[0]
                expected_version = "%d.%d.%d.%d" % (
                    fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                    fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
                self.assertEqual(mine["version"]["file_version"], expected_version)
                table = next(info for info in pe.FileInfo[0]
                             if info.Key == b"StringFileInfo").StringTable[0].entries
                for key, field in ((b"CompanyName", "company"), (b"FileDescription", "description"),
                                   (b"ProductName", "product"),
                                   (b"OriginalFilename", "original_filename")):
                    self.assertEqual(mine["version"][field], table[key].decode("utf-8"), key)
                pe.close()
        # The fixtures are what the test meant to build.
        self.assertEqual(facts["x86.dll"]["machine"], "x86")
        self.assertEqual(facts["x64.dll"]["machine"], "x64")
        self.assertFalse(facts["program.exe"]["dll"])
        self.assertEqual(facts["x64.dll"]["version"]["file_version"], "7.65535.300.4")
        self.assertIsNone(facts["noversion.dll"]["version"])

    def test_signatures_match_osslsigncode(self):
        cases = {
            # name: (our state, osslsigncode's verdict with the test's root)
            "sha1.dll": ("signed", True),
            "sha256.dll": ("signed", True),
            "sha384.dll": ("signed", True),
            "sha512.dll": ("signed", True),
            "untimed.dll": ("signed", True),
            "checksum.dll": ("signed", True),
            "altered.dll": ("altered", False),
            "altered-header.dll": ("altered", False),
            "appended.dll": ("altered", False),
            "truncated.dll": ("unreadable", False),
            "bad-signature.dll": ("altered", False),
            "x64.dll": ("unsigned", False),
        }
        facts = self.facts(list(cases), trust=None if WINDOWS else "ca.pem")
        for name, (state, verified) in cases.items():
            with self.subTest(name=name):
                ok, report = self.osslsigncode_verify(name)
                self.assertEqual(ok, verified, report)
                signature = facts[name]["signature"]
                self.assertEqual(signature["state"], state, signature)
                if state != "signed":
                    self.assertIsNone(signature["signer"])
                    self.assertIsNone(signature["trusted"])
                    continue
                # The signer and issuer osslsigncode names for signer #0.
                signer = re.search(r"Signer #0:\s*Subject: (.*)\n\s*Issuer ?: (.*)\n", report)
                self.assertIsNotNone(signer, report)
                self.assertIn("/CN=" + signature["signer"] + "/", unescape(signer.group(1)) + "/")
                self.assertEqual("/CN=" + signature["issuer"], unescape(signer.group(2)).strip())
                if WINDOWS:
                    self.assertIsNone(signature["trusted"])
                    self.assertIsNone(signature["signed_at"])
                    self.assertIn("not judged in this build", signature["reason"])
                    continue
                self.assertTrue(signature["trusted"])
                expected_time = None if name in ("untimed.dll",) else self.signed_at
                self.assertEqual(signature["signed_at"], expected_time)
        self.assertEqual(facts["sha256.dll"]["signature"]["signer"], "Example Signer \u00e9")
        self.assertIn("catalog", facts["x64.dll"]["signature"]["reason"])

    @unittest.skipIf(WINDOWS, "the Windows build judges no chains")
    def test_trust_needs_a_chain_to_a_given_root(self):
        without = self.facts(["sha256.dll"])["sha256.dll"]["signature"]
        self.assertEqual(without["state"], "signed")
        self.assertIsNone(without["trusted"])
        other = self.facts(["sha256.dll"], trust="other-ca.pem")["sha256.dll"]["signature"]
        self.assertEqual(other["state"], "signed")
        self.assertFalse(other["trusted"])
        self.assertIn("no chain", other["reason"])
        ok, report = self.osslsigncode_verify("sha256.dll", ca="other-ca.pem")
        self.assertFalse(ok, report)
        # A signer certificate given as a root is not a chain to the root that issued it.
        both = self.facts(["sha256.dll"], trust="chain.pem")["sha256.dll"]["signature"]
        self.assertTrue(both["trusted"])

    @unittest.skipIf(WINDOWS, "the Windows build refuses every trust store")
    def test_unreadable_trust_stores_are_refused(self):
        with open(self.path("broken.pem"), "w") as f:
            f.write(open(self.path("ca.pem")).read().replace("A", "*", 5))
        open(self.path("empty.pem"), "w").close()
        for store in ("broken.pem", "empty.pem"):
            result = subprocess.run([FACTS, "--trust-store", store, "sha256.dll"],
                                    capture_output=True, text=True, cwd=self.dir)
            self.assertEqual(result.returncode, 2, store)
            self.assertIn("trust store", result.stderr)

    def test_a_timestamp_that_does_not_verify_gives_no_time(self):
        # The timestamp lies outside what the file digest and the signer's signature cover:
        # its time changed, the file is still signed, but the time is not taken.
        signed = self.read_file("sha256.dll")
        stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(self.signed_at)).encode()
        at = signed.rindex(stamp) + len(stamp) - 1
        # One second off: still inside the certificates' validity, so only the signature fails.
        forged = signed[:at] + str((stamp[-1] - ord("0") + 1) % 10).encode() + signed[at + 1:]
        self.write_file("forged-time.dll", forged)
        signature = self.facts(["forged-time.dll"], trust=None if WINDOWS else "ca.pem")[
            "forged-time.dll"]["signature"]
        self.assertEqual(signature["state"], "signed")
        self.assertIsNone(signature["signed_at"])
        self.assertIn("timestamp", signature["reason"])
        if not WINDOWS:
            self.assertIsNotNone(self.facts(["sha256.dll"])["sha256.dll"]["signature"]["signed_at"])
        # osslsigncode says so too (its exit status stays 0 without a timestamp).
        _, report = self.osslsigncode_verify("forged-time.dll")
        self.assertIn("Failed timestamp", report)
        _, report = self.osslsigncode_verify("sha256.dll")
        self.assertNotIn("Failed timestamp", report)


if __name__ == "__main__":
    unittest.main(verbosity=2)
