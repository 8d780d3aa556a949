"""plugwarden-scan.exe under Wine, on a prefix whose registry this test seeds.

Environment (set by the Windows build's ctest): WINEPREFIX (made by tools/test-windows),
PW_WINDOWS_SCAN (the .exe), PW_WINE_RUN (tools/wine-run), PW_HIVE (a hive file) and
PW_LINUX_SCAN (the Linux build's plugwarden-scan; the comparison is skipped without it).
Wine has no network: remote targets can only fail here, and those failures are what is tested.
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

BHO = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Explorer\Browser Helper Objects"
GREEN = "{3785D0AD-BFFF-47F6-BF5B-A587C162FED9}"
GREEN_LOWER_FORM = "{0055c089-8582-441b-a0bf-17b458c2a3a8}"  # known in this letter case too
YELLOW = "{000123B4-9B42-4900-B3F7-F4B073EFC214}"
RED = "{00000000-0000-0000-0000-000000000001}"
UNKNOWN = "{DEADBEEF-0000-4000-8000-000000000000}"
ODD = "not a class id \u00e9\u4e2d"
SEEDED = [UNKNOWN, GREEN, YELLOW, RED, GREEN_LOWER_FORM, ODD]
BHO32 = BHO.replace("\\Software\\", "\\Software\\Wow6432Node\\")
CLASSES = r"HKEY_LOCAL_MACHINE\Software\Classes\CLSID"
CLASSES32 = r"HKEY_LOCAL_MACHINE\Software\Wow6432Node\Classes\CLSID"
# 32-bit objects: one also registered natively, each with a class of its own in its view.
SEEDED32 = [GREEN, UNKNOWN.replace("DEADBEEF", "32323232")]
CLASS_VALUES = {
    CLASSES + "\\" + GREEN: "Green helper",
    CLASSES + "\\" + GREEN + r"\InprocServer32": r"C:\Program Files\Green\green.dll",
    CLASSES32 + "\\" + GREEN: "Green helper (32-bit)",
    CLASSES32 + "\\" + SEEDED32[1] + r"\InprocServer32": r"C:\Windows\SysWOW64\only32.dll",
}

WINE_RUN = os.environ.get("PW_WINE_RUN", "")
WINDOWS_SCAN = os.environ.get("PW_WINDOWS_SCAN", "")
LINUX_SCAN = os.environ.get("PW_LINUX_SCAN", "")


def run(command, env_extra=None, stdin=subprocess.DEVNULL):
    env = dict(os.environ)
    env.pop("PLUGWARDEN_PASSWORD", None)
    env.update(env_extra or {})
    done = subprocess.run(command, stdin=stdin, capture_output=True, env=env, timeout=300)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def scan_windows(*args, env_extra=None):
    return run([WINE_RUN, WINDOWS_SCAN, *args], env_extra)


def seed_registry(keys, beside):
    """Replaces the Browser Helper Objects key by one holding `keys`, in a .reg file that
    regedit imports, and waits until the prefix's files hold it."""
    lines = ["Windows Registry Editor Version 5.00", "", f"[-{BHO}]", "", f"[{BHO}]", ""]
    for key in keys:
        lines += [f"[{BHO}\\{key}]", ""]
        lines += [f"[{BHO}\\{key}\\Below]", ""]  # never visited
    lines += [f"[-{BHO32}]", "", f"[{BHO32}]", ""]
    for key in SEEDED32:
        lines += [f"[{BHO32}\\{key}]", ""]
    for key, value in CLASS_VALUES.items():
        escaped = value.replace("\\", "\\\\")
        lines += [f"[{key}]", f'@="{escaped}"', ""]
    for key in beside:
        lines += [f"[{key}]", ""]
    with tempfile.NamedTemporaryFile("wb", suffix=".reg", delete=False) as reg:
        reg.write("\r\n".join(lines).encode("utf-16"))
        name = reg.name
    try:
        subprocess.run([WINE_RUN, "regedit", "/S", name], check=True, timeout=300,
                       capture_output=True)
    finally:
        os.unlink(name)
    # The registry reaches system.reg when the prefix's server ends.
    subprocess.run(["wineserver", "-w"], check=True, timeout=300)


@unittest.skipUnless(WINE_RUN and WINDOWS_SCAN and os.environ.get("WINEPREFIX"),
                     "needs the Windows build and a Wine prefix")
class ScanProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        seed_registry(SEEDED, beside=[
            r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Explorer\Beside",
            r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Explorer\Browser Helper Objects Beside\{11111111-0000-4000-8000-000000000000}",
        ])
        cls.folder = tempfile.mkdtemp(prefix="pw-win-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_lists_the_seeded_objects_in_the_registrys_order(self):
        status, out, err = scan_windows("-f", "json", "127.0.0.1")
        self.assertEqual(status, 1, err)  # a red object
        target = json.loads(out)["targets"][0]
        self.assertEqual(target["status"], "ok")
        ids = [(o["view"], o["id"]) for o in target["objects"]]
        # Native objects first; the registry keeps subkeys ordered without regard to case.
        self.assertEqual(ids, [("native", i) for i in sorted(SEEDED, key=str.lower)] +
                         [("wow64", i) for i in sorted(SEEDED32, key=str.lower)])
        classes = {(o["view"], o["id"]): (o["registered_name"], o["module"])
                   for o in target["objects"] if o["registered_name"] or o["module"]}
        self.assertEqual(classes, {
            ("native", GREEN): ("Green helper", r"C:\Program Files\Green\green.dll"),
            ("wow64", GREEN): ("Green helper (32-bit)", ""),
            ("wow64", SEEDED32[1]): ("", r"C:\Windows\SysWOW64\only32.dll")})
        colours = {o["id"]: o["colour"] for o in target["objects"] if o["view"] == "native"}
        self.assertEqual(colours, {GREEN: "green", GREEN_LOWER_FORM: "green", YELLOW: "yellow",
                                   RED: "red", UNKNOWN: "red", ODD: "red"})
        known = {o["id"]: o["known"] for o in target["objects"] if o["view"] == "native"}
        self.assertFalse(known[UNKNOWN])
        self.assertTrue(known[GREEN_LOWER_FORM])

    def test_failures_and_wrong_command_lines(self):
        hive = os.environ.get("PW_HIVE", "")
        cases = [
            # (what, arguments, extra environment, exit status, text on standard error)
            ("anonymous session, no network", ["-N", "127.0.0.9"], {}, 2,
             "plugwarden-scan: 127.0.0.9: Login Failed! ("),
            ("current logon, no network", ["127.0.0.9"], {}, 2, "127.0.0.9: Login Failed! ("),
            ("password from the environment", ["-U", "CORP\\admin", "127.0.0.9"],
             {"PLUGWARDEN_PASSWORD": "pw"}, 2, "127.0.0.9: Login Failed! ("),
            ("no password and no console", ["-U", "admin", "127.0.0.9"], {}, 2,
             "no password: there is no console to ask on"),
            # The option is taken on Windows: the scan goes as far as the logon.
            ("starting the service, no network",
             ["-U", "CORP\\admin", "--start-remote-registry", "127.0.0.9"],
             {"PLUGWARDEN_PASSWORD": "pw"}, 2, "127.0.0.9: Login Failed! ("),
            ("another port", ["-N", "--port", "1445", "127.0.0.9"], {}, 2,
             "another port is not available on this system"),
            ("missing hive", ["--hive", "no-such.hive"], {}, 2, "cannot read the hive no-such.hive"),
            ("unknown option", ["--no-such-option"], {}, 2, "plugwarden-scan: "),
        ]
        if hive:
            cases.append(("hive where it cannot be loaded", ["--hive", hive], {}, 2,
                          "Reading an offline hive file is not available on this system."))
        for what, args, extra, expected, text in cases:
            with self.subTest(what):
                status, out, err = scan_windows(*args, env_extra=extra)
                self.assertEqual(status, expected, out + err)
                self.assertIn(text, err)

    def test_the_output_file_is_replaced_as_a_whole(self):
        path = os.path.join(self.folder, "report.tsv")
        with open(path, "w") as old:
            old.write("old report, longer than the new one would be if it were kept\n" * 100)
        status, out, err = scan_windows("-f", "tsv", "-o", path, "127.0.0.1")
        self.assertEqual(status, 1, err)
        self.assertEqual(out, "")
        with open(path, encoding="utf-8", newline="") as report:
            lines = report.read().split("\n")
        self.assertEqual(lines[0], "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\tview\t"
                         "registered_name\tmodule\tload")
        # header, rows, final line end
        self.assertEqual(len(lines), 1 + len(SEEDED) + len(SEEDED32) + 1)
        self.assertEqual(os.listdir(self.folder), ["report.tsv"])
        status, out, err = scan_windows("-o", self.folder, "127.0.0.1")
        self.assertEqual(status, 2)
        self.assertIn("it is a folder", err)

    @unittest.skipUnless(LINUX_SCAN, "needs the Linux build's plugwarden-scan")
    def test_the_linux_reader_of_the_prefix_lists_the_same_rows(self):
        for fmt in ["tsv", "json", "text"]:
            with self.subTest(fmt):
                windows = scan_windows("-f", fmt, "127.0.0.1")
                linux = run([LINUX_SCAN, "-f", fmt, "127.0.0.1"])
                self.assertEqual(windows, linux)
                self.assertEqual(windows[0], 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
