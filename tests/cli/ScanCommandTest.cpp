/*
 * Tests the scan command end to end, in process: RunCli is handed a planted World (registry
 * objects, network answers and failures, hive files) and, where needed, a PlantedIo that stands in
 * for the environment, the terminal and the output writer. ScanCommandTest moves each test into a
 * fresh temporary folder, so relative paths in the arguments (hives, report files, target lists,
 * databases) are created and read there and removed afterwards. FormatTest builds on it with a
 * hive and a network target and checks each output format byte for byte. The other tests cover
 * exit status, argument and input errors, how the output file is replaced, password sources,
 * progress lines, the whole-scan deadline, streaming of JSON lines, target lists and site
 * databases.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "CliFixture.h"
#include "cli/ThreadScan.h"

namespace pw {
namespace {

using test::kGreenId;
using test::kRedId;
using test::kUnknownId;
using test::kYellowId;
using test::PlantedIo;
using test::RunCli;
using test::World;

// Reads the whole file in binary mode, so \r and \r\n line ends come back unchanged. A file that
// cannot be opened yields an empty string. On a FIFO, opening blocks until a writer appears and
// reading ends when that writer closes, which the pipe test relies on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  // The temporary stream is flushed and closed at the end of this statement, so the text is on
  // disk before chmod runs; this is how a mode-0000 file still gets its content.
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// Returns the folder's names sorted, without "." and "..", so a test can compare the whole listing
// with one vector; a folder that cannot be opened gives an empty list.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs in a fresh temporary folder, so hive and output paths are short and fixed.
class ScanCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's of this array in place, so afterwards it holds the created folder's
    // path.
    char pattern[] = "/tmp/pw-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    // The previous working folder is saved before changing to the temporary one, so TearDown can
    // return to it; a path longer than the buffer makes getcwd fail and the ASSERT stops the test.
    ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
    ASSERT_EQ(chdir(m_folder.c_str()), 0);
  }
  void TearDown() override {
    // Going back first means the folder being removed is never the current one.
    EXPECT_EQ(chdir(m_previous), 0);
    std::string command = "rm -rf '" + m_folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // A hive file the planted backend answers for with these objects.
  void AddHive(const std::string& path, const std::vector<std::string>& ids) {
    // The file only has to exist and be readable for the command's checks; its objects come from
    // m_world.hives, keyed by the exact string later passed to --hive.
    WriteFile(path, "regf");
    m_world.hives[path] = ids;
  }

  // Shared by every RunCli call within one test, so the network's recorded calls add up across
  // runs, which the password-order test counts on.
  World m_world;
  std::string m_folder;
  char m_previous[4096];
};

// The fixture of the format tests: a hive with a yellow and a red object, then a network
// target with a green and an unknown one.
class FormatTest : public ScanCommandTest {
 protected:
  // The base SetUp has to run first so the hive file is written inside the temporary folder.
  void SetUp() override {
    ScanCommandTest::SetUp();
    AddHive("SOFTWARE", {kYellowId, kRedId});
    test::AddObjects(m_world.registry, {kGreenId, kUnknownId});
  }
  test::CommandRun RunFormat(const char* format) {
    // The hive comes before the address, so every format lists the hive's two rows before the
    // network target's two.
    return RunCli(m_world, {"-f", format, "--hive", "SOFTWARE", "10.0.0.5"});
  }
};

TEST_F(FormatTest, Text) {
  auto run = RunFormat("text");
  // Status 1 because a red and an unknown object were found and no target failed.
  EXPECT_EQ(run.status, 1);
  // Text rows have no header, are tab-separated and end in \r; the unknown object keeps its id and
  // leaves every other field empty.
  EXPECT_EQ(
      run.out,
      "{22222222-2222-2222-2222-222222222222}\tTB\tbar.dll\tBar, \"the\" toolbar\t\t\r"
      "{33333333-3333-3333-3333-333333333333}\tBHO\tbad.dll\tAdware\thttp://example.org/bad\t\r"
      "{11111111-1111-1111-1111-111111111111}\tBHO\tgood.dll\tGood "
      "helper\thttp://example.org/good\t\r"
      "{44444444-4444-4444-4444-444444444444}\t\t\t\t\t\r");
  EXPECT_EQ(run.err, "");
}

TEST_F(FormatTest, Tsv) {
  // TSV has a header row and \n line ends; a double quote inside a field is written as it is, not
  // escaped.
  EXPECT_EQ(
      RunFormat("tsv").out,
      "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\tview\tregistered_name\tmodule\tload\n"
      "SOFTWARE\t{22222222-2222-2222-2222-222222222222}\tO\tTB\tbar.dll\tBar, \"the\" "
      "toolbar\t\tyellow\tnative\t\t\tallowed\n"
      "SOFTWARE\t{33333333-3333-3333-3333-333333333333}\tX\tBHO\tbad.dll\tAdware\thttp://"
      "example.org/bad\tred\tnative\t\t\tallowed\n"
      "10.0.0.5\t{11111111-1111-1111-1111-111111111111}\tL\tBHO\tgood.dll\tGood "
      "helper\thttp://example.org/good\tgreen\tnative\t\t\tallowed\n"
      "10.0.0.5\t{44444444-4444-4444-4444-444444444444}\t\t\t\t\t\tred\tnative\t\t\tallowed\n");
}

TEST_F(FormatTest, Csv) {
  // CSV ends lines with \r\n and quotes a field that holds a comma, doubling the quotes inside it:
  // the description becomes "Bar, ""the"" toolbar".
  EXPECT_EQ(RunFormat("csv").out,
            "target,id,risk,type,file,desc,link,colour,view,registered_name,module,load\r\n"
            "SOFTWARE,{22222222-2222-2222-2222-222222222222},O,TB,bar.dll,\"Bar, \"\"the\"\" "
            "toolbar\",,yellow,native,,,allowed\r\n"
            "SOFTWARE,{33333333-3333-3333-3333-333333333333},X,BHO,bad.dll,Adware,http://"
            "example.org/bad,red,native,,,allowed\r\n"
            "10.0.0.5,{11111111-1111-1111-1111-111111111111},L,BHO,good.dll,Good "
            "helper,http://example.org/good,green,native,,,allowed\r\n"
            "10.0.0.5,{44444444-4444-4444-4444-444444444444},,,,,,red,native,,,allowed\r\n");
}

TEST_F(FormatTest, Json) {
  // Neither target holds Internet Explorer's key or Edge's policy.
  const std::string browser =
      "\"browser\":{\"internet_explorer\":\"absent\",\"edge_ie_mode\":\"not set\",\"reasons\":["
      "\"Internet Explorer is not installed (no Version under its key)\",\"Edge's IE mode is not "
      "set by policy: a user may still let Edge reload sites in IE mode\"]}";
  // The JSON is one line with a final \n. The hive's objects carry no load reasons, while the
  // network target's carry one about users who are not logged on; the unknown object has known
  // false and database null.
  EXPECT_EQ(
      RunFormat("json").out,
      std::string("{\"targets\":[") +
          "{\"target\":\"SOFTWARE\",\"source\":\"hive\",\"status\":\"ok\",\"error\":null," +
          browser +
          ",\"objects\":["
          "{\"id\":\"{22222222-2222-2222-2222-222222222222}\",\"risk\":\"O\",\"type\":\"TB\","
          "\"file\":"
          "\"bar.dll\","
          "\"desc\":\"Bar, \\\"the\\\" "
          "toolbar\",\"link\":\"\",\"colour\":\"yellow\",\"known\":true,"
          "\"view\":\"native\",\"registered_name\":\"\",\"module\":\"\","
          "\"load\":{\"machine\":\"allowed\",\"reasons\":[],\"users\":[]},\"database\":\"built-"
          "in\"},"
          "{\"id\":\"{33333333-3333-3333-3333-333333333333}\",\"risk\":\"X\",\"type\":\"BHO\","
          "\"file\":"
          "\"bad.dll\","
          "\"desc\":\"Adware\",\"link\":\"http://example.org/"
          "bad\",\"colour\":\"red\",\"known\":true,"
          "\"view\":\"native\",\"registered_name\":\"\",\"module\":\"\","
          "\"load\":{\"machine\":\"allowed\",\"reasons\":[],\"users\":[]},\"database\":\"built-"
          "in\"}]},"
          "{\"target\":\"10.0.0.5\",\"source\":\"remote\",\"status\":\"ok\",\"error\":null," +
          browser +
          ",\"objects\":"
          "["
          "{\"id\":\"{11111111-1111-1111-1111-111111111111}\",\"risk\":\"L\",\"type\":\"BHO\","
          "\"file\":"
          "\"good.dll\","
          "\"desc\":\"Good "
          "helper\",\"link\":\"http://example.org/good\",\"colour\":\"green\",\"known\":true,"
          "\"view\":\"native\",\"registered_name\":\"\",\"module\":\"\","
          "\"load\":{\"machine\":\"allowed\",\"reasons\":[\"Users who are not logged on have no "
          "settings loaded and are not listed\"],\"users\":[]},\"database\":\"built-in\"},"
          "{\"id\":\"{44444444-4444-4444-4444-444444444444}\",\"risk\":\"\",\"type\":\"\",\"file\":"
          "\"\","
          "\"desc\":\"\",\"link\":\"\",\"colour\":\"red\",\"known\":false,"
          "\"view\":\"native\",\"registered_name\":\"\",\"module\":\"\","
          "\"load\":{\"machine\":\"allowed\",\"reasons\":[\"Users who are not logged on have no "
          "settings loaded and are not listed\"],\"users\":[]},\"database\":null}]}]}\n");
}

TEST_F(FormatTest, JsonLinesCarryTheJsonTargetsOneALine) {
  // One job: the scans end in the order given, so the lines come in that order too.
  auto lines = RunCli(m_world, {"-f", "jsonl", "-j", "1", "--hive", "SOFTWARE", "10.0.0.5"});
  // One job makes the two lines come in argument order, so they can be joined and compared with
  // the json output.
  EXPECT_EQ(lines.status, 1) << lines.err;
  std::size_t firstEnd = lines.out.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  ASSERT_FALSE(lines.out.empty());
  EXPECT_EQ(lines.out.back(), '\n');
  std::string first = lines.out.substr(0, firstEnd);
  // The length drops the first line, its newline and the final newline: for "A\nB\n" (size 4,
  // firstEnd 1) that is 4-1-2 = 1 character, "B".
  std::string second = lines.out.substr(firstEnd + 1, lines.out.size() - firstEnd - 2);
  EXPECT_EQ(second.find('\n'), std::string::npos) << "more than two lines: " << lines.out;
  // Joining the two lines with a comma inside the targets array has to reproduce the json format
  // exactly.
  EXPECT_EQ("{\"targets\":[" + first + "," + second + "]}\n", RunFormat("json").out);
}

TEST_F(FormatTest, Table) {
  auto run = RunFormat("table");
  // Columns are padded to their widest cell plus two spaces; on the unknown object's row, the six
  // empty cells between id and view make up the 63 spaces.
  EXPECT_EQ(run.out,
            "TARGET    RATING  ID                                      TYPE  FILE      DESCRIPTION "
            "        LINK                     VIEW    LOAD     REGISTERED NAME  MODULE\n"
            "SOFTWARE  yellow  {22222222-2222-2222-2222-222222222222}  TB    bar.dll   Bar, "
            "\"the\" toolbar                           native  allowed\n"
            "SOFTWARE  red     {33333333-3333-3333-3333-333333333333}  BHO   bad.dll   Adware      "
            "        http://example.org/bad   native  allowed\n"
            "10.0.0.5  green   {11111111-1111-1111-1111-111111111111}  BHO   good.dll  Good helper "
            "        http://example.org/good  native  allowed\n"
            "10.0.0.5  red     {44444444-4444-4444-4444-444444444444}" +
                std::string(63, ' ') + "native  allowed\n");
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);  // not a terminal: no colour
  EXPECT_EQ(RunCli(m_world, {"--hive", "SOFTWARE", "10.0.0.5"}).out, run.out);  // the default
}

TEST_F(FormatTest, TableOnATerminalIsColoured) {
  // Marking standard output as a terminal turns on ANSI colour in the table, here yellow (33)
  // followed by the reset code.
  PlantedIo terminal;
  terminal.outIsTerminal = true;
  auto run = RunCli(m_world, {"--hive", "SOFTWARE", "10.0.0.5"}, terminal);
  EXPECT_NE(run.out.find("\x1b[33myellow\x1b[0m"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("..."), std::string::npos);  // short texts stay whole
  PlantedIo terminalJson;
  terminalJson.outIsTerminal = true;
  // JSON stays free of escape codes even on a terminal.
  EXPECT_EQ(RunCli(m_world, {"-f", "json", "10.0.0.5"}, terminalJson).out.find('\x1b'),
            std::string::npos);
}

TEST_F(ScanCommandTest, ExitStatusFollowsTheWorstResult) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::function<void(World&)> plant;
    int status;
  };
  // Each case gets a fresh World so one case's failures cannot leak into the next. Yellow still
  // exits 0, a red or unknown object gives 1, and a failed or partly read target gives 2 even when
  // red was seen.
  const Case cases[] = {
      {"no objects", {}, nullptr, 0},
      {"green only", {kGreenId}, nullptr, 0},
      {"green and yellow", {kGreenId, kYellowId}, nullptr, 0},
      {"a red one", {kGreenId, kRedId}, nullptr, 1},
      {"an unknown one", {kUnknownId}, nullptr, 1},
      {"login refused",
       {kGreenId},
       [](World& w) { w.network.Fail("10.0.0.5", kErrorLogonFailure); },
       2},
      {"registry unreachable",
       {kGreenId},
       [](World& w) { w.registry.FailConnect(kRpcServerUnavailable); },
       2},
      {"read in part, red seen",
       {kRedId, kGreenId},
       [](World& w) { w.registry.FailEnum(test::kSoftwareBhoPath, 1, kErrorAccessDenied); },
       2},
  };
  for (const Case& c : cases) {
    World world;
    test::AddObjects(world.registry, c.ids);
    if (c.plant) c.plant(world);
    auto run = RunCli(world, {"-q", "10.0.0.5"});
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    // -q leaves standard error empty unless something failed, so errors are exactly the status-2
    // cases.
    EXPECT_EQ(run.err.empty(), c.status != 2) << c.name << "\n" << run.err;
  }
}

TEST_F(ScanCommandTest, WrongInputStopsBeforeAnyScanWithOneLineAndStatusTwo) {
  // A file no one may read and a folder named like a hive, for the permission and not-a-file cases
  // below.
  WriteFile("unreadable.hive", "regf", 0000);
  mkdir("folder.hive", 0700);
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  // Each case must fail during argument and input checks: status 2, nothing on standard output,
  // and a single line naming what was wrong.
  const Case cases[] = {
      {{"--bogus", "10.0.0.5"}, "--bogus"},
      {{"10.0.0.300"}, "10.0.0.300"},
      {{}, "no target"},
      {{"-j", "0", "10.0.0.5"}, "--jobs"},
      {{"--hive", "missing.hive", "10.0.0.5"}, "missing.hive: No such file"},
      {{"--hive", "folder.hive"}, "folder.hive"},
      {{"-o", "no-such-folder/out.json", "10.0.0.5"}, "no-such-folder/out.json"},
      {{"-o", ".", "10.0.0.5"}, "folder"},
  };
  for (const Case& c : cases) {
    auto run = RunCli(m_world, c.args);
    EXPECT_EQ(run.status, 2) << c.mentions;
    EXPECT_EQ(run.out, "") << c.mentions;
    EXPECT_EQ(run.err.rfind("plugwarden-scan: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    // The only newline is the last character, so the message is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // exactly one line
  }
  // The World is shared across all cases, so these checks prove no case reached a connection or
  // opened a hive.
  EXPECT_TRUE(m_world.network.Calls().empty());
  EXPECT_TRUE(m_world.hivesOpened.empty());
  if (geteuid() != 0) {  // root reads any file
    auto run = RunCli(m_world, {"--hive", "unreadable.hive"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
  }
}

// Five targets, two jobs, the third refused at login: the failure shows up once on standard error
// and as an error entry in JSON, and the entries keep argument order whichever scan ends first.
TEST_F(ScanCommandTest, SeveralTargetsWithOneFailingAreAllReportedInOrder) {
  test::AddObjects(m_world.registry, {kGreenId});
  m_world.network.Fail("10.0.0.3", kErrorLogonFailure);
  std::vector<std::string> args = {"-f", "json", "-j", "2"};
  for (int i = 1; i <= 5; ++i) args.push_back("10.0.0." + std::to_string(i));
  auto run = RunCli(m_world, args);
  EXPECT_EQ(run.status, 2);
  // The expected reason text comes from the same system message lookup the program uses, so the
  // test does not depend on its wording.
  const std::string reason = SystemMessages().FormatMessageText(kErrorLogonFailure);
  EXPECT_EQ(run.err, "plugwarden-scan: 10.0.0.3: Login Failed! (" + reason + ")\n");
  std::size_t position = 0;
  for (int i = 1; i <= 5; ++i) {
    std::size_t at = run.out.find("\"target\":\"10.0.0." + std::to_string(i) + "\"");
    ASSERT_NE(at, std::string::npos) << i;
    // Each target must appear after the one before it, which checks the order of all five.
    EXPECT_GT(at, position) << i;
    position = at;
  }
  EXPECT_NE(run.out.find("{\"target\":\"10.0.0.3\",\"source\":\"remote\",\"status\":\"error\","
                         "\"error\":\"Login Failed! (" +
                         reason + ")\",\"objects\":[]}"),
            std::string::npos)
      << run.out;
  std::size_t okCount = 0;
  // Each search starts one past the previous match, so every "ok" status is counted once; four of
  // the five targets succeed.
  for (std::size_t at = run.out.find("\"status\":\"ok\""); at != std::string::npos;
       at = run.out.find("\"status\":\"ok\"", at + 1)) {
    ++okCount;
  }
  EXPECT_EQ(okCount, 4u);
}

TEST_F(ScanCommandTest, OutputFileIsReplacedWholeAndOnlyWhenTheRunGotThatFar) {
  test::AddObjects(m_world.registry, {kGreenId});
  WriteFile("report.tsv", "earlier report\n", 0644);

  // The missing hive stops the run during input checks, so the earlier report must be left
  // untouched.
  auto failed = RunCli(m_world, {"-f", "tsv", "-o", "report.tsv", "--hive", "missing", "10.0.0.5"});
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(ReadFile("report.tsv"), "earlier report\n");

  auto run = RunCli(m_world, {"-f", "tsv", "-o", "report.tsv", "10.0.0.5"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // Written through -o, the file must hold exactly what the same run prints to standard output.
  EXPECT_EQ(ReadFile("report.tsv"), RunCli(m_world, {"-f", "tsv", "10.0.0.5"}).out);
  EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"report.tsv"});  // no temporary left

  // "-" as the output file name sends the report to standard output.
  auto dash = RunCli(m_world, {"-f", "tsv", "-o", "-", "10.0.0.5"});
  EXPECT_NE(dash.out.find(kGreenId), std::string::npos);
}

TEST_F(ScanCommandTest, OutputToAPipeIsWrittenInPlaceNotReplaced) {
  test::AddObjects(m_world.registry, {kGreenId});
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  std::string received;
  // A reader has to open the FIFO at the same time, or the program's open for writing would block;
  // the reader returns when the program closes its end.
  std::thread reader([&] { received = ReadFile("pipe"); });
  auto run = RunCli(m_world, {"-f", "csv", "-o", "pipe", "10.0.0.5"});
  reader.join();
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat info {};
  ASSERT_EQ(stat("pipe", &info), 0);
  // The FIFO is still a FIFO, so the report was written into it rather than swapped in as a new
  // file, and no other entry was left beside it.
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_NE(received.find(kGreenId), std::string::npos);
  EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"pipe"});
}

// A marker searched for in every output to show the password never appears there.
constexpr char kSecret[] = "S3cret-Pa55";

TEST_F(ScanCommandTest, PasswordReachesTheConnectionAndNothingElse) {
  test::AddObjects(m_world.registry, {kGreenId});
  m_world.network.Fail("10.0.0.9", kErrorLogonFailure);
  // One target fails at login in every format, so the check covers error messages as well as the
  // report.
  for (const char* format : {"table", "json", "tsv"}) {
    PlantedIo planted;
    planted.environmentVariables[kPasswordVariable] = kSecret;
    auto run =
        RunCli(m_world, {"-f", format, "-U", "CORP\\admin", "10.0.0.5", "10.0.0.9"}, planted);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out.find(kSecret), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(kSecret), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Login Failed!"), std::string::npos);
    EXPECT_FALSE(planted.environmentVariables.count(kPasswordVariable));  // taken out
    EXPECT_TRUE(planted.prompts.empty());
  }
  // Calls recorded for all three formats must each carry the given user and password.
  for (const auto& call : m_world.network.Calls()) {
    EXPECT_EQ(call.userName, "CORP\\admin");
    EXPECT_EQ(call.password, kSecret);
  }
}

// A password file beats the variable, the variable beats the terminal, and the terminal is only
// asked when neither is set.
TEST_F(ScanCommandTest, PasswordSourcesInOrderFileThenEnvironmentThenTerminal) {
  test::AddObjects(m_world.registry, {kGreenId});
  WriteFile("pw.txt", "from-file\n");
  PlantedIo both;
  both.environmentVariables[kPasswordVariable] = "from-env";
  // The file's trailing newline is not part of the password: "from-file\n" arrives as "from-file".
  EXPECT_EQ(RunCli(m_world, {"-U", "u", "--password-file", "pw.txt", "h1"}, both).status, 0);
  PlantedIo environment;
  environment.environmentVariables[kPasswordVariable] = "from-env";
  EXPECT_EQ(RunCli(m_world, {"-U", "u", "h2"}, environment).status, 0);
  PlantedIo terminal;
  terminal.terminalAnswer = "from-tty";
  EXPECT_EQ(RunCli(m_world, {"-U", "DOM\\u", "h3"}, terminal).status, 0);
  // The prompt names the user exactly as given, domain included.
  EXPECT_EQ(terminal.prompts, std::vector<std::string>{"Password for DOM\\u: "});
  // The World is shared, so the calls of the three runs come in run order, one each.
  auto calls = m_world.network.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].password, "from-file");
  EXPECT_EQ(calls[1].password, "from-env");
  EXPECT_EQ(calls[2].password, "from-tty");

  PlantedIo nowhere;  // no file, no variable, no terminal
  auto refused = RunCli(m_world, {"-U", "u", "h4"}, nowhere);
  EXPECT_EQ(refused.status, 2);
  // With no source for the password the run ends with status 2 before any target is scanned, so
  // the call count stays at three.
  EXPECT_EQ(m_world.network.Calls().size(), 3u);  // nothing was scanned
}

TEST_F(ScanCommandTest, NoPasswordIsAskedForWhenNoTargetNeedsOne) {
  AddHive("SOFTWARE", {kGreenId});
  test::AddObjects(m_world.registry, {kGreenId});
  PlantedIo planted;
  // A hive and the loopback address: -U is given, yet no prompt appears and the network records no
  // call.
  auto run = RunCli(m_world, {"-U", "admin", "--hive", "SOFTWARE", "127.0.0.1"}, planted);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(planted.prompts.empty());
  EXPECT_TRUE(m_world.network.Calls().empty());  // nor any connection made
}

TEST_F(ScanCommandTest, WarnsWhenOthersCanReadThePasswordFile) {
  test::AddObjects(m_world.registry, {kGreenId});
  // The same password in a file that others can read and in one only the owner can read.
  WriteFile("open.pw", std::string(kSecret) + "\n", 0644);
  WriteFile("private.pw", std::string(kSecret) + "\n", 0600);
  auto open = RunCli(m_world, {"-U", "u", "--password-file", "open.pw", "h"});
  EXPECT_EQ(open.status, 0);
  EXPECT_NE(open.err.find("warning: the password file open.pw can be read by other users"),
            std::string::npos)
      << open.err;
  // The warning names the file but never shows its content.
  EXPECT_EQ(open.err.find(kSecret), std::string::npos);
  auto closed = RunCli(m_world, {"-U", "u", "--password-file", "private.pw", "h"});
  // A file only its owner can read brings no warning, so standard error is empty.
  EXPECT_EQ(closed.err, "");
}

TEST_F(ScanCommandTest, ProgressOnlyOnATerminalAndNotWhenQuiet) {
  test::AddObjects(m_world.registry, {kGreenId});
  m_world.network.Fail("h2", kErrorBadNetPath);
  PlantedIo terminal;
  terminal.errIsTerminal = true;
  auto shown = RunCli(m_world, {"-j", "1", "-f", "tsv", "h1", "h2"}, terminal);
  // Progress lines start with \r so each overwrites the last; the final one counts failures and
  // ends the line.
  EXPECT_NE(shown.err.find("\rplugwarden-scan: 0/2 targets scanned"), std::string::npos);
  EXPECT_NE(shown.err.find("\rplugwarden-scan: 2/2 targets scanned, 1 failed\n"), std::string::npos)
      << shown.err;
  PlantedIo quiet;
  quiet.errIsTerminal = true;
  auto silent = RunCli(m_world, {"-q", "-f", "tsv", "h1", "h2"}, quiet);
  EXPECT_EQ(silent.err.find("targets scanned"), std::string::npos);
  // -q hides progress but still shows the failed target's message.
  EXPECT_NE(silent.err.find("h2: Login Failed!"), std::string::npos);  // errors still shown
  // Without a terminal on standard error there is no progress at all.
  EXPECT_EQ(RunCli(m_world, {"-f", "tsv", "h1", "h2"}).err.find("targets scanned"),
            std::string::npos);
}

TEST_F(ScanCommandTest, TimeoutAndPortReachTheNetworkSetUp) {
  test::AddObjects(m_world.registry, {});
  PlantedIo planted;
  // The timeout is given in seconds and must arrive in milliseconds: 1.5 s becomes 1500.
  RunCli(m_world, {"--timeout", "1.5", "--port", "4445", "h"}, planted);
  ASSERT_TRUE(planted.networkSettings);
  EXPECT_EQ(planted.networkSettings->timeoutMs, 1500u);
  EXPECT_EQ(planted.networkSettings->port, 4445u);
}

// A network target that never answers is given up at the whole-scan limit (11 s for a 0.1 s
// operation timeout) while a quick one is reported in full; the run does not wait for it.
TEST(ScanCommandDeadline, AHungNetworkScanIsGivenUpAtTheWholeScanLimit) {
  // The hung scan's thread outlives the run: what it uses is never destroyed.
  static World& world = *new World;
  // These objects are never freed; the hung thread may still use them after the test returns.
  static std::mutex& mutex = *new std::mutex;
  static std::condition_variable& released = *new std::condition_variable;
  static bool& release = *new bool(false);
  test::AddObjects(world.registry, {kRedId});
  // Only the connection to the hung target's IPC share blocks, for up to 40 s or until it is
  // released; the quick target connects straight away.
  world.network.SetOnConnect([](const std::string& remoteName) {
    if (remoteName != "\\\\hung\\ipc$") return;
    std::unique_lock lock(mutex);
    released.wait_for(lock, std::chrono::seconds(40), [] { return release; });
  });
  auto run = RunCli(world, {"-N", "--timeout", "0.1", "-f", "jsonl", "-j", "2", "hung", "quick"});
  {
    // Released only after RunCli has returned, which shows the run did not wait for the hung scan.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("hung: no result within 11 seconds; the scan was given up"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find(std::string("{\"target\":\"quick\",")), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(kRedId), std::string::npos) << run.out;
  // Released, the given-up scan ends at once, saying so with the system's message texts: it
  // must be done before the test program ends and they are gone. Both scans then have closed
  // their connection.
  for (int i = 0; i < 400 && world.network.Cancels() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(world.network.Cancels(), 2);
}

// A slow and a quick network target, two at once: the quick one's line must be out (on standard
// output, or in the -o file) before the slow scan ends, and the lines are in the order the scans
// ended.
TEST_F(ScanCommandTest, JsonLinesAreWrittenAsEachTargetIsDone) {
  // Runs once writing to standard output and once writing to a file, with the same checks.
  for (bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "-o fleet.jsonl" : "standard output");
    std::mutex mutex;
    std::condition_variable written;
    bool quickWritten = false;
    std::atomic<bool> slowSawQuickLine{false};
    PlantedIo planted;
    // Called for what goes to standard output; it flags and wakes the slow scan once the quick
    // target's line has been written.
    planted.onOut = [&](std::string_view text) {
      if (text.find("\"quick\"") == std::string_view::npos) return;
      std::lock_guard lock(mutex);
      quickWritten = true;
      written.notify_all();
    };
    // The slow target's scan waits, inside its connection, until the quick one's line is out.
    m_world.network.SetOnConnect([&](const std::string& remoteName) {
      if (remoteName != "\\\\slow\\ipc$") return;
      // With -o the report goes to the file, so the slow scan polls it, up to 1000 x 10 ms = 10 s.
      if (toFile) {
        for (int i = 0; i < 1000 && ReadFile("fleet.jsonl").find("\"quick\"") == std::string::npos;
             ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        slowSawQuickLine = ReadFile("fleet.jsonl").find("\"quick\"") != std::string::npos;
      } else {
        std::unique_lock lock(mutex);
        // wait_for with a predicate returns the predicate's value, so a timeout stores false and
        // the check below fails.
        slowSawQuickLine =
            written.wait_for(lock, std::chrono::seconds(10), [&] { return quickWritten; });
      }
    });
    std::vector<std::string> args = {"-N", "-f", "jsonl", "-j", "2", "slow", "quick"};
    // Inserted at the front, so "-o fleet.jsonl" comes before the other options.
    if (toFile) args.insert(args.begin(), {"-o", "fleet.jsonl"});
    auto run = RunCli(m_world, args, planted);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(slowSawQuickLine);
    const std::string out = toFile ? ReadFile("fleet.jsonl") : run.out;
    // With -o, standard output must stay empty; without it this compares empty with empty.
    EXPECT_EQ(toFile ? run.out : "", "");
    std::size_t quick = out.find("{\"target\":\"quick\"");
    std::size_t slow = out.find("{\"target\":\"slow\"");
    // The quick target's line comes first, and the slow one starts right after a newline.
    EXPECT_EQ(quick, 0u) << out;
    ASSERT_NE(slow, std::string::npos) << out;
    EXPECT_EQ(out[slow - 1], '\n');
    // Clears the hook so the second pass starts with no leftover callback.
    m_world.network.SetOnConnect({});
  }
}

TEST_F(ScanCommandTest, JsonLinesReportEveryPositionAndFailuresAsTheyCome) {
  test::AddObjects(m_world.registry, {kRedId});
  m_world.network.Fail("10.0.0.3", kErrorLogonFailure);
  // The same address is given twice and one target fails at login, with the default number of
  // jobs.
  auto run = RunCli(m_world, {"-f", "jsonl", "10.0.0.1", "10.0.0.3", "10.0.0.1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("10.0.0.3: Login Failed!"), std::string::npos) << run.err;
  std::vector<std::string> targets;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind("{\"target\":\"", 0), 0u) << line;
    // 11 is the length of {"target":" , so this takes the target name up to its closing quote.
    targets.push_back(line.substr(11, line.find('"', 11) - 11));
    EXPECT_NE(line.find(targets.back() == "10.0.0.3" ? "\"status\":\"error\"" : kRedId),
              std::string::npos)
        << line;
  }
  // Lines follow the order in which scans ended, so the names are sorted before comparing.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"10.0.0.1", "10.0.0.1", "10.0.0.3"}));
  // Two calls: the repeated address is connected to once and its result is reported at both
  // positions.
  EXPECT_EQ(m_world.network.Calls().size(), 2u);  // the address given twice is scanned once
}

TEST_F(ScanCommandTest, TargetListsJoinTheCommandLineTargetsInPlace) {
  test::AddObjects(m_world.registry, {kGreenId});
  AddHive("SOFTWARE", {kYellowId});
  WriteFile("hosts.txt",
            "# the fleet\r\n10.0.0.2\r\n\r\n   \t\n  host-b  \n#10.0.0.9\nlast.example.");
  auto run = RunCli(m_world,
                    {"-f", "tsv", "-j", "1", "10.0.0.1", "-T", "hosts.txt", "--hive", "SOFTWARE"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> targets;
  std::istringstream rows(run.out);
  std::string row;
  // The TSV header is skipped; each row's first column is its target.
  std::getline(rows, row);  // the header
  while (std::getline(rows, row)) targets.push_back(row.substr(0, row.find('\t')));
  EXPECT_EQ(targets, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "host-b", "last.example.",
                                               "SOFTWARE"}));
}

TEST_F(ScanCommandTest, AWrongTargetListStopsTheRunBeforeAnyScan) {
  WriteFile("hosts.txt", "10.0.0.1\n# fine so far\n10.0.0.300\n10.0.0.2\n");
  // The second line holds an escape character, which the error message has to show escaped rather
  // than print raw.
  WriteFile("evil.txt", "10.0.0.1\nbad\x1b[2Jname\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"-T", "hosts.txt"},
       "plugwarden-scan: hosts.txt:3: \"10.0.0.300\" is not an IPv4 address or host name\n"},
      {{"10.0.0.1", "--targets=evil.txt"},
       "plugwarden-scan: evil.txt:2: \"bad\\x1b[2Jname\" is not an IPv4 address or host name\n"},
      {{"-T", "missing.txt"},
       "plugwarden-scan: cannot read the target list missing.txt: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    auto run = RunCli(m_world, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
  }
  // All three cases stop before any connection is made.
  EXPECT_TRUE(m_world.network.Calls().empty());
}

// The site's own objects: rated by the first site database that knows them, the rest by the
// built-in entries; json names the database of each.
TEST_F(ScanCommandTest, SiteDatabasesRateBeforeTheBuiltInOne) {
  // The red object is listed in site.xml, the unknown one in both site files, and the green one
  // only in the built-in database.
  test::AddObjects(m_world.registry, {kRedId, kUnknownId, kGreenId});
  WriteFile("site.xml", std::string("<dataroot><BHO><id>") + kRedId +
                            "</id><risk>L</risk><desc>Ours after all</desc></BHO><BHO><id>" +
                            kUnknownId + "</id><risk>O</risk></BHO></dataroot>");
  WriteFile("later.xml", std::string("<dataroot><BHO><id>") + kUnknownId +
                             "</id><risk>X</risk></BHO></dataroot>");
  // Database order on the command line decides which one wins; both the spaced and the = form are
  // accepted.
  auto run = RunCli(m_world, {"-f", "jsonl", "--database", "site.xml", "--database=later.xml", "-j",
                              "2", "10.0.0.5", "10.0.0.6"});
  EXPECT_EQ(run.status, 0) << run.err;
  struct Expected {
    const char* id;
    const char* rating;
  };
  const Expected expected[] = {
      {kRedId,
       "\"risk\":\"L\",\"type\":\"\",\"file\":\"\",\"desc\":\"Ours after all\",\"link\":\"\","
       "\"colour\":\"green\",\"known\":true,\"view\":\"native\",\"registered_name\":\"\","
       "\"module\":\"\",\"load\":{\"machine\":\"allowed\",\"reasons\":[\"Users who are not "
       "logged on have no settings loaded and are not "
       "listed\"],\"users\":[]},\"database\":\"site.xml\"}"},
      {kUnknownId,
       "\"risk\":\"O\",\"type\":\"\",\"file\":\"\",\"desc\":\"\",\"link\":\"\","
       "\"colour\":\"yellow\",\"known\":true,\"view\":\"native\",\"registered_name\":\"\","
       "\"module\":\"\",\"load\":{\"machine\":\"allowed\",\"reasons\":[\"Users who are not "
       "logged on have no settings loaded and are not "
       "listed\"],\"users\":[]},\"database\":\"site.xml\"}"},
      {kGreenId,
       "\"colour\":\"green\",\"known\":true,\"view\":\"native\",\"registered_name\":\"\","
       "\"module\":\"\",\"load\":{\"machine\":\"allowed\",\"reasons\":[\"Users who are not "
       "logged on have no settings loaded and are not "
       "listed\"],\"users\":[]},\"database\":\"built-in\"}"},
  };
  for (const Expected& e : expected) {
    std::size_t at = run.out.find(std::string("{\"id\":\"") + e.id + "\",");
    ASSERT_NE(at, std::string::npos) << e.id;
    // The first } after the "database" key closes the object, since the braces of "load" come
    // earlier.
    std::size_t end = run.out.find('}', run.out.find("\"database\":", at));  // the object's end
    ASSERT_NE(end, std::string::npos) << run.out;
    // The rated fields are looked for only within this object's own text.
    EXPECT_NE(run.out.substr(at, end + 1 - at).find(e.rating), std::string::npos)
        << run.out.substr(at, end + 1 - at);
  }
}

TEST_F(ScanCommandTest, AWrongSiteDatabaseStopsTheRunBeforeAnyScan) {
  test::AddObjects(m_world.registry, {kRedId});
  // A valid database listed before a broken one does not keep the broken one from stopping the
  // run.
  WriteFile("good.xml", "<dataroot/>");
  WriteFile("broken.xml", "<dataroot>\n<BHO><id>{A}</id><risk>L</risk>\n</dataroot>\n");
  WriteFile("other.xml", "<dataroot>\n<BHO><id>{A}</id><risk>green</risk></BHO>\n</dataroot>\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--database", "good.xml", "--database", "broken.xml", "10.0.0.5"},
       "plugwarden-scan: broken.xml: line 3: not well-formed XML: Start-end tags mismatch\n"},
      {{"--database", "other.xml", "10.0.0.5"},
       "plugwarden-scan: other.xml: line 2: <risk> must be L, O or X, not \"green\"\n"},
      {{"--database", "none.xml", "10.0.0.5"},
       "plugwarden-scan: cannot read the database none.xml: No such file or directory\n"},
      {{"--database", "", "10.0.0.5"}, "plugwarden-scan: --database needs a file name\n"},
  };
  for (const Case& c : cases) {
    auto run = RunCli(m_world, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(m_world.network.Calls().empty());
}

TEST_F(ScanCommandTest, HelpAndVersionGoToStandardOutput) {
  auto help = RunCli(m_world, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, HelpText());
  // --version answers at once even when a target follows, and no target is scanned.
  auto version = RunCli(m_world, {"--version", "10.0.0.5"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, VersionText());
  EXPECT_TRUE(m_world.network.Calls().empty());
}

}  // namespace
}  // namespace pw
