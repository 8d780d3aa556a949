"""The report page in Debian's Chromium, headless and offline, driven over WebDriver: what a
person sees (innerText), what the console says, and what the page's controls do."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import report_fixtures as fx

REPORT = os.environ["PW_REPORT_PROGRAM"]
SCAN = os.environ["PW_SCAN_PROGRAM"]
CHROMIUM = os.environ.get("PW_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("PW_CHROMEDRIVER", "/usr/bin/chromedriver")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """chromedriver on a loopback port and the browser it starts, both stopped by their PIDs."""

    def __init__(self, folder, scripting=True):
        self.profile = tempfile.mkdtemp(dir=folder, prefix="profile-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--no-first-run", "--disable-extensions",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--disable-default-apps", "--window-size=1400,1000",
                         # Nothing leaves this computer, whatever the page or browser tries.
                         "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
                         "--user-data-dir=" + self.profile):
            options.add_argument(argument)
        if not scripting:
            options.add_experimental_option(
                "prefs", {"profile.managed_default_content_settings.javascript": 2})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.service = Service(executable_path=CHROMEDRIVER, port=free_port(),
                               service_args=["--allowed-ips=127.0.0.1"])
        self.driver = webdriver.Chrome(service=self.service, options=options)

    def browser_pids(self):
        """The browser's processes: those started with this profile folder."""
        pids = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if ("--user-data-dir=" + self.profile).encode() in f.read():
                        pids.append(int(entry))
            except (OSError, ValueError):
                pass
        return pids

    def stop(self):
        driver = self.service.process
        try:
            self.driver.quit()  # chromedriver ends the browser it started
        finally:
            self.service.stop()  # ends chromedriver's own process
        driver.wait(timeout=10)
        for pid in self.browser_pids():  # anything the browser left behind, by its own PID
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def open(self, path):
        self.driver.get("file://" + path)
        return self.driver

    def errors(self):
        return [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]


