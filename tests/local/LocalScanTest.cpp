#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LocalTestSupport.h"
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
  Result AddConnection(const std::string&, std::optional<std::string_view>,
                       std::optional<std::string_view>, std::uint32_t) override {
    ++calls;
    return kErrorAccessDenied;
  }
  Result CancelConnection(const std::string&, std::uint32_t, bool) override {
    ++calls;
    return kErrorSuccess;
  }
  int calls = 0;
};

struct Scan {
  ScanOutcome outcome;
  std::vector<ObjectRecord> rows;
};

// One scan of 127.0.0.1 through the same routing and scan run the program uses.
Scan ScanLocalComputer(RegistryService& local, test::RecordingNotifier& notifier) {
  InMemoryRegistry remote;
  RoutingRegistry registry(local, remote);
  NoNetwork network;
  ShareConnection connection(network);
  ObjectScanner scanner(registry, SystemMessages(), notifier);
  EXPECT_TRUE(scanner.LoadDatabase(kDatabase, sizeof kDatabase - 1));
  XmlNavigator results(&notifier);
  results.SetDocument("");
  Scan scan;
  scan.outcome = RunScan(ScanParts{scanner, connection, results, notifier}, kLocalAddress,
                         CredentialMode::CurrentCredentials, "", "",
                         [&scan](const ObjectRecord& row) { scan.rows.push_back(row); });
  EXPECT_EQ(network.calls, 0);
  EXPECT_TRUE(remote.ConnectedMachines().empty());
  return scan;
}

std::vector<std::string> Ids(const Scan& scan) {
  std::vector<std::string> ids;
  for (const ObjectRecord& row : scan.rows) ids.push_back(row.id);
  return ids;
}

TEST(LocalScanTest, AScanOfThisComputerListsTheWinePrefixsObjects) {
  test::TempDir dir;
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
  WineRegistry wine([&dir] { return dir.Path(); });
  test::RecordingNotifier notifier;
  Scan scan = ScanLocalComputer(wine, notifier);

  EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
  EXPECT_TRUE(notifier.messages.empty());
  // Wine's order: ascending without regard to case.
  EXPECT_EQ(Ids(scan), (std::vector<std::string>{kGood, kUnknown, kBad}));
  ASSERT_EQ(scan.rows.size(), 3u);
  EXPECT_EQ(scan.rows[0].risk, "L");
  EXPECT_EQ(scan.rows[0].file, "good.dll");
  EXPECT_FALSE(scan.rows[1].known);
  EXPECT_EQ(scan.rows[2].risk, "X");
  EXPECT_EQ(wine.OpenHandles(), 0u);
}

TEST(LocalScanTest, ABadPrefixIsShownAsAFailedRegistryConnection) {
  struct Case {
    const char* what;
    const char* systemReg;  // nullptr: no file at all
    Result code;
  };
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
    EXPECT_EQ(notifier.messages,
              std::vector<std::string>{SystemMessages().FormatMessageText(c.code)})
        << c.what;
  }
}

// The one-open scan gives what the level-by-level walk gives, on Wine files and hives alike.
TEST(LocalScanTest, DirectOpenAgreesWithTheLevelWalkOnWineFilesAndHives) {
  const std::string bho = "Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // below SOFTWARE
    std::size_t rows;
  };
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
  const std::string database(kDatabase, sizeof kDatabase - 1);
  for (const Case& c : cases) {
    test::TempDir dir;
    // Wine writes HKLM-relative paths with SOFTWARE spelled "Software".
    std::string file = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
    for (const std::string& key : c.keys) {
      std::string escaped;
      for (char ch : "Software\\" + key)
        escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
      file += "[" + escaped + "] 1\n";
    }
    test::WriteFile(dir.Path("system.reg"), file);
    WineRegistry wine([&dir] { return dir.Path(); });
    test::BuildHive(dir.Path("SOFTWARE"), c.keys);
    HiveRegistry hive(dir.Path("SOFTWARE"));
    for (RegistryService* registry :
         {static_cast<RegistryService*>(&wine), static_cast<RegistryService*>(&hive)}) {
      const char* backend = registry == &wine ? "wine" : "hive";
      std::string viaOpen = test::DescribeScan(*registry, SystemMessages(), database, "",
                                               test::ScanMethod::kDirectOpen);
      EXPECT_EQ(viaOpen, test::DescribeScan(*registry, SystemMessages(), database, "",
                                            test::ScanMethod::kLevelWalk))
          << backend << ": " << c.what;
      std::size_t rows = 0;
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

class HiveScanTest : public ::testing::Test {
 protected:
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
  test::BuildHive(path, {bho + kGood, bho + kUnknown + "\\Sub", "Microsoft\\Windows NT\\X"});
  std::vector<std::string> ids;
  EXPECT_EQ(ScanHive(&ids), 1);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{kGood, kUnknown}));
  EXPECT_TRUE(notifier.messages.empty());
  EXPECT_EQ(hive.OpenHandles(), 0u);
}

TEST_F(HiveScanTest, AHiveOtherThanSoftwareSimplyHasNoObjects) {
  test::BuildHive(path, {"ControlSet001\\Services\\Tcpip", "Select", "MountedDevices"});
  std::vector<std::string> ids;
  EXPECT_EQ(ScanHive(&ids), 1);  // its root stands for SOFTWARE
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(HiveScanTest, ADamagedHiveIsShownAsAFailedConnection) {
  test::WriteFile(path, "regf but not really");
  std::vector<std::string> ids;
  EXPECT_EQ(ScanHive(&ids), 0);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(notifier.messages,
            std::vector<std::string>{SystemMessages().FormatMessageText(kPwNotHive)});
}

}  // namespace
}  // namespace pw
