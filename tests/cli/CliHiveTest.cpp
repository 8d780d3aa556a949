// The command on real offline hive files (the hive backend), in this process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "CliFixture.h"
#include "LocalTestSupport.h"
#include "platform/Backends.h"

namespace pw {
namespace {

using test::kGreenId;
using test::kRedId;
using test::kUnknownId;
using test::kYellowId;

// Runs the command in this process against hive files written into a temporary directory, so the
// real hive backend reads them from disk.
class CliHiveTest : public ::testing::Test {
 protected:
  // Keeps the World's registry, network and messages but swaps openHive for CreateHiveRegistry, so
  // each --hive path is opened as a real file instead of being looked up in World::hives. The
  // NetworkSettings handed to the factory are ignored.
  test::CommandRun RunWithRealHives(const std::vector<std::string>& args) {
    test::CommandRun run;
    CommandIo io;
    // The comma operator appends the text and then yields true, so output writes never fail here.
    io.writeOut = [&](std::string_view text) { return run.out += text, true; };
    io.writeErr = [&](std::string_view text) { run.err += text; };
    CliEnvironment environment = m_world.Environment();
    environment.openHive = [](const std::string& path, const std::vector<std::string>& users) {
      return CreateHiveRegistry(path, users);
    };
    run.status = RunCommand(
        args, [&](const NetworkSettings&) { return environment; }, io);
    return run;
  }
  // With no ids the bare Browser Helper Objects key is still written, so the hive holds an empty
  // list instead of lacking the key altogether.
  std::string Hive(const std::string& name, const std::vector<std::string>& ids) {
    std::vector<std::string> keys;
    for (const std::string& id : ids) keys.push_back(std::string(test::kBhoPath) + "\\" + id);
    if (keys.empty()) keys.push_back(test::kBhoPath);
    std::string path = m_dir.Path(name);
    test::BuildHive(path, keys);
    return path;
  }

