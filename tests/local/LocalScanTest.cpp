/*
 * Scans the local computer end to end against a Wine prefix, and checks the Wine file reader and
 * the offline hive reader against each other. ScanLocalComputer builds the same routing registry,
 * share connection and scan run as a real scan of the local address. It adds a network that counts
 * every call and a remote registry that must stay unused, and collects each reported row. The
 * other tests write system.reg, user.reg or a SOFTWARE hive into a temporary folder, then compare
 * rows, verdicts, messages and the scanner's two ways of walking the keys. Several tests end by
 * checking that no registry handle is left open.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LocalTestSupport.h"
#include "ViewFixture.h"
#include "WalkComparison.h"
#include "platform/PlatformServices.h"
#include "platform/RoutingRegistry.h"
#include "platform/hive/HiveRegistry.h"
#include "platform/memory/InMemoryRegistry.h"
#include "platform/wine/WineRegistry.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

// A scan database of two entries: kGood with risk L and file good.dll, and kBad with risk X and an
// empty link. kUnknown has no entry, so its row comes out unknown. Callers pass sizeof kDatabase -
// 1 so the terminating zero is not part of the text.
constexpr char kDatabase[] =
    "<?xml version=\"1.0\"?><dataroot>"
    "<BHO><id>{11111111-2222-3333-4444-555555555555}</id><risk>L</risk><type>BHO</type>"
    "<file>good.dll</file><desc>Good</desc><link>http://good</link></BHO>"
    "<BHO><id>{99999999-2222-3333-4444-555555555555}</id><risk>X</risk><type>TB</type>"
    "<file>bad.dll</file><desc>Bad</desc><link></link></BHO>"
    "</dataroot>";
constexpr char kGood[] = "{11111111-2222-3333-4444-555555555555}";
constexpr char kBad[] = "{99999999-2222-3333-4444-555555555555}";
constexpr char kUnknown[] = "{55555555-2222-3333-4444-555555555555}";

// The network must not be touched when the local computer is scanned.
class NoNetwork : public NetworkService {
 public:
  // Counts the attempt and refuses it with access denied; after a local scan calls must still be
  // zero.
  Result AddConnection(const std::string&, std::optional<std::string_view>,
                       std::optional<std::string_view>, std::uint32_t) override {
    ++calls;
    return kErrorAccessDenied;
  }
  // Counted like AddConnection, so a local scan must not cancel a connection either.
  Result CancelConnection(const std::string&, std::uint32_t, bool) override {
    ++calls;
    return kErrorSuccess;
  }
  int calls = 0;
};

// What one scan gives: the run's outcome and the rows passed to the row callback, in the order
// they were reported.
struct Scan {
  ScanOutcome outcome;
  std::vector<ObjectRecord> rows;
};

// One scan of 127.0.0.1 through the same routing and scan run the program uses.
Scan ScanLocalComputer(RegistryService& local, test::RecordingNotifier& notifier) {
  // The remote registry only sits beside the local one in the routing; a scan of the local address
  // must leave it with no connected machine.
  InMemoryRegistry remote;
  RoutingRegistry registry(local, remote);
  NoNetwork network;
  ShareConnection connection(network);
  ObjectScanner scanner(registry, SystemMessages(), notifier);
  // EXPECT rather than ASSERT here: gtest's fatal assertions return from the function, which only
  // compiles in functions returning void.
  EXPECT_TRUE(scanner.LoadDatabase(kDatabase, sizeof kDatabase - 1));
  // An empty results document for the run to fill.
  XmlNavigator results(&notifier);
  results.SetDocument("");
  Scan scan;
  // The local address with current credentials and both strings after them empty; each row the run
  // reports is copied into scan.rows.
  scan.outcome = RunScan(ScanParts{scanner, connection, results, notifier}, kLocalAddress,
                         CredentialMode::CurrentCredentials, "", "",
                         [&scan](const ObjectRecord& row) { scan.rows.push_back(row); });
  // Proof that the routing kept the scan local: no share connection was tried and the remote
  // registry opened no machine.
  EXPECT_EQ(network.calls, 0);
  EXPECT_TRUE(remote.ConnectedMachines().empty());
  return scan;
}

// The ids of the rows, in the order the scan reported them.
std::vector<std::string> Ids(const Scan& scan) {
  std::vector<std::string> ids;
  for (const ObjectRecord& row : scan.rows) ids.push_back(row.id);
  return ids;
}

TEST(LocalScanTest, AScanOfThisComputerListsTheWinePrefixsObjects) {
  test::TempDir dir;
  // The object path as it appears in a Wine section name, each backslash doubled.
  const std::string bho =
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Browser Helper "
      "Objects\\\\";
  // Subkeys of an object and keys beside the path are not objects.
  test::WriteFile(dir.Path("system.reg"),
                  "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                  "#arch=win32\n\n" +
                      bho + kUnknown + "] 1\n" + bho + kBad + "\\\\Implemented Categories] 2\n" +
                      bho + kGood + "] 3\n@=\"Good\"\n" +
                      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\"
                      "Shell Folders] 4\n"
                      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\\"
                      "{00000000-0000-0000-0000-000000000000}] 5\n");
  // The prefix is given as a function returning the folder, so this registry reads the system.reg
  // just written into dir.
  WineRegistry wine([&dir] { return dir.Path(); });
  test::RecordingNotifier notifier;
  Scan scan = ScanLocalComputer(wine, notifier);

  // Completed with no message, although the file also holds keys that are not objects.
  EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
  EXPECT_TRUE(notifier.messages.empty());
  // Wine's order: ascending without regard to case.
  EXPECT_EQ(Ids(scan), (std::vector<std::string>{kGood, kUnknown, kBad}));
  // By the order above: kGood matches the database with risk L and file good.dll, kUnknown has no
  // entry, and kBad matches with risk X. kBad counts although system.reg writes only its subkey,
  // because the subkey's path implies the object key.
  ASSERT_EQ(scan.rows.size(), 3u);
  EXPECT_EQ(scan.rows[0].risk, "L");
  EXPECT_EQ(scan.rows[0].file, "good.dll");
  EXPECT_FALSE(scan.rows[1].known);
  EXPECT_EQ(scan.rows[2].risk, "X");
  // Every key the scan opened has been closed again.
  EXPECT_EQ(wine.OpenHandles(), 0u);
}

// The prefix's policies for the machine, and user.reg for Wine's one user.
TEST(LocalScanTest, ThePrefixsUserHasALoadStateOfItsOwn) {
  test::TempDir dir;
  const std::string bho =
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Browser Helper "
      "Objects\\\\";
  // No ";; All keys relative" line in these files; the first scan below still reads three rows
  // without it.
  const std::string header = "WINE REGISTRY Version 2\n\n#arch=win32\n\n";
  // Machine policy: RestrictToList is 1, and the CLSID list gives kBad "0" and kGood "2"; kUnknown
  // is not listed.
  test::WriteFile(
      dir.Path("system.reg"),
      header + bho + kUnknown + "] 1\n" + bho + kBad + "] 2\n" + bho + kGood +
          "] 3\n"
          "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Policies\\\\Ext] 4\n"
          "\"RestrictToList\"=dword:00000001\n"
          "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Policies\\\\Ext\\\\CLSID] 5\n"
          "\"" +
          kBad + "\"=\"0\"\n\"" + kGood + "\"=\"2\"\n");
  WineRegistry wine([&dir] { return dir.Path(); });
  test::RecordingNotifier notifier;
  // The first scan runs before user.reg exists. The same WineRegistry is used for the second scan,
  // so it must see the file written afterwards.
  Scan machineOnly = ScanLocalComputer(wine, notifier);
  ASSERT_EQ(machineOnly.rows.size(), 3u);
  EXPECT_TRUE(machineOnly.rows[0].load.users.empty());  // no user.reg: no users

  // Wine's one user gets Ext settings for kGood, with Flags 1 and Version "*", and a CLSID entry
  // of its own for kUnknown.
  test::WriteFile(
      dir.Path("user.reg"),
      header + "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Ext\\\\Settings\\\\" +
          kGood +
          "] 6\n\"Flags\"=dword:00000001\n\"Version\"=\"*\"\n"
          // The user's own entry, a number, spares it from the machine's restriction.
          "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Policies\\\\Ext\\\\CLSID] 7\n\"" +
          kUnknown + "\"=dword:00000001\n");
  Scan scan = ScanLocalComputer(wine, notifier);
  EXPECT_TRUE(notifier.messages.empty());
  ASSERT_EQ(scan.rows.size(), 3u);
  struct Expected {
    const char* verdict;
    const char* user;
  };
  // In row order kGood, kUnknown, kBad. kGood passes the machine list but reads disabled for the
  // user who has its Flags entry. kUnknown is off the restricted list, yet for the user it waits
  // for approval. kBad is denied at both levels.
  const Expected expected[] = {{"allowed", "disabled by the user"},
                               {"not on the allowed list", "waiting for the user's approval"},
                               {"denied by policy", "denied by policy"}};
  for (std::size_t i = 0; i < scan.rows.size(); ++i) {
    const ObjectRecord& row = scan.rows[i];
    EXPECT_EQ(std::string(VerdictTextOf(row.load)), expected[i].verdict) << row.id;
    // Each row has exactly one user state, for kWineUserSid.
    ASSERT_EQ(row.load.users.size(), 1u) << row.id;
    EXPECT_EQ(row.load.users[0].sid, kWineUserSid);
    EXPECT_EQ(UserStateText(row.load.users[0].state), std::string(expected[i].user)) << row.id;
  }
  EXPECT_EQ(wine.OpenHandles(), 0u);
}

TEST(LocalScanTest, ABadPrefixIsShownAsAFailedRegistryConnection) {
  struct Case {
    const char* what;
    const char* systemReg;  // nullptr: no file at all
    Result code;
  };
  // Each case must give RegistryUnavailable with exactly one message, the system text for its
  // code. The code is kPwNoWinePrefix when system.reg is missing, and kPwNotWineRegistry when the
  // file does not start with Wine's header.
  const Case cases[] = {
      {"no prefix", nullptr, kPwNoWinePrefix},
      {"not a registry file",
       "\x7F"
       "ELF\x02\x01\x01",
       kPwNotWineRegistry},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    if (c.systemReg != nullptr) test::WriteFile(dir.Path("system.reg"), c.systemReg);
    WineRegistry wine([&dir] { return dir.Path(); });
    test::RecordingNotifier notifier;
    Scan scan = ScanLocalComputer(wine, notifier);
    EXPECT_EQ(scan.outcome, ScanOutcome::RegistryUnavailable) << c.what;
    EXPECT_TRUE(scan.rows.empty()) << c.what;
    // The whole message list is compared, so a second message for the same failure fails the case.
    EXPECT_EQ(notifier.messages,
              std::vector<std::string>{SystemMessages().FormatMessageText(c.code)})
        << c.what;
  }
}

// The one-open scan gives what the level-by-level walk gives, on Wine files and hives alike.
TEST(LocalScanTest, DirectOpenAgreesWithTheLevelWalkOnWineFilesAndHives) {
  // Written with single backslashes: these are key paths below SOFTWARE, escaped only when they
  // are put into system.reg.
  const std::string bho = "Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // below SOFTWARE
    std::size_t rows;
  };
  // Expected row counts. In the first case these are kUnknown, kGood through its Sub key, and
  // kBad, and none of Aardvark, Windows NT, Run or Zeta. An object key with no children, or a path
  // that stops short, gives none.
  const std::vector<Case> cases = {
      {"objects beside other keys",
       {"Aardvark\\Microsoft", "Microsoft\\Windows NT\\CurrentVersion\\Explorer",
        "Microsoft\\Windows\\CurrentVersion\\Run\\{R}", bho + "\\" + kUnknown,
        bho + "\\" + kGood + "\\Sub", bho + "\\" + kBad, "Zeta"},
       3},
      {"path in other letter cases",
       {"microsoft\\WINDOWS\\currentversion\\Explorer\\BROWSER HELPER OBJECTS\\" +
        std::string(kGood)},
       1},
      {"empty object key", {bho}, 0},
      {"path ends at Explorer", {"Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced"}, 0},
      {"no Microsoft key", {"Classes\\CLSID"}, 0},
  };
  // The database as text without its terminating zero, for DescribeScan.
  const std::string database(kDatabase, sizeof kDatabase - 1);
  for (const Case& c : cases) {
    test::TempDir dir;
    // Wine writes HKLM-relative paths with SOFTWARE spelled "Software".
    std::string file = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
    for (const std::string& key : c.keys) {
      std::string escaped;
      // Doubles every backslash of Software\key, the escape Wine uses inside section names.
      for (char ch : "Software\\" + key)
        escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
      file += "[" + escaped + "] 1\n";
    }
    test::WriteFile(dir.Path("system.reg"), file);
    WineRegistry wine([&dir] { return dir.Path(); });
    // The same keys as a SOFTWARE hive in the same folder, whose root stands for SOFTWARE, so both
    // backends hold one tree.
    test::BuildHive(dir.Path("SOFTWARE"), c.keys);
    HiveRegistry hive(dir.Path("SOFTWARE"));
    for (RegistryService* registry :
         {static_cast<RegistryService*>(&wine), static_cast<RegistryService*>(&hive)}) {
      const char* backend = registry == &wine ? "wine" : "hive";
      // For each backend, the direct-open description must match the level-walk description
      // exactly.
      std::string viaOpen = test::DescribeScan(*registry, SystemMessages(), database, "",
                                               test::ScanMethod::kDirectOpen);
      EXPECT_EQ(viaOpen, test::DescribeScan(*registry, SystemMessages(), database, "",
                                            test::ScanMethod::kLevelWalk))
          << backend << ": " << c.what;
      std::size_t rows = 0;
      // Counts lines beginning with "row "; the search resumes at at + 1 so it moves past the
      // match just found. The first case expects three.
      for (std::size_t at = viaOpen.find("\nrow "); at != std::string::npos;
           at = viaOpen.find("\nrow ", at + 1)) {
        ++rows;
      }
      EXPECT_EQ(rows, c.rows) << backend << ": " << c.what << "\n" << viaOpen;
    }
    EXPECT_EQ(wine.OpenHandles(), 0u);
    EXPECT_EQ(hive.OpenHandles(), 0u);
  }
}

// Wine writes paths relative to HKLM, escaping backslashes, with SOFTWARE spelled "Software".
std::string WineSection(const std::string& path) {
  // Replaces the eight letters of SOFTWARE with Software and doubles each backslash, so
  // SOFTWARE\A\B becomes [Software\\A\\B] followed by a timestamp, which the reader leaves out of
  // the name.
  std::string escaped;
  for (char ch : "Software" + path.substr(std::string("SOFTWARE").size())) {
    escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  }
  return "[" + escaped + "] 1700000000\n";
}

std::string WineString(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// The shape as Wine would write it; expandable strings alternate between the two forms Wine
// uses for them.
std::string WineFile(const test::RegistryShape& shape) {
  std::string file = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
  for (const std::string& key : shape.keys) file += WineSection(key);
  // False until the first value that is not REG_SZ. That value is written as str(2), and every
  // later one, once the flag is set, as hex(2).
  bool hexForm = false;
  for (const test::DefaultValue& v : shape.values) {
    // Each value gets a section of its own, which may repeat a section already written in the loop
    // above.
    file += WineSection(v.key);
    if (v.type == kRegSz) {
      file += "@=" + WineString(v.text) + "\n";
    } else if (!hexForm) {
      file += "@=str(2):" + WineString(v.text) + "\n";
      hexForm = true;
    } else {
      // Each character becomes its byte followed by a zero byte, then the zero terminator: "%A"
      // becomes 25,00,41,00,00,00.
      file += "@=hex(2):";
      for (char ch : v.text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x,00,", static_cast<unsigned char>(ch));
        file += hex;
      }
      file += "00,00\n";
    }
  }
  return file;
}

// Builds the hive at path with every key and every value's key of the shape, then sets each value
// as that key's default. Paths lose their "SOFTWARE\" prefix because the hive's root is SOFTWARE
// itself.
void WriteHiveShape(const std::string& path, const test::RegistryShape& shape) {
  const std::size_t root = std::string("SOFTWARE\\").size();
  std::vector<std::string> keys;
  for (const std::string& key : shape.keys) keys.push_back(key.substr(root));
  for (const test::DefaultValue& v : shape.values) keys.push_back(v.key.substr(root));
  test::BuildHive(path, keys);
  hive_h* hive = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
  ASSERT_NE(hive, nullptr);
  for (const test::DefaultValue& v : shape.values) {
    hive_node_h node = hivex_root(hive);
    // A trailing backslash lets the loop treat the last name like the others. Each pass descends
    // one child and drops the name it used.
    std::string rest = v.key.substr(root) + "\\";
    for (std::size_t at; (at = rest.find('\\')) != std::string::npos; rest.erase(0, at + 1)) {
      node = hivex_node_get_child(hive, node, rest.substr(0, at).c_str());
      ASSERT_NE(node, 0u) << v.key;
    }
    std::string bytes;
    // UTF-16LE for ASCII text followed by a zero unit, the bytes a string value has in a hive.
    for (char ch : v.text) bytes += std::string{ch, '\0'};
    bytes += std::string(2, '\0');
    // The empty name makes this the key's default value; the shape's type is used as given.
    hive_set_value value{const_cast<char*>(""), static_cast<hive_type>(v.type), bytes.size(),
                         bytes.data()};
    ASSERT_EQ(hivex_node_set_value(hive, node, &value, 0), 0) << v.key;
  }
  // Commit writes the changes back to path; without it the file would stay as BuildHive left it.
  ASSERT_EQ(hivex_commit(hive, nullptr, 0), 0);
  hivex_close(hive);
}

// Each shape goes through both backends in the same folder, and both must describe the views as
// the case's expected rows.
TEST(LocalScanTest, BothViewsAndTheirClassesInWineFilesAndHives) {
  struct Case {
    const char* what;
    test::RegistryShape shape;
    std::string rows;
  };
  const Case cases[] = {
      {"both views", test::BothViewsShape(), test::kBothViewsRows},
      {"32-bit only", test::Wow64OnlyShape(), test::kWow64OnlyRows},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir.Path("system.reg"), WineFile(c.shape));
    WineRegistry wine([&dir] { return dir.Path(); });
    EXPECT_EQ(test::DescribeViews(wine, SystemMessages(), ""), c.rows) << "wine: " << c.what;
    EXPECT_EQ(wine.OpenHandles(), 0u);
    WriteHiveShape(dir.Path("SOFTWARE"), c.shape);
    HiveRegistry hive(dir.Path("SOFTWARE"));
    EXPECT_EQ(test::DescribeViews(hive, SystemMessages(), ""), c.rows) << "hive: " << c.what;
    EXPECT_EQ(hive.OpenHandles(), 0u);
  }
}

// Members are made in declaration order: dir, then path inside it, then the hive registry for that
// path, before any test has written the file. Each test therefore builds the hive first and only
// then calls ScanHive.
class HiveScanTest : public ::testing::Test {
 protected:
  // Scans hive with the test database into an empty results document and appends each id read back
  // from it to ids. It returns ScanRegistry's result, which these tests expect to be 1 when the
  // hive was read and 0 when it was not.
  int ScanHive(std::vector<std::string>* ids) {
    ObjectScanner scanner(hive, SystemMessages(), notifier);
    EXPECT_TRUE(scanner.LoadDatabase(kDatabase, sizeof kDatabase - 1));
    XmlNavigator results(&notifier);
    results.SetDocument("");
    int found = scanner.ScanRegistry(results, "");
    for (const ObjectRecord& r : ReadResults(results)) ids->push_back(r.id);
    return found;
  }
  test::TempDir dir;
  std::string path = dir.Path("SOFTWARE");
  HiveRegistry hive{path};
  test::RecordingNotifier notifier;
};

TEST_F(HiveScanTest, AnOfflineHiveIsScannedThroughTheSameWalk) {
  // The path spelled in other letter cases, as registries written by other tools have it.
  const std::string bho = "microsoft\\WINDOWS\\currentversion\\Explorer\\BROWSER HELPER OBJECTS\\";
  // kUnknown exists only through its Sub subkey and still counts; the Windows NT key lies beside
  // the path.
  test::BuildHive(path, {bho + kGood, bho + kUnknown + "\\Sub", "Microsoft\\Windows NT\\X"});
  std::vector<std::string> ids;
  EXPECT_EQ(ScanHive(&ids), 1);
  // Sorted so that the comparison does not depend on the order in which the walk reports the ids.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{kGood, kUnknown}));
  EXPECT_TRUE(notifier.messages.empty());
  EXPECT_EQ(hive.OpenHandles(), 0u);
}

TEST_F(HiveScanTest, AHiveOtherThanSoftwareSimplyHasNoObjects) {
  // No Microsoft key at the root: the walk finds nothing below it, and that is not an error.
  test::BuildHive(path, {"ControlSet001\\Services\\Tcpip", "Select", "MountedDevices"});
  std::vector<std::string> ids;
  EXPECT_EQ(ScanHive(&ids), 1);  // its root stands for SOFTWARE
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(HiveScanTest, ADamagedHiveIsShownAsAFailedConnection) {
  // Starts with the hive signature but is not a hive, so the scan returns 0 with kPwNotHive as its
  // only message.
  test::WriteFile(path, "regf but not really");
  std::vector<std::string> ids;
  EXPECT_EQ(ScanHive(&ids), 0);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(notifier.messages,
            std::vector<std::string>{SystemMessages().FormatMessageText(kPwNotHive)});
}

}  // namespace
}  // namespace pw