def make_report(folder, name, targets, baseline=None, extra=()):
    source = os.path.join(folder, name + ".jsonl")
    with open(source, "w", encoding="utf-8") as f:
        f.write(fx.jsonl(targets))
    page = os.path.join(folder, name + ".html")
    args = [REPORT, "-o", page, source]
    if baseline is not None:
        old = os.path.join(folder, name + "-baseline.jsonl")
        with open(old, "w", encoding="utf-8") as f:
            f.write(fx.jsonl(baseline))
        args += ["--baseline", old]
    run = subprocess.run(args + list(extra), capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return page


class ReportPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pw-report-")
        cls.browser = Browser(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.browser.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def load(self, page):
        driver = self.browser.open(page)
        self.browser.driver.get_log("browser")  # nothing from an earlier page
        driver.refresh()
        return driver

    def type_filter(self, box, *keys):
        """Types into the filter box and waits for the frame in which the page applies it."""
        for k in keys:
            box.send_keys(k)
        self.browser.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")

    def assert_quiet(self):
        self.assertEqual(self.browser.errors(), [])

    def rows(self, table, visible_only=False):
        rows = self.browser.driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table)
        return [r for r in rows if r.is_displayed()] if visible_only else rows

    def cells(self, row):
        """The row's cells as shown once scrolled to (rows far off screen are not laid out until
        then, and show no text before)."""
        return self.browser.driver.execute_async_script(
            "const row = arguments[0], done = arguments[1];"
            "row.scrollIntoView({block: 'nearest'});"
            "requestAnimationFrame(() => requestAnimationFrame(() =>"
            "  done(Array.from(row.cells, c => c.innerText.trim()))));", row)

    def count(self, name):
        return int(self.browser.driver.find_element(By.ID, "count-" + name).text)

    def test_counts_and_order_are_the_inputs(self):
        targets = fx.fleet()
        driver = self.load(make_report(self.folder, "fleet", targets))
        self.assert_quiet()
        # The figures, worked out here from the input, not from the page's builder.
        self.assertEqual(self.count("computers"), len(targets))
        self.assertEqual(self.count("failed"),
                         sum(1 for t in targets if t["status"] == "error" and not t["objects"]))
        self.assertEqual(self.count("incomplete"),
                         sum(1 for t in targets if t["status"] == "error" and t["objects"]))
        distinct = {}
        holders = {}
        for t in targets:
            for o in t["objects"]:
                distinct[(o["id"], o["view"])] = o["colour"]
                holders.setdefault((o["id"], o["view"]), set()).add(t["target"])
        for colour in ("red", "yellow", "green"):
            self.assertEqual(self.count(colour), list(distinct.values()).count(colour), colour)
        rows = [self.cells(r) for r in self.rows("object-table")]
        rank = {"red": 0, "yellow": 1, "green": 2}
        expected = sorted(distinct, key=lambda k: (rank[distinct[k]], len(holders[k])))
        self.assertEqual([(r[1], r[2]) for r in rows], expected)
        self.assertEqual([int(r[3].split()[0]) for r in rows], [len(holders[k]) for k in expected])
        self.assertEqual(rows[0][0], "red (unknown)")
        self.assertIn("C:\\\\ProgramData\\\\u.dll", rows[0][6])  # the backslash escaped
        computers = [self.cells(r) for r in self.rows("computer-table")]
        self.assertEqual([c[0] for c in computers], sorted(t["target"] for t in targets))
        self.assertEqual(computers[10][2], "failed")
        self.assertEqual(computers[10][-1], "Login Failed! (The network path was not found.)")
        self.assertEqual(computers[11][2], "incomplete")
        # The computers holding an object open under it.
        red = self.rows("object-table")[1]
        red.find_element(By.TAG_NAME, "summary").click()
        self.assertEqual(red.find_element(By.CSS_SELECTOR, ".list").text.split("\n"),
                         ["pc-02", "pc-05", "pc-09"])
        self.assertEqual(driver.title, "Plugwarden fleet report")

    def test_tables_keep_their_roles(self):
        # The rows are laid out as grids; a screen reader must still be told of tables.
        self.load(make_report(self.folder, "roles", fx.fleet()))
        nodes = self.browser.driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
        roles = [n["role"]["value"] for n in nodes if not n.get("ignored") and "role" in n]
        self.assertEqual(roles.count("table"), 2)
        self.assertEqual(roles.count("row"), 2 + 4 + 12)  # each table's header, then its rows
        self.assertEqual(roles.count("columnheader"), 8 + 8)
        self.assertEqual(roles.count("cell"), 4 * 8 + 12 * 8)  # the rate column's cells too

    def test_filter_and_sort(self):
        driver = self.load(make_report(self.folder, "sorting", fx.fleet()))
        box = driver.find_element(By.ID, "filter")
        self.type_filter(box, "PC-05")
        self.assertEqual([self.cells(r)[0] for r in self.rows("computer-table", True)], ["pc-05"])
        self.assertEqual(sorted(self.cells(r)[1] for r in self.rows("object-table", True)),
                         sorted([fx.GREEN, fx.YELLOW, fx.RED]))
        self.assertEqual(driver.find_element(By.ID, "shown").text,
                         "3 of 4 objects, 1 of 12 computers shown")
        box.clear()
        self.type_filter(box, "x", "\b")
        self.assertEqual(len(self.rows("computer-table", True)), 12)
        self.assertEqual(len(self.rows("object-table", True)), 4)

        header = driver.find_element(By.CSS_SELECTOR, "#object-table th:nth-child(4) button")
        header.click()
        counts = [int(self.cells(r)[3].split()[0]) for r in self.rows("object-table")]
        self.assertEqual(counts, sorted(counts))
        header.click()
        counts = [int(self.cells(r)[3].split()[0]) for r in self.rows("object-table")]
        self.assertEqual(counts, sorted(counts, reverse=True))
        name = driver.find_element(By.CSS_SELECTOR, "#computer-table th:nth-child(1) button")
        name.click()
        name.click()
        self.assertEqual(self.cells(self.rows("computer-table")[0])[0], "pc-12")
        # A filter still applies to rows that moved.
        self.type_filter(box, "pc-1")
        self.assertEqual([self.cells(r)[0] for r in self.rows("computer-table", True)],
                         ["pc-12", "pc-11", "pc-10"])
        self.assert_quiet()

    def test_baseline_marks(self):
        now = fx.fleet()
        before = json.loads(json.dumps(fx.fleet()))
        before = [t for t in before if t["target"] != "pc-10"]            # pc-10 is new
        before.append(fx.target("pc-old", [fx.obj(fx.GREEN, "green")]))   # pc-old went away
        for t in before:
            if t["target"] == "pc-04":                                    # the unknown is new
                t["objects"] = [o for o in t["objects"] if o["id"] != fx.UNKNOWN]
            if t["target"] == "pc-06":                                    # the red one left
                t["objects"].append(fx.obj(fx.RED, "red"))
        self.load(make_report(self.folder, "baseline", now, before))
        self.assert_quiet()
        self.assertEqual(self.count("new-instances"), 1)
        self.assertEqual(self.count("new-to-fleet"), 1)
        self.assertEqual(self.count("gone-instances"), 1)
        self.assertEqual(self.count("gone-from-fleet"), 0)
        self.assertEqual(self.count("new-computers"), 1)
        self.assertEqual(self.count("missing-computers"), 1)
        objects = {self.cells(r)[1]: self.cells(r) for r in self.rows("object-table")}
        self.assertEqual(objects[fx.UNKNOWN][7], "new to the fleet new on 1")
        self.assertEqual(objects[fx.RED][7].split("\n")[0], "gone from 1")
        self.assertEqual(objects[fx.GREEN][7], "")
        # The computer it is new on is marked in the list of those that have it.
        unknown = [r for r in self.rows("object-table") if self.cells(r)[1] == fx.UNKNOWN][0]
        unknown.find_element(By.TAG_NAME, "summary").click()
        self.assertEqual(unknown.find_element(By.CSS_SELECTOR, ".list .new").text, "pc-04 new")
        computers = {self.cells(r)[0]: self.cells(r) for r in self.rows("computer-table")}
        self.assertEqual(computers["pc-10 new"][2], "scanned")
        self.assertEqual(computers["pc-old"][2], "missing")
        self.assertEqual(computers["pc-04"][7], "1 new")
        self.assertEqual(computers["pc-06"][7], "1 gone")
        self.assertEqual(computers["pc-01"][7], "")

    def test_hostile_names_are_text(self):
        hostile = [
            '<img src=x onerror="window.pwned=1">',
            '"><script>window.pwned=2</script>',
            "' onmouseover='window.pwned=3' x='",
            "bell\x07esc\x1b[31mred\u0085",
            "\u202egnp.exe",
            "L" * 100000,
            "bell\\x07esc\\x1b[31mred\\xc2\\x85",  # the text of the escapes, posing as them
        ]
        shown = [hostile[0], hostile[1], hostile[2], "bell\\x07esc\\x1b[31mred\\xc2\\x85",
                 "\\u202egnp.exe", hostile[5],
                 "bell\\\\x07esc\\\\x1b[31mred\\\\xc2\\\\x85"]
        targets = [fx.target(name, [fx.obj("{%s}" % name, "red", name="<svg onload=window.pwned=4>",
                                           module="</textarea><script>window.pwned=5</script>")],
                             error="<iframe src=javascript:window.pwned=6>" if n == 0 else None)
                   for n, name in enumerate(hostile)]
        driver = self.load(make_report(self.folder, "hostile", targets,
                                       extra=["--title", "<b>t</b>"]))
        self.assertEqual(driver.execute_script("return typeof window.pwned"), "undefined")
        with self.assertRaises(NoAlertPresentException):
            driver.switch_to.alert.text
        self.assert_quiet()  # a script the policy had to block would be logged here
        self.assertEqual(driver.title, "<b>t</b>")
        names = sorted(self.cells(r)[0] for r in self.rows("computer-table"))
        self.assertEqual(names, sorted(shown))
        ids = sorted(self.cells(r)[1] for r in self.rows("object-table"))
        self.assertEqual(ids, sorted("{%s}" % s for s in shown))
        first = [r for r in self.rows("object-table") if self.cells(r)[1] == "{%s}" % hostile[0]][0]
        self.assertEqual(self.cells(first)[5], "<svg onload=window.pwned=4>")
        self.assertEqual(self.cells(first)[6], "</textarea><script>window.pwned=5</script>")
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "img, iframe, td svg"), [])
        self.assertEqual(len(driver.find_elements(By.TAG_NAME, "script")), 1)
        self.type_filter(driver.find_element(By.ID, "filter"), "<img")
        self.assertEqual([self.cells(r)[0] for r in self.rows("computer-table", True)],
                         [hostile[0]])
        # Sorting moves the rows without running anything of theirs either.
        for button in driver.find_elements(By.CSS_SELECTOR, "th button"):
            button.click()
        self.assertEqual(driver.execute_script("return typeof window.pwned"), "undefined")
        self.assert_quiet()

    def test_ratings_become_a_site_database(self):
        prefix = os.path.join(self.folder, "prefix")
        other = "{DEADBEEF-0000-4000-8000-00000000BEEF}"
        fx.write_wine_prefix(prefix, [(fx.GREEN, "&Address", "browseui.dll"),
                                      (fx.UNKNOWN, "Corp helper", "C:\\Corp\\helper.dll"),
                                      (other, "", "C:\\x.dll")])
        status, out, err = fx.scan(SCAN, ["-f", "jsonl", "127.0.0.1"], prefix)
        self.assertEqual(status, 1, err)
        source = os.path.join(self.folder, "scan.jsonl")
        with open(source, "w", encoding="utf-8") as f:
            f.write(out)
        page = os.path.join(self.folder, "scan.html")
        subprocess.run([REPORT, "-o", page, source], check=True, timeout=60)
        driver = self.load(page)
        driver.find_element(By.ID, "save-ratings").click()
        self.assertEqual(driver.find_element(By.ID, "save-status").text,
                         "Choose L, O or X for at least one unknown object first.")
        self.assertEqual(driver.find_elements(By.TAG_NAME, "select"), [])  # made when asked
        driver.find_element(By.CSS_SELECTOR, 'td.rate button[data-id="%s"]' % fx.UNKNOWN).click()
        select = driver.find_element(By.CSS_SELECTOR, 'select[data-id="%s"]' % fx.UNKNOWN)
        self.assertEqual(driver.switch_to.active_element, select)
        Select(select).select_by_visible_text("L")
        note = 'Corp <helper> & "search" \x01'
        select.find_element(By.XPATH, "following-sibling::input").send_keys(note)
        driver.find_element(By.ID, "save-ratings").click()
        text = driver.find_element(By.ID, "site-database").get_attribute("value")
        self.assertTrue(driver.find_element(By.ID, "download").get_attribute("href")
                        .startswith("blob:"))
        self.assert_quiet()
        database = os.path.join(self.folder, "site.xml")
        with open(database, "w", encoding="utf-8") as f:
            f.write(text)
        status, out, err = fx.scan(SCAN, ["-f", "json", "--database", database, "127.0.0.1"],
                                   prefix)
        self.assertEqual(err, "")
        objects = {o["id"]: o for o in json.loads(out)["targets"][0]["objects"]}
        self.assertEqual(objects[fx.UNKNOWN]["risk"], "L")
        self.assertEqual(objects[fx.UNKNOWN]["desc"], 'Corp <helper> & "search"')
        self.assertEqual(objects[fx.UNKNOWN]["database"], database)
        self.assertFalse(objects[other]["known"])  # not rated in the page
        self.assertEqual(objects[fx.GREEN]["database"], "built-in")


