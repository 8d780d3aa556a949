#!/usr/bin/env python3
"""The Debian package as a user gets it: built by tools/package (a release build of its own),
unpacked with dpkg-deb, its files, its declared dependencies, the packaged programs started,
the desktop entry and AppStream data through their validators, the bash completion.

Environment: PW_SOURCE (the source tree), PW_VERSION (the project version), PW_PACKAGE_BUILD
(the folder tools/package builds in)."""
import glob
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.environ["PW_SOURCE"]
VERSION = os.environ["PW_VERSION"]
BUILD = os.environ["PW_PACKAGE_BUILD"]
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
METAINFO = "usr/share/metainfo/example.plugwarden.Plugwarden.metainfo.xml"
COMPLETION = "usr/share/bash-completion/completions/plugwarden-scan"

EXPECTED_FILES = {
    "usr/bin/plugwarden",
    "usr/bin/plugwarden-scan",
    "usr/bin/plugwarden-report",
    "usr/share/man/man1/plugwarden.1.gz",
    "usr/share/man/man1/plugwarden-scan.1.gz",
    "usr/share/man/man1/plugwarden-report.1.gz",
    "usr/share/doc/plugwarden/plugwarden-results.schema.json",
    "usr/share/applications/plugwarden.desktop",
    METAINFO,
    COMPLETION,
} | {"usr/share/icons/hicolor/%dx%d/apps/plugwarden.png" % (s, s) for s in ICON_SIZES}

# Libraries the programs link; dpkg-shlibdeps must have turned each into a dependency.
EXPECTED_DEPENDS = ("libc6", "libstdc++6", "libqt6widgets6", "libqt6gui6", "libqt6core6",
                    "libgssapi-krb5-2", "libnettle8", "libhivex0", "libpugixml1v5")

