#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/MessageText.h"
#include "platform/RegistryService.h"

namespace pw {

// Whether Internet Explorer (and Edge's IE mode) will load an object, worked out from the
// registry settings read for it. The evaluation is pure: the scan reads, this decides.
//
// The settings, as Microsoft's published policy definitions (inetres.admx) place them:
// - "Add-on List" (AddonManagement_AddOnList, computer and user): key
//   Software\Microsoft\Windows\CurrentVersion\Policies\Ext\CLSID, one value per object named by
//   its class identifier: "0" denied, "1" allowed, "2" allowed and the user may manage it.
// - "Deny all add-ons unless specifically allowed in the Add-on List"
//   (AddonManagement_ManagementMode, computer and user): value RestrictToList of
//   Software\Microsoft\Windows\CurrentVersion\Policies\Ext, 1 on.
// - "Allow third-party browser extensions" (Advanced_EnableBrowserExtensions, computer): value
//   "Enable Browser Extensions" of Software\Policies\Microsoft\Internet Explorer\Main, "no"
//   turns them off; the Internet Options check box writes the same value under
//   Software\Microsoft\Internet Explorer\Main.
// - The object's own NoExplorer value beside its Browser Helper Objects entry: Explorer leaves
//   it alone, the browser still loads it.
// - The add-on manager's per-user disabling: Flags (bit 1) of
//   Software\Microsoft\Windows\CurrentVersion\Ext\Settings\{CLSID} in the user's hive.
// Group Policy applies a computer setting over the same setting for a user, so the machine's
// entries decide wherever they exist.

// One value as the scan read it: kErrorSuccess with the value, kErrorFileNotFound when the key
// or value is not there, any other code when it could not be read.
struct SettingRead {
  Result result = kErrorFileNotFound;
  RegValue value;
};

// The settings of one hive (HKLM or one user's) that hold for every object in it.
struct HiveSettings {
  SettingRead restrictToList;        // Policies\Ext RestrictToList
  SettingRead extensionsPolicy;      // Policies\...\Internet Explorer\Main
  SettingRead extensionsPreference;  // Internet Explorer\Main
};

// What one hive says of one object.
struct ObjectSettings {
  SettingRead addOnList;  // Policies\Ext\CLSID, the value named by the identifier
  SettingRead userFlags;  // Ext\Settings\{id} Flags; user hives only
};

enum class MachineVerdict { Allowed, DeniedByPolicy, NotOnAllowedList, ExtensionsOff, Unknown };
enum class UserLoadState { Enabled, DisabledByUser, DeniedByPolicy, Unknown };

// "allowed", "denied by policy", "not on the allowed list", "extensions turned off", "unknown".
const char* VerdictText(MachineVerdict verdict);
// "enabled", "disabled by the user", "denied by policy", "unknown".
const char* UserStateText(UserLoadState state);

struct MachineLoad {
  MachineVerdict verdict = MachineVerdict::Unknown;
  std::vector<std::string> reasons;  // what decided it, and notes such as NoExplorer
};

// The machine-wide verdict: from HKLM alone, as for a user who has set nothing. Settings that
// could not be read are named with the system's text for the code where messages are given.
MachineLoad EvaluateMachineLoad(const HiveSettings& machine, const ObjectSettings& object,
                                const SettingRead& noExplorer,
                                const MessageTextService* messages = nullptr);

// One user's state: the machine's settings over the user's own.
UserLoadState EvaluateUserLoad(const HiveSettings& machine, const ObjectSettings& machineObject,
                               const HiveSettings& user, const ObjectSettings& userObject);

// One user whose hive the scan could reach.
struct UserLoad {
  std::string sid;   // "" for a hive file given by name
  std::string name;  // the account name where the hive tells it, else the file, else ""
  UserLoadState state = UserLoadState::Unknown;
};

// What the results document and every output carry for one object.
struct LoadReport {
  std::string verdict;  // VerdictText; "" when the scan did not evaluate it
  std::vector<std::string> reasons;
  std::vector<UserLoad> users;
};

// The report as attributes of the object's element and back (reasons one per line; users one per
// line as state, SID and name separated by tabs, the name escaped).
std::string JoinReasons(const std::vector<std::string>& reasons);
std::vector<std::string> SplitReasons(std::string_view text);
std::string JoinUsers(const std::vector<UserLoad>& users);
std::vector<UserLoad> SplitUsers(std::string_view text);

// The short word the table and the lists show: "allowed", "denied", "unlisted", "ext-off",
// "unknown"; "" for none.
const char* VerdictWord(std::string_view verdict);

}  // namespace pw
