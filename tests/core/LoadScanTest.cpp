// The load state as a scan reads it: the settings of HKLM and of each user's hive below
// HKEY_USERS, evaluated for every object and carried in its record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

// Each subkey under this path is one object, named by its id.
constexpr char kObjects[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
// This is the machine's Add-on List. A value named by an object's id with the text data "0" denies
// that object.
constexpr char kList[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext\\CLSID";
// These are two user hives below HKEY_USERS. Seed gives Ann a readable hive and makes Bob's refuse
// to open.
constexpr char kAnn[] = "HKEY_USERS\\S-1-5-21-7-1001";
constexpr char kBob[] = "HKEY_USERS\\S-1-5-21-7-1002";

// {A} denied by the machine, {B} with NoExplorer and not approved by Ann, {C} denied by Ann's own
// list, {D} disabled by Ann in the add-on manager; Bob's hive cannot be opened (and his own list
// comes before the machine's); hives that are no one's are skipped.
void Seed(InMemoryRegistry& registry) {
  // One key is added per id, and the tests below expect the records to come back in this order.
  for (const char* id : {"{A}", "{B}", "{C}", "{D}"})
    registry.AddKey(std::string(kObjects) + "\\" + id);
  registry.SetString(kList, "{A}", "0");
  registry.SetString(std::string(kObjects) + "\\{B}", "NoExplorer", "");
  // Ann's USERNAME under Volatile Environment is the name "ann" that shows in her entry of each
  // record.
  registry.SetString(std::string(kAnn) + "\\Volatile Environment", "USERNAME", "ann");
  registry.SetString(
      std::string(kAnn) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext\\CLSID",
      "{C}", "0");
  const std::string settings =
      std::string(kAnn) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{D}";
  // Flags 1 together with Version "*" in Ann's own add-on settings is what makes {D} "disabled by
  // the user" for her.
  registry.SetValue(settings, "Flags", kRegDword, {1, 0, 0, 0});
  registry.SetString(settings, "Version", "*");
  // Ann approved every object but {B}, which waits for her.
  for (const char* id : {"{A}", "{C}", "{D}"}) {
    registry.SetValue(
        std::string(kAnn) + "\\Software\\Microsoft\\Internet Explorer\\Approved Extensions", id,
        kRegBinary, {1});
  }
  // These keys belong to Ann's _Classes hive and to two other hives. The expected records list
  // only Ann's and Bob's SIDs, so none of these keys counts as a user.
  registry.AddKey(std::string(kAnn) + "_Classes\\CLSID");
  registry.AddKey("HKEY_USERS\\S-1-5-18\\Software");
  registry.AddKey("HKEY_USERS\\.DEFAULT\\Software");
  // Because Bob's hive cannot be opened, he is still listed, but with an empty name and the state
  // unknown.
  registry.FailOpen(kBob, kErrorAccessDenied);
}

// Runs one scan into an empty result document and reads the records back. Any message sent to the
// notifier fails the calling test, so every caller expects a scan that raises nothing.
std::vector<ObjectRecord> Scan(InMemoryRegistry& registry, const std::string& machine) {
  test::RecordingNotifier notifier;
  test::FakeMessages messages;
  ObjectScanner scanner(registry, messages, notifier);
  XmlNavigator results;
  results.SetDocument("");
  scanner.ScanRegistry(results, machine);
  EXPECT_TRUE(notifier.messages.empty());
  return ReadResults(results);
}

// Flattens a record to "id verdict: [sid name state]..." so that one string comparison covers
// every user. Bob's empty name produces the double space in the expected texts.
std::string Describe(const ObjectRecord& record) {
  std::string text = record.id + " " + VerdictTextOf(record.load) + ":";
  for (const UserLoad& user : record.load.users) {
    text += " [" + user.sid + " " + user.name + " " + UserStateText(user.state) + "]";
  }
  return text;
}

// {A} is denied by the machine's list and so also for Ann. {B} is allowed but waits for Ann's
// approval. {C} is allowed by the machine and denied by Ann's own list. {D} is disabled by Ann.
// Bob is unknown in every record.
TEST(LoadScan, EveryObjectHasTheMachinesVerdictAndEachUsersState) {
  InMemoryRegistry registry;
  Seed(registry);
  std::vector<ObjectRecord> records = Scan(registry, "");
  ASSERT_EQ(records.size(), 4u);
  const char* bob = " [S-1-5-21-7-1002  unknown]";
  EXPECT_EQ(Describe(records[0]),
            std::string("{A} denied by policy: [S-1-5-21-7-1001 ann denied by policy]") + bob);
  EXPECT_EQ(
      Describe(records[1]),
      std::string("{B} allowed: [S-1-5-21-7-1001 ann waiting for the user's approval]") + bob);
  EXPECT_EQ(Describe(records[2]),
            std::string("{C} allowed: [S-1-5-21-7-1001 ann denied by policy]") + bob);
  EXPECT_EQ(Describe(records[3]),
            std::string("{D} allowed: [S-1-5-21-7-1001 ann disabled by the user]") + bob);
  // Only {A} carries the machine list's reason. {B} carries a single reason that mentions
  // NoExplorer, yet its machine verdict stays "allowed".
  EXPECT_EQ(records[0].load.reasons,
            std::vector<std::string>{"The machine's Add-on List denies it"});
  ASSERT_EQ(records[1].load.reasons.size(), 1u);
  EXPECT_NE(records[1].load.reasons[0].find("NoExplorer"), std::string::npos);
  // Every key the scan opened must have been closed again.
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

// When the target is a machine name, the same two users are still found. The record of {C} then
// gets a last reason saying that only logged-on users are there.
TEST(LoadScan, ARemoteTargetSaysOnlyLoggedOnUsersAreThere) {
  InMemoryRegistry registry;
  Seed(registry);
  std::vector<ObjectRecord> records = Scan(registry, "10.0.0.1");
  ASSERT_EQ(records.size(), 4u);
  ASSERT_FALSE(records[2].load.reasons.empty());
  EXPECT_NE(records[2].load.reasons.back().find("not logged on"), std::string::npos);
  EXPECT_EQ(records[2].load.users.size(), 2u);
}

// When the user hives cannot be connected, each record keeps its machine verdict and has no users.
// kErrorNotSupported adds no reason, while access denied adds one that carries the error's text.
TEST(LoadScan, UsersThatCannotBeReachedLeaveTheMachinesVerdict) {
  struct Case {
    Result failure;
    const char* reason;  // "" for none
  };
  for (const Case& c :
       {Case{kErrorNotSupported, ""},
        Case{kErrorAccessDenied, "The users' settings could not be read: Access is denied."}}) {
    InMemoryRegistry registry;
    Seed(registry);
    registry.FailConnectUsers(c.failure);
    std::vector<ObjectRecord> records = Scan(registry, "");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(std::string(VerdictTextOf(records[0].load)), "denied by policy");
    EXPECT_EQ(std::string(VerdictTextOf(records[2].load)), "allowed");
    EXPECT_TRUE(records[2].load.users.empty());
    std::vector<std::string> expected;
    // An empty reason in the case means that no reason at all is expected.
    if (*c.reason != '\0') expected.push_back(c.reason);
    EXPECT_EQ(records[2].load.reasons, expected);
    EXPECT_EQ(registry.OpenHandles(), 0u);
  }
}

// With the Policies key refused, the machine verdict of {B} becomes Unknown, and its first reason
// carries the text of the access error.
TEST(LoadScan, MachineSettingsThatCannotBeReadMakeTheVerdictUnknown) {
  InMemoryRegistry registry;
  Seed(registry);
  registry.FailOpen("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies", kErrorAccessDenied);
  std::vector<ObjectRecord> records = Scan(registry, "");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].load.verdict, MachineVerdict::Unknown);
  ASSERT_FALSE(records[1].load.reasons.empty());
  EXPECT_NE(records[1].load.reasons[0].find("Access"), std::string::npos)
      << records[1].load.reasons[0];
}

// With the last of the four options off, each record has no machine verdict and no users.
TEST(LoadScan, TurnedOffItReadsNothingForIt) {
  InMemoryRegistry registry;
  Seed(registry);
  test::RecordingNotifier notifier;
  test::FakeMessages messages;
  ObjectScanner scanner(registry, messages, notifier);
  scanner.SetOptions({true, true, true, false});
  XmlNavigator results;
  results.SetDocument("");
  scanner.ScanRegistry(results, "");
  for (const ObjectRecord& record : ReadResults(results)) {
    EXPECT_EQ(record.load.verdict, std::nullopt);
    EXPECT_TRUE(record.load.users.empty());
  }
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

// Where neither Internet Explorer nor Edge's IE mode can run, every object says so, with the
// browser's reasons, and the scan carries the browser report.
TEST(LoadScan, NoBrowserDecidesEveryObject) {
  // ieModeLevel is written as the DWORD of Edge's InternetExplorerIntegrationLevel policy. The
  // verdict is the expected verdict for {A}, and the last two fields are the expected texts of the
  // browser report.
  struct Case {
    const char* build;
    const char* edition;
    std::uint8_t ieModeLevel;
    const char* verdict;
    const char* internetExplorer;
    const char* ieMode;
  };
  // With build 22631 Professional and the level at 0, no browser runs. Level 1 turns IE mode on,
  // so {A}'s own denial stands. With 17763 EnterpriseS, IE stays available even though IE mode is
  // off.
  for (const Case& c :
       {Case{"22631", "Professional", 0, "no browser loads it", "disabled", "off by policy"},
        Case{"22631", "Professional", 1, "denied by policy", "disabled", "on by policy"},
        Case{"17763", "EnterpriseS", 0, "denied by policy", "available", "off by policy"}}) {
    SCOPED_TRACE(std::string(c.build) + " " + c.edition + " " + std::to_string(c.ieModeLevel));
    InMemoryRegistry registry;
    Seed(registry);
    // The browser report is built from these machine values: build number, installation type,
    // edition, IE version, and the Edge policy.
    const std::string current = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    registry.SetString(current, "CurrentBuildNumber", c.build);
    registry.SetString(current, "InstallationType", "Client");
    registry.SetString(current, "EditionID", c.edition);
    registry.SetString("SOFTWARE\\Microsoft\\Internet Explorer", "Version", "9.11.22621.0");
    registry.SetValue("SOFTWARE\\Policies\\Microsoft\\Edge", "InternetExplorerIntegrationLevel",
                      kRegDword, {c.ieModeLevel, 0, 0, 0});
    test::RecordingNotifier notifier;
    test::FakeMessages messages;
    ObjectScanner scanner(registry, messages, notifier);
    XmlNavigator results;
    results.SetDocument("");
    scanner.ScanRegistry(results, "");
    std::vector<ObjectRecord> records = ReadResults(results);
    ASSERT_EQ(records.size(), 4u);
    // Only {A} has a denial of its own, so its verdict shows whether that denial or the absence of
    // a browser wins.
    EXPECT_EQ(std::string(VerdictTextOf(records[0].load)), c.verdict);
    ASSERT_TRUE(scanner.Browser().has_value());
    EXPECT_EQ(IeAvailabilityText(scanner.Browser()->internetExplorer),
              std::string(c.internetExplorer));
    EXPECT_EQ(IeModeText(scanner.Browser()->edgeIeMode), std::string(c.ieMode));
    // When no browser runs, that decides every record, not only {A}. Each record gets NoBrowser, a
    // first reason that contains "Neither", and NoBrowser for each of its users.
    if (std::string(c.verdict) == "no browser loads it") {
      for (const ObjectRecord& record : records) {
        EXPECT_EQ(record.load.verdict, MachineVerdict::NoBrowser) << record.id;
        ASSERT_FALSE(record.load.reasons.empty());
        EXPECT_NE(record.load.reasons[0].find("Neither"), std::string::npos);
        for (const UserLoad& user : record.load.users)
          EXPECT_EQ(user.state, UserLoadState::NoBrowser);
      }
    }
    EXPECT_EQ(registry.OpenHandles(), 0u);
  }
}

// The rules over a registry: each one alone on an object of its own, for the machine and Ann.
TEST(LoadScan, EachRuleOverTheRegistry) {
  // These are the machine's policy path, the same path inside Ann's hive, and the machine's add-on
  // settings path. Each case seeds one of them, or an object value, with a single rule.
  const std::string ext = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext";
  const std::string annExt = std::string(kAnn) + "\\" + ext;
  const std::string settings = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\";
  const std::string approved =
      std::string(kAnn) + "\\SOFTWARE\\Microsoft\\Internet Explorer\\Approved Extensions";
  struct Case {
    const char* id;
    std::function<void(InMemoryRegistry&)> seed;
    const char* machine;
    const char* ann;
  };
  // The cases cover these rules. {2} holds a DWORD 0, which denies nothing because list data is
  // read as text. {3} shows Ann's own "1" beating the machine's "0" for her. {5} uses flags 0x10
  // with Version "*" on the machine. {6} gives Ann flags but no Version, which does not disable
  // the object. {7} combines Ann's list entry "2" with a missing approval.
  const Case cases[] = {
      {"{0}", [](InMemoryRegistry&) {}, "allowed", "enabled"},
      {"{1}", [&](InMemoryRegistry& r) { r.SetString(ext + "\\CLSID", "{1}", "0"); },
       "denied by policy", "denied by policy"},
      {"{2}",
       [&](InMemoryRegistry& r) {
         r.SetValue(ext + "\\CLSID", "{2}", kRegDword, {0, 0, 0, 0});
       },
       "allowed", "enabled"},
      {"{3}",
       [&](InMemoryRegistry& r) {
         r.SetString(ext + "\\CLSID", "{3}", "0");
         r.SetString(annExt + "\\CLSID", "{3}", "1");
       },
       "denied by policy", "enabled"},
      {"{4}",
       [&](InMemoryRegistry& r) {
         r.SetString(std::string(kObjects) + "\\{4}", "NoInternetExplorer", "");
       },
       "no browser loads it", "no browser loads it"},
      {"{5}",
       [&](InMemoryRegistry& r) {
         r.SetValue(settings + "{5}", "Flags", kRegDword, {0x10, 0, 0, 0});
         r.SetString(settings + "{5}", "Version", "*");
       },
       "turned off by a setting", "turned off by a setting"},
      {"{6}",
       [&](InMemoryRegistry& r) {
         r.SetValue(std::string(kAnn) + "\\" + settings + "{6}", "Flags", kRegDword, {1, 0, 0, 0});
       },
       "allowed", "enabled"},
      {"{7}", [&](InMemoryRegistry& r) { r.SetString(annExt + "\\CLSID", "{7}", "2"); }, "allowed",
       "waiting for the user's approval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    InMemoryRegistry registry;
    registry.AddKey(std::string(kObjects) + "\\" + c.id);
    // This gives Ann a hive in every case, even when the case seeds nothing else into it, and the
    // test expects exactly one user.
    registry.AddKey(std::string(kAnn) + "\\Software");
    // Ann approves every object except {7}, so that case differs from the others only by the
    // missing approval.
    if (std::string(c.id) != "{7}") registry.SetValue(approved, c.id, kRegBinary, {1});
    c.seed(registry);
    std::vector<ObjectRecord> records = Scan(registry, "");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::string(VerdictTextOf(records[0].load)), c.machine);
    ASSERT_EQ(records[0].load.users.size(), 1u);
    EXPECT_EQ(UserStateText(records[0].load.users[0].state), std::string(c.ann));
  }
}

}  // namespace
}  // namespace pw
