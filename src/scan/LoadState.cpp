/*
 * Decides whether Internet Explorer or Edge's IE mode would load a browser object, working only
 * from SettingRead values the scan already collected. Small readers turn each raw registry value
 * into a ListEntry, Switch or Disabling, and record any setting that could not be read in a
 * Problems collector. EvaluateBrowser judges IE and IE mode for a target; its BrowserReport sits
 * in the MachineContext that BlockerOf checks before any add-on setting is looked at.
 * EvaluateMachineLoad gives the HKLM-only verdict with its reasons, while EvaluateUserLoad puts
 * one user's hive before the machine's and returns only a state. The Text functions and their
 * FromText inverses turn states into the words results carry and back.
 */
#include "scan/LoadState.h"

#include "platform/AsciiText.h"
#include "platform/LittleEndian.h"

namespace pw {
namespace {

// What one Add-on List entry says. The browser reads the data as text whatever its type: "0"
// denies, "1" allows, anything else leaves the object to the other settings while still
// counting as the object's own entry (so RestrictToList spares it).
enum class ListEntry { Absent, Deny, Allow, Other, Unreadable };
// A switch such as RestrictToList or "Enable Browser Extensions".
enum class Switch { NotSet, On, Off, Unreadable };

// kNotAnswered gets its own wording; any other code is rendered through the message service when
// one is given, else as a formatted result code.
std::string ReadProblem(const char* what, const SettingRead& read,
                        const MessageTextService* messages) {
  if (read.result == kNotAnswered)
    return std::string(what) + " was not read in the time the scan had";
  std::string reason = messages != nullptr ? MessageTextOrCode(*messages, read.result)
                                           : FormatResultCode(read.result);
  return std::string(what) + " could not be read: " + reason;
}

// The registry type is shown as its bare number.
std::string TypeProblem(const char* what, const SettingRead& read) {
  return std::string(what) + " has a value of type " + std::to_string(read.value.type) +
         ", which it cannot hold";
}

// Succeeds only for REG_DWORD data that still leaves the reader Ok after 32 bits; *number is
// written before that check, so callers must go by the return value.
bool DwordOf(const RegValue& value, std::uint32_t* number) {
  if (value.type != kRegDword) return false;
  ByteReader reader(value.data);
  *number = reader.U32();
  return reader.Ok();
}

// The data as the browser reads a list entry: UTF-16 units up to the first zero, any type.
std::u16string UnitsOf(const RegValue& value) {
  // Two bytes per unit: an odd trailing byte is dropped, and text stored with or without its
  // terminator reads the same, so "1" followed by a zero unit gives u"1".
  std::u16string units;
  for (ByteReader reader(value.data); reader.Left() >= 2;) {
    auto unit = static_cast<char16_t>(reader.U16());
    // A REG_DWORD 1 gives the unit 0x0001 and then a zero, not the character '1', which is why a
    // DWORD entry never counts as allow or deny.
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

// The number of a value kept as text or as a DWORD, as the policy editor and reg.exe write it.
enum class Number { Value, NotANumber, WrongType };
// A DWORD is taken as it stands; text must be one to nine ASCII digits, so the largest, 999999999,
// still fits 32 bits. Tracing "10": n = 0*10+1 = 1, then 1*10+0 = 10. Empty text, a sign, a space
// or ten digits give NotANumber; data that is neither a DWORD nor text gives WrongType.
Number NumberOf(const SettingRead& read, std::uint32_t* number) {
  if (DwordOf(read.value, number)) return Number::Value;
  std::string text;
  if (!RegistryValueText(read.value, &text)) return Number::WrongType;
  if (text.empty() || text.size() > 9) return Number::NotANumber;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Number::NotANumber;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  *number = n;
  return Number::Value;
}

// Unreadable settings, for the reasons of an unknown verdict.
struct Problems {
  // Human-readable reasons, in the order the settings were asked.
  std::vector<std::string> texts;
  // Null means codes are shown as numbers rather than system text.
  const MessageTextService* messages = nullptr;
  // A successful read and a missing value are both ordinary answers that each caller handles
  // itself; only other codes are recorded, and true tells the caller to stop reading that setting.
  bool Failed(const char* what, const SettingRead& read) {
    if (read.result == kErrorSuccess || read.result == kErrorFileNotFound) return false;
    texts.push_back(ReadProblem(what, read, messages));
    return true;
  }
};

struct ListRead {
  ListEntry entry = ListEntry::Absent;
  bool manageable = false;  // "2": the policy's own word for "allowed, the user may manage it"
  bool number = false;      // stored as a REG_DWORD, which reads as no digit at all
};

// A missing value gives the defaults (Absent, neither flag); any text other than "0" or "1" is
// Other, flagged manageable for "2", and a DWORD is flagged as a number, since it can never read
// as "2" either.
ListRead ReadListEntry(const char* what, const SettingRead& read, Problems* problems) {
  if (read.result == kErrorFileNotFound) return {};
  if (problems->Failed(what, read)) return {ListEntry::Unreadable};
  const std::u16string units = UnitsOf(read.value);
  if (units == u"0") return {ListEntry::Deny};
  if (units == u"1") return {ListEntry::Allow};
  return {ListEntry::Other, units == u"2", read.value.type == kRegDword};
}

// Any nonzero number, as text or DWORD, is On; a value that is neither a number nor text is
// recorded as a type problem and read as Unreadable.
Switch ReadNumberSwitch(const char* what, const SettingRead& read, Problems* problems) {
  if (read.result == kErrorFileNotFound) return Switch::NotSet;
  if (problems->Failed(what, read)) return Switch::Unreadable;
  std::uint32_t number = 0;
  if (NumberOf(read, &number) == Number::Value) return number != 0 ? Switch::On : Switch::Off;
  problems->texts.push_back(TypeProblem(what, read));
  return Switch::Unreadable;
}

// "Enable Browser Extensions": text "yes" or "no", in any letter case.
Switch ReadExtensions(const char* what, const SettingRead& read, Problems* problems) {
  if (read.result == kErrorFileNotFound) return Switch::NotSet;
  if (problems->Failed(what, read)) return Switch::Unreadable;
  std::string text;
  // Only text data is compared; any other text is quoted in the problem, so the report shows what
  // was found.
  if (RegistryValueText(read.value, &text)) {
    if (EqualsIgnoringAsciiCase(text, "no")) return Switch::Off;
    if (EqualsIgnoringAsciiCase(text, "yes")) return Switch::On;
    problems->texts.push_back(std::string(what) + " is \"" + text + "\", neither yes nor no");
    return Switch::Unreadable;
  }
  problems->texts.push_back(TypeProblem(what, read));
  return Switch::Unreadable;
}

// The add-on manager's disabling: Flags bit 0x01 or 0x10 with Version "*". Absent: no Flags.
enum class Disabling { Absent, Disabled, NotDisabled, Unreadable };
// Flags must be a DWORD; bits & 0x11 tests both bits at once, so Flags 0x10 goes on to Version,
// while Flags 0x02 is not disabled and Version is never read. Version must be text exactly "*"; a
// non-text or other Version counts as not disabled, not as a problem.
Disabling ReadDisabling(const char* what, const ObjectSettings& object, Problems* problems) {
  if (object.flags.result == kErrorFileNotFound) return Disabling::Absent;
  if (problems->Failed(what, object.flags)) return Disabling::Unreadable;
  std::uint32_t bits = 0;
  if (!DwordOf(object.flags.value, &bits)) {
    problems->texts.push_back(TypeProblem(what, object.flags));
    return Disabling::Unreadable;
  }
  if ((bits & 0x11u) == 0) return Disabling::NotDisabled;
  if (object.version.result == kErrorFileNotFound) return Disabling::NotDisabled;
  if (problems->Failed(what, object.version)) return Disabling::Unreadable;
  std::string version;
  return RegistryValueText(object.version.value, &version) && version == "*"
             ? Disabling::Disabled
             : Disabling::NotDisabled;
}

// What stops an object before any add-on setting is asked: no browser, or no process that can
// load its module.
struct Blocker {
  // Set when the object cannot load at all; reasons may still carry notes when it is false.
  bool blocked = false;
  // Chooses NoBrowser over CannotLoad for a blocked object.
  bool noBrowser = false;
  std::vector<std::string> reasons;
};

// Checks run in order: no browser, NoInternetExplorer, missing module file, then architecture
// against the registry view. The first block returns at once; a result that does not block can
// still carry notes, such as an unreadable NoInternetExplorer or an architecture left unjudged,
// which callers append.
Blocker BlockerOf(const MachineContext& context, const ObjectFacts& facts,
                  const MessageTextService* messages) {
  Blocker blocker;
  if (context.browser.NoneRuns()) {
    // The fixed line comes first, then the browser's own reasons.
    blocker = {true, true, {"Neither Internet Explorer nor Edge's IE mode can run here"}};
    for (const std::string& reason : context.browser.reasons) blocker.reasons.push_back(reason);
    return blocker;
  }
  // Any successful read counts as set, whatever the value holds.
  if (facts.noInternetExplorer.result == kErrorSuccess) {
    return {
        true,
        true,
        {"NoInternetExplorer is set: Internet Explorer, and IE mode with it, does not load it"}};
  }
  // A NoInternetExplorer that could not be read does not block; it is only noted.
  if (facts.noInternetExplorer.result != kErrorFileNotFound) {
    blocker.reasons.push_back(
        ReadProblem("NoInternetExplorer", facts.noInternetExplorer, messages));
  }
  const ModuleEvidence& module = facts.module;
  // A state that was never read (empty) is not treated as missing; only kMissing blocks.
  if (module.state == FileState::kMissing) {
    blocker.blocked = true;
    // Assigned rather than appended, so a NoInternetExplorer note is dropped.
    blocker.reasons = {"Its module file is not there"};
    return blocker;
  }
  // With no architecture read, nothing more is judged or noted.
  if (!module.machine) return blocker;
  const ModuleMachine machine = *module.machine;
  const bool is32 = machine == ModuleMachine::kX86;
  const bool is64 = machine == ModuleMachine::kX64 || machine == ModuleMachine::kArm64 ||
                    machine == ModuleMachine::kArm64Ec;
  if (facts.wow64View && is64) {
    return {true,
            false,
            {"Its module is 64-bit, but it is registered for 32-bit processes (Wow6432Node)"}};
  }
  // windows64 compared with true: an unknown or false Windows width never blocks a 32-bit module
  // here.
  if (!facts.wow64View && is32 && facts.windows64 == true) {
    return {true,
            false,
            {"Its module is 32-bit, but it is registered for 64-bit processes on 64-bit Windows"}};
  }
  // Any machine type outside x86, x64 and the two ARM64 kinds is left as a note, not a block.
  if (!is32 && !is64) {
    blocker.reasons.push_back(
        "Whether a process can load its module's architecture was not judged");
  } else if (!facts.wow64View && is64) {
    blocker.reasons.push_back(
        "Whether Internet Explorer's tabs run as 64-bit processes (Enhanced Protected Mode) was "
        "not judged");
  }
  return blocker;
}

// Any successful read of NoExplorer counts as set; a read failure is noted, a missing value says
// nothing.
void NoteNoExplorer(const SettingRead& noExplorer, const MessageTextService* messages,
                    std::vector<std::string>* reasons) {
  if (noExplorer.result == kErrorSuccess) {
    reasons->push_back("NoExplorer is set: the browser loads it, Explorer does not");
  } else if (noExplorer.result != kErrorFileNotFound) {
    reasons->push_back(ReadProblem("NoExplorer", noExplorer, messages));
  }
}

// Allow is checked first, then the "2" entry, then a DWORD, then other text; Absent, Deny and
// Unreadable have no reason, so the caller adds nothing.
const char* ListReason(const ListRead& list) {
  if (list.entry == ListEntry::Allow) return "The machine's Add-on List allows it";
  if (list.manageable) return "The machine's Add-on List allows it and lets users manage it";
  if (list.number) {
    return "The machine's Add-on List entry is a number (REG_DWORD): the browser reads it as "
           "text, so it neither allows nor denies, and only spares it from RestrictToList";
  }
  if (list.entry == ListEntry::Other) {
    return "The machine's Add-on List names it with a value that neither allows nor denies; it "
           "spares it from RestrictToList";
  }
  return nullptr;
}

}  // namespace

// Unknown breaks out of the switch, so it and any value outside the enum both give "unknown".
const char* IeAvailabilityText(IeAvailability state) {
  switch (state) {
    case IeAvailability::Available:
      return "available";
    case IeAvailability::Disabled:
      return "disabled";
    case IeAvailability::Absent:
      return "absent";
    case IeAvailability::Unknown:
      break;
  }
  return "unknown";
}

// As above, Unknown and out-of-range values give "unknown".
const char* IeModeText(IeModeState state) {
  switch (state) {
    case IeModeState::OnByPolicy:
      return "on by policy";
    case IeModeState::OffByPolicy:
      return "off by policy";
    case IeModeState::NotSet:
      return "not set";
    case IeModeState::Unknown:
      break;
  }
  return "unknown";
}

namespace {

// Levels 0 and 2 both mean Edge does not use IE mode, so both give OffByPolicy; a value above 2 or
// a non-number gives Unknown with a reason, and an unreadable one gives Unknown with a problem.
IeModeState EvaluateIeMode(const SettingRead& level, Problems* problems,
                           std::vector<std::string>* reasons) {
  const char* what = "Edge's InternetExplorerIntegrationLevel policy";
  if (level.result == kErrorFileNotFound) {
    reasons->push_back(
        "Edge's IE mode is not set by policy: a user may still let Edge reload sites in IE mode");
    return IeModeState::NotSet;
  }
  if (problems->Failed(what, level)) return IeModeState::Unknown;
  std::uint32_t number = 0;
  if (NumberOf(level, &number) != Number::Value || number > 2) {
    reasons->push_back(std::string(what) + " holds a value it cannot hold");
    return IeModeState::Unknown;
  }
  if (number == 1) {
    reasons->push_back("Edge's IE mode is on by policy (InternetExplorerIntegrationLevel 1)");
    return IeModeState::OnByPolicy;
  }
  reasons->push_back(number == 0
                         ? "Edge's IE mode is off by policy (InternetExplorerIntegrationLevel 0)"
                         : "Edge hands sites to Internet Explorer 11 itself, not to IE mode "
                           "(InternetExplorerIntegrationLevel 2)");
  return IeModeState::OffByPolicy;
}

// "" when the value was not read or is not text, so a missing InstallationType matches neither
// "Server" nor "Server Core".
std::string TextOf(const SettingRead& read) {
  std::string text;
  if (read.result == kErrorSuccess) RegistryValueText(read.value, &text);
  return text;
}

// Order matters: Version presence, then DisableInternetExplorerApp, then the build, then Server
// Core, Server or a pre-10240 build, then Windows 11, then the long-term editions, and otherwise
// the Windows 10 retirement.
IeAvailability EvaluateIe(const BrowserSettings& settings, Problems* problems,
                          std::vector<std::string>* reasons) {
  if (settings.ieVersion.result == kErrorFileNotFound) {
    reasons->push_back("Internet Explorer is not installed (no Version under its key)");
    return IeAvailability::Absent;
  }
  if (problems->Failed("Internet Explorer's Version", settings.ieVersion))
    return IeAvailability::Unknown;
  std::uint32_t disabled = 0;
  // Only a successful read holding exactly 1 disables; a missing, other or non-numeric value falls
  // through, and the Failed call below records it only if it could not be read.
  if (settings.ieAppDisabled.result == kErrorSuccess &&
      NumberOf(settings.ieAppDisabled, &disabled) == Number::Value && disabled == 1) {
    reasons->push_back(
        "Internet Explorer 11 is turned off as an application by policy "
        "(DisableInternetExplorerApp)");
    return IeAvailability::Disabled;
  }
  if (problems->Failed("The DisableInternetExplorerApp policy", settings.ieAppDisabled))
    return IeAvailability::Unknown;
  std::uint32_t build = 0;
  // Failed records a problem only for a read error; a missing or non-numeric build gets just the
  // reason.
  if (settings.buildNumber.result != kErrorSuccess ||
      NumberOf(settings.buildNumber, &build) != Number::Value) {
    problems->Failed("Windows' CurrentBuildNumber", settings.buildNumber);
    reasons->push_back("Windows' build could not be told, so IE's retirement was not judged");
    return IeAvailability::Unknown;
  }
  const std::string type = TextOf(settings.installationType);
  const std::string edition = TextOf(settings.editionId);
  if (EqualsIgnoringAsciiCase(type, "Server Core")) {
    reasons->push_back("Server Core has no Internet Explorer");
    return IeAvailability::Absent;
  }
  // A Server installation is Available at any build; so is build 9600 on any edition.
  if (EqualsIgnoringAsciiCase(type, "Server") || build < 10240) return IeAvailability::Available;
  // Long-term servicing editions end in "S" or "SN" (EnterpriseS, IoTEnterpriseS).
  const bool longTerm = edition.ends_with("S") || edition.ends_with("SN");
  // Build 22621 gives Disabled even on a long-term edition; build 19044 with EditionID
  // "EnterpriseS" gives Available, while "Enterprise" or an unread EditionID gives Disabled.
  if (build >= 22000) {
    reasons->push_back("Windows 11 has no Internet Explorer 11 application, only Edge's IE mode");
    return IeAvailability::Disabled;
  }
  if (longTerm) return IeAvailability::Available;
  reasons->push_back(
      "Internet Explorer 11 is retired on this edition of Windows 10: Edge's updates turn it off");
  return IeAvailability::Disabled;
}

}  // namespace

// IE is judged before IE mode, so their reasons appear in that order, followed by every problem
// text.
BrowserReport EvaluateBrowser(const BrowserSettings& settings, const MessageTextService* messages) {
  BrowserReport report;
  Problems problems{{}, messages};
  report.internetExplorer = EvaluateIe(settings, &problems, &report.reasons);
  report.edgeIeMode = EvaluateIeMode(settings.ieModeLevel, &problems, &report.reasons);
  for (std::string& text : problems.texts) report.reasons.push_back(std::move(text));
  return report;
}

const char* VerdictText(MachineVerdict verdict) {
  switch (verdict) {
    case MachineVerdict::Allowed:
      return "allowed";
    case MachineVerdict::DeniedByPolicy:
      return "denied by policy";
    case MachineVerdict::NotOnAllowedList:
      return "not on the allowed list";
    case MachineVerdict::TurnedOffBySetting:
      return "turned off by a setting";
    case MachineVerdict::NoBrowser:
      return "no browser loads it";
    case MachineVerdict::CannotLoad:
      return "cannot load";
    case MachineVerdict::Unknown:
      break;
  }
  return "unknown";
}

const char* UserStateText(UserLoadState state) {
  switch (state) {
    case UserLoadState::Enabled:
      return "enabled";
    case UserLoadState::DisabledByUser:
      return "disabled by the user";
    case UserLoadState::DeniedByPolicy:
      return "denied by policy";
    case UserLoadState::TurnedOffBySetting:
      return "turned off by a setting";
    case UserLoadState::WaitingForApproval:
      return "waiting for the user's approval";
    case UserLoadState::NoBrowser:
      return "no browser loads it";
    case UserLoadState::CannotLoad:
      return "cannot load";
    case UserLoadState::Unknown:
      break;
  }
  return "unknown";
}

// Searches all seven verdicts through VerdictText, so the two stay in step and "unknown" maps back
// to Unknown.
std::optional<MachineVerdict> VerdictFromText(std::string_view text) {
  for (auto verdict :
       {MachineVerdict::Allowed, MachineVerdict::DeniedByPolicy, MachineVerdict::NotOnAllowedList,
        MachineVerdict::TurnedOffBySetting, MachineVerdict::NoBrowser, MachineVerdict::CannotLoad,
        MachineVerdict::Unknown}) {
    if (text == VerdictText(verdict)) return verdict;
  }
  return std::nullopt;
}

// Same search over all eight user states through UserStateText.
std::optional<UserLoadState> UserStateFromText(std::string_view text) {
  for (auto state :
       {UserLoadState::Enabled, UserLoadState::DisabledByUser, UserLoadState::DeniedByPolicy,
        UserLoadState::TurnedOffBySetting, UserLoadState::WaitingForApproval,
        UserLoadState::NoBrowser, UserLoadState::CannotLoad, UserLoadState::Unknown}) {
    if (text == UserStateText(state)) return state;
  }
  return std::nullopt;
}

const char* VerdictWord(MachineVerdict verdict) {
  switch (verdict) {
    case MachineVerdict::Allowed:
      return "allowed";
    case MachineVerdict::DeniedByPolicy:
      return "denied";
    case MachineVerdict::NotOnAllowedList:
      return "unlisted";
    case MachineVerdict::TurnedOffBySetting:
      return "off";
    case MachineVerdict::NoBrowser:
      return "no-browser";
    case MachineVerdict::CannotLoad:
      return "cannot-load";
    case MachineVerdict::Unknown:
      break;
  }
  return "unknown";
}

// A blocked object takes its verdict and reasons from BlockerOf plus the NoExplorer note, and no
// add-on setting is read. Otherwise all five readers run before deciding, so every unreadable
// setting is collected even if the chosen branch does not use it.
MachineLoad EvaluateMachineLoad(const MachineContext& context, const ObjectSettings& object,
                                const ObjectFacts& facts, const MessageTextService* messages) {
  MachineLoad load;
  Blocker blocker = BlockerOf(context, facts, messages);
  if (blocker.blocked) {
    load.verdict = blocker.noBrowser ? MachineVerdict::NoBrowser : MachineVerdict::CannotLoad;
    load.reasons = std::move(blocker.reasons);
    NoteNoExplorer(facts.noExplorer, messages, &load.reasons);
    return load;
  }
  const HiveSettings& machine = context.machine;
  Problems problems{{}, messages};
  ListRead list = ReadListEntry("The machine's Add-on List entry", object.addOnList, &problems);
  Switch policy = ReadExtensions("The machine's browser extensions policy",
                                 machine.extensionsPolicy, &problems);
  Switch restrict =
      ReadNumberSwitch("The machine's RestrictToList", machine.restrictToList, &problems);
  Switch preference = ReadExtensions("The machine's browser extensions setting",
                                     machine.extensionsPreference, &problems);
  Disabling disabling = ReadDisabling("The machine's add-on settings", object, &problems);
  // Any readable entry, including Other, counts as the object's own and spares it from
  // RestrictToList.
  const bool own = list.entry != ListEntry::Absent && list.entry != ListEntry::Unreadable;
  // A definite denial stands whatever else could not be read.
  if (list.entry == ListEntry::Deny) {
    load.verdict = MachineVerdict::DeniedByPolicy;
    load.reasons.push_back("The machine's Add-on List denies it");
  } else if (policy == Switch::Off) {
    load.verdict = MachineVerdict::DeniedByPolicy;
    load.reasons.push_back("Third-party browser extensions are turned off by the machine's policy");
  } else if (restrict == Switch::On && list.entry == ListEntry::Absent) {
    load.verdict = MachineVerdict::NotOnAllowedList;
    load.reasons.push_back(
        "Only add-ons the Add-on List names may load (RestrictToList), and it is not named");
  } else if (list.entry == ListEntry::Unreadable || policy == Switch::Unreadable ||
             (restrict == Switch::Unreadable && !own)) {
    load.verdict = MachineVerdict::Unknown;
    load.reasons = problems.texts;
  } else if (list.entry == ListEntry::Allow) {
    load.verdict = MachineVerdict::Allowed;
  } else if (preference == Switch::Off) {
    load.verdict = MachineVerdict::TurnedOffBySetting;
    load.reasons.push_back(
        "Third-party browser extensions are turned off in the machine's Internet Options");
  } else if (disabling == Disabling::Disabled) {
    load.verdict = MachineVerdict::TurnedOffBySetting;
    load.reasons.push_back("The machine's add-on settings disable it (Flags, Version \"*\")");
  } else if (preference == Switch::Unreadable || disabling == Disabling::Unreadable) {
    load.verdict = MachineVerdict::Unknown;
    load.reasons = problems.texts;
  } else {
    load.verdict = MachineVerdict::Allowed;
  }
  // Verdicts other than Unknown and denied get the list's reason, so an Allowed object named with
  // "2" says why.
  if (load.verdict != MachineVerdict::Unknown && load.verdict != MachineVerdict::DeniedByPolicy) {
    if (const char* reason = ListReason(list)) load.reasons.push_back(reason);
  }
  // Blocker notes go after the deciding reason, then NoExplorer last.
  for (std::string& reason : blocker.reasons) load.reasons.push_back(std::move(reason));
  NoteNoExplorer(facts.noExplorer, messages, &load.reasons);
  return load;
}

// No message service and empty names, since only the state is returned and problem texts are never
// read.
UserLoadState EvaluateUserLoad(const MachineContext& context, const ObjectSettings& machineObject,
                               const ObjectFacts& facts, const HiveSettings& user,
                               const ObjectSettings& userObject) {
  Blocker blocker = BlockerOf(context, facts, nullptr);
  if (blocker.blocked) {
    return blocker.noBrowser ? UserLoadState::NoBrowser : UserLoadState::CannotLoad;
  }
  const HiveSettings& machine = context.machine;
  Problems problems;  // only whether there are any matters here
  // The user's list and RestrictToList come before the machine's.
  ListRead list = ReadListEntry("", userObject.addOnList, &problems);
  // The user's entry wins even when unreadable; the machine's is asked only when the user has
  // none.
  if (list.entry == ListEntry::Absent) list = ReadListEntry("", machineObject.addOnList, &problems);
  Switch restrict = ReadNumberSwitch("", user.restrictToList, &problems);
  if (restrict == Switch::NotSet)
    restrict = ReadNumberSwitch("", machine.restrictToList, &problems);
  // Policies: the machine's over the user's, as Group Policy applies them.
  Switch policy = ReadExtensions("", machine.extensionsPolicy, &problems);
  // Here the machine's policy is asked first and the user's only when it is not set.
  if (policy == Switch::NotSet) policy = ReadExtensions("", user.extensionsPolicy, &problems);
  const bool own = list.entry != ListEntry::Absent && list.entry != ListEntry::Unreadable;

  // Unlike the machine verdict, a RestrictToList exclusion is reported as DeniedByPolicy too.
  if (list.entry == ListEntry::Deny || policy == Switch::Off) return UserLoadState::DeniedByPolicy;
  if (restrict == Switch::On && list.entry == ListEntry::Absent)
    return UserLoadState::DeniedByPolicy;
  if (list.entry == ListEntry::Unreadable || policy == Switch::Unreadable ||
      (restrict == Switch::Unreadable && !own)) {
    return UserLoadState::Unknown;
  }
  // Allowed by the list: neither a setting nor the add-on manager can turn it off.
  if (list.entry == ListEntry::Allow) return UserLoadState::Enabled;
  // The user's preference first, the machine's only when the user's is not set.
  Switch preference = ReadExtensions("", user.extensionsPreference, &problems);
  if (preference == Switch::NotSet)
    preference = ReadExtensions("", machine.extensionsPreference, &problems);
  if (preference == Switch::Off) return UserLoadState::TurnedOffBySetting;
  if (preference == Switch::Unreadable) return UserLoadState::Unknown;
  Disabling disabling = ReadDisabling("", userObject, &problems);
  // Any user Flags, even unreadable or not disabling, stops the machine's Flags from being asked;
  // a disable from the user's gives DisabledByUser, one from the machine's TurnedOffBySetting.
  const bool usersOwn = disabling != Disabling::Absent;
  if (disabling == Disabling::Absent) disabling = ReadDisabling("", machineObject, &problems);
  if (disabling == Disabling::Disabled) {
    return usersOwn ? UserLoadState::DisabledByUser : UserLoadState::TurnedOffBySetting;
  }
  if (disabling == Disabling::Unreadable) return UserLoadState::Unknown;
  // A new add-on waits for the user to enable it, unless policy activates add-ons itself.
  Switch ignored = ReadNumberSwitch("", machine.approvalIgnored, &problems);
  // Machine before user, and any nonzero value turns the approval wait off.
  if (ignored == Switch::NotSet) ignored = ReadNumberSwitch("", user.approvalIgnored, &problems);
  if (ignored == Switch::On) return UserLoadState::Enabled;
  if (ignored == Switch::Unreadable) return UserLoadState::Unknown;
  // Any successful read of the approval counts, whatever its value; a missing one means waiting,
  // another failure Unknown.
  if (userObject.approved.result == kErrorSuccess) return UserLoadState::Enabled;
  if (userObject.approved.result == kErrorFileNotFound) return UserLoadState::WaitingForApproval;
  return UserLoadState::Unknown;
}

}  // namespace pw
