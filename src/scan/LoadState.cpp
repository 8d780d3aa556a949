#include "scan/LoadState.h"

namespace pw {
namespace {

// What one Add-on List entry says.
enum class ListEntry { Absent, Deny, Allow, AllowManaged, Unreadable };
// A switch such as RestrictToList or "Enable Browser Extensions".
enum class Switch { NotSet, On, Off, Unreadable };

// What could not be read, for the reasons of an unknown verdict.
struct Problems {
  std::vector<std::string> texts;
  const MessageTextService* messages = nullptr;
};

std::string ReadProblem(const char* what, const SettingRead& read,
                        const MessageTextService* messages) {
  if (read.result == kNotAnswered)
    return std::string(what) + " was not read in the time the scan had";
  std::string reason = messages != nullptr ? MessageTextOrCode(*messages, read.result)
                                           : FormatResultCode(read.result);
  return std::string(what) + " could not be read: " + reason;
}

std::string TypeProblem(const char* what, const SettingRead& read) {
  return std::string(what) + " has a value of type " + std::to_string(read.value.type) +
         ", which it cannot hold";
}

bool DwordOf(const RegValue& value, std::uint32_t* number) {
  if (value.type != kRegDword || value.data.size() < 4) return false;
  *number = static_cast<std::uint32_t>(value.data[0]) | (value.data[1] << 8) |
            (value.data[2] << 16) | (static_cast<std::uint32_t>(value.data[3]) << 24);
  return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The number of a value kept as text or as a DWORD, as the policy editor and reg.exe write it.
enum class Number { Missing, Value, NotANumber, WrongType };
Number NumberOf(const SettingRead& read, std::uint32_t* number) {
  if (read.result != kErrorSuccess) return Number::Missing;
  if (DwordOf(read.value, number)) return Number::Value;
  std::string text;
  if (!RegistryValueText(read.value, &text)) return Number::WrongType;
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return Number::NotANumber;
  *number = static_cast<std::uint32_t>(text[0] - '0');
  return Number::Value;
}

ListEntry ReadListEntry(const char* what, const SettingRead& read, Problems* problems) {
  if (read.result == kErrorFileNotFound) return ListEntry::Absent;
  if (read.result != kErrorSuccess) {
    problems->texts.push_back(ReadProblem(what, read, problems->messages));
    return ListEntry::Unreadable;
  }
  std::uint32_t number = 0;
  switch (NumberOf(read, &number)) {
    case Number::Value:
      if (number == 0) return ListEntry::Deny;
      if (number == 1) return ListEntry::Allow;
      if (number == 2) return ListEntry::AllowManaged;
      return ListEntry::Absent;  // any other entry leaves the object to the other settings
    case Number::NotANumber:
      return ListEntry::Absent;
    case Number::WrongType:
    case Number::Missing:
      break;
  }
  problems->texts.push_back(TypeProblem(what, read));
  return ListEntry::Unreadable;
}

Switch ReadRestriction(const char* what, const SettingRead& read, Problems* problems) {
  if (read.result == kErrorFileNotFound) return Switch::NotSet;
  if (read.result != kErrorSuccess) {
    problems->texts.push_back(ReadProblem(what, read, problems->messages));
    return Switch::Unreadable;
  }
  std::uint32_t number = 0;
  Number kind = NumberOf(read, &number);
  if (kind == Number::Value) return number != 0 ? Switch::On : Switch::Off;
  problems->texts.push_back(TypeProblem(what, read));
  return Switch::Unreadable;
}

// "Enable Browser Extensions": text "yes" or "no", in any letter case.
Switch ReadExtensions(const char* what, const SettingRead& read, Problems* problems) {
  if (read.result == kErrorFileNotFound) return Switch::NotSet;
  if (read.result != kErrorSuccess) {
    problems->texts.push_back(ReadProblem(what, read, problems->messages));
    return Switch::Unreadable;
  }
  std::string text;
  if (RegistryValueText(read.value, &text)) {
    if (EqualsIgnoringCase(text, "no")) return Switch::Off;
    if (EqualsIgnoringCase(text, "yes")) return Switch::On;
    problems->texts.push_back(std::string(what) + " is \"" + text + "\", neither yes nor no");
    return Switch::Unreadable;
  }
  problems->texts.push_back(TypeProblem(what, read));
  return Switch::Unreadable;
}

// Where the extensions switch that applies came from.
enum class Source { None, MachinePolicy, UserPolicy, UserPreference, MachinePreference };
struct Extensions {
  Switch state = Switch::NotSet;
  Source source = Source::None;
};

Extensions EffectiveExtensions(const HiveSettings& machine, const HiveSettings* user,
                               Problems* problems) {
  struct Candidate {
    const SettingRead* read;
    const char* what;
    Source source;
  };
  std::vector<Candidate> order = {{&machine.extensionsPolicy,
                                   "The machine's browser extensions policy",
                                   Source::MachinePolicy}};
  if (user != nullptr) {
    order.push_back(
        {&user->extensionsPolicy, "The user's browser extensions policy", Source::UserPolicy});
    order.push_back({&user->extensionsPreference, "The user's browser extensions setting",
                     Source::UserPreference});
  }
  order.push_back({&machine.extensionsPreference, "The machine's browser extensions setting",
                   Source::MachinePreference});
  for (const Candidate& candidate : order) {
    Switch state = ReadExtensions(candidate.what, *candidate.read, problems);
    if (state != Switch::NotSet) return {state, candidate.source};
  }
  return {};
}

const char* ExtensionsOffReason(Source source) {
  switch (source) {
    case Source::MachinePolicy:
      return "Third-party browser extensions are turned off by the machine's policy";
    case Source::UserPolicy:
      return "Third-party browser extensions are turned off by the user's policy";
    case Source::UserPreference:
      return "Third-party browser extensions are turned off in the user's Internet Options";
    case Source::MachinePreference:
    case Source::None:
      break;
  }
  return "Third-party browser extensions are turned off in the machine's Internet Options";
}

void NoteNoExplorer(const SettingRead& noExplorer, const MessageTextService* messages,
                    std::vector<std::string>* reasons) {
  if (noExplorer.result == kErrorSuccess) {
    reasons->push_back("NoExplorer is set: the browser loads it, Explorer does not");
  } else if (noExplorer.result != kErrorFileNotFound) {
    reasons->push_back(ReadProblem("NoExplorer", noExplorer, messages));
  }
}

}  // namespace

const char* VerdictText(MachineVerdict verdict) {
  switch (verdict) {
    case MachineVerdict::Allowed:
      return "allowed";
    case MachineVerdict::DeniedByPolicy:
      return "denied by policy";
    case MachineVerdict::NotOnAllowedList:
      return "not on the allowed list";
    case MachineVerdict::ExtensionsOff:
      return "extensions turned off";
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
    case UserLoadState::Unknown:
      break;
  }
  return "unknown";
}

MachineLoad EvaluateMachineLoad(const HiveSettings& machine, const ObjectSettings& object,
                                const SettingRead& noExplorer, const MessageTextService* messages) {
  MachineLoad load;
  Problems problems{{}, messages};
  ListEntry list = ReadListEntry("The machine's Add-on List entry", object.addOnList, &problems);
  Extensions extensions = EffectiveExtensions(machine, nullptr, &problems);
  Switch restrict =
      ReadRestriction("The machine's RestrictToList", machine.restrictToList, &problems);
  const bool listed = list == ListEntry::Allow || list == ListEntry::AllowManaged;
  // A definite denial stands whatever else could not be read.
  if (list == ListEntry::Deny) {
    load.verdict = MachineVerdict::DeniedByPolicy;
    load.reasons.push_back("The machine's Add-on List denies it");
  } else if (extensions.state == Switch::Off) {
    load.verdict = MachineVerdict::ExtensionsOff;
    load.reasons.push_back(ExtensionsOffReason(extensions.source));
  } else if (restrict == Switch::On && list == ListEntry::Absent) {
    load.verdict = MachineVerdict::NotOnAllowedList;
    load.reasons.push_back(
        "Only add-ons the Add-on List allows may load (RestrictToList), and it is not listed");
  } else if (list == ListEntry::Unreadable || extensions.state == Switch::Unreadable ||
             (restrict == Switch::Unreadable && !listed)) {
    load.verdict = MachineVerdict::Unknown;
    load.reasons = problems.texts;
  } else {
    load.verdict = MachineVerdict::Allowed;
    if (list == ListEntry::Allow) load.reasons.push_back("The machine's Add-on List allows it");
    if (list == ListEntry::AllowManaged) {
      load.reasons.push_back("The machine's Add-on List allows it and lets users manage it");
    }
  }
  NoteNoExplorer(noExplorer, messages, &load.reasons);
  return load;
}

UserLoadState EvaluateUserLoad(const HiveSettings& machine, const ObjectSettings& machineObject,
                               const HiveSettings& user, const ObjectSettings& userObject) {
  Problems problems;  // only whether there are any matters here
  // The machine's entry, where it has one, is the one that applies.
  ListEntry list = ReadListEntry("", machineObject.addOnList, &problems);
  if (list == ListEntry::Absent) list = ReadListEntry("", userObject.addOnList, &problems);
  Switch restrict = ReadRestriction("", machine.restrictToList, &problems);
  if (restrict == Switch::NotSet) restrict = ReadRestriction("", user.restrictToList, &problems);
  Extensions extensions = EffectiveExtensions(machine, &user, &problems);
  const bool listed = list == ListEntry::Allow || list == ListEntry::AllowManaged;

  if (list == ListEntry::Deny) return UserLoadState::DeniedByPolicy;
  if (extensions.state == Switch::Off) {
    return extensions.source == Source::UserPreference ? UserLoadState::DisabledByUser
                                                       : UserLoadState::DeniedByPolicy;
  }
  if (restrict == Switch::On && list == ListEntry::Absent) return UserLoadState::DeniedByPolicy;
  if (list == ListEntry::Unreadable || extensions.state == Switch::Unreadable ||
      (restrict == Switch::Unreadable && !listed)) {
    return UserLoadState::Unknown;
  }
  // Listed as allowed without management: the add-on manager cannot turn it off.
  if (list == ListEntry::Allow) return UserLoadState::Enabled;
  const SettingRead& flags = userObject.userFlags;
  if (flags.result == kErrorFileNotFound) return UserLoadState::Enabled;
  std::uint32_t bits = 0;
  if (flags.result != kErrorSuccess || !DwordOf(flags.value, &bits)) return UserLoadState::Unknown;
  return (bits & 1u) != 0 ? UserLoadState::DisabledByUser : UserLoadState::Enabled;
}

std::string JoinReasons(const std::vector<std::string>& reasons) {
  std::string text;
  for (const std::string& reason : reasons) {
    if (!text.empty()) text += '\n';
    text += reason;
  }
  return text;
}

std::vector<std::string> SplitReasons(std::string_view text) {
  std::vector<std::string> reasons;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    reasons.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return reasons;
}

namespace {

// Names come from the target: tabs, line ends and backslashes are escaped so a line splits back.
std::string EscapeField(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeField(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return out;
}

UserLoadState StateFromText(std::string_view text) {
  for (UserLoadState state :
       {UserLoadState::Enabled, UserLoadState::DisabledByUser, UserLoadState::DeniedByPolicy}) {
    if (text == UserStateText(state)) return state;
  }
  return UserLoadState::Unknown;
}

}  // namespace

std::string JoinUsers(const std::vector<UserLoad>& users) {
  std::string text;
  for (const UserLoad& user : users) {
    if (!text.empty()) text += '\n';
    text += std::string(UserStateText(user.state)) + '\t' + EscapeField(user.sid) + '\t' +
            EscapeField(user.name);
  }
  return text;
}

std::vector<UserLoad> SplitUsers(std::string_view text) {
  std::vector<UserLoad> users;
  for (const std::string& line : SplitReasons(text)) {
    std::size_t first = line.find('\t');
    std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    UserLoad user;
    user.state = StateFromText(std::string_view(line).substr(0, first));
    user.sid = UnescapeField(std::string_view(line).substr(first + 1, second - first - 1));
    user.name = UnescapeField(std::string_view(line).substr(second + 1));
    users.push_back(std::move(user));
  }
  return users;
}

const char* VerdictWord(std::string_view verdict) {
  struct Word {
    MachineVerdict verdict;
    const char* word;
  };
  static constexpr Word kWords[] = {{MachineVerdict::Allowed, "allowed"},
                                    {MachineVerdict::DeniedByPolicy, "denied"},
                                    {MachineVerdict::NotOnAllowedList, "unlisted"},
                                    {MachineVerdict::ExtensionsOff, "ext-off"},
                                    {MachineVerdict::Unknown, "unknown"}};
  for (const Word& word : kWords) {
    if (verdict == VerdictText(word.verdict)) return word.word;
  }
  return "";
}

}  // namespace pw
