// The load state as a scan reads it: the settings of HKLM and of each user's hive below
// HKEY_USERS, evaluated for every object and carried in its record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

constexpr char kObjects[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr char kList[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext\\CLSID";
constexpr char kAnn[] = "HKEY_USERS\\S-1-5-21-7-1001";
constexpr char kBob[] = "HKEY_USERS\\S-1-5-21-7-1002";

// {A} denied by the machine, {B} with NoExplorer, {C} denied by Ann's own list, {D} disabled by
// Ann in the add-on manager; Bob's hive cannot be opened; hives that are no one's are skipped.
void Seed(InMemoryRegistry& registry) {
  for (const char* id : {"{A}", "{B}", "{C}", "{D}"})
    registry.AddKey(std::string(kObjects) + "\\" + id);
  registry.SetString(kList, "{A}", "0");
  registry.SetString(std::string(kObjects) + "\\{B}", "NoExplorer", "");
  registry.SetString(std::string(kAnn) + "\\Volatile Environment", "USERNAME", "ann");
  registry.SetString(
      std::string(kAnn) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext\\CLSID",
      "{C}", "0");
  registry.SetValue(
      std::string(kAnn) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{D}",
      "Flags", kRegDword, {1, 0, 0, 0});
  registry.AddKey(std::string(kAnn) + "_Classes\\CLSID");
  registry.AddKey("HKEY_USERS\\S-1-5-18\\Software");
  registry.AddKey("HKEY_USERS\\.DEFAULT\\Software");
  registry.FailOpen(kBob, kErrorAccessDenied);
}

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

std::string Describe(const ObjectRecord& record) {
  std::string text = record.id + " " + record.load.verdict + ":";
  for (const UserLoad& user : record.load.users) {
    text += " [" + user.sid + " " + user.name + " " + UserStateText(user.state) + "]";
  }
  return text;
}

TEST(LoadScan, EveryObjectHasTheMachinesVerdictAndEachUsersState) {
  InMemoryRegistry registry;
  Seed(registry);
  std::vector<ObjectRecord> records = Scan(registry, "");
  ASSERT_EQ(records.size(), 4u);
  const char* bob = " [S-1-5-21-7-1002  unknown]";
  EXPECT_EQ(Describe(records[0]),
            std::string("{A} denied by policy: [S-1-5-21-7-1001 ann denied by policy]") +
                " [S-1-5-21-7-1002  denied by policy]");
  EXPECT_EQ(Describe(records[1]), std::string("{B} allowed: [S-1-5-21-7-1001 ann enabled]") + bob);
  EXPECT_EQ(Describe(records[2]),
            std::string("{C} allowed: [S-1-5-21-7-1001 ann denied by policy]") + bob);
  EXPECT_EQ(Describe(records[3]),
            std::string("{D} allowed: [S-1-5-21-7-1001 ann disabled by the user]") + bob);
  EXPECT_EQ(records[0].load.reasons,
            std::vector<std::string>{"The machine's Add-on List denies it"});
  ASSERT_EQ(records[1].load.reasons.size(), 1u);
  EXPECT_NE(records[1].load.reasons[0].find("NoExplorer"), std::string::npos);
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

TEST(LoadScan, ARemoteTargetSaysOnlyLoggedOnUsersAreThere) {
  InMemoryRegistry registry;
  Seed(registry);
  std::vector<ObjectRecord> records = Scan(registry, "10.0.0.1");
  ASSERT_EQ(records.size(), 4u);
  ASSERT_FALSE(records[2].load.reasons.empty());
  EXPECT_NE(records[2].load.reasons.back().find("not logged on"), std::string::npos);
  EXPECT_EQ(records[2].load.users.size(), 2u);
}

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
    EXPECT_EQ(records[0].load.verdict, "denied by policy");
    EXPECT_EQ(records[2].load.verdict, "allowed");
    EXPECT_TRUE(records[2].load.users.empty());
    std::vector<std::string> expected;
    if (*c.reason != '\0') expected.push_back(c.reason);
    EXPECT_EQ(records[2].load.reasons, expected);
    EXPECT_EQ(registry.OpenHandles(), 0u);
  }
}

TEST(LoadScan, MachineSettingsThatCannotBeReadMakeTheVerdictUnknown) {
  InMemoryRegistry registry;
  Seed(registry);
  registry.FailOpen("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies", kErrorAccessDenied);
  std::vector<ObjectRecord> records = Scan(registry, "");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].load.verdict, "unknown");
  ASSERT_FALSE(records[1].load.reasons.empty());
  EXPECT_NE(records[1].load.reasons[0].find("Access"), std::string::npos)
      << records[1].load.reasons[0];
}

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
    EXPECT_EQ(record.load.verdict, "");
    EXPECT_TRUE(record.load.users.empty());
  }
}

}  // namespace
}  // namespace pw
