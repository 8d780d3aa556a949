/*
 * Exercises the report side of the program: ReadResultText turning scan results, as JSON Lines or
 * as one {"targets": [...]} document, into FleetTarget values; RunReport driving the whole command
 * over an in-memory ReportIo; and BuildReportPage keeping target text inert while pinning its
 * script and style by hash. FakeReport supplies the input files and captures standard output,
 * standard error and every replaced file, so each command test can check all three. Reading is all
 * or nothing: a refusal names the input and the line or target, and leaves the caller's vector as
 * it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "report/FleetReport.h"
#include "report/ReportCommand.h"
#include "report/ResultReader.h"
#include "report/Sha256.h"

namespace pw {
namespace {

// Lines as plugwarden-scan writes them, one target each.
const std::string kGreenLine =
    R"({"target":"pc-1","source":"remote","status":"ok","error":null,"objects":[{"id":"{G}",)"
    R"("risk":"L","type":"BHO","file":"g.dll","desc":"Green","link":"","colour":"green",)"
    R"("known":true,"view":"native","registered_name":"G","module":"g.dll","database":"built-in"}]})";
// A target whose scan failed: status "error" with a message and an empty list; the tests expect ok
// to be false and the message kept word for word.
const std::string kFailedLine =
    R"({"target":"pc-2","source":"remote","status":"error","error":"Login Failed!","objects":[]})";

// Builds one line with a single unknown, red, wow64 object whose database is null. The target and
// id are spliced in without JSON escaping, so callers pass text that needs none.
std::string UnknownLine(const std::string& target, const std::string& id) {
  return R"({"target":")" + target +
         R"(","source":"remote","status":"ok","error":null,"objects":[{"id":")" + id +
         R"(","risk":"","type":"","file":"","desc":"","link":"","colour":"red","known":false,)"
         R"("view":"wow64","registered_name":"","module":"x.dll","database":null}]})";
}

// The same three targets written three ways must read back identically, field for field.
TEST(ReadResultText, JsonAndJsonLinesReadAlike) {
  std::vector<FleetTarget> lines, document, laidOut;
  // A raw U+2028 in a string is not a line end; CR before LF and unknown fields are ignored.
  std::string withSeparator = UnknownLine("pc-\xe2\x80\xa8x", "{U}");
  // Inserting at position 1, just after the opening brace, puts an unknown field with a nested
  // object and list ahead of all known fields, so the reader must skip it.
  withSeparator.insert(1, R"("load":{"when":[1,2]},)");
  // JSON Lines with a CR before one LF and an empty line between records; the empty line adds no
  // target, which is why three are expected.
  EXPECT_EQ(ReadResultText(kGreenLine + "\r\n\n" + kFailedLine + "\n" + withSeparator, "in", lines),
            "");
  // The same records as one document on a single line.
  EXPECT_EQ(ReadResultText(
                R"({"targets":[)" + kGreenLine + "," + kFailedLine + "," + withSeparator + "]}\n",
                "in", document),
            "");
  // The document laid out over several lines; it must still be read as one document and not as
  // JSON Lines.
  EXPECT_EQ(ReadResultText("{\n  \"targets\": [\n" + kGreenLine + ",\n" + kFailedLine + ",\n" +
                               withSeparator + "\n  ]\n}\n",
                           "in", laidOut),
            "");
  for (const auto* read : {&lines, &document, &laidOut}) {
    ASSERT_EQ(read->size(), 3u);
    const FleetObject& g = (*read)[0].objects.at(0);
    EXPECT_EQ(g.id, "{G}");
    EXPECT_EQ(g.colour, "green");
    EXPECT_TRUE(g.known);
    EXPECT_EQ(g.database, "built-in");
    EXPECT_EQ(g.registeredName, "G");
    EXPECT_FALSE((*read)[1].ok);
    EXPECT_EQ((*read)[1].error, "Login Failed!");
    EXPECT_EQ((*read)[2].name, "pc-\xe2\x80\xa8x");
    EXPECT_EQ((*read)[2].objects.at(0).view, "wow64");
    // A null database reads as the empty string.
    EXPECT_EQ((*read)[2].objects.at(0).database, "");
  }
  // Empty text is not an error and yields no targets.
  std::vector<FleetTarget> none;
  EXPECT_EQ(ReadResultText("", "empty", none), "");
  EXPECT_TRUE(none.empty());
}

// Each broken input must give exactly the named error: "in:N:" for line N of JSON Lines, "in:
// target N:" for an entry inside a document.
TEST(ReadResultText, WhatIsNotAResultIsNamedAndNothingIsUsed) {
  // Replaces the first occurrence of from, turning a good line into a bad one in a single field.
  auto replaced = [](std::string line, const std::string& from, const std::string& to) {
    return line.replace(line.find(from), from.size(), to);
  };
  struct Case {
    std::string text, error;
  } cases[] = {
      {kGreenLine + "\n" + kGreenLine.substr(0, 40) + "\n", "in:2: not JSON ("},
      {kGreenLine + "\n\n[1,2]\n", "in:3: not a JSON object"},
      {replaced(kGreenLine, R"("target":"pc-1")", R"("target":7)"),
       "in:1: \"target\" is missing or not a string"},
      {replaced(kGreenLine, R"("status":"ok")", R"("status":"fine")"),
       "in:1: \"status\" must be \"ok\" or \"error\""},
      {replaced(kGreenLine, R"("error":null)", R"("error":"why")"),
       "in:1: \"error\" must be null when the status is ok and a string when it is error"},
      {replaced(kGreenLine, R"("colour":"green")", R"("colour":"blue")"),
       "in:1: an object's \"colour\" must be green, yellow or red (object 1)"},
      {replaced(kGreenLine, R"("view":"native")", R"("view":"both")"),
       "in:1: an object's \"view\" must be native or wow64 (object 1)"},
      {replaced(kGreenLine, R"("known":true)", R"("known":"yes")"),
       "in:1: an object's \"known\" is missing or not true or false (object 1)"},
      {replaced(kGreenLine, R"(,"module":"g.dll")", ""),
       "in:1: an object's \"module\" is missing or not a string (object 1)"},
      {replaced(kFailedLine, R"("objects":[])", R"("objects":{})"),
       "in:1: \"objects\" is missing or not a list"},
      {R"({"targets":[)" + kGreenLine + R"(,{"target":"x"}]})",
       "in: target 2: \"source\" is missing or not a string"},
      {R"({"targets":{}})", "in:1: \"targets\" is not a list"},
      {kGreenLine + "\nbad\xff\n", "in:2: not JSON ("},
      // A number beyond a double is refused like bad syntax, in a line or a one-line document.
      {kGreenLine + "\n" + replaced(kGreenLine, R"("risk":"L")", R"("risk":1e999999)"),
       "in:2: not JSON (number overflow parsing '1e999999')"},
      {R"({"targets":[)" + replaced(kGreenLine, R"("known":true)", R"("known":-1E+400)") + "]}",
       "in:1: not JSON (number overflow parsing '-1E+400')"},
  };
  for (const Case& c : cases) {
    // The vector starts with one element, so a reader that appended anything, even the good lines
    // before the bad one, is caught.
    std::vector<FleetTarget> targets(1);
    std::string error = ReadResultText(c.text, "in", targets);
    // The parser's own words follow "not JSON (".
    if (c.error.back() == '(') error.resize(std::min(error.size(), c.error.size()));
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(targets.size(), 1u) << c.text;  // nothing appended, not even the good lines
  }
}

// The program with files in memory.
struct FakeReport {
  // Input files by path; "-" stands for standard input.
  std::map<std::string, std::string> files;
  std::string out, err;
  // Every file the command replaced, by path, with its full text.
  std::map<std::string, std::string> written;

  // Wires each ReportIo callback to this object's maps and strings and returns RunReport's exit
  // code (0 on success, 2 on any refusal in these tests).
  int Run(const std::vector<std::string>& args) {
    ReportIo io;
    io.read = [&](const std::string& path, std::string* error) -> std::optional<std::string> {
      auto it = files.find(path);
      // A missing path fails with the wording the command tests expect after the program's prefix.
      if (it == files.end()) {
        *error = "cannot read " + path + ": No such file or directory";
        return std::nullopt;
      }
      return it->second;
    };
    io.writeOut = [&](std::string_view text) {
      out += text;
      return true;
    };
    io.writeErr = [&](std::string_view text) { err += text; };
    // Replacing a file always succeeds here, so the error pointer is never written.
    io.replaceFile = [&](const std::string& path, std::string_view text, std::string*) {
      written[path] = std::string(text);
      return true;
    };
    // A fixed time makes the page's "Made ..." line predictable.
    io.now = "2026-12-14 03:00 UTC";
    return RunReport(args, io);
  }
};

// Returns the text after the first open up to the next close; empty when open is absent, and the
// rest of the text when close is absent.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  std::size_t start = text.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  return text.substr(start, text.find(close, start) - start);
}

// Two shards and standard input merge into one page written to -o, with nothing printed.
TEST(RunReport, ShardsAndStandardInputMakeOnePage) {
  FakeReport report;
  report.files = {{"a.jsonl", kGreenLine + "\n"},
                  {"b.jsonl", kFailedLine + "\n"},
                  {"-", UnknownLine("pc-3", "{U}") + "\n"}};
  ASSERT_EQ(report.Run({"-o", "fleet.html", "a.jsonl", "b.jsonl", "-"}), 0) << report.err;
  EXPECT_EQ(report.err, "");
  EXPECT_EQ(report.out, "");
  const std::string& page = report.written["fleet.html"];
  // Three computers: pc-1 with one green object, pc-2 failed, pc-3 with one red unknown.
  EXPECT_EQ(Between(page, "id=\"count-computers\">", "<"), "3");
  EXPECT_EQ(Between(page, "id=\"count-failed\">", "<"), "1");
  EXPECT_EQ(Between(page, "id=\"count-red\">", "<"), "1");
  EXPECT_EQ(Between(page, "id=\"count-green\">", "<"), "1");
  EXPECT_NE(page.find("Made 2026-12-14 03:00 UTC from a.jsonl, b.jsonl, standard input"),
            std::string::npos);
  // Without a baseline the page has no changes section.
  EXPECT_EQ(page.find("Since the baseline"), std::string::npos);

  // Standard output without -o; the baseline adds the changes.
  FakeReport compared;
  // The baseline saw {V} on pc-3 and now {U} is there instead, giving one new instance and one
  // gone from the fleet.
  compared.files = {{"-", kGreenLine + "\n" + UnknownLine("pc-3", "{U}") + "\n"},
                    {"old.jsonl", kGreenLine + "\n" + UnknownLine("pc-3", "{V}") + "\n"}};
  ASSERT_EQ(compared.Run({"--baseline=old.jsonl"}), 0) << compared.err;
  EXPECT_EQ(Between(compared.out, "id=\"count-new-instances\">", "<"), "1");
  EXPECT_EQ(Between(compared.out, "id=\"count-gone-from-fleet\">", "<"), "1");
}

// Any bad input or option must exit with 2, print one prefixed message to standard error, and
// neither print nor write a page.
TEST(RunReport, WrongInputOrCommandLineWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-o", "out.html", "good.jsonl", "bad.jsonl"},
       "plugwarden-report: bad.jsonl:2: \"objects\" is missing or not a list\n"},
      {{"-o", "out.html", "-b", "bad.jsonl", "good.jsonl"},
       "plugwarden-report: bad.jsonl:2: \"objects\" is missing or not a list\n"},
      {{"-o", "out.html", "absent.jsonl"},
       "plugwarden-report: cannot read absent.jsonl: No such file or directory\n"},
      {{"-o", "out.html", "good.jsonl", "huge.jsonl"},
       "plugwarden-report: huge.jsonl:2: not JSON (number overflow parsing '1e999999')\n"},
      {{"--frobnicate"}, "plugwarden-report: unknown option \"--frobnicate\" (see --help)\n"},
      {{"good.jsonl", "-o"}, "plugwarden-report: -o needs a value\n"},
  };
  for (const Case& c : cases) {
    FakeReport report;
    // bad.jsonl's second line lacks "objects"; huge.jsonl's second line has a number too large for
    // a double, which is refused as a parse error before any missing field is noticed.
    report.files = {{"good.jsonl", kGreenLine + "\n"},
                    {"bad.jsonl", kGreenLine + "\n" +
                                      R"({"target":"x","source":"remote",)"
                                      R"("status":"ok","error":null})" +
                                      "\n"},
                    {"huge.jsonl", kGreenLine + "\n" + R"({"target":"x","risk":1e999999})"}};
    EXPECT_EQ(report.Run(c.args), 2);
    EXPECT_EQ(report.err, c.err);
    EXPECT_EQ(report.out, "");
    EXPECT_TRUE(report.written.empty());
  }
}

// Counts matches that may overlap, stepping one character past each hit.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Puts markup, quotes and closing tags into every text field to check that the page escapes them
// all.
TEST(ReportPage, TargetTextIsInertAndTheScriptIsTheOneThePolicyAllows) {
  const std::string hostile = "<img src=x onerror=alert(1)>\"'</td></script><script>alert(2)";
  FleetTarget target;
  target.name = hostile;
  target.source = "remote";
  target.ok = false;
  target.error = hostile;
  FleetObject unknown;
  unknown.id = hostile;
  unknown.colour = "red";
  unknown.view = "native";
  unknown.registeredName = hostile;
  unknown.module = hostile;
  // Same as the unknown object but with an ESC control character in its id.
  FleetObject control = unknown;
  control.id = "{CTRL\x1b[2J}";
  // A known object with a risk rating and a hostile description.
  FleetObject known = unknown;
  known.id = "{KNOWN}";
  known.known = true;
  known.risk = "X";
  known.desc = hostile;
  target.objects = {unknown, control, known};
  const std::string page = BuildReportPage(BuildFleetReport({target}, nullptr), {hostile, ""});

  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("</td></script>"), std::string::npos);
  // The only script element is the page's own.
  EXPECT_EQ(Occurrences(page, "<script"), 1u);
  const std::string script = Between(page, "<script>", "</script>");
  // The script body's SHA-256 must appear in the policy's script-src, so the browser runs that
  // script and no other.
  const auto digest = Sha256(script);
  EXPECT_NE(page.find("script-src 'sha256-" + Base64(digest.data(), digest.size()) + "'"),
            std::string::npos);
  const auto styleDigest = Sha256(Between(page, "<style>", "</style>"));
  EXPECT_NE(page.find("style-src 'sha256-" + Base64(styleDigest.data(), styleDigest.size()) + "'"),
            std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  // Only the unknown object whose identifier a site database can hold gets a rating control.
  EXPECT_EQ(Occurrences(page, "<button type=\"button\" data-id="), 1u);
  // The button's data-id holds the hostile id HTML-escaped.
  EXPECT_NE(page.find("data-id=\"" + HtmlEscaped(hostile) + "\""), std::string::npos);
  // The control character is shown as a visible \x1b escape instead of the raw byte.
  EXPECT_NE(page.find("{CTRL\\x1b[2J}"), std::string::npos);
}

}  // namespace
}  // namespace pw
