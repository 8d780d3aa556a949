/*
 * Checks the text escaping declared in io/TextEscape.h. A table gives, for each input, the
 * expected output of Escaped in five forms; TerminalSafe must match the Terminal form. Further
 * tables pin down which leading characters the CSV form prefixes with a quote, and which texts
 * KeptExactly accepts.
 */
#include <gtest/gtest.h>

#include "io/TextEscape.h"

namespace pw {
namespace {

// One text in every form. A backslash is escaped wherever escapes are written, so the text
// "\x1b" and a real ESC never look alike; the site database keeps an identifier exactly or
// not at all.
TEST(Escaped, EveryFormShowsEscapesThatCannotBeForged) {
  // One input and its expected output in each form.
  struct Case {
    const char* name;
    std::string in;
    const char* terminal;
    const char* tsv;
    const char* csv;
    const char* html;
    const char* siteDatabase;
  };
  // A backslash is doubled in every form except the site database, so the written text "\x1b"
  // differs from an escaped real control byte. Only TSV uses short escapes for TAB, CR and LF. CSV
  // quotes a cell holding a quote, comma or formula-like start, and doubles inner quotes. HTML and
  // the site database use character entities.
  const Case cases[] = {
      {"plain", "plain caf\xc3\xa9", "plain caf\xc3\xa9", "plain caf\xc3\xa9", "plain caf\xc3\xa9",
       "plain caf\xc3\xa9", "plain caf\xc3\xa9"},
      {"a backslash", "C:\\x86\\n.dll", "C:\\\\x86\\\\n.dll", "C:\\\\x86\\\\n.dll",
       "C:\\\\x86\\\\n.dll", "C:\\\\x86\\\\n.dll", "C:\\x86\\n.dll"},
      {"the text of an escape", "\\x1b[2J", "\\\\x1b[2J", "\\\\x1b[2J", "\\\\x1b[2J", "\\\\x1b[2J",
       "\\x1b[2J"},
      {"a real escape", "\x1b[2J", "\\x1b[2J", "\\x1b[2J", "\\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
      {"C1 CSI",
       "\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m", "\\xc2\\x9b31m", "\\xc2\\x9b31m", "\\xc2\\x9b31m", "\\xc2\\x9b31m"},
      {"no-break space stays", "nb\xc2\xa0sp", "nb\xc2\xa0sp", "nb\xc2\xa0sp", "nb\xc2\xa0sp",
       "nb\xc2\xa0sp", "nb\xc2\xa0sp"},
      {"DEL", "del\x7f", "del\\x7f", "del\\x7f", "del\\x7f", "del\\x7f", "del\\x7f"},
      {"not UTF-8", "bad\xff\xe2\x82", "bad\\xff\\xe2\\x82", "bad\\xff\\xe2\\x82",
       "bad\\xff\\xe2\\x82", "bad\\xff\\xe2\\x82", "bad\\xff\\xe2\\x82"},
      {"line ends and TAB", "a\tb\r\n", "a\\x09b\\x0d\\x0a", "a\\tb\\r\\n", "a\\x09b\\x0d\\x0a",
       "a\\x09b\\x0d\\x0a", "a\\x09b\\x0d\\x0a"},
      {"NUL", std::string("a\0b", 3), "a\\x00b", "a\\x00b", "a\\x00b", "a\\x00b", "a\\x00b"},
      {"text turned around",
       "\xe2\x80\xae"
       "gnp.exe",
       "\\u202egnp.exe", "\\u202egnp.exe", "\\u202egnp.exe", "\\u202egnp.exe",
       "\xe2\x80\xae"
       "gnp.exe"},
      {"markup", "<a href='x'>&\"", "<a href='x'>&\"", "<a href='x'>&\"", "\"<a href='x'>&\"\"\"",
       "&lt;a href=&#39;x&#39;&gt;&amp;&quot;", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;"},
      {"a formula", "=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")",
       "\"'=HYPERLINK(\"\"x\"\")\"", "=HYPERLINK(&quot;x&quot;)", "=HYPERLINK(&quot;x&quot;)"},
      {"a comma", "com,ma", "com,ma", "com,ma", "\"com,ma\"", "com,ma", "com,ma"},
      {"a script", "<script>alert('x')</script>", "<script>alert('x')</script>",
       "<script>alert('x')</script>", "<script>alert('x')</script>",
       "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
       "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"line separator stays",
       "a\xe2\x80\xa8"
       "b",
       "a\xe2\x80\xa8"
       "b",
       "a\xe2\x80\xa8"
       "b",
       "a\xe2\x80\xa8"
       "b",
       "a\xe2\x80\xa8"
       "b",
       "a\xe2\x80\xa8"
       "b"},
      {"U+FFFF", "\xef\xbf\xbf", "\xef\xbf\xbf", "\xef\xbf\xbf", "\xef\xbf\xbf", "\xef\xbf\xbf",
       "\xef\xbf\xbf"},
      {"empty", "", "", "", "", "", ""},
  };
  // TerminalSafe must give exactly what the Terminal form gives on every row.
  for (const Case& c : cases) {
    EXPECT_EQ(Escaped(c.in, TextForm::Terminal), c.terminal) << c.name;
    EXPECT_EQ(TerminalSafe(c.in), c.terminal) << c.name;
    EXPECT_EQ(Escaped(c.in, TextForm::Tsv), c.tsv) << c.name;
    EXPECT_EQ(Escaped(c.in, TextForm::Csv), c.csv) << c.name;
    EXPECT_EQ(Escaped(c.in, TextForm::Html), c.html) << c.name;
    EXPECT_EQ(Escaped(c.in, TextForm::SiteDatabase), c.siteDatabase) << c.name;
  }
}

// A spreadsheet reads a cell that starts with one of = + - @ TAB CR as a formula; only the
// first character counts.
TEST(Escaped, CsvDisarmsOnlyAFormulaLikeStart) {
  // A quote is added only when the first character is one of these. The TAB and CR are still
  // escaped after the quote. A blank or a backslash before '=' leaves the cell unprefixed, and
  // that backslash is doubled as usual.
  const std::pair<const char*, const char*> cases[] = {
      {"+1", "'+1"},          {"-2", "'-2"},      {"@SUM(A1)", "'@SUM(A1)"}, {"\tcmd", "'\\x09cmd"},
      {"\rcmd", "'\\x0dcmd"}, {"a=b-c", "a=b-c"}, {"\\=x", "\\\\=x"},        {" =x", " =x"},
  };
  for (const auto& [in, csv] : cases) EXPECT_EQ(Escaped(in, TextForm::Csv), csv) << in;
}

TEST(KeptExactly, RefusesWhatASiteDatabaseCannotHold) {
  // Empty text, control bytes, invalid UTF-8 and NUL are refused. The U+FFFF bytes that every
  // Escaped form passes through unchanged are refused here too, so KeptExactly is stricter than
  // the escaping.
  const std::pair<std::string, bool> cases[] = {
      {"{0A0B0C0D-0000-4000-8000-000000000001}", true},
      {"caf\xc3\xa9 \xe2\x80\xae<&>", true},
      {"back\\slash", true},
      {"", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},
      {"bad\xff", false},
      {"\xef\xbf\xbe", false},
      {"\xef\xbf\xbf", false},
      {std::string("nul\0", 4), false},
  };
  for (const auto& [text, kept] : cases) EXPECT_EQ(KeptExactly(text), kept) << text;
}

}  // namespace
}  // namespace pw
