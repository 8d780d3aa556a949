// The plugwarden-scan program itself, run as a separate process: exit statuses, what reaches
// standard output and standard error, and its own database and backends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "LocalTestSupport.h"
#include "ProgramRun.h"
#include "cli/CliOptions.h"
#include "database/EmbeddedDatabase.h"
#include "platform/PlatformServices.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"
#include "xml/XmlNavigator.h"

namespace pw {
namespace {

// The first object of the database built into the program with the given risk code, with the
// fields the program's own lookup gives it.
std::optional<ObjectRecord> EmbeddedObject(const std::string& risk) {
  // Walks the BHO entries of the embedded XML in document order, reading each one's id and risk.
  // Entries with no id or another risk are skipped. Each remaining id is then looked up through a
  // scanner loaded with the same database, and an id the lookup does not find is also skipped.
  XmlNavigator database;
  database.SetDocument(EmbeddedDatabaseText());
  database.ResetPosition();
  if (!database.FindElement("dataroot")) return std::nullopt;
  database.IntoElement();
  InMemoryRegistry registry;
  test::RecordingNotifier notifier;
  // The scanner sits on an empty in-memory registry with a recording notifier. It is only used to
  // load the database and look ids up; nothing is scanned.
  ObjectScanner scanner(registry, SystemMessages(), notifier);
  scanner.LoadDatabase();
  while (database.FindElement("BHO")) {
    database.IntoElement();
    std::string id = database.FindElement("id") ? database.GetData() : "";
    std::string entryRisk = database.FindElement("risk") ? database.GetData() : "";
    database.OutOfElement();
    if (entryRisk != risk || id.empty()) continue;
    ObjectRecord record;
    record.id = id;
    DatabaseMatch match = scanner.Databases().Find(id);
    if (!match) continue;
    record.known = true;
    record.risk = match.entry->Field(kRisk);
    record.type = match.entry->Field(kType);
    record.file = match.entry->Field(kFile);
    record.desc = match.entry->Field(kDesc);
    record.link = match.entry->Field(kLink);
    return record;
  }
  return std::nullopt;
}

// Splits text on newlines. A trailing newline adds no empty last line, so "a\n" gives {"a"}. Blank
// lines in the middle are kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// An id carried by the hive that the database must not know. It is expected in the output with
// empty fields and the colour red.
constexpr char kUnknownId[] = "{0BADC0DE-1111-2222-3333-444455556666}";
constexpr char kSecret[] = "Pr0gram-S3cret";

// A usage error must exit with status 2, print nothing on standard output, and print exactly one
// line on standard error starting with the program name. A hive file that does not exist counts as
// such an error. --help is the contrast case: status 0 and exactly HelpText on standard output.
TEST(CliProgram, WrongCommandLinesEndWithOneLineAndStatusTwo) {
  const std::vector<std::string> cases[] = {
      {"--bogus", "host"},
      {"1.2.3"},
      {},
      {"-j", "0", "host"},
      {"--hive", "/nonexistent/SOFTWARE"},
      {"-f", "yaml", "host"},
  };
  for (const auto& args : cases) {
    test::ProgramRun run = test::RunProgram(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("plugwarden-scan: ", 0), 0u) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  }
  test::ProgramRun help = test::RunProgram({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, HelpText());
}

TEST(CliProgram, HiveAndLocalComputerWithTheBuiltInDatabase) {
  std::optional<ObjectRecord> red = EmbeddedObject("X");
  std::optional<ObjectRecord> green = EmbeddedObject("L");
  ASSERT_TRUE(red && green) << "the built-in database has no L or no X object";
  for (const ObjectRecord* o : {&*red, &*green}) {
    for (const std::string* cell : {&o->id, &o->type, &o->file, &o->desc, &o->link}) {
      // Rows are compared as raw TSV text, so the chosen records must have no tab, line break or
      // backslash in any cell.
      ASSERT_EQ(cell->find_first_of("\t\r\n\\"), std::string::npos) << *cell;
    }
  }
  test::TempDir dir;
  const std::string hive = dir.Path("SOFTWARE");
  test::BuildHive(hive, {std::string(test::kBhoPath) + "\\" + red->id,
                         std::string(test::kBhoPath) + "\\" + kUnknownId});
  std::filesystem::create_directory(dir.Path("prefix"));
  test::WriteFile(dir.Path("prefix/system.reg"),
                  "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n"
                  "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\"
                  "Browser Helper Objects\\\\" +
                      green->id + "] 1\n");
  const std::string prefix = "WINEPREFIX=" + dir.Path("prefix");

  test::ProgramRun run = test::RunProgram({"-f", "tsv", "--hive", hive, "127.0.0.1"}, {prefix});
  EXPECT_EQ(run.status, 1) << run.err;  // the red object and the unknown one
  EXPECT_EQ(run.err, "");
  // An expected TSV row. The view is native, registered_name and module are empty, and load is
  // allowed.
  auto row = [](const std::string& target, const ObjectRecord& o, const char* colour) {
    return target + "\t" + o.id + "\t" + o.risk + "\t" + o.type + "\t" + o.file + "\t" + o.desc +
           "\t" + o.link + "\t" + colour + "\tnative\t\t\tallowed";
  };
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(
      lines[0],
      "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\tview\tregistered_name\tmodule\tload");
  // The two hive rows come first, but the test does not rely on their order, so both sides are
  // sorted. The local computer's row comes last.
  std::vector<std::string> hiveRows(lines.begin() + 1, lines.begin() + 3);
  std::sort(hiveRows.begin(), hiveRows.end());
  std::vector<std::string> expected = {
      row(hive, *red, "red"), hive + "\t" + kUnknownId + "\t\t\t\t\t\tred\tnative\t\t\tallowed"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hiveRows, expected);
  EXPECT_EQ(lines[3], row("127.0.0.1", *green, "green"));

  // The same through --output: the file holds exactly that, and nothing is left beside it.
  std::filesystem::create_directory(dir.Path("reports"));
  const std::string report = dir.Path("reports/fleet.tsv");
  test::ProgramRun toFile =
      test::RunProgram({"-f", "tsv", "-o", report, "--hive", hive, "127.0.0.1"}, {prefix});
  EXPECT_EQ(toFile.status, 1);
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(test::ReadFile(report), run.out);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path("reports"))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  // The local registry holds only the green object, so this run exits with 0. A prefix path that
  // does not exist is a target failure with status 2, reported after the target's name.
  test::ProgramRun clean = test::RunProgram({"-q", "127.0.0.1"}, {prefix});
  EXPECT_EQ(clean.status, 0) << clean.err;
  test::ProgramRun noPrefix =
      test::RunProgram({"-q", "127.0.0.1"}, {"WINEPREFIX=" + dir.Path("none")});
  EXPECT_EQ(noPrefix.status, 2);
  EXPECT_EQ(noPrefix.err.rfind("plugwarden-scan: 127.0.0.1: ", 0), 0u) << noPrefix.err;
}

TEST(CliProgram, ThePasswordIsNeverShownWhateverItsSource) {
  test::TempDir dir;
  const std::string openFile = dir.Path("pw");
  test::WriteFile(openFile, std::string(kSecret) + "\n");
  // Mode 0644 lets other users read the file, which must bring the warning checked further down.
  chmod(openFile.c_str(), 0644);
  // Nothing listens there: the login fails, and its report must not carry the password.
  const std::vector<std::string> target = {"--timeout", "3", "--port", "9", "127.0.0.254"};
  struct Case {
    const char* source;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string input;
  };
  const Case cases[] = {
      {"variable", {"-U", "CORP\\admin"}, {std::string("PLUGWARDEN_PASSWORD=") + kSecret}, ""},
      {"file", {"-U", "admin", "--password-file", openFile}, {}, ""},
      {"standard input", {"-U", "admin", "--password-file", "-"}, {}, std::string(kSecret) + "\n"},
  };
  for (const Case& c : cases) {
    for (const char* format : {"table", "json"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-f", format});
      args.insert(args.end(), target.begin(), target.end());
      // Each password source is tried with both the table and the json formats. The login failure
      // must be reported, and the secret must appear on neither stream.
      test::ProgramRun run = test::RunProgram(args, c.environment, c.input);
      EXPECT_EQ(run.status, 2) << c.source;
      EXPECT_NE(run.err.find("127.0.0.254: Login Failed! ("), std::string::npos)
          << c.source << ": " << run.err;
      EXPECT_EQ(run.out.find(kSecret), std::string::npos) << c.source;
      EXPECT_EQ(run.err.find(kSecret), std::string::npos) << c.source;
    }
  }
  // The file's readable mode must bring a warning on standard error.
  test::ProgramRun warned = test::RunProgram(
      {"-U", "admin", "--password-file", openFile, "--timeout", "3", "--port", "9", "127.0.0.254"});
  EXPECT_NE(warned.err.find("can be read by other users"), std::string::npos) << warned.err;

  // No password anywhere and no terminal to ask on: refused before any connection.
  test::ProgramRun none = test::RunProgram({"-U", "admin", "127.0.0.254"});
  // The refusal must point to PLUGWARDEN_PASSWORD and come before any login attempt, so no login
  // failure is reported.
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("PLUGWARDEN_PASSWORD"), std::string::npos) << none.err;
  EXPECT_EQ(none.err.find("Login Failed!"), std::string::npos);
}

}  // namespace
}  // namespace pw
