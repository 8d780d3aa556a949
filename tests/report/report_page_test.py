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

    def groups(self):
        """Each group row's computers, as its list shows them, by the row's id."""
        return {r.get_attribute("id"): self.cells(r)[1].split("\n")[1:]
                for r in self.rows("computer-table")}

    def open_group(self, row, group):
        """Opens an object's list of groups and one group in it; the names it shows."""
        driver = self.browser.driver
        summary = row.find_element(By.CSS_SELECTOR, "td.hosts summary")
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", summary)
        summary.click()
        row.find_element(By.CSS_SELECTOR, 'td.hosts a.group[href="#%s"]' % group).click()
        link = row.find_element(By.CSS_SELECTOR, 'td.hosts a.group[href="#%s"]' % group)
        return self.names_after(link), driver

    def names_after(self, link):
        """The names a group's link opened: the first list of names after it."""
        return link.find_element(By.XPATH, "following-sibling::span[@class='names'][1]"
                                 ).text.split("\n")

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
        self.assertIn("C:\\\\ProgramData\\\\u.dll", rows[0][8])  # the backslash escaped
        # Computers in groups of what they hold, each named once.
        groups = self.groups()
        self.assertEqual(sorted(groups.values()), fx.groups_of(targets))
        self.assertEqual(self.count("groups"), len(groups))
        names = [n for g in groups.values() for n in g]
        self.assertEqual(sorted(names), sorted(t["target"] for t in targets))
        page = driver.page_source
        for t in targets:
            self.assertEqual(page.count(t["target"]), 1, t["target"])
        computers = {self.cells(r)[1].split("\n")[1]: self.cells(r)
                     for r in self.rows("computer-table")}
        self.assertEqual(computers["pc-11"][3], "failed")
        self.assertEqual(computers["pc-11"][-1], "Login Failed! (The network path was not found.)")
        self.assertEqual(computers["pc-12"][3], "incomplete")
        self.assertEqual(driver.title, "Plugwarden fleet report")

    def test_groups_open_to_their_names(self):
        targets = fx.fleet()
        self.load(make_report(self.folder, "opening", targets))
        groups = self.groups()
        red = self.rows("object-table")[1]
        self.assertEqual(self.cells(red)[1], fx.RED)
        self.assertEqual(self.cells(red)[3], "3\n2 groups")
        red.find_element(By.CSS_SELECTOR, "td.hosts summary").click()
        links = red.find_elements(By.CSS_SELECTOR, "td.hosts a.group")
        # Each group with its count; together they are the computers that hold it.
        listed = {a.get_attribute("href").split("#")[1]: a for a in links}
        self.assertEqual(sorted(n for g in listed for n in groups[g]), ["pc-02", "pc-05", "pc-09"])
        text = red.find_element(By.CSS_SELECTOR, "td.hosts .groups").text.split("\n")
        self.assertEqual(text, ["%s %d" % (a.text, len(groups[g])) for g, a in listed.items()])
        for g, a in reversed(list(listed.items())):  # each below its own line, whatever the order
            a.click()
            self.assertEqual(self.names_after(a), groups[g])
        # The links led nowhere: the names opened in place.
        self.assertFalse("#" in self.browser.driver.current_url)
        # A second click closes it again.
        first = links[0]
        first.click()
        self.assertEqual(self.names_after(first), groups[list(listed)[1]])
        self.assert_quiet()

    def test_load_column_counts(self):
        objects = {
            "pc-1": [fx.obj(fx.RED, "red", load=fx.load("allowed", "enabled")),
                     fx.obj(fx.UNKNOWN, "red", load=fx.load("denied by policy"))],
            "pc-2": [fx.obj(fx.RED, "red", load=fx.load("denied by policy")),
                     fx.obj(fx.UNKNOWN, "red", load=fx.load("denied by policy"))],
            "pc-3": [fx.obj(fx.RED, "red",
                            load=fx.load("allowed", "waiting for the user's approval"))],
            "pc-4": [fx.obj(fx.RED, "red", load=fx.load("no browser loads it")),
                     fx.obj(fx.UNKNOWN, "red", load=fx.load("not on the allowed list"))],
            "pc-5": [fx.obj(fx.RED, "red", load=fx.load("allowed")),
                     fx.obj(fx.GREEN, "green", load=fx.load("allowed"))],
        }
        targets = [fx.target(name, o) for name, o in objects.items()]
        driver = self.load(make_report(self.folder, "loads", targets))
        self.assert_quiet()
        rows = {self.cells(r)[1]: self.cells(r) for r in self.rows("object-table")}
        self.assertEqual(rows[fx.RED][4].split("\n"),
                         ["loads on 2", "denied by policy on 1",
                          "waits for the user's approval on 1", "no browser loads it on 1"])
        self.assertEqual(rows[fx.UNKNOWN][4].split("\n"),
                         ["denied by policy on 2", "not on the allowed list on 1"])
        self.assertEqual(rows[fx.GREEN][4], "loads on 1")
        # Red objects that load somewhere: only RED of the two.
        self.assertEqual(self.count("red-loading"), 1)
        # Sorted by where they load, and found by their verdicts' words.
        driver.find_element(By.CSS_SELECTOR, "#object-table th:nth-child(5) button").click()
        self.assertEqual([self.cells(r)[1] for r in self.rows("object-table")],
                         [fx.UNKNOWN, fx.GREEN, fx.RED])
        self.type_filter(driver.find_element(By.ID, "filter"), "allowed list")
        self.assertEqual([self.cells(r)[1] for r in self.rows("object-table", True)], [fx.UNKNOWN])

    def test_an_object_whose_files_differ_is_flagged_and_first(self):
        good, odd = "a" * 64, "b" * 64
        common = "c" * 64
        trojan = "{0BADF11E-0000-4000-8000-000000000001}"
        targets = []
        for n in range(1, 9):
            bad = n in (3, 6)
            objects = [
                fx.obj(trojan, "red", module="C:\\x.dll", module_file=fx.module_file(
                    "present", odd if bad else good, "unsigned" if bad else "signed",
                    None if bad else "Vendor Ltd")),
                fx.obj(fx.RED, "red", module_file=fx.module_file(
                    "missing" if n == 8 else "present", None if n == 8 else common,
                    None if n == 8 else "signed", None if n == 8 else "Other Ltd")),
            ]
            if n <= 2:  # rarer than the trojan, and still after it
                objects.append(fx.obj(fx.UNKNOWN, "red"))
            targets.append(fx.target("pc-%d" % n, objects))
        self.load(make_report(self.folder, "divergent", targets))
        self.assert_quiet()
        rows = self.rows("object-table")
        first = self.cells(rows[0])
        self.assertEqual(first[1], trojan)
        self.assertIn("divergent", rows[0].get_attribute("class"))
        files = first[5].split("\n")
        self.assertEqual(files[0], "files differ")
        self.assertEqual(files[1], "%s signed by Vendor Ltd on 6" % good)
        self.assertTrue(files[2].startswith("%s unsigned on 2: group " % odd), files[2])
        # The odd file's group is the two computers that have it.
        link = rows[0].find_element(By.CSS_SELECTOR, "td.files a.group")
        group = link.get_attribute("href").split("#")[1]
        self.assertEqual(self.groups()[group], ["pc-3", "pc-6"])
        self.assertEqual([self.cells(r)[1] for r in rows[1:]], [fx.UNKNOWN, fx.RED])
        self.assertNotIn("divergent", rows[2].get_attribute("class"))
        self.assertEqual(self.cells(rows[2])[5].split("\n"),
                         ["%s signed by Other Ltd on 7" % common, "missing on 1: group %s"
                          % self.groups_containing("pc-8")])
        self.assertEqual(self.count("divergent"), 1)
        self.assertEqual(self.count("missing-files"), 1)

    def groups_containing(self, name):
        return [g[1:] for g, names in self.groups().items() if name in names][0]

    def test_find_in_page_finds_every_computer(self):
        targets = fx.fleet()
        driver = self.load(make_report(self.folder, "find", targets))
        for t in targets:
            driver.execute_script("window.getSelection().removeAllRanges();")
            self.assertTrue(driver.execute_script("return window.find(arguments[0])", t["target"]),
                            t["target"])

    def test_tables_keep_their_roles(self):
        # The rows are laid out as grids; a screen reader must still be told of tables.
        targets = fx.fleet()
        self.load(make_report(self.folder, "roles", targets))
        groups = len(fx.groups_of(targets))
        nodes = self.browser.driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
        roles = [n["role"]["value"] for n in nodes if not n.get("ignored") and "role" in n]
        self.assertEqual(roles.count("table"), 2)
        self.assertEqual(roles.count("row"), 2 + 4 + groups)  # each table's header, then its rows
        self.assertEqual(roles.count("columnheader"), 10 + 9)
        self.assertEqual(roles.count("cell"), 4 * 10 + groups * 9)  # the rate column's cells too

    def test_filter_and_sort(self):
        driver = self.load(make_report(self.folder, "sorting", fx.fleet()))
        box = driver.find_element(By.ID, "filter")
        self.type_filter(box, "PC-05")
        self.assertEqual([self.cells(r)[1].split("\n")[1:] for r in
                          self.rows("computer-table", True)], [["pc-02", "pc-05"]])
        # The objects its group holds are shown with it.
        self.assertEqual(sorted(self.cells(r)[1] for r in self.rows("object-table", True)),
                         sorted([fx.GREEN, fx.YELLOW, fx.RED]))
        groups = len(fx.groups_of(fx.fleet()))
        self.assertEqual(driver.find_element(By.ID, "shown").text,
                         "3 of 4 objects, 1 of %d groups shown" % groups)
        box.clear()
        self.type_filter(box, "x", "\b")
        self.assertEqual(len(self.rows("computer-table", True)), groups)
        self.assertEqual(len(self.rows("object-table", True)), 4)

        header = driver.find_element(By.CSS_SELECTOR, "#object-table th:nth-child(4) button")
        header.click()
        counts = [int(self.cells(r)[3].split()[0]) for r in self.rows("object-table")]
        self.assertEqual(counts, sorted(counts))
        header.click()
        counts = [int(self.cells(r)[3].split()[0]) for r in self.rows("object-table")]
        self.assertEqual(counts, sorted(counts, reverse=True))
        size = driver.find_element(By.CSS_SELECTOR, "#computer-table th:nth-child(2) button")
        size.click()
        size.click()
        sizes = [int(self.cells(r)[1].split()[0]) for r in self.rows("computer-table")]
        self.assertEqual(sizes, sorted(sizes, reverse=True))
        self.assertEqual(sizes[0], 4)
        # A filter still applies to rows that moved.
        self.type_filter(box, "pc-1")
        self.assertEqual(sorted(n for r in self.rows("computer-table", True)
                                for n in self.cells(r)[1].split("\n")[1:]),
                         ["pc-08", "pc-10", "pc-11", "pc-12"])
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
        self.assertEqual(objects[fx.UNKNOWN][9], "new to the fleet new on 1")
        self.assertEqual(objects[fx.RED][9].split("\n")[0], "gone from 1")
        self.assertEqual(objects[fx.GREEN][9], "")
        # The group it is new in is marked in the list of those that have it.
        unknown = [r for r in self.rows("object-table") if self.cells(r)[1] == fx.UNKNOWN][0]
        unknown.find_element(By.TAG_NAME, "summary").click()
        self.assertEqual(unknown.find_element(By.CSS_SELECTOR, ".groups").text,
                         "group %s 1 new" % self.groups_containing("pc-04"))
        computers = {}
        for r in self.rows("computer-table"):
            cells = self.cells(r)
            for name in cells[1].split("\n")[1:]:
                computers[name] = cells
        self.assertEqual(computers["pc-10"][1], "1 computer new\npc-10")
        self.assertEqual(computers["pc-10"][3], "scanned")
        self.assertEqual(computers["pc-old"][3], "missing")
        self.assertEqual(computers["pc-04"][8], "1 new")
        self.assertEqual(computers["pc-06"][8], "1 gone")
        self.assertEqual(computers["pc-01"][8], "")
        # pc-06 lost its red object; the others of its old group did not: groups apart now.
        self.assertEqual(computers["pc-06"][1], "1 computer\npc-06")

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
                                           module="</textarea><script>window.pwned=5</script>",
                                           load=fx.load("<b onclick=window.pwned=7>"),
                                           module_file=fx.module_file(
                                               "present", "<i>", "signed", "<u>x</u>"))],
                             error="<iframe src=javascript:window.pwned=6>" if n == 0 else None)
                   for n, name in enumerate(hostile)]
        driver = self.load(make_report(self.folder, "hostile", targets,
                                       extra=["--title", "<b>t</b>"]))
        self.assertEqual(driver.execute_script("return typeof window.pwned"), "undefined")
        with self.assertRaises(NoAlertPresentException):
            driver.switch_to.alert.text
        self.assert_quiet()  # a script the policy had to block would be logged here
        self.assertEqual(driver.title, "<b>t</b>")
        names = sorted(n for g in self.groups().values() for n in g)
        self.assertEqual(names, sorted(shown))
        ids = sorted(self.cells(r)[1] for r in self.rows("object-table"))
        self.assertEqual(ids, sorted("{%s}" % s for s in shown))
        first = [r for r in self.rows("object-table") if self.cells(r)[1] == "{%s}" % hostile[0]][0]
        self.assertEqual(self.cells(first)[4], "<b onclick=window.pwned=7> on 1")
        self.assertEqual(self.cells(first)[5], "<i> signed by <u>x</u> on 1")
        self.assertEqual(self.cells(first)[7], "<svg onload=window.pwned=4>")
        self.assertEqual(self.cells(first)[8], "</textarea><script>window.pwned=5</script>")
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "img, iframe, td svg, td b, td i"),
                         [])
        self.assertEqual(len(driver.find_elements(By.TAG_NAME, "script")), 1)
        # Opening its group copies the names as text.
        self.assertEqual(self.open_group(first, "g" + self.groups_containing(hostile[0]))[0],
                         [hostile[0]])
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "img, iframe, td svg"), [])
        self.type_filter(driver.find_element(By.ID, "filter"), "<img")
        self.assertEqual([self.cells(r)[1].split("\n")[1:] for r in
                          self.rows("computer-table", True)], [[hostile[0]]])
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
            targets = fx.fleet()
            driver = browser.open(make_report(folder, "plain", targets))
            self.assertEqual(driver.find_element(By.ID, "count-computers").text, "12")
            rows = driver.find_elements(By.CSS_SELECTOR, "#computer-table tbody tr")
            self.assertEqual(len(rows), len(fx.groups_of(targets)))
            self.assertTrue(all(r.is_displayed() for r in rows))
            self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "#object-table tbody tr")), 4)
            # Controls that need the script are not offered.
            self.assertFalse(driver.find_element(By.ID, "filter").is_displayed())
            self.assertFalse(driver.find_element(By.ID, "save-ratings").is_displayed())
            self.assertEqual([e.is_displayed()
                              for e in driver.find_elements(By.CSS_SELECTOR, "td.rate button")],
                             [False])
            # Every computer's name is shown in its group, and find-in-page finds it.
            for t in targets:
                driver.execute_script("window.getSelection().removeAllRanges();")
                self.assertTrue(driver.execute_script("return window.find(arguments[0])",
                                                      t["target"]), t["target"])
            # A collapsed list of groups still opens, and a group leads to its row and names.
            red = driver.find_elements(By.CSS_SELECTOR, "#object-table tbody tr")[1]
            groups = red.find_element(By.CSS_SELECTOR, ".groups")
            self.assertFalse(groups.is_displayed())
            red.find_element(By.TAG_NAME, "summary").click()
            link = groups.find_elements(By.CSS_SELECTOR, "a.group")[0]
            link.click()
            target = link.get_attribute("href").split("#")[1]
            self.assertTrue(driver.current_url.endswith("#" + target))
            names = driver.find_element(By.CSS_SELECTOR, "#%s .list" % target)
            self.assertTrue(names.is_displayed())
            self.assertEqual(names.text.split("\n"), ["pc-02", "pc-05"])
        finally:
            browser.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