  test::TempDir m_dir;
  test::World m_world;
};

TEST_F(CliHiveTest, JsonAndTextOfAHiveFileInItsOwnOrder) {
  // The ids go in as red, unknown, green, yet the expected output lists green, red, unknown,
  // because the backend returns subkeys sorted.
  const std::string path = Hive("SOFTWARE", {kRedId, kUnknownId, kGreenId});
  auto json = RunWithRealHives({"-f", "json", "--hive", path});
  // A result that lists red objects ends with status 1 in these runs.
  EXPECT_EQ(json.status, 1) << json.err;
  // hivex keeps subkeys sorted, as Windows does.
  EXPECT_EQ(
      json.out,
      "{\"targets\":[{\"target\":\"" + path +
          "\",\"source\":\"hive\",\"status\":\"ok\",\"error\":null,\"browser\":{"
          "\"internet_explorer\":\"absent\",\"edge_ie_mode\":\"not set\",\"reasons\":["
          "\"Internet Explorer is not installed (no Version under its key)\",\"Edge's IE mode is "
          "not set by policy: a user may still let Edge reload sites in IE mode\"]},\"objects\":["
          "{\"id\":\"{11111111-1111-1111-1111-111111111111}\",\"risk\":\"L\",\"type\":\"BHO\","
          "\"file\":\"good.dll\",\"desc\":\"Good helper\",\"link\":\"http://example.org/good\","
          "\"colour\":\"green\",\"known\":true,\"view\":\"native\",\"registered_name\":\"\","
          "\"module\":\"\",\"load\":{\"machine\":\"allowed\",\"reasons\":[],\"users\":[]},"
          "\"database\":\"built-in\"},"
          "{\"id\":\"{33333333-3333-3333-3333-333333333333}\",\"risk\":\"X\",\"type\":\"BHO\","
          "\"file\":\"bad.dll\",\"desc\":\"Adware\",\"link\":\"http://example.org/bad\","
          "\"colour\":\"red\",\"known\":true,\"view\":\"native\",\"registered_name\":\"\","
          "\"module\":\"\",\"load\":{\"machine\":\"allowed\",\"reasons\":[],\"users\":[]},"
          "\"database\":\"built-in\"},"
          "{\"id\":\"{44444444-4444-4444-4444-444444444444}\",\"risk\":\"\",\"type\":\"\","
          "\"file\":\"\",\"desc\":\"\",\"link\":\"\",\"colour\":\"red\",\"known\":false,\"view\":"
          "\"native\",\"registered_name\":\"\",\"module\":\"\",\"load\":{\"machine\":\"allowed\","
          "\"reasons\":[],"
          "\"users\":[]},\"database\":null}]}]}\n");
  // The text format has no header and no target column. Its fields are separated by tabs, and each
  // line ends in a tab and a carriage return with no line feed. The unknown object keeps its id
  // and leaves every other field empty.
  EXPECT_EQ(
      RunWithRealHives({"-f", "text", "--hive", path}).out,
      "{11111111-1111-1111-1111-111111111111}\tBHO\tgood.dll\tGood "
      "helper\thttp://example.org/good\t\r"
      "{33333333-3333-3333-3333-333333333333}\tBHO\tbad.dll\tAdware\thttp://example.org/bad\t\r"
      "{44444444-4444-4444-4444-444444444444}\t\t\t\t\t\r");
}

// An offline volume given as drive C: (--system-root): the hive's own SystemRoot places the
// files, the 32-bit view's through SysWOW64; without the volume nothing is read.
TEST_F(CliHiveTest, ModuleFilesFromTheSystemRoot) {
  const std::string hive = m_dir.Path("SOFTWARE");
  const std::string wow = "Wow6432Node\\";
  // SystemRoot is set to C:\Windows. Green's native InprocServer32 is an expandable %SystemRoot%
  // path, while red's 32-bit one under Wow6432Node is a bare file name, which is expected to
  // resolve into SysWOW64.
  test::BuildHive(
      hive, {std::string(test::kBhoPath) + "\\" + kGreenId, wow + test::kBhoPath + "\\" + kRedId},
      {{"Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", hive_t_REG_SZ,
        test::Utf16Bytes("C:\\Windows")},
       {std::string("Classes\\CLSID\\") + kGreenId + "\\InprocServer32", "", hive_t_REG_EXPAND_SZ,
        test::Utf16Bytes("%SystemRoot%\\System32\\good.dll")},
       {wow + "Classes\\CLSID\\" + kRedId + "\\InprocServer32", "", hive_t_REG_SZ,
        test::Utf16Bytes("bad.dll")}});
  const std::string volume = m_dir.Path("volume");
  // Folder names in another letter case than the registry's, as a mounted volume may have them.
  std::filesystem::create_directories(volume + "/WINDOWS/System32");
  std::filesystem::create_directories(volume + "/WINDOWS/syswow64");
  test::WriteFile(volume + "/WINDOWS/System32/good.dll", "native module");
  test::WriteFile(volume + "/WINDOWS/syswow64/bad.dll", "32-bit module!");

  auto run = RunWithRealHives({"--modules", "-f", "json", "--hive", hive, "--system-root", volume});
  EXPECT_EQ(run.status, 1) << run.err;
  // sha256sum's own digests of the two files' bytes.
  const std::string good =
      "\"module_file\":{\"path\":\"C:\\\\Windows\\\\System32\\\\good.dll\","
      "\"state\":\"present\",\"reason\":null,\"size\":13,";
  const std::string bad =
      "\"module_file\":{\"path\":\"C:\\\\Windows\\\\SysWOW64\\\\bad.dll\","
      "\"state\":\"present\",\"reason\":null,\"size\":14,";
  EXPECT_NE(run.out.find(good), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(bad), std::string::npos) << run.out;
  for (const std::string& file :
       {volume + "/WINDOWS/System32/good.dll", volume + "/WINDOWS/syswow64/bad.dll"}) {
    // This needs sha256sum on the PATH. Its output starts with the 64 hex digits of the digest,
    // which is why only the first 64 characters of the line are compared.
    FILE* pipe = ::popen(("sha256sum '" + file + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = "";
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_NE(run.out.find("\"sha256\":\"" + std::string(line, 64) + "\""), std::string::npos)
        << file;
  }

  // Without --system-root the module columns are still present, but sha256 and signer stay empty
  // and the file state is "not read".
  auto csv = RunWithRealHives({"--modules", "-f", "csv", "--hive", hive});
  EXPECT_NE(csv.out.find(",sha256,signer,file_state\r\n"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(",,,not read\r\n"), std::string::npos) << csv.out;
  auto json = RunWithRealHives({"--modules", "-f", "json", "--hive", hive});
  EXPECT_NE(json.out.find("\"state\":\"not read\",\"reason\":\"no system root given\""),
            std::string::npos)
      << json.out;
  // A trust store that cannot be read whole stops the run before any scan.
  test::WriteFile(m_dir.Path("roots.pem"), "not a certificate");
  // A missing file and a file holding no certificate are both refused with status 2. The error
  // names the option and its path, and standard output stays empty.
  for (const std::string& store : {m_dir.Path("none.pem"), m_dir.Path("roots.pem")}) {
    auto refused = RunWithRealHives({"--modules", "--trust-store", store, "--hive", hive});
    EXPECT_EQ(refused.status, 2) << store;
    EXPECT_NE(refused.err.find("--trust-store " + store), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
  // Without --modules nothing is read and nothing is said.
  EXPECT_EQ(RunWithRealHives({"-f", "json", "--hive", hive}).out.find("module_file"),
            std::string::npos);
}

TEST_F(CliHiveTest, ABrokenHiveFailsAloneAndTheOthersAreScanned) {
  const std::string clean = Hive("clean", {kGreenId, kYellowId});
  const std::string empty = Hive("empty", {});
  const std::string broken = m_dir.Path("broken");
  // 8192 bytes of 'x' give the backend a file to open that is not a hive.
  test::WriteFile(broken, std::string(8192, 'x'));
  // The broken hive sits between the other two, so the scan must go on past a failure. The empty
  // hive adds no rows, and a failed target makes the status 2.
  auto run = RunWithRealHives({"-f", "tsv", "--hive", clean, "--hive", broken, "--hive", empty});
  EXPECT_EQ(run.status, 2);
  // The tsv format starts with a header and a target column. Yellow's description, with its comma
  // and quotes, is written unquoted, and its missing link leaves an empty field.
  EXPECT_EQ(
      run.out,
      "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\tview\tregistered_name\tmodule\tload\n" +
          clean +
          "\t{11111111-1111-1111-1111-111111111111}\tL\tBHO\tgood.dll\tGood helper\t"
          "http://example.org/good\tgreen\tnative\t\t\tallowed\n" +
          clean +
          "\t{22222222-2222-2222-2222-222222222222}\tO\tTB\tbar.dll\tBar, \"the\" toolbar\t\t"
          "yellow\tnative\t\t\tallowed\n");
  // One line naming the broken file and what the backend said about it.
  EXPECT_EQ(run.err.rfind("plugwarden-scan: " + broken + ": ", 0), 0u) << run.err;
  // The only newline is the last character, so the error is exactly one line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  // A target that was scanned without error is not mentioned on standard error.
  EXPECT_EQ(run.err.find(clean), std::string::npos);
}

// The load state of an offline computer: the SOFTWARE hive's policies for the machine, each
// NTUSER.DAT given with --user-hive for its user, named by its file.
TEST_F(CliHiveTest, UserHivesGiveEachUsersLoadState) {
  const std::string software = m_dir.Path("SOFTWARE");
  // The SOFTWARE hive's machine-wide Add-on List sets red to "0", which the run reports as denied
  // by policy for the machine and for the user.
  test::BuildHive(
      software,
      {std::string(test::kBhoPath) + "\\" + kRedId, std::string(test::kBhoPath) + "\\" + kGreenId,
       std::string(test::kBhoPath) + "\\" + kUnknownId},
      {{"Microsoft\\Windows\\CurrentVersion\\Policies\\Ext\\CLSID", kRedId, hive_t_REG_SZ,
        test::Utf16Bytes("0")}});
  const std::string user = m_dir.Path("NTUSER.DAT");
  const std::string settings =
      std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\") + kGreenId;
  // Green disabled in the add-on manager; the unknown one never approved.
  test::BuildHive(user, {},
                  {{settings, "Flags", hive_t_REG_DWORD, std::string("\x01\0\0\0", 4)},
                   {settings, "Version", hive_t_REG_SZ, test::Utf16Bytes("*")},
                   {"Software\\Microsoft\\Internet Explorer\\Approved Extensions", kRedId,
                    hive_t_REG_BINARY, std::string("\x01", 1)}});
  auto run = RunWithRealHives({"-f", "json", "--hive", software, "--user-hive", user});
  EXPECT_EQ(run.status, 1) << run.err;
  // An offline user has no SID here, so the sid is empty and the user is named by the path of the
  // hive file.
  const std::string users = "\"users\":[{\"sid\":\"\",\"name\":\"" + user + "\",\"state\":";
  EXPECT_NE(run.out.find("\"load\":{\"machine\":\"denied by policy\",\"reasons\":[\"The machine's "
                         "Add-on List denies it\"]," +
                         users + "\"denied by policy\"}]}"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"load\":{\"machine\":\"allowed\",\"reasons\":[]," + users +
                         "\"disabled by the user\"}]}"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"load\":{\"machine\":\"allowed\",\"reasons\":[]," + users +
                         "\"waiting for the user's approval\"}]}"),
            std::string::npos)
      << run.out;
  // Without user hives the machine's verdict stands alone.
  auto alone = RunWithRealHives({"-f", "tsv", "--hive", software});
  // Without a user hive, the tsv load column carries only the machine's verdict.
  EXPECT_NE(alone.out.find("\tdenied by policy\n"), std::string::npos) << alone.out;

  struct Wrong {
    std::vector<std::string> args;
    const char* error;
  };
  // Both mistakes are refused with status 2 and nothing on standard output: a --user-hive given
  // with a network target instead of --hive, and a user hive file that cannot be read.
  for (const Wrong& w : {Wrong{{"--user-hive", user, "127.0.0.1"}, "--user-hive goes with --hive"},
                         Wrong{{"--hive", software, "--user-hive", m_dir.Path("missing")},
                               "cannot read the hive"}}) {
    auto refused = RunWithRealHives(w.args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(w.error), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
}  // namespace pw