class WithoutScriptingTest(unittest.TestCase):
    def test_tables_read_without_scripting(self):
        folder = tempfile.mkdtemp(prefix="pw-report-noscript-")
        browser = Browser(folder, scripting=False)
        try:
            driver = browser.open(make_report(folder, "plain", fx.fleet()))
            self.assertEqual(driver.find_element(By.ID, "count-computers").text, "12")
            rows = driver.find_elements(By.CSS_SELECTOR, "#computer-table tbody tr")
            self.assertEqual(len(rows), 12)
            self.assertTrue(all(r.is_displayed() for r in rows))
            self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "#object-table tbody tr")), 4)
            # Controls that need the script are not offered.
            self.assertFalse(driver.find_element(By.ID, "filter").is_displayed())
            self.assertFalse(driver.find_element(By.ID, "save-ratings").is_displayed())
            self.assertEqual([e.is_displayed()
                              for e in driver.find_elements(By.CSS_SELECTOR, "td.rate button")],
                             [False])
            # A collapsed list of computers still opens and shows them.
            red = driver.find_elements(By.CSS_SELECTOR, "#object-table tbody tr")[1]
            names = red.find_element(By.CSS_SELECTOR, ".list")
            self.assertFalse(names.is_displayed())
            red.find_element(By.TAG_NAME, "summary").click()
            self.assertEqual(names.text.split("\n"), ["pc-02", "pc-05", "pc-09"])
        finally:
            browser.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
