// Whether the browser loads an object: the browser report, the machine's verdict and each user's
// state from the settings read, every rule alone and the order between the user and the machine.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "scan/LoadState.h"

namespace pw {
namespace {

// Missing stands for a setting that is not there. Failed carries just an error code with no value,
// as for a read the registry refused.
SettingRead Missing() { return {}; }
SettingRead Failed(Result code) { return {code, {}}; }
// Builds REG_SZ data the way the registry stores it. Each char becomes a little-endian UTF-16 unit
// by adding a zero byte, and a two-byte terminator is added and counted in size. For example, "no"
// gives 6 bytes: 'n',0,'o',0,0,0. This is only right for ASCII, since each byte becomes a unit of
// its own.
SettingRead Text(const std::string& text) {
  SettingRead read{kErrorSuccess, {}};
  read.value.type = kRegSz;
  for (char c : text)
    read.value.data.insert(read.value.data.end(), {static_cast<std::uint8_t>(c), 0});
  read.value.data.insert(read.value.data.end(), {0, 0});
  read.value.size = read.value.data.size();
  return read;
}
// Lays n out little-endian in four bytes, so Dword(0x10) is {0x10,0,0,0} and Dword(1) is
// {1,0,0,0}.
SettingRead Dword(std::uint32_t n) {
  SettingRead read{kErrorSuccess, {}};
  read.value.type = kRegDword;
  read.value.data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                     static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  read.value.size = 4;
  return read;
}
// This is the UTF-16 "0" with no terminator, tagged REG_BINARY. The binary_0_reads_as_text case
// expects it to deny, so a list entry is judged by its bytes rather than by its type.
SettingRead Binary() {
  SettingRead read{kErrorSuccess, {}};
  read.value.type = kRegBinary;
  read.value.data = {0x30, 0x00};  // "0" as UTF-16, whatever the type says
  read.value.size = 2;
  return read;
}

const SettingRead M = Missing();

// A machine where Internet Explorer runs: Windows Server 2019 with IE 11.
BrowserSettings ServerWithIe() {
  // The reads follow BrowserSettings order: build, installation type, edition and IE version, then
  // two policy reads. As the cases below use them, the fifth read disables the IE app and the
  // sixth sets Edge's IE mode.
  return {Text("17763"), Text("Server"), Text("ServerStandard"), Text("9.11.17763.0"), M, M};
}
// Pairs the report for a server where IE runs with the given machine hive settings. Machine and
// user cases therefore start from a working browser, and only their own rule decides.
MachineContext Context(HiveSettings machine = {}) {
  return {EvaluateBrowser(ServerWithIe()), machine};
}

struct BrowserCase {
  const char* name;
  BrowserSettings settings;
  IeAvailability ie;
  IeModeState mode;
  bool noneRuns;
};

// The PrintTo overloads let gtest show a failing parameter by its case name instead of its bytes.
void PrintTo(const BrowserCase& c, std::ostream* os) { *os << c.name; }

class BrowserTest : public ::testing::TestWithParam<BrowserCase> {};

// Whenever IE is not simply available, or the IE mode policy is set at all, the report must give
// at least one reason.
TEST_P(BrowserTest, TellsWhetherIeOrIeModeCanRun) {
  const BrowserCase& c = GetParam();
  BrowserReport report = EvaluateBrowser(c.settings);
  EXPECT_EQ(IeAvailabilityText(report.internetExplorer), std::string(IeAvailabilityText(c.ie)));
  EXPECT_EQ(IeModeText(report.edgeIeMode), std::string(IeModeText(c.mode)));
  EXPECT_EQ(report.NoneRuns(), c.noneRuns);
  if (c.ie != IeAvailability::Available || c.mode != IeModeState::NotSet) {
    EXPECT_FALSE(report.reasons.empty());
  }
}

// NoneRuns is true only when IE is disabled or absent and IE mode is off by policy. An unknown IE
// or an unknown mode is not enough. A text "0" turns the mode off just like a DWORD 0, and a
// missing build number makes IE unknown. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Settings, BrowserTest,
    ::testing::Values(
        BrowserCase{"server_keeps_ie", ServerWithIe(), IeAvailability::Available,
                    IeModeState::NotSet, false},
        BrowserCase{
            "windows_11_has_no_ie_app_mode_on",
            {Text("22631"), Text("Client"), Text("Professional"), Text("9.11"), M, Dword(1)},
            IeAvailability::Disabled,
            IeModeState::OnByPolicy,
            false},
        BrowserCase{
            "windows_11_mode_off",
            {Text("22631"), Text("Client"), Text("Professional"), Text("9.11"), M, Dword(0)},
            IeAvailability::Disabled,
            IeModeState::OffByPolicy,
            true},
        BrowserCase{"windows_10_retired",
                    {Text("19045"), Text("Client"), Text("Enterprise"), Text("9.11"), M, M},
                    IeAvailability::Disabled,
                    IeModeState::NotSet,
                    false},
        BrowserCase{"windows_10_ltsc_keeps_ie",
                    {Text("17763"), Text("Client"), Text("EnterpriseS"), Text("9.11"), M, Dword(0)},
                    IeAvailability::Available,
                    IeModeState::OffByPolicy,
                    false},
        BrowserCase{"policy_disables_ie_app_mode_to_ie11",
                    {Text("17763"), Text("Server"), Text("ServerStandard"), Text("9.11"), Dword(1),
                     Dword(2)},
                    IeAvailability::Disabled,
                    IeModeState::OffByPolicy,
                    true},
        BrowserCase{"no_ie_installed",
                    {Text("9600"), Text("Client"), Text("Professional"), M, M, Text("0")},
                    IeAvailability::Absent,
                    IeModeState::OffByPolicy,
                    true},
        BrowserCase{"windows_8_1_keeps_ie",
                    {Text("9600"), Text("Client"), Text("Professional"), Text("9.11"), M, M},
                    IeAvailability::Available,
                    IeModeState::NotSet,
                    false},
        BrowserCase{"unreadable_mode_policy",
                    {Text("22631"), Text("Client"), Text("Professional"), Text("9.11"), M,
                     Failed(kErrorAccessDenied)},
                    IeAvailability::Disabled,
                    IeModeState::Unknown,
                    false},
        BrowserCase{"no_build_number",
                    {M, M, M, Text("9.11"), M, Dword(0)},
                    IeAvailability::Unknown,
                    IeModeState::OffByPolicy,
                    false}),
    [](const ::testing::TestParamInfo<BrowserCase>& p) { return std::string(p.param.name); });

// Builds object facts with the first read unset and the last field true, so only
// NoInternetExplorer, the module evidence and the WOW64 view vary. The default empty
// ModuleEvidence adds no reason, as nothing_set shows.
ObjectFacts Facts(SettingRead noInternetExplorer = M, ModuleEvidence module = {},
                  bool wow64 = false) {
  return {M, noInternetExplorer, module, wow64, true};
}

struct MachineCase {
  const char* name;
  // list is the object's own Add-on List entry, and restrict is RestrictToList. policy and
  // preference are the extensions policy and the Internet Options setting. flags and version come
  // from the object's add-on settings.
  SettingRead list, restrict, policy, preference, flags, version;
  ObjectFacts facts;
  MachineVerdict verdict;
  const char* reason;  // a text the reasons must contain ("" for none at all)
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class MachineLoadTest : public ::testing::TestWithParam<MachineCase> {};

TEST_P(MachineLoadTest, GivesTheVerdictAndItsReason) {
  const MachineCase& c = GetParam();
  // The machine hive gets no approval policy, and the object's approval read, the fourth of its
  // reads, is left unset; neither enters the machine's verdict here.
  HiveSettings machine{c.restrict, M, c.policy, c.preference};
  MachineLoad load =
      EvaluateMachineLoad(Context(machine), {c.list, c.flags, c.version, M}, c.facts);
  EXPECT_EQ(VerdictText(load.verdict), std::string(VerdictText(c.verdict)));
  std::string reasons;
  for (const std::string& reason : load.reasons) reasons += reason + "\n";
  // An empty expected reason requires no reasons at all. Otherwise the text may appear in any of
  // the reasons, which are joined with newlines before the search.
  if (*c.reason == '\0') {
    EXPECT_EQ(reasons, "");
  } else {
    EXPECT_NE(reasons.find(c.reason), std::string::npos) << reasons;
  }
}

// These are present module files of each architecture, to check against the registry view the
// object was found in.
const ModuleEvidence kX86{FileState::kPresent, ModuleMachine::kX86};
const ModuleEvidence kX64{FileState::kPresent, ModuleMachine::kX64};

// An own entry of "1", or any value other than "0", spares the object from RestrictToList, and "1"
// also outranks the Internet Options setting. A policy of "yes" leaves a setting of "no" in force.
// Add-on flags disable only with Version "*" and bit 1 or 0x10. An unreadable read gives Unknown
// unless a definite denial decides first. NoInternetExplorer, a missing module or a mismatched
// architecture each override allowing.
INSTANTIATE_TEST_SUITE_P(
    Settings, MachineLoadTest,
    ::testing::Values(
        MachineCase{"nothing_set", M, M, M, M, M, M, Facts(), MachineVerdict::Allowed, ""},
        MachineCase{"listed_0", Text("0"), M, M, M, M, M, Facts(), MachineVerdict::DeniedByPolicy,
                    "Add-on List denies"},
        MachineCase{"listed_1", Text("1"), M, M, M, M, M, Facts(), MachineVerdict::Allowed,
                    "Add-on List allows it"},
        MachineCase{"listed_2", Text("2"), M, M, M, M, M, Facts(), MachineVerdict::Allowed,
                    "lets users manage it"},
        // The data is read as text: a DWORD 0 is no "0", so it denies nothing.
        MachineCase{"listed_0_as_dword", Dword(0), M, M, M, M, M, Facts(), MachineVerdict::Allowed,
                    "REG_DWORD"},
        MachineCase{"binary_0_reads_as_text", Binary(), M, M, M, M, M, Facts(),
                    MachineVerdict::DeniedByPolicy, "denies"},
        MachineCase{"restricted_unlisted", M, Dword(1), M, M, M, M, Facts(),
                    MachineVerdict::NotOnAllowedList, "RestrictToList"},
        MachineCase{"restricted_listed", Text("1"), Dword(1), M, M, M, M, Facts(),
                    MachineVerdict::Allowed, "allows it"},
        MachineCase{"own_dword_value_spares_it_from_the_restriction", Dword(1), Dword(1), M, M, M,
                    M, Facts(), MachineVerdict::Allowed, "spares it from RestrictToList"},
        MachineCase{"own_other_value_spares_it_from_the_restriction", Text("7"), Text("1"), M, M, M,
                    M, Facts(), MachineVerdict::Allowed, "spares it"},
        MachineCase{"restriction_off", M, Dword(0), M, M, M, M, Facts(), MachineVerdict::Allowed,
                    ""},
        MachineCase{"policy_turns_extensions_off", M, M, Text("no"), M, M, M, Facts(),
                    MachineVerdict::DeniedByPolicy, "machine's policy"},
        MachineCase{"policy_over_setting", M, M, Text("yes"), Text("no"), M, M, Facts(),
                    MachineVerdict::TurnedOffBySetting, "Internet Options"},
        MachineCase{"setting_is_not_a_policy", M, M, M, Text("NO"), M, M, Facts(),
                    MachineVerdict::TurnedOffBySetting, "Internet Options"},
        MachineCase{"listed_1_over_setting", Text("1"), M, M, Text("no"), M, M, Facts(),
                    MachineVerdict::Allowed, "allows it"},
        MachineCase{"denial_over_extensions_off", Text("0"), M, Text("no"), M, M, M, Facts(),
                    MachineVerdict::DeniedByPolicy, "denies"},
        MachineCase{"machine_settings_disable_it", M, M, M, M, Dword(1), Text("*"), Facts(),
                    MachineVerdict::TurnedOffBySetting, "add-on settings"},
        MachineCase{"flag_0x10_disables_too", M, M, M, M, Dword(0x10), Text("*"), Facts(),
                    MachineVerdict::TurnedOffBySetting, "add-on settings"},
        MachineCase{"flags_without_version", M, M, M, M, Dword(1), M, Facts(),
                    MachineVerdict::Allowed, ""},
        MachineCase{"flags_for_one_version", M, M, M, M, Dword(1), Text("1.0.0.1"), Facts(),
                    MachineVerdict::Allowed, ""},
        MachineCase{"flags_without_a_disabling_bit", M, M, M, M, Dword(0x400), Text("*"), Facts(),
                    MachineVerdict::Allowed, ""},
        MachineCase{"no_internet_explorer", M, M, M, M, M, M, Facts(Text("")),
                    MachineVerdict::NoBrowser, "NoInternetExplorer"},
        MachineCase{"no_internet_explorer_over_allowing", Text("1"), M, M, M, M, M, Facts(Dword(1)),
                    MachineVerdict::NoBrowser, "NoInternetExplorer"},
        MachineCase{"module_missing", M, M, M, M, M, M,
                    Facts(M, {FileState::kMissing, std::nullopt}), MachineVerdict::CannotLoad,
                    "not there"},
        MachineCase{"x86_module_in_native_view", M, M, M, M, M, M, Facts(M, kX86),
                    MachineVerdict::CannotLoad, "32-bit"},
        MachineCase{"x64_module_in_wow64_view", M, M, M, M, M, M, Facts(M, kX64, true),
                    MachineVerdict::CannotLoad, "64-bit"},
        MachineCase{"x86_module_in_wow64_view", M, M, M, M, M, M, Facts(M, kX86, true),
                    MachineVerdict::Allowed, ""},
        MachineCase{"x64_module_in_native_view", M, M, M, M, M, M, Facts(M, kX64),
                    MachineVerdict::Allowed, "not judged"},
        MachineCase{"entry_unreadable", Failed(kErrorAccessDenied), M, M, M, M, M, Facts(),
                    MachineVerdict::Unknown, "could not be read"},
        MachineCase{"unreadable_entry_under_definite_off", Failed(kErrorAccessDenied), M,
                    Text("no"), M, M, M, Facts(), MachineVerdict::DeniedByPolicy, "policy"},
        MachineCase{"restriction_unreadable", M, Failed(kErrorAccessDenied), M, M, M, M, Facts(),
                    MachineVerdict::Unknown, "RestrictToList could not be read"},
        MachineCase{"restriction_unreadable_but_listed", Text("1"), Failed(kErrorAccessDenied), M,
                    M, M, M, Facts(), MachineVerdict::Allowed, "allows it"},
        MachineCase{"extensions_neither_yes_nor_no", M, M, Text("maybe"), M, M, M, Facts(),
                    MachineVerdict::Unknown, "neither yes nor no"}),
    [](const ::testing::TestParamInfo<MachineCase>& p) { return std::string(p.param.name); });

// With Windows 11 and IE mode off, even an object the list allows gets NoBrowser. Its reasons name
// both the Windows version and the policy value, and a user with nothing read is NoBrowser too.
TEST(MachineLoad, NoBrowserDecidesEveryObjectWithTheBrowsersReasons) {
  BrowserSettings windows11{Text("22631"), Text("Client"), Text("Professional"), Text("9.11"), M,
                            Dword(0)};
  MachineContext context{EvaluateBrowser(windows11), {}};
  MachineLoad load = EvaluateMachineLoad(context, {Text("1"), M, M, M}, Facts());
  EXPECT_EQ(load.verdict, MachineVerdict::NoBrowser);
  std::string reasons;
  for (const std::string& reason : load.reasons) reasons += reason + "\n";
  EXPECT_NE(reasons.find("Windows 11"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find("InternetExplorerIntegrationLevel 0"), std::string::npos) << reasons;
  EXPECT_EQ(EvaluateUserLoad(context, {}, Facts(), {}, {}), UserLoadState::NoBrowser);
}

// NoExplorer never changes the verdict. Whether it is set or unreadable, the object stays Allowed
// with exactly one reason, which describes the value or the failed read.
TEST(MachineLoad, NoExplorerIsANoteNotADenial) {
  ObjectFacts facts = Facts();
  facts.noExplorer = Text("");
  MachineLoad set = EvaluateMachineLoad(Context(), {}, facts);
  EXPECT_EQ(set.verdict, MachineVerdict::Allowed);
  ASSERT_EQ(set.reasons.size(), 1u);
  EXPECT_NE(set.reasons[0].find("Explorer does not"), std::string::npos);
  facts.noExplorer = Failed(kErrorAccessDenied);
  MachineLoad unreadable = EvaluateMachineLoad(Context(), {}, facts);
  EXPECT_EQ(unreadable.verdict, MachineVerdict::Allowed);
  ASSERT_EQ(unreadable.reasons.size(), 1u);
  EXPECT_NE(unreadable.reasons[0].find("could not be read"), std::string::npos);
}

// The first five reads belong to the machine and the rest to the user; approved is the user's own
// approval entry for the object.
struct UserCase {
  const char* name;
  SettingRead machineList, machineRestrict, machinePolicy, machineFlags, machineApprovalPolicy;
  SettingRead userList, userRestrict, userPreference, userFlags, userVersion, approved;
  UserLoadState state;
};

void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

class UserLoadTest : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserLoadTest, GivesTheUsersState) {
  const UserCase& c = GetParam();
  // The machine hive carries the restriction, the approval policy and the extensions policy. The
  // user hive carries only the user's restriction and Internet Options setting.
  HiveSettings machine{c.machineRestrict, c.machineApprovalPolicy, c.machinePolicy, M};
  HiveSettings user{c.userRestrict, M, M, c.userPreference};
  // The machine's Version is "*" whenever its flags read succeeds, so machine flags in these cases
  // apply to every version.
  const SettingRead machineVersion = c.machineFlags.result == kErrorSuccess ? Text("*") : M;
  UserLoadState state =
      EvaluateUserLoad(Context(machine), {c.machineList, c.machineFlags, machineVersion, M},
                       Facts(), user, {c.userList, c.userFlags, c.userVersion, c.approved});
  EXPECT_EQ(UserStateText(state), std::string(UserStateText(c.state)));
}

// A successful read of an empty string in the approved slot is what the cases use for the user's
// approval.
const SettingRead A = Text("");  // the user approved it

// The user's own list, restriction and flags are consulted before the machine's. A machine list
// "1" enables the object despite the user's disabling and a missing approval, while "2" lets the
// user disable it. ApprovalPolicy 1 enables without approval. A machine policy of "no" denies, but
// "yes" does not undo the user's setting. Unreadable or wrongly typed reads give Unknown.
INSTANTIATE_TEST_SUITE_P(
    Settings, UserLoadTest,
    ::testing::Values(UserCase{"approved", M, M, M, M, M, M, M, M, M, M, A, UserLoadState::Enabled},
                      UserCase{"not_approved_yet", M, M, M, M, M, M, M, M, M, M, M,
                               UserLoadState::WaitingForApproval},
                      UserCase{"policy_activates_new_add_ons", M, M, M, M, Dword(1), M, M, M, M, M,
                               M, UserLoadState::Enabled},
                      UserCase{"approval_unreadable", M, M, M, M, M, M, M, M, M, M,
                               Failed(kErrorAccessDenied), UserLoadState::Unknown},
                      UserCase{"user_disabled_it", M, M, M, M, M, M, M, M, Dword(1), Text("*"), A,
                               UserLoadState::DisabledByUser},
                      UserCase{"user_flags_without_version", M, M, M, M, M, M, M, M, Dword(1), M, A,
                               UserLoadState::Enabled},
                      UserCase{"user_flag_0x10", M, M, M, M, M, M, M, M, Dword(0x10), Text("*"), A,
                               UserLoadState::DisabledByUser},
                      UserCase{"machine_settings_when_user_has_none", M, M, M, Dword(1), M, M, M, M,
                               M, M, A, UserLoadState::TurnedOffBySetting},
                      UserCase{"user_settings_before_machines", M, M, M, Dword(1), M, M, M, M,
                               Dword(0), Text("*"), A, UserLoadState::Enabled},
                      UserCase{"user_list_denies", M, M, M, M, M, Text("0"), M, M, M, M, A,
                               UserLoadState::DeniedByPolicy},
                      UserCase{"user_allowing_before_machine_denial", Text("0"), M, M, M, M,
                               Text("1"), M, M, M, M, A, UserLoadState::Enabled},
                      UserCase{"user_denial_before_machine_allowing", Text("1"), M, M, M, M,
                               Text("0"), M, M, M, M, A, UserLoadState::DeniedByPolicy},
                      UserCase{"machine_list_when_user_has_none", Text("0"), M, M, M, M, M, M, M, M,
                               M, A, UserLoadState::DeniedByPolicy},
                      UserCase{"listed_1_ignores_the_users_disabling", Text("1"), M, M, M, M, M, M,
                               M, Dword(1), Text("*"), M, UserLoadState::Enabled},
                      UserCase{"listed_2_lets_the_user_disable", Text("2"), M, M, M, M, M, M, M,
                               Dword(1), Text("*"), A, UserLoadState::DisabledByUser},
                      UserCase{"machine_restriction", M, Dword(1), M, M, M, M, M, M, M, M, A,
                               UserLoadState::DeniedByPolicy},
                      UserCase{"user_restriction", M, M, M, M, M, M, Dword(1), M, M, M, A,
                               UserLoadState::DeniedByPolicy},
                      UserCase{"user_restriction_off_before_machines", M, Dword(1), M, M, M, M,
                               Dword(0), M, M, M, A, UserLoadState::Enabled},
                      UserCase{"own_user_value_spares_it_from_machine_restriction", M, Dword(1), M,
                               M, M, Dword(1), M, M, M, M, A, UserLoadState::Enabled},
                      UserCase{"user_turned_extensions_off", M, M, M, M, M, M, M, Text("no"), M, M,
                               A, UserLoadState::TurnedOffBySetting},
                      UserCase{"machine_policy_over_user_setting", M, M, Text("yes"), M, M, M, M,
                               Text("no"), M, M, A, UserLoadState::TurnedOffBySetting},
                      UserCase{"machine_policy_turns_extensions_off", M, M, Text("no"), M, M, M, M,
                               M, M, M, A, UserLoadState::DeniedByPolicy},
                      UserCase{"user_hive_denied", M, M, M, M, M, Failed(kErrorAccessDenied),
                               Failed(kErrorAccessDenied), Failed(kErrorAccessDenied),
                               Failed(kErrorAccessDenied), M, Failed(kErrorAccessDenied),
                               UserLoadState::Unknown},
                      UserCase{"flags_of_wrong_type", M, M, M, M, M, M, M, M, Text("1"), Text("*"),
                               A, UserLoadState::Unknown}),
    [](const ::testing::TestParamInfo<UserCase>& p) { return std::string(p.param.name); });

// Every verdict and every user state must come back unchanged from its text, and an unknown text
// gives no verdict.
TEST(LoadReport, VerdictsComeBackFromTheirTexts) {
  for (auto verdict :
       {MachineVerdict::Allowed, MachineVerdict::DeniedByPolicy, MachineVerdict::NotOnAllowedList,
        MachineVerdict::TurnedOffBySetting, MachineVerdict::NoBrowser, MachineVerdict::CannotLoad,
        MachineVerdict::Unknown}) {
    EXPECT_EQ(VerdictFromText(VerdictText(verdict)), verdict);
  }
  for (auto state :
       {UserLoadState::Enabled, UserLoadState::DisabledByUser, UserLoadState::DeniedByPolicy,
        UserLoadState::TurnedOffBySetting, UserLoadState::WaitingForApproval,
        UserLoadState::NoBrowser, UserLoadState::CannotLoad, UserLoadState::Unknown}) {
    EXPECT_EQ(UserStateFromText(UserStateText(state)), state);
  }
  EXPECT_EQ(VerdictFromText("maybe"), std::nullopt);
}

}  // namespace
}  // namespace pw
