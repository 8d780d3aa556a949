#!/usr/bin/python3
"""Seeds for pw_fuzz_results from plugwarden-scan's own output:
make_fuzz_seeds.py PLUGWARDEN_SCAN DIR. A Wine prefix with a known, a red and an unknown object
(one module file on its C: drive, one missing, one not named) is scanned beside two network
targets where nothing listens, as json and jsonl. Each seed is the fuzz target's first byte
(bit 7: wrap the lines into a document; low bits: the piece size, 0 all at once) and the text."""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_fixtures as fixtures  # noqa: E402


def main():
    program, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        prefix = os.path.join(folder, "prefix")
        fixtures.write_wine_prefix(prefix, [
            (fixtures.GREEN, "Address bar", "C:\\Windows\\system32\\browseui.dll"),
            (fixtures.RED, "Red\u2028helper \"quoted\"", "C:\\Program Files\\red\\red.dll"),
            (fixtures.UNKNOWN, "Unknown \u00e9t\u00e9", "")])
        drive = os.path.join(folder, "drive_c")
        os.makedirs(os.path.join(drive, "Windows", "system32"))
        with open(os.path.join(drive, "Windows", "system32", "browseui.dll"), "wb") as f:
            f.write(b"MZ" + bytes(62))
        os.makedirs(os.path.join(prefix, "dosdevices"))
        os.symlink(drive, os.path.join(prefix, "dosdevices", "c:"))
        args = ["--modules", "--view", "both", "-j", "1", "--port", "1", "--timeout", "1",
                "127.0.0.1", "127.0.0.2", "127.0.0.3"]
        texts = {}
        for form in ("json", "jsonl"):
            status, text, errors = fixtures.scan(program, ["-f", form] + args, prefix)
            if status != 2 or not text:
                sys.exit("unexpected scan: status %d, %s" % (status, errors))
            texts[form] = text
    lines = texts["jsonl"]
    document = json.loads(texts["json"])
    seeds = {
        "json": (0, texts["json"]),
        "json-laid-out": (0, json.dumps(document, ensure_ascii=False, indent=2) + "\n"),
        "json-pieces": (7, texts["json"]),
        "jsonl": (0, lines),
        "jsonl-pieces": (5, lines),
        "jsonl-crlf-pieces": (13, lines.replace("\n", "\r\n")),
        "jsonl-wrapped": (0x80 | 3, lines),
        "jsonl-one-line": (0, lines.splitlines(keepends=True)[0]),
    }
    for name, (first, text) in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([first]) + text.encode("utf-8"))


if __name__ == "__main__":
    main()
