"""The JSON Schema of plugwarden-scan's json and jsonl output, checked against what the program
writes for a Wine prefix and a computer that cannot be reached."""
import copy
import json
import os
import shutil
import socket
import tempfile
import unittest

import jsonschema

import report_fixtures as fx

SCAN = os.environ["PW_SCAN_PROGRAM"]
SCHEMA = os.environ["PW_RESULTS_SCHEMA"]


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # nobody listens once it is closed


class ResultsSchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)
        cls.folder = tempfile.mkdtemp(prefix="pw-schema-")
        cls.prefix = os.path.join(cls.folder, "prefix")
        fx.write_wine_prefix(cls.prefix, [
            (fx.GREEN, "&Address", "%SystemRoot%\\System32\\browseui.dll"),
            (fx.RED, "Search \u2028helper", ""),
            (fx.UNKNOWN, "<b>\x1b[2J", "C:\\Program Files\\u.dll")])
        cls.args = ["127.0.0.1", "--port", str(closed_port()), "--timeout", "5", "-N", "127.0.0.9"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def scan(self, form):
        status, out, err = fx.scan(SCAN, ["-q", "-f", form] + self.args, self.prefix)
        self.assertEqual(status, 2, err)  # one target fails
        return out

    def assert_valid(self, document):
        errors = [e.message for e in self.validator.iter_errors(document)]
        self.assertEqual(errors, [])

    def test_real_output_is_valid(self):
        document = json.loads(self.scan("json"))
        self.assert_valid(document)
        targets = {t["target"]: t for t in document["targets"]}
        self.assertEqual(len(targets["127.0.0.1"]["objects"]), 3)
        self.assertEqual(targets["127.0.0.9"]["status"], "error")
        lines = self.scan("jsonl").split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines[:-1]), 2)
        for line in lines[:-1]:
            self.assert_valid(json.loads(line))
        # Raw U+2028 in a string does not end a line.
        self.assertTrue(any("\u2028" in line for line in lines))

    def test_module_files_are_valid(self):
        # The prefix's drive C: holds one of the three modules; the others are missing or
        # cannot be named for the whole machine.
        drive = os.path.join(self.folder, "modules", "drive_c")
        os.makedirs(os.path.join(drive, "Program Files"))
        with open(os.path.join(drive, "Program Files", "u.dll"), "wb") as f:
            f.write(b"MZ not really a program")
        prefix = os.path.join(self.folder, "modules")
        fx.write_wine_prefix(prefix, [
            (fx.GREEN, "a", "C:\\Windows\\System32\\gone.dll"),
            (fx.RED, "b", "%APPDATA%\\b.dll"),
            (fx.UNKNOWN, "c", "C:\\Program Files\\u.dll")])
        os.makedirs(os.path.join(prefix, "dosdevices"))
        os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
        for form in ("json", "jsonl"):
            status, out, err = fx.scan(SCAN, ["-q", "--modules", "-f", form, "127.0.0.1"], prefix)
            self.assertEqual(status, 1, err)  # a red object
            document = json.loads(out.split("\n")[0])
            self.assert_valid(document)
            if form == "json":
                document = document["targets"][0]
        files = {o["id"]: o["module_file"] for o in document["objects"]}
        self.assertEqual(files[fx.GREEN]["state"], "missing")
        self.assertEqual(files[fx.RED]["state"], "not read")
        self.assertIsNone(files[fx.RED]["path"])
        present = files[fx.UNKNOWN]
        self.assertEqual(present["state"], "present")
        self.assertEqual(present["size"], 23)
        wrong = [{"state": "gone"}, {"sha256": "ABC"}, {"size": -1}, {"modified": "yesterday"},
                 {"machine": "mips"}, {"signature": {"state": "signed"}},
                 {"version": {"file_version": "1.2"}}]
        for change in wrong:
            broken = copy.deepcopy(document)
            next(o for o in broken["objects"] if o["id"] == fx.UNKNOWN)["module_file"].update(change)
            self.assertFalse(self.validator.is_valid(broken), change)
        missing = copy.deepcopy(document)
        next(o for o in missing["objects"] if o["id"] == fx.GREEN)["module_file"].update(
            sha256="0" * 64)
        self.assertFalse(self.validator.is_valid(missing))

    def test_schema_refuses_what_is_not_output_and_allows_later_fields(self):
        good = json.loads(self.scan("json"))
        local = next(i for i, t in enumerate(good["targets"]) if t["target"] == "127.0.0.1")
        unknown = next(i for i, o in enumerate(good["targets"][local]["objects"])
                       if not o["known"])
        known = 1 - unknown if unknown < 2 else 0

        def changed(change):
            document = copy.deepcopy(good)
            change(document["targets"][local], document["targets"][local]["objects"])
            return document

        wrong = [
            lambda t, o: o[known].pop("module"),
            lambda t, o: o[known].update(colour="blue"),
            lambda t, o: o[known].update(view="both"),
            lambda t, o: o[unknown].update(database="built-in"),
            lambda t, o: o[known].update(risk="Q"),
            lambda t, o: t.update(status="ok", error="why"),
            lambda t, o: t.update(status="error", error=None),
            lambda t, o: t.update(source="cloud"),
            lambda t, o: t.pop("objects"),
            lambda t, o: o[known].pop("load"),
            lambda t, o: o[known].update(load="startup"),
            lambda t, o: o[known]["load"].update(machine="maybe"),
            lambda t, o: o[known]["load"]["users"].append({"sid": "S-1-5-21-1", "name": "",
                                                           "state": "on"}),
            lambda t, o: t.update(remote_registry_service={"state": "running"}),
        ]
        for n, change in enumerate(wrong):
            self.assertFalse(self.validator.is_valid(changed(change)), n)
        self.assert_valid(changed(lambda t, o: [t.update(later={"x": 1}),
                                                o[known].update(later="startup")]))
        # What --start-remote-registry adds to a target, and a user whose settings were read.
        service = {"state": "stopped", "start_type": "disabled", "start_type_changed": True,
                   "started": True, "put_back": True, "left_state": None,
                   "left_start_type": None}
        self.assert_valid(changed(lambda t, o: [
            t.update(remote_registry_service=service),
            o[known]["load"]["users"].append({"sid": "S-1-5-21-1-1001", "name": "alice",
                                              "state": "disabled by the user"})]))


if __name__ == "__main__":
    unittest.main()
