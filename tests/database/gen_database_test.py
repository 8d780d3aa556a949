"""Rules of tools/gen-database: the exact text it writes, the tables it refuses, --check."""

import contextlib
import importlib.machinery
import importlib.util
import io
import os
import tempfile
import unittest

_PATH = os.environ.get("PW_GEN_DATABASE") or os.path.join(
    os.path.dirname(__file__), "..", "..", "tools", "gen-database")
_loader = importlib.machinery.SourceFileLoader("gen_database", _PATH)
_spec = importlib.util.spec_from_loader("gen_database", _loader)
gen = importlib.util.module_from_spec(_spec)
_loader.exec_module(gen)

HEADER = "id\talso\trisk\ttype\tfile\tlink\tdesc\n"
A = "{AAAAAAAA-1111-2222-3333-44444444444a}"
B = "{BBBBBBBB-1111-2222-3333-444444444444}"
C = "{CCCCCCCC-1111-2222-3333-444444444444}"


def Row(id=A, also="", risk="L", type="BHO", file="a.dll", link="", desc="An object."):
    return "\t".join([id, also, risk, type, file, link, desc]) + "\n"


def ReadBytes(path):
    with open(path, "rb") as f:
        return f.read()


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def Write(self, content, name="objects.tsv"):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
        return path

    def Run(self, *argv):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            status = gen.Main(list(argv))
        return status, err.getvalue()

    def test_writes_the_exact_layout_in_rating_order(self):
        source = self.Write(
            "# a comment\n" + HEADER +
            Row(id=C, risk="X", type="TB", file="*.dll", link="http://x.example/?a=1&b=2",
                desc="Adware <pops> & more") +
            Row(id=A, also=A.upper(), risk="O", file="", desc="Caf\u00e9 bar\u2122") +
            Row(id=B, risk="L", type="BHO TB", file="b.dll, c.dll", link="https://b.example/"))
        expected = (
            '<?xml version="1.0"?>\r\n'
            '<dataroot version="1.0.0.0" vendor="Plugwarden" url="https://plugwarden.example/" '
            'mail="support@plugwarden.example" comments="BHO Database">\r\n'
            "\t<BHO>\r\n\t\t<id>" + B + "</id>\r\n\t\t<risk>L</risk>\r\n"
            "\t\t<type>BHO TB</type>\r\n\t\t<file>b.dll, c.dll</file>\r\n"
            "\t\t<desc>An object.</desc>\r\n\t\t<link>https://b.example/</link>\r\n\t</BHO>\r\n"
            "\t<BHO>\r\n\t\t<id>" + A + "</id>\r\n\t\t<risk>O</risk>\r\n"
            "\t\t<type>BHO</type>\r\n\t\t<file></file>\r\n"
            "\t\t<desc>Caf\u00e9 bar\u2122</desc>\r\n\t\t<link></link>\r\n\t</BHO>\r\n"
            "\t<BHO>\r\n\t\t<id>" + A.upper() + "</id>\r\n\t\t<risk>O</risk>\r\n"
            "\t\t<type>BHO</type>\r\n\t\t<file></file>\r\n"
            "\t\t<desc>Caf\u00e9 bar\u2122</desc>\r\n\t\t<link></link>\r\n\t</BHO>\r\n"
            "\t<BHO>\r\n\t\t<id>" + C + "</id>\r\n\t\t<risk>X</risk>\r\n"
            "\t\t<type>TB</type>\r\n\t\t<file>*.dll</file>\r\n"
            "\t\t<desc>Adware &lt;pops&gt; &amp; more</desc>\r\n"
            "\t\t<link>http://x.example/?a=1&amp;b=2</link>\r\n\t</BHO>\r\n"
            "</dataroot>").encode("utf-8")
        self.assertEqual(gen.Generate(source), expected)

        # Row order within a rating is the table's, not sorted.
        source = self.Write(HEADER + Row(id=C) + Row(id=B) + Row(id=A))
        text = gen.Generate(source).decode()
        self.assertLess(text.index(C), text.index(B))
        self.assertLess(text.index(B), text.index(A))

    def test_refuses_bad_tables_naming_the_line(self):
        cases = [
            ("header", "id\trisk\ttype\tfile\tlink\tdesc\n" + Row(), ":1:", "header"),
            ("no header", "# only a comment\n", "objects.tsv", "no header"),
            ("field count", HEADER + Row()[:-1] + "\textra\n", ":2:", "8 fields"),
            ("id without braces", HEADER + Row(id=A[1:-1]), ":2:", "not a class identifier"),
            ("id too short", HEADER + Row(id=A[:-2] + "}"), ":2:", "not a class identifier"),
            ("also another id", HEADER + Row(also=B), ":2:", "not another letter case"),
            ("also the id itself", HEADER + Row(also=A), ":2:", "not another letter case"),
            ("also repeated", HEADER + Row(also=A.upper() + " " + A.upper()), ":2:", "repeats"),
            ("risk TB", HEADER + Row(risk="TB"), ":2:", "risk"),
            ("risk empty", HEADER + Row(risk=""), ":2:", "risk"),
            ("type X", HEADER + Row(type="X"), ":2:", "type"),
            ("link not http", HEADER + Row(link="ftp://x.example/"), ":2:", "link"),
            ("link with blank", HEADER + Row(link="http://x.example/a b"), ":2:", "link"),
            ("desc empty", HEADER + Row(desc=""), ":2:", "desc is empty"),
            ("trailing blank", HEADER + Row(desc="An object. "), ":2:", "blank"),
            ("control character", HEADER + Row(desc="An\x07object"), ":2:", "control"),
            ("same id twice", HEADER + Row() + Row(risk="X"), ":3:", "already listed"),
            ("id repeated as a case form", HEADER + Row(id=A.upper()) + Row(also=A.upper()),
             ":3:", "already listed"),
        ]
        for what, content, where, message in cases:
            with self.subTest(what):
                with self.assertRaises(gen.TableError) as caught:
                    gen.Generate(self.Write(content))
                self.assertIn(where, str(caught.exception))
                self.assertIn(message, str(caught.exception))

    def test_refuses_bad_encodings(self):
        for what, content in [("byte-order mark", b"\xef\xbb\xbf" + (HEADER + Row()).encode()),
                              ("not UTF-8", (HEADER + Row(desc="Caf")).encode()[:-1] + b"\xe9\n")]:
            with self.subTest(what):
                with self.assertRaises(gen.TableError):
                    gen.Generate(self.Write(content))

    def test_windows_line_ends_in_the_table_read_like_plain_ones(self):
        plain = self.Write(HEADER + Row(), "plain.tsv")
        crlf = self.Write((HEADER + Row()).replace("\n", "\r\n"), "crlf.tsv")
        self.assertEqual(gen.Generate(crlf), gen.Generate(plain))

    def test_check_and_write(self):
        source = self.Write(HEADER + Row())
        output = os.path.join(self.dir.name, "db.xml")

        status, err = self.Run("--source", source, "--output", output, "--check")
        self.assertEqual(status, 1, "a missing text is out of date")

        self.assertEqual(self.Run("--source", source, "--output", output)[0], 0)
        self.assertEqual(ReadBytes(output), gen.Generate(source))
        self.assertEqual(self.Run("--source", source, "--output", output, "--check")[0], 0)

        with open(output, "ab") as f:
            f.write(b"\r\n")
        status, err = self.Run("--source", source, "--output", output, "--check")
        self.assertEqual(status, 1)
        self.assertIn("run tools/gen-database", err)

        # A bad table leaves the text alone.
        before = ReadBytes(output)
        bad = self.Write(HEADER + Row(risk="Q"), "bad.tsv")
        status, err = self.Run("--source", bad, "--output", output)
        self.assertEqual(status, 2)
        self.assertIn("bad.tsv:2:", err)
        self.assertEqual(ReadBytes(output), before)


if __name__ == "__main__":
    unittest.main()
