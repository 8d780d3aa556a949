// Whether the browser loads an object: the machine's verdict and each user's state from the
// settings read, every reason alone and the machine's settings over a user's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "scan/LoadState.h"

namespace pw {
namespace {

SettingRead Missing() { return {}; }
SettingRead Failed(Result code) { return {code, {}}; }
SettingRead Text(const std::string& text) {
  SettingRead read{kErrorSuccess, {}};
  read.value.type = kRegSz;
  for (char c : text)
    read.value.data.insert(read.value.data.end(), {static_cast<std::uint8_t>(c), 0});
  read.value.data.insert(read.value.data.end(), {0, 0});
  read.value.size = read.value.data.size();
  return read;
}
SettingRead Dword(std::uint32_t n) {
  SettingRead read{kErrorSuccess, {}};
  read.value.type = kRegDword;
  read.value.data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                     static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  read.value.size = 4;
  return read;
}
SettingRead Binary() {
  SettingRead read{kErrorSuccess, {}};
  read.value.type = kRegBinary;
  read.value.data = {0x30, 0x00};
  read.value.size = 2;
  return read;
}

struct MachineCase {
  const char* name;
  SettingRead list, restrict, policy, preference;
  MachineVerdict verdict;
  const char* reason;  // a text the reasons must contain ("" for none at all)
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class MachineLoadTest : public ::testing::TestWithParam<MachineCase> {};

TEST_P(MachineLoadTest, GivesTheVerdictAndItsReason) {
  const MachineCase& c = GetParam();
  HiveSettings machine{c.restrict, c.policy, c.preference};
  MachineLoad load = EvaluateMachineLoad(machine, {c.list, Missing()}, Missing());
  EXPECT_EQ(VerdictText(load.verdict), std::string(VerdictText(c.verdict)));
  std::string reasons = JoinReasons(load.reasons);
  if (*c.reason == '\0') {
    EXPECT_EQ(reasons, "");
  } else {
    EXPECT_NE(reasons.find(c.reason), std::string::npos) << reasons;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MachineLoadTest,
    ::testing::Values(
        MachineCase{"nothing_set", Missing(), Missing(), Missing(), Missing(),
                    MachineVerdict::Allowed, ""},
        MachineCase{"listed_0", Text("0"), Missing(), Missing(), Missing(),
                    MachineVerdict::DeniedByPolicy, "Add-on List denies"},
        MachineCase{"listed_0_as_dword", Dword(0), Missing(), Missing(), Missing(),
                    MachineVerdict::DeniedByPolicy, "Add-on List denies"},
        MachineCase{"listed_1", Text("1"), Missing(), Missing(), Missing(), MachineVerdict::Allowed,
                    "Add-on List allows it"},
        MachineCase{"listed_2", Text("2"), Missing(), Missing(), Missing(), MachineVerdict::Allowed,
                    "lets users manage it"},
        MachineCase{"restricted_unlisted", Missing(), Dword(1), Missing(), Missing(),
                    MachineVerdict::NotOnAllowedList, "RestrictToList"},
        MachineCase{"restricted_listed", Text("1"), Dword(1), Missing(), Missing(),
                    MachineVerdict::Allowed, "allows it"},
        MachineCase{"restriction_off", Missing(), Dword(0), Missing(), Missing(),
                    MachineVerdict::Allowed, ""},
        MachineCase{"policy_turns_extensions_off", Missing(), Missing(), Text("no"), Missing(),
                    MachineVerdict::ExtensionsOff, "machine's policy"},
        MachineCase{"policy_over_setting", Missing(), Missing(), Text("yes"), Text("no"),
                    MachineVerdict::Allowed, ""},
        MachineCase{"setting_turns_extensions_off", Missing(), Missing(), Missing(), Text("NO"),
                    MachineVerdict::ExtensionsOff, "Internet Options"},
        MachineCase{"denial_over_extensions_off", Text("0"), Missing(), Text("no"), Missing(),
                    MachineVerdict::DeniedByPolicy, "denies"},
        MachineCase{"entry_of_wrong_type", Binary(), Missing(), Missing(), Missing(),
                    MachineVerdict::Unknown, "type 3"},
        MachineCase{"entry_unreadable", Failed(kErrorAccessDenied), Missing(), Missing(), Missing(),
                    MachineVerdict::Unknown, "could not be read"},
        MachineCase{"unreadable_entry_under_definite_off", Failed(kErrorAccessDenied), Missing(),
                    Text("no"), Missing(), MachineVerdict::ExtensionsOff, "policy"},
        MachineCase{"restriction_unreadable", Missing(), Failed(kErrorAccessDenied), Missing(),
                    Missing(), MachineVerdict::Unknown, "RestrictToList could not be read"},
        MachineCase{"restriction_unreadable_but_listed", Text("1"), Failed(kErrorAccessDenied),
                    Missing(), Missing(), MachineVerdict::Allowed, "allows it"},
        MachineCase{"extensions_neither_yes_nor_no", Missing(), Missing(), Text("maybe"), Missing(),
                    MachineVerdict::Unknown, "neither yes nor no"},
        MachineCase{"other_entry_is_unmanaged", Text("7"), Dword(1), Missing(), Missing(),
                    MachineVerdict::NotOnAllowedList, "not listed"}),
    [](const ::testing::TestParamInfo<MachineCase>& p) { return std::string(p.param.name); });

TEST(MachineLoad, NoExplorerIsANoteNotADenial) {
  MachineLoad set = EvaluateMachineLoad({}, {}, Text(""));
  EXPECT_EQ(set.verdict, MachineVerdict::Allowed);
  ASSERT_EQ(set.reasons.size(), 1u);
  EXPECT_NE(set.reasons[0].find("Explorer does not"), std::string::npos);
  MachineLoad unreadable = EvaluateMachineLoad({}, {}, Failed(kErrorAccessDenied));
  EXPECT_EQ(unreadable.verdict, MachineVerdict::Allowed);
  ASSERT_EQ(unreadable.reasons.size(), 1u);
  EXPECT_NE(unreadable.reasons[0].find("could not be read"), std::string::npos);
}

struct UserCase {
  const char* name;
  SettingRead machineList, machineRestrict, machinePolicy;
  SettingRead userList, userRestrict, userPolicy, userPreference, userFlags;
  UserLoadState state;
};

void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

class UserLoadTest : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserLoadTest, GivesTheUsersState) {
  const UserCase& c = GetParam();
  HiveSettings machine{c.machineRestrict, c.machinePolicy, Missing()};
  HiveSettings user{c.userRestrict, c.userPolicy, c.userPreference};
  UserLoadState state =
      EvaluateUserLoad(machine, {c.machineList, Missing()}, user, {c.userList, c.userFlags});
  EXPECT_EQ(UserStateText(state), std::string(UserStateText(c.state)));
}

const SettingRead M = Missing();

INSTANTIATE_TEST_SUITE_P(
    Settings, UserLoadTest,
    ::testing::Values(
        UserCase{"nothing_set", M, M, M, M, M, M, M, M, UserLoadState::Enabled},
        UserCase{"user_disabled_it", M, M, M, M, M, M, M, Dword(1), UserLoadState::DisabledByUser},
        UserCase{"flags_without_the_disabled_bit", M, M, M, M, M, M, M, Dword(0x400),
                 UserLoadState::Enabled},
        UserCase{"user_list_denies", M, M, M, Text("0"), M, M, M, M, UserLoadState::DeniedByPolicy},
        UserCase{"machine_denial_over_user_allowing", Text("0"), M, M, Text("1"), M, M, M, M,
                 UserLoadState::DeniedByPolicy},
        UserCase{"machine_allowing_over_user_denial", Text("1"), M, M, Text("0"), M, M, M, M,
                 UserLoadState::Enabled},
        UserCase{"listed_1_ignores_the_users_disabling", Text("1"), M, M, M, M, M, M, Dword(1),
                 UserLoadState::Enabled},
        UserCase{"listed_2_lets_the_user_disable", Text("2"), M, M, M, M, M, M, Dword(1),
                 UserLoadState::DisabledByUser},
        UserCase{"machine_restriction", M, Dword(1), M, M, M, M, M, M,
                 UserLoadState::DeniedByPolicy},
        UserCase{"user_restriction", M, M, M, M, Dword(1), M, M, M, UserLoadState::DeniedByPolicy},
        UserCase{"machine_restriction_off_over_users", M, Dword(0), M, M, Dword(1), M, M, M,
                 UserLoadState::Enabled},
        UserCase{"user_turned_extensions_off", M, M, M, M, M, M, Text("no"), M,
                 UserLoadState::DisabledByUser},
        UserCase{"machine_policy_over_user_setting", M, M, Text("yes"), M, M, M, Text("no"), M,
                 UserLoadState::Enabled},
        UserCase{"user_policy_turns_extensions_off", M, M, M, M, M, Text("no"), M, M,
                 UserLoadState::DeniedByPolicy},
        UserCase{"user_hive_denied", M, M, M, Failed(kErrorAccessDenied),
                 Failed(kErrorAccessDenied), Failed(kErrorAccessDenied), Failed(kErrorAccessDenied),
                 Failed(kErrorAccessDenied), UserLoadState::Unknown},
        UserCase{"user_hive_denied_under_machine_denial", Text("0"), M, M,
                 Failed(kErrorAccessDenied), M, M, M, Failed(kErrorAccessDenied),
                 UserLoadState::DeniedByPolicy},
        UserCase{"flags_of_wrong_type", M, M, M, M, M, M, M, Text("1"), UserLoadState::Unknown}),
    [](const ::testing::TestParamInfo<UserCase>& p) { return std::string(p.param.name); });

TEST(LoadReport, UsersAndReasonsComeBackFromTheirAttributes) {
  std::vector<UserLoad> users = {
      {"S-1-5-21-1-1001", "ann", UserLoadState::DisabledByUser},
      {"", "evidence\\NTUSER.DAT\twith\nodd name", UserLoadState::Enabled},
      {"S-1-5-21-1-1002", "", UserLoadState::Unknown}};
  std::vector<UserLoad> back = SplitUsers(JoinUsers(users));
  ASSERT_EQ(back.size(), users.size());
  for (std::size_t i = 0; i < users.size(); ++i) {
    EXPECT_EQ(back[i].sid, users[i].sid);
    EXPECT_EQ(back[i].name, users[i].name);
    EXPECT_EQ(back[i].state, users[i].state);
  }
  std::vector<std::string> reasons = {"one", "two"};
  EXPECT_EQ(SplitReasons(JoinReasons(reasons)), reasons);
  EXPECT_TRUE(SplitReasons("").empty());
}

}  // namespace
}  // namespace pw