# A hive holding one object the built-in database knows (green) and one it does not.
KNOWN_ID = "{01E04581-4EEE-11d0-BFE9-00AA005B4383}"
UNKNOWN_ID = "{DEADBEEF-0000-4000-8000-000000000000}"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=kw.pop("timeout", 120), **kw)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG file"
    return struct.unpack(">II", head[16:24])


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        built = run([os.path.join(SOURCE, "tools", "package"), BUILD], timeout=3000)
        if built.returncode != 0:
            raise AssertionError("tools/package failed:\n" + built.stdout + built.stderr)
        debs = glob.glob(os.path.join(BUILD, "plugwarden_*.deb"))
        if len(debs) != 1:
            raise AssertionError("expected one package, found %r" % debs)
        cls.deb = debs[0]
        cls.root = tempfile.mkdtemp(prefix="pw-package-")
        unpacked = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if unpacked.returncode != 0:
            raise AssertionError(unpacked.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_file_name_and_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), "plugwarden_%s_%s.deb" % (VERSION, arch))
        self.assertEqual(self.field("Package"), "plugwarden")
        self.assertEqual(self.field("Version"), VERSION)
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for library in EXPECTED_DEPENDS:
            with self.subTest(library=library):
                self.assertTrue(any(d.startswith(library) for d in depends), depends)

    def test_exactly_the_expected_files(self):
        found = set()
        for folder, _, files in os.walk(self.root):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), self.root))
        self.assertEqual(found, EXPECTED_FILES)
        for program in ("usr/bin/plugwarden", "usr/bin/plugwarden-scan", "usr/bin/plugwarden-report"):
            self.assertTrue(os.access(self.path(program), os.X_OK), program)

    def test_icons_have_their_sizes(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                icon = self.path("usr/share/icons/hicolor/%dx%d/apps/plugwarden.png" % (size, size))
                self.assertEqual(png_size(icon), (size, size))

    def test_manual_pages(self):
        for page in ("plugwarden", "plugwarden-scan", "plugwarden-report"):
            with self.subTest(page=page):
                shown = run(["man", "-l", self.path("usr/share/man/man1/%s.1.gz" % page)],
                            env=dict(os.environ, MANWIDTH="80", LC_ALL="C"))
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn(page + " - list and rate", shown.stdout)
                self.assertEqual(shown.stderr, "")

    def test_scan_program_starts_and_rates_with_its_database(self):
        program = self.path("usr/bin/plugwarden-scan")
        version = run([program, "--version"])
        self.assertEqual((version.returncode, version.stdout), (0, "plugwarden-scan %s\n" % VERSION))
        with tempfile.TemporaryDirectory() as work:
            hive = os.path.join(work, "SOFTWARE")
            shutil.copy(os.path.join(SOURCE, "tests", "local", "data", "minimal.hive"), hive)
            os.chmod(hive, 0o600)
            # hivexregedit creates one key at a time: every level is named.
            path = ["Microsoft", "Windows", "CurrentVersion", "Explorer", "Browser Helper Objects"]
            keys = ["\\" + "\\".join(path[:n]) for n in range(1, len(path) + 1)]
            keys += [keys[-1] + "\\" + object_id for object_id in (KNOWN_ID, UNKNOWN_ID)]
            reg = os.path.join(work, "objects.reg")
            with open(reg, "w") as f:
                f.write("Windows Registry Editor Version 5.00\n\n")
                f.writelines("[%s]\n\n" % key for key in keys)
            merged = run(["hivexregedit", "--merge", hive, reg])
            self.assertEqual(merged.returncode, 0, merged.stderr)
            scanned = run([program, "-f", "tsv", "--hive", hive])
            lines = run([program, "-f", "jsonl", "--hive", hive])
            page = os.path.join(work, "fleet.html")
            reported = subprocess.run([self.path("usr/bin/plugwarden-report"), "-o", page],
                                      input=lines.stdout, capture_output=True, text=True)
            self.assertEqual((reported.returncode, reported.stderr), (0, ""))
            with open(page, encoding="utf-8") as f:
                self.assertIn(UNKNOWN_ID, f.read())
        self.assertEqual(scanned.returncode, 1, scanned.stderr)  # one red object
        rows = [line.split("\t") for line in scanned.stdout.splitlines()[1:]]
        self.assertEqual(sorted((r[1], r[2], r[7]) for r in rows),
                         sorted([(KNOWN_ID, "L", "green"), (UNKNOWN_ID, "", "red")]))

    def test_window_starts(self):
        # Offscreen, the window stays open until closed: still running after a few seconds
        # means it started (a missing library or platform plugin ends it at once).
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", WINEPREFIX=self.path("nowine"))
        with subprocess.Popen([self.path("usr/bin/plugwarden")], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as window:
            try:
                _, err = window.communicate(timeout=3)
                self.fail("the window ended at once (status %d): %s" % (window.returncode, err))
            except subprocess.TimeoutExpired:
                window.kill()
                window.communicate()

    def test_desktop_entry_is_valid(self):
        entry = self.path("usr/share/applications/plugwarden.desktop")
        checked = run(["desktop-file-validate", entry])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn("error", checked.stdout)
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn("Exec=plugwarden", lines)  # the installed program, found on PATH
        self.assertIn("Icon=plugwarden", lines)

    def test_appstream_data_is_valid_and_current(self):
        metainfo = self.path(METAINFO)
        checked = run(["appstreamcli", "validate", "--no-net", metainfo])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        component = ET.parse(metainfo).getroot()
        self.assertEqual(component.find("launchable").text, "plugwarden.desktop")
        # The newest release named is the version packaged.
        self.assertEqual(component.find("releases/release").get("version"), VERSION)

    def test_bash_completion(self):
        script = self.path(COMPLETION)
        cases = [
            (["plugwarden-scan", "-f", ""], {"table", "text", "tsv", "csv", "json", "jsonl", "html"}),
            (["plugwarden-scan", "--tar"], {"--targets"}),
            (["plugwarden-scan", "--form"], {"--format"}),
            (["plugwarden-scan", "-N", "--ver"], {"--version"}),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                quoted = " ".join("'%s'" % w for w in words)
                shell = ("source /usr/share/bash-completion/bash_completion; source '%s'; "
                         "COMP_WORDS=(%s); COMP_CWORD=%d; COMP_LINE=\"${COMP_WORDS[*]}\"; "
                         "COMP_POINT=${#COMP_LINE}; _plugwarden_scan; "
                         "printf '%%s\\n' \"${COMPREPLY[@]}\"") % (script, quoted, len(words) - 1)
                done = run(["bash", "-c", shell])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(set(done.stdout.split()), expected)


if __name__ == "__main__":
    unittest.main()
