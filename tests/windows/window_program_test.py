"""plugwarden.exe as a user drives it, under Wine on the virtual display of tests/windows/
with-display, with the X server's mouse and keyboard (xdotool):
- Enter starts a scan of the seeded prefix, a right click opens the list's menu, "Copy All..."
  is chosen with the keyboard, and the X clipboard (which Wine's is bridged to) must hold the
  whole-list text: every cell followed by TAB, every row by CR;
- a mouse click on "BHO Scan" scans, and afterwards Tab, Enter and Escape still work.

Environment: WINEPREFIX, DISPLAY, PW_WINE_RUN (tools/wine-run), PW_WINDOW_EXE (plugwarden.exe),
PW_WINDOWS_SCAN (plugwarden-scan.exe, which reads the same prefix and names the cells the rows
must hold) and PW_WINDOW_PROBE (a helper that reads the window's controls from outside).
"""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scan_program_test as seeded  # noqa: E402  (the prefix seeding the scan test uses)

WINE_RUN = os.environ.get("PW_WINE_RUN", "")
WINDOW_EXE = os.environ.get("PW_WINDOW_EXE", "")
WINDOWS_SCAN = os.environ.get("PW_WINDOWS_SCAN", "")
WINDOW_PROBE = os.environ.get("PW_WINDOW_PROBE", "")
TITLE = "Plugwarden"
SCAN, ADDRESS = 1001, 1005
KEYS = [seeded.UNKNOWN, seeded.GREEN, seeded.YELLOW, seeded.RED]


def xdotool(*args, timeout=60):
    done = subprocess.run(["xdotool", *args], capture_output=True, timeout=timeout, text=True)
    return done.returncode, done.stdout


def clipboard():
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          timeout=20)
    return done.stdout if done.returncode == 0 else None


def probe(*args):
    """One answer of the probe about the window, or None while the window is not there."""
    done = subprocess.run([WINE_RUN, WINDOW_PROBE, TITLE, *map(str, args)], capture_output=True,
                          timeout=60, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def wait_for(read, wanted, seconds=60):
    """Polls read() until it gives wanted; returns the last answer."""
    deadline = time.monotonic() + seconds
    got = read()
    while got != wanted and time.monotonic() < deadline:
        time.sleep(0.5)
        got = read()
    return got


def expected_text():
    """The whole-list text of the rows the command line lists for the same prefix."""
    out = subprocess.run([WINE_RUN, WINDOWS_SCAN, "-f", "json", "127.0.0.1"], capture_output=True,
                         timeout=300, check=False).stdout
    objects = json.loads(out)["targets"][0]["objects"]
    text = ""
    for o in objects:
        kind = o["type"]
        if o["view"] == "wow64":
            kind = kind + " (32-bit)" if kind else "(32-bit)"
        for cell in (o["id"], kind, o["file"], o["desc"], o["link"]):
            text += cell + "\t"
        text += "\r"
    return text.encode("cp1252")


@unittest.skipUnless(WINE_RUN and WINDOW_EXE and WINDOWS_SCAN and os.environ.get("WINEPREFIX")
                     and os.environ.get("DISPLAY"), "needs the Windows build, a prefix, a display")
class WindowProgramTest(unittest.TestCase):
    def test_enter_scans_and_copy_all_from_the_context_menu_fills_the_clipboard(self):
        seeded.seed_registry(KEYS, beside=[])
        expected = expected_text()
        self.assertEqual(expected.count(b"\r"), len(KEYS) + len(seeded.SEEDED32))
        subprocess.run(["xclip", "-selection", "clipboard"], input=b"before", timeout=20,
                       check=True)
        program = subprocess.Popen([WINE_RUN, WINDOW_EXE], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        x = y = 0
        try:
            status, out = xdotool("search", "--sync", "--onlyvisible", "--name", "^Plugwarden$")
            self.assertEqual(status, 0, "the window did not show")
            window = out.split()[0]
            status, out = xdotool("getwindowgeometry", "--shell", window)
            geometry = dict(line.split("=") for line in out.split())
            x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
            y = int(geometry["Y"]) + int(geometry["HEIGHT"]) * 8 // 10  # inside the list
            # A click puts the focus in the list (empty, so nothing else happens); Enter there
            # presses the default button, "BHO Scan".
            xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
            time.sleep(1)
            xdotool("key", "Return")
            got, attempts = None, 0
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                time.sleep(2)
                # The menu: Get Info, Save As, Copy Row, Copy All (separators are skipped).
                xdotool("mousemove", "--sync", str(x), str(y), "click", "3")
                time.sleep(1)
                xdotool("key", "Down", "Down", "Down", "Down", "Return")
                time.sleep(1)
                got = clipboard()
                attempts += 1
                if got == expected:
                    break
            print(f"clipboard right after {attempts} menu choice(s)", file=sys.stderr)
            self.assertEqual(got, expected)
        finally:
            # Escape in the window ends the program (a click on the list gives it the focus).
            xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
            time.sleep(1)
            xdotool("key", "Escape")
            try:
                self.assertEqual(program.wait(timeout=30), 0)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
                raise


@unittest.skipUnless(WINE_RUN and WINDOW_EXE and WINDOW_PROBE and os.environ.get("WINEPREFIX")
                     and os.environ.get("DISPLAY"), "needs the Windows build, a prefix, a display")
class ClickedScanTest(unittest.TestCase):
    def test_after_a_click_on_bho_scan_tab_enter_and_escape_work(self):
        seeded.seed_registry(KEYS, beside=[])
        rows = str(len(KEYS) + len(seeded.SEEDED32))
        program = subprocess.Popen([WINE_RUN, WINDOW_EXE], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            status, _ = xdotool("search", "--sync", "--onlyvisible", "--name", f"^{TITLE}$")
            self.assertEqual(status, 0, "the window did not show")
            rect = probe("rect", SCAN)
            self.assertIsNotNone(rect, "the probe did not find the button")
            left, top, right, bottom = map(int, rect.split())
            xdotool("mousemove", "--sync", str((left + right) // 2), str((top + bottom) // 2),
                    "click", "1")
            self.assertEqual(wait_for(lambda: probe("rows"), rows), rows)
            self.assertEqual(wait_for(lambda: probe("enabled", SCAN), "1"), "1")
            # The button had the focus when it was pressed, and has it again.
            self.assertEqual(wait_for(lambda: probe("focus"), str(SCAN), 10), str(SCAN))
            xdotool("key", "Tab")
            self.assertEqual(wait_for(lambda: probe("focus"), str(ADDRESS), 10), str(ADDRESS))
            xdotool("key", "shift+Tab")
            self.assertEqual(wait_for(lambda: probe("focus"), str(SCAN), 10), str(SCAN))
            # Enter scans again: a key added meanwhile shows as one more row.
            subprocess.run([WINE_RUN, "reg", "add", seeded.BHO + "\\" + seeded.GREEN_LOWER_FORM,
                            "/f"], check=True, timeout=120, capture_output=True)
            xdotool("key", "Return")
            more = str(int(rows) + 1)
            self.assertEqual(wait_for(lambda: probe("rows"), more), more)
            self.assertEqual(wait_for(lambda: probe("enabled", SCAN), "1"), "1")
            xdotool("key", "Escape")
            self.assertEqual(program.wait(timeout=30), 0)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
