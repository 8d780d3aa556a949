#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/ModuleFacts.h"
#include "platform/MessageText.h"
#include "platform/RegistryService.h"
#include "platform/TargetFiles.h"

namespace pw {

// Whether Internet Explorer (and Edge's IE mode, which runs it) will load an object, worked out
// from the registry settings read for it. The evaluation is pure: the scan reads, this decides.
// Every rule, where it lives, and how sure its source is: docs/load-state.md.

// One value as the scan read it: kErrorSuccess with the value, kErrorFileNotFound when the key
// or value is not there, any other code when it could not be read.
struct SettingRead {
  Result result = kErrorFileNotFound;
  RegValue value;
};

// The machine-wide settings that say whether any browser that loads add-ons can run.
struct BrowserSettings {
  SettingRead buildNumber;       // Windows NT\CurrentVersion CurrentBuildNumber
  SettingRead installationType;  // Windows NT\CurrentVersion InstallationType
  SettingRead editionId;         // Windows NT\CurrentVersion EditionID
  SettingRead ieVersion;         // Microsoft\Internet Explorer Version: IE is there at all
  SettingRead ieAppDisabled;     // Policies\Microsoft\Internet Explorer\Main
                                 // DisableInternetExplorerApp
  SettingRead ieModeLevel;       // Policies\Microsoft\Edge InternetExplorerIntegrationLevel
};

enum class IeAvailability { Available, Disabled, Absent, Unknown };
enum class IeModeState { OnByPolicy, OffByPolicy, NotSet, Unknown };

// "available", "disabled", "absent", "unknown".
const char* IeAvailabilityText(IeAvailability state);
// "on by policy", "off by policy", "not set", "unknown".
const char* IeModeText(IeModeState state);

// Per target: whether Internet Explorer and Edge's IE mode can run, and why.
struct BrowserReport {
  IeAvailability internetExplorer = IeAvailability::Unknown;
  IeModeState edgeIeMode = IeModeState::Unknown;
  std::vector<std::string> reasons;
  // Neither can run, so no object loads anywhere.
  bool NoneRuns() const {
    return (internetExplorer == IeAvailability::Disabled ||
            internetExplorer == IeAvailability::Absent) &&
           edgeIeMode == IeModeState::OffByPolicy;
  }
};

BrowserReport EvaluateBrowser(const BrowserSettings& settings,
                              const MessageTextService* messages = nullptr);

// The settings of one hive (HKLM or one user's) that hold for every object in it.
struct HiveSettings {
  SettingRead restrictToList;        // Policies\Ext RestrictToList
  SettingRead approvalIgnored;       // Policies\Ext IgnoreFrameApprovalCheck
  SettingRead extensionsPolicy;      // Policies\Microsoft\Internet Explorer\Main
  SettingRead extensionsPreference;  // Microsoft\Internet Explorer\Main
};

// What one hive says of one object.
struct ObjectSettings {
  SettingRead addOnList;  // Policies\Ext\CLSID, the value named by the identifier
  SettingRead flags;      // Ext\Settings\{id} Flags
  SettingRead version;    // Ext\Settings\{id} Version
  SettingRead approved;   // Internet Explorer\Approved Extensions {id}; user hives only
};

// What the object's module file is, as the module reads found it; empty where not read.
struct ModuleEvidence {
  std::optional<FileState> state;
  std::optional<ModuleMachine> machine;
};

// What the object's own registration and module say, whichever hive is asked.
struct ObjectFacts {
  SettingRead noExplorer;          // beside the Browser Helper Objects entry
  SettingRead noInternetExplorer;  // likewise
  ModuleEvidence module;
  bool wow64View = false;         // registered for 32-bit processes on 64-bit Windows
  std::optional<bool> windows64;  // whether the target runs 64-bit Windows, where known
};

// What holds for every object of one target.
struct MachineContext {
  BrowserReport browser;
  HiveSettings machine;
};

enum class MachineVerdict {
  Allowed,
  DeniedByPolicy,
  NotOnAllowedList,
  TurnedOffBySetting,
  NoBrowser,
  CannotLoad,
  Unknown
};
enum class UserLoadState {
  Enabled,
  DisabledByUser,
  DeniedByPolicy,
  TurnedOffBySetting,
  WaitingForApproval,
  NoBrowser,
  CannotLoad,
  Unknown
};

// "allowed", "denied by policy", "not on the allowed list", "turned off by a setting",
// "no browser loads it", "cannot load", "unknown".
const char* VerdictText(MachineVerdict verdict);
// "enabled", "disabled by the user", "denied by policy", "turned off by a setting",
// "waiting for the user's approval", "no browser loads it", "cannot load", "unknown".
const char* UserStateText(UserLoadState state);
// The texts back, as a results document carries them; nullopt for a text no verdict has.
std::optional<MachineVerdict> VerdictFromText(std::string_view text);
std::optional<UserLoadState> UserStateFromText(std::string_view text);
// The short word the table shows: "allowed", "denied", "unlisted", "off", "no-browser",
// "cannot-load", "unknown".
const char* VerdictWord(MachineVerdict verdict);

struct MachineLoad {
  MachineVerdict verdict = MachineVerdict::Unknown;
  std::vector<std::string> reasons;  // what decided it, and notes such as NoExplorer
};

// The machine-wide verdict: from HKLM alone, as for a user who has set nothing. Settings that
// could not be read are named with the system's text for the code where messages are given.
MachineLoad EvaluateMachineLoad(const MachineContext& context, const ObjectSettings& object,
                                const ObjectFacts& facts,
                                const MessageTextService* messages = nullptr);

// One user's state: the user's own settings before the machine's, as the browser reads them.
UserLoadState EvaluateUserLoad(const MachineContext& context, const ObjectSettings& machineObject,
                               const ObjectFacts& facts, const HiveSettings& user,
                               const ObjectSettings& userObject);

// One user whose hive the scan could reach.
struct UserLoad {
  std::string sid;   // "" for a hive file given by name
  std::string name;  // the account name where the hive tells it, else the file, else ""
  UserLoadState state = UserLoadState::Unknown;
};

// What the results document and every output carry for one object.
struct LoadReport {
  std::optional<MachineVerdict> verdict;  // none when the scan did not evaluate it
  std::vector<std::string> reasons;
  std::vector<UserLoad> users;
};

// The verdict's text, "" when there is none.
inline const char* VerdictTextOf(const LoadReport& report) {
  return report.verdict ? VerdictText(*report.verdict) : "";
}

}  // namespace pw
