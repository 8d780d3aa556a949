#include "scan/ObjectScanner.h"

#include <algorithm>

#include "database/EmbeddedDatabase.h"
#include "platform/KeyNames.h"
#include "scan/ModuleFiles.h"
#include "scan/RemoteRegistryStart.h"

namespace pw {
namespace {

// Where the load state's settings live, below HKLM and below each user's hive (their published
// sources are listed in scan/LoadState.h).
constexpr char kPolicyExtKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext";
constexpr char kAddOnListKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext\\CLSID";
constexpr char kPolicyMainKey[] = "SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Main";
constexpr char kPreferenceMainKey[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Main";
constexpr char kAddOnSettingsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings";
constexpr char kExtensionsValue[] = "Enable Browser Extensions";
constexpr char kVolatileEnvironmentKey[] = "Volatile Environment";
// Every setting is a number or a word; a longer value is as wrong as a missing one.
constexpr std::size_t kMaxSettingBytes = 1024;

}  // namespace

const RegistryView kNativeView = {
    "native", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects",
    "SOFTWARE\\Classes\\CLSID"};
// What 32-bit programs on 64-bit Windows see as the same keys.
const RegistryView kWow64View = {
    "wow64",
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
    "Browser Helper Objects",
    "SOFTWARE\\Wow6432Node\\Classes\\CLSID"};

ObjectScanner::ObjectScanner(RegistryService& registry, const MessageTextService& messages,
                             Notifier& notifier)
    : m_registry(registry), m_messages(messages), m_notifier(notifier) {}

ObjectScanner::~ObjectScanner() = default;

bool ObjectScanner::LoadDatabase() {
  std::string_view text = EmbeddedDatabaseText();
  return LoadDatabase(text.data(), text.size());
}

bool ObjectScanner::LoadDatabase(const char* text, std::size_t size) {
  if (text == nullptr) return false;
  m_databases.SetMain(ShareDatabase(ObjectDatabase::Read({text, size}, &m_notifier)));
  return true;
}

void ObjectScanner::ShowSystemError(Result code) {
  m_notifier.ShowMessage(MessageTextOrCode(m_messages, code));
}

void ObjectScanner::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  m_deadline = deadline.time_since_epoch().count();
}

bool ObjectScanner::DeadlinePassed() const {
  if (m_cancel != nullptr && m_cancel->load()) return true;
  return std::chrono::steady_clock::now().time_since_epoch().count() >= m_deadline.load();
}

bool ObjectScanner::EnumerationMustStop(std::uint32_t index) {
  // A broken or hostile target may never end a list; the whole scan may also run out of time.
  Result reason = kErrorSuccess;
  if (index == kMaxSubkeysPerKey) {
    reason = kPwTooManySubkeys;
  } else if (DeadlinePassed()) {
    reason = m_cancel != nullptr && m_cancel->load() ? kErrorCancelled : kErrorTimeout;
  }
  if (reason == kErrorSuccess) return false;
  NoteWalkError(reason);
  return true;
}

void ObjectScanner::NoteWalkError(Result code) {
  if (m_walkError == kErrorSuccess) m_walkError = code;
}

int ObjectScanner::ScanRegistry(XmlNavigator& results, const std::string& machineName) {
  m_results = &results;
  m_connectResult = kErrorSuccess;
  m_walkError = kErrorSuccess;
  // The machine name holds dotted-decimal ASCII; widen it unit by unit.
  std::u16string wideName(machineName.begin(), machineName.end());
  RegKey root = 0;
  Result connected = m_registry.ConnectRegistry(wideName, &root);
  if (connected != kErrorSuccess) {
    m_connectResult = connected;
    m_notifier.ShowMessage(machineName.empty()
                               ? MessageTextOrCode(m_messages, connected)
                               : RemoteRegistryConnectMessage(m_messages, connected));
    return 0;
  }
  OpenKeys open(m_registry, root);
  results.AddElement("BrowserHelperObjects");
  results.IntoElement();
  m_load = LoadContext{};
  OpenKeys loadKeys(m_registry);
  if (m_options.loadState) PrepareLoadState(root, machineName, loadKeys);
  // Native rows first, then the 32-bit view's; a missing Wow6432Node is simply empty.
  if (m_options.nativeView) CollectObjects(root, kNativeView);
  if (m_options.wow64View) CollectObjects(root, kWow64View);
  results.OutOfElement();
  if (m_options.moduleFiles != nullptr) {
    AddModuleFiles(results, m_registry, root, machineName, *m_options.moduleFiles,
                   [this] { return DeadlinePassed(); });
  }
  FinishLoadState(loadKeys);
  open.Close();
  return 1;
}

namespace {

SettingRead AnswerOf(const RegistryCall& call) { return {call.result, call.value}; }

// What a value of a key gives when the key itself could not be opened.
SettingRead KeyMissing(const RegistryCall& open) {
  return {open.result == kErrorSuccess ? kNotAnswered : open.result, {}};
}

RegKey OpenedBy(const RegistryCall& call) {
  return call.kind == RegistryCall::Kind::OpenKey && call.result == kErrorSuccess ? call.opened : 0;
}

// Interactive users only: the service accounts' hives, the default profile and the per-user
// class hives say nothing of a browser someone uses.
bool IsUserHive(const std::string& name) {
  if (name.size() >= 8 &&
      KeyNamesEqual(std::string_view(name).substr(name.size() - 8), "_Classes")) {
    return false;
  }
  return !KeyNamesEqual(name, ".DEFAULT") && name != "S-1-5-18" && name != "S-1-5-19" &&
         name != "S-1-5-20";
}

}  // namespace

std::vector<std::string> ObjectScanner::LoggedOnUsers(RegKey users) {
  std::vector<std::string> found, names;
  for (std::uint32_t index = 0; index < kMaxSubkeysPerKey;) {
    Result result = m_registry.EnumKeys(users, index, kClassReadChunk, &names);
    if (result == kErrorSuccess && names.empty()) break;
    index += static_cast<std::uint32_t>(names.size());
    for (std::string& name : names) {
      if (IsUserHive(name)) found.push_back(std::move(name));
    }
    if (result != kErrorSuccess) break;
  }
  return found;
}

// The settings that hold for every object: a connection to the users' hives, the names of those
// loaded, then one flight opening every key and one reading every value.
void ObjectScanner::PrepareLoadState(RegKey root, const std::string& machineName, OpenKeys& open) {
  m_load.active = true;
  std::u16string wideName(machineName.begin(), machineName.end());
  std::vector<std::string> hives;
  RegKey users = 0;
  Result connected = m_registry.ConnectUsers(wideName, &users);
  if (connected == kErrorSuccess) {
    open.Add(users);
    m_load.opened.push_back(users);
    hives = LoggedOnUsers(users);
    // A remote computer has a user's hive loaded only while that user is logged on.
    if (!machineName.empty()) {
      m_load.usersNote = "Users who are not logged on have no settings loaded and are not listed";
    }
  } else {
    if (connected != kErrorNotSupported) {
      m_load.usersNote =
          "The users' settings could not be read: " + MessageTextOrCode(m_messages, connected);
    }
  }

  auto opening = [](RegKey key, const std::string& path) {
    return RegistryCall::Open(key, path, 0, kKeyQueryValue);
  };
  std::vector<RegistryCall> calls = {opening(root, kPolicyExtKey), opening(root, kAddOnListKey),
                                     opening(root, kPolicyMainKey),
                                     opening(root, kPreferenceMainKey)};
  for (const std::string& hive : hives) {
    const std::string at = hive + "\\";
    for (const char* path : {kPolicyExtKey, kAddOnListKey, kPolicyMainKey, kPreferenceMainKey,
                             kAddOnSettingsKey, kVolatileEnvironmentKey}) {
      calls.push_back(opening(users, at + path));
    }
  }
  MakeCalls(calls, open);
  for (const RegistryCall& call : calls) {
    if (RegKey key = OpenedBy(call)) m_load.opened.push_back(key);
  }
  m_load.ext = calls[0];
  m_load.list = calls[1];
  m_load.policyMain = calls[2];
  m_load.preferenceMain = calls[3];
  for (std::size_t i = 0; i < hives.size(); ++i) {
    UserKeys user;
    const std::size_t at = 4 + 6 * i;
    user.sid = hives[i].starts_with("S-1-") ? hives[i] : std::string();
    user.name = user.sid.empty() ? hives[i] : std::string();
    user.ext = calls[at];
    user.list = calls[at + 1];
    user.policyMain = calls[at + 2];
    user.preferenceMain = calls[at + 3];
    user.settings = calls[at + 4];
    user.volatileEnvironment = calls[at + 5];
    m_load.userKeys.push_back(std::move(user));
  }

  // The values, each from its key where the key opened.
  calls.clear();
  std::vector<SettingRead*> answers;
  auto read = [&](SettingRead* into, const RegistryCall& key, const char* value) {
    *into = KeyMissing(key);
    if (RegKey opened = OpenedBy(key)) {
      calls.push_back(RegistryCall::Query(opened, value, kMaxSettingBytes));
      answers.push_back(into);
    }
  };
  auto readHive = [&](HiveSettings* hive, const RegistryCall& ext, const RegistryCall& policy,
                      const RegistryCall& preference) {
    read(&hive->restrictToList, ext, "RestrictToList");
    read(&hive->extensionsPolicy, policy, kExtensionsValue);
    read(&hive->extensionsPreference, preference, kExtensionsValue);
  };
  readHive(&m_load.machine, m_load.ext, m_load.policyMain, m_load.preferenceMain);
  std::vector<SettingRead> userNames(m_load.userKeys.size());
  for (std::size_t i = 0; i < m_load.userKeys.size(); ++i) {
    UserKeys& user = m_load.userKeys[i];
    readHive(&user.hive, user.ext, user.policyMain, user.preferenceMain);
    read(&userNames[i], user.volatileEnvironment, "USERNAME");
  }
  MakeCalls(calls, open);
  for (std::size_t i = 0; i < answers.size(); ++i) *answers[i] = AnswerOf(calls[i]);
  for (std::size_t i = 0; i < m_load.userKeys.size(); ++i) {
    std::string name;
    if (userNames[i].result == kErrorSuccess && RegistryValueText(userNames[i].value, &name)) {
      m_load.userKeys[i].name = name;
    }
  }
}

// Every key of the scan's own in one batch; a failure to close is the scan's to report.
void ObjectScanner::FinishLoadState(OpenKeys& open) {
  std::vector<RegistryCall> calls;
  for (RegKey key : m_load.opened) calls.push_back(RegistryCall::Close(key));
  m_load.opened.clear();
  MakeCalls(calls, open);
}

LoadReport ObjectScanner::EvaluateLoad(const LoadReads& reads) const {
  LoadReport report;
  MachineLoad machine =
      EvaluateMachineLoad(m_load.machine, reads.machine, reads.noExplorer, &m_messages);
  report.verdict = VerdictText(machine.verdict);
  report.reasons = std::move(machine.reasons);
  if (!m_load.usersNote.empty()) report.reasons.push_back(m_load.usersNote);
  for (std::size_t i = 0; i < m_load.userKeys.size() && i < reads.users.size(); ++i) {
    const UserKeys& user = m_load.userKeys[i];
    report.users.push_back(
        {user.sid, user.name,
         EvaluateUserLoad(m_load.machine, reads.machine, user.hive, reads.users[i])});
  }
  return report;
}

int ObjectScanner::CollectObjects(RegKey root, const RegistryView& view) {
  // The whole path in one open: walking down to it would enumerate every sibling before each
  // name of the path, a round trip apiece on a remote target.
  RegKey key = 0;
  Result opened = m_registry.OpenKey(root, view.objectKey, 0, kKeyEnumerateSubKeys, &key);
  if (opened != kErrorSuccess) {
    // Missing: there is nothing to list. Present but refused: the list may be incomplete.
    if (opened != kErrorFileNotFound) NoteWalkError(opened);
    return 0;
  }
  OpenKeys open(m_registry, key);
  RecordObjects(root, key, view);
  open.Close();
  return 1;
}

void ObjectScanner::RecordObjects(RegKey root, RegKey key, const RegistryView& view) {
  std::vector<std::string> names;
  std::vector<ClassInfo> classes;
  std::vector<LoadReads> loads;
  for (std::uint32_t index = 0;;) {
    if (EnumerationMustStop(index)) return;
    // The names the registry gives in one exchange, never past the cap; their classes are
    // read together, and every name read is kept, with its class or without.
    const std::uint32_t most = std::min(kClassReadChunk, kMaxSubkeysPerKey - index);
    Result result = m_registry.EnumKeys(key, index, most, &names);
    if (names.size() > most) names.resize(most);
    if (result == kErrorSuccess && names.empty()) {
      names.resize(1);  // no names and no reason: ask for the one
      result = m_registry.EnumKey(key, index, &names.front());
      if (result != kErrorSuccess) names.clear();
    }
    index += static_cast<std::uint32_t>(names.size());
    ReadClassInfo(root, view, names, &classes, &loads);
    for (std::size_t i = 0; i < names.size(); ++i) {
      RecordObject(names[i], view, classes[i], m_load.active ? &loads[i] : nullptr);
    }
    if (result != kErrorSuccess) {
      // The end of the list is the normal end; anything else may hide keys from us.
      if (result != kErrorNoMoreItems) NoteWalkError(result);
      return;
    }
  }
}

void ObjectScanner::RecordObject(const std::string& name, const RegistryView& view,
                                 const ClassInfo& info, const LoadReads* load) {
  m_results->AddElement("BHO");
  m_results->SetAttribute("id", name);
  if (DatabaseMatch match = m_databases.Find(name)) {
    // Every rating field is written, a field the entry lacks as empty text.
    for (std::size_t i = 0; i < kEntryFieldCount; ++i) {
      m_results->SetAttribute(kEntryFields[i], match.entry->fields[i]);
    }
    m_results->SetAttribute("database", std::string(match.database));
  }
  m_results->SetAttribute("view", view.name);
  if (!info.name.empty()) m_results->SetAttribute("name", info.name);
  if (!info.module.empty()) m_results->SetAttribute("module", info.module);
  if (load != nullptr) {
    LoadReport report = EvaluateLoad(*load);
    m_results->SetAttribute("load", report.verdict);
    if (!report.reasons.empty())
      m_results->SetAttribute("loadReasons", JoinReasons(report.reasons));
    if (!report.users.empty()) m_results->SetAttribute("loadUsers", JoinUsers(report.users));
  }
  // Once every attribute is in place: the observer may pass the object on at once.
  if (m_recordObserver) m_recordObserver();
}

namespace {

std::string DefaultText(const RegistryCall& query) {
  std::string text;
  if (query.result != kErrorSuccess || !RegistryValueText(query.value, &text)) return {};
  return text;
}

}  // namespace

void ObjectScanner::ReadClassInfo(RegKey root, const RegistryView& view,
                                  const std::vector<std::string>& ids,
                                  std::vector<ClassInfo>* infos, std::vector<LoadReads>* loads) {
  infos->assign(ids.size(), ClassInfo{});
  // Until read, every load setting is "not answered": a scan cut short says so.
  LoadReads unread;
  unread.noExplorer.result = kNotAnswered;
  unread.machine.addOnList.result = kNotAnswered;
  unread.users.assign(m_load.userKeys.size(),
                      ObjectSettings{{kNotAnswered, {}}, {kNotAnswered, {}}});
  loads->assign(m_load.active ? ids.size() : 0, unread);
  if ((!m_options.classInfo && !m_load.active) || ids.empty()) return;
  OpenKeys open(m_registry);  // every key opened here is closed, also when a call throws
  if (!ReadClasses(root, view, ids, infos, loads, open)) {
    // Cut off by the deadline: the objects are kept, without what their classes say.
    infos->assign(ids.size(), ClassInfo{});
    loads->assign(loads->size(), unread);
    NoteWalkError(m_cancel != nullptr && m_cancel->load() ? kErrorCancelled : kErrorTimeout);
  }
}

// Each class key is opened directly, never searched for: a missing or unreadable class simply
// shows nothing, and is no reason to doubt the list. The calls of each step depend on the step
// before, none on another of its own step, so each step is one batch; the load state's reads of
// each object ride in the same batches. False when the deadline cut the reads short; every key
// opened is closed either way.
bool ObjectScanner::ReadClasses(RegKey root, const RegistryView& view,
                                const std::vector<std::string>& ids, std::vector<ClassInfo>* infos,
                                std::vector<LoadReads>* loads, OpenKeys& open) {
  const std::size_t count = ids.size();
  const std::size_t userCount = m_load.userKeys.size();
  const bool classes = m_options.classInfo;
  const bool load = m_load.active;
  std::vector<RegKey> classKeys(count, 0), servers(count, 0), objectKeys(count, 0);
  std::vector<RegKey> userSettings(count * userCount, 0);  // Ext\Settings\{id} of each user
  std::vector<RegistryCall> calls;
  std::vector<std::pair<SettingRead*, std::size_t>> answers;  // a read and its call
  auto answer = [&] {
    for (auto& [into, at] : answers) *into = AnswerOf(calls[at]);
    answers.clear();
  };
  bool cut = DeadlinePassed();
  if (!cut) {
    std::vector<std::size_t> classAt(count), objectAt(count), settingsAt(count * userCount);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& id = ids[i];
      if (classes) {
        classAt[i] = calls.size();
        calls.push_back(
            RegistryCall::Open(root, std::string(view.classKey) + "\\" + id, 0, kKeyQueryValue));
      }
      if (!load) continue;
      LoadReads& reads = (*loads)[i];
      objectAt[i] = calls.size();
      calls.push_back(
          RegistryCall::Open(root, std::string(view.objectKey) + "\\" + id, 0, kKeyQueryValue));
      reads.machine.addOnList = KeyMissing(m_load.list);
      if (RegKey list = OpenedBy(m_load.list)) {
        answers.emplace_back(&reads.machine.addOnList, calls.size());
        calls.push_back(RegistryCall::Query(list, id, kMaxSettingBytes));
      }
      for (std::size_t u = 0; u < userCount; ++u) {
        const UserKeys& user = m_load.userKeys[u];
        reads.users[u].addOnList = KeyMissing(user.list);
        if (RegKey list = OpenedBy(user.list)) {
          answers.emplace_back(&reads.users[u].addOnList, calls.size());
          calls.push_back(RegistryCall::Query(list, id, kMaxSettingBytes));
        }
        reads.users[u].userFlags = KeyMissing(user.settings);
        settingsAt[i * userCount + u] = calls.size();
        if (RegKey settings = OpenedBy(user.settings)) {
          calls.push_back(RegistryCall::Open(settings, id, 0, kKeyQueryValue));
        }
      }
    }
    MakeCalls(calls, open);
    answer();
    for (std::size_t i = 0; i < count; ++i) {
      if (classes) classKeys[i] = OpenedBy(calls[classAt[i]]);
      if (!load) continue;
      objectKeys[i] = OpenedBy(calls[objectAt[i]]);
      (*loads)[i].noExplorer = KeyMissing(calls[objectAt[i]]);
      for (std::size_t u = 0; u < userCount; ++u) {
        if (OpenedBy(m_load.userKeys[u].settings) == 0) continue;
        const RegistryCall& opened = calls[settingsAt[i * userCount + u]];
        userSettings[i * userCount + u] = OpenedBy(opened);
        (*loads)[i].users[u].userFlags = KeyMissing(opened);
      }
    }
    cut = DeadlinePassed();
  }
  if (!cut) {
    // The class's registered name, and the key of its module; the object's NoExplorer and each
    // user's Flags.
    calls.clear();
    std::vector<std::size_t> serverAt(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
      if (classKeys[i] != 0) {
        calls.push_back(RegistryCall::Query(classKeys[i], "", kMaxClassValueBytes));
        serverAt[i] = calls.size();
        calls.push_back(RegistryCall::Open(classKeys[i], "InprocServer32", 0, kKeyQueryValue));
      }
    }
    std::vector<std::pair<SettingRead*, std::size_t>> loadAnswers;
    for (std::size_t i = 0; i < count && load; ++i) {
      if (objectKeys[i] != 0) {
        loadAnswers.emplace_back(&(*loads)[i].noExplorer, calls.size());
        calls.push_back(RegistryCall::Query(objectKeys[i], "NoExplorer", kMaxSettingBytes));
      }
      for (std::size_t u = 0; u < userCount; ++u) {
        if (RegKey settings = userSettings[i * userCount + u]) {
          loadAnswers.emplace_back(&(*loads)[i].users[u].userFlags, calls.size());
          calls.push_back(RegistryCall::Query(settings, "Flags", kMaxSettingBytes));
        }
      }
    }
    MakeCalls(calls, open);
    for (auto& [into, at] : loadAnswers) *into = AnswerOf(calls[at]);
    for (std::size_t i = 0; i < count; ++i) {
      if (classKeys[i] == 0) continue;
      (*infos)[i].name = DefaultText(calls[serverAt[i] - 1]);
      servers[i] = OpenedBy(calls[serverAt[i]]);
    }
    cut = DeadlinePassed();
  }
  // The modules (as stored: %SystemRoot% and the like stay unexpanded), while the class keys
  // and the load state's keys close; then the modules' keys close.
  calls.clear();
  for (RegKey server : servers) {
    if (server != 0 && !cut) calls.push_back(RegistryCall::Query(server, "", kMaxClassValueBytes));
  }
  const std::size_t queries = calls.size();
  for (const std::vector<RegKey>* keys : {&classKeys, &objectKeys, &userSettings}) {
    for (RegKey key : *keys) {
      if (key != 0) calls.push_back(RegistryCall::Close(key));
    }
  }
  if (cut) {
    for (RegKey server : servers) {
      if (server != 0) calls.push_back(RegistryCall::Close(server));
    }
  }
  MakeCalls(calls, open);
  if (cut) return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < queries; ++i) {
    if (servers[i] != 0) (*infos)[i].module = DefaultText(calls[at++]);
  }
  calls.clear();
  for (RegKey server : servers) {
    if (server != 0) calls.push_back(RegistryCall::Close(server));
  }
  MakeCalls(calls, open);
  return true;
}

void ObjectScanner::MakeCalls(std::vector<RegistryCall>& calls, OpenKeys& open) {
  if (calls.empty()) return;
  // What was answered counts, also when a call throws: every key it opened must be closed.
  auto settle = [&] {
    for (const RegistryCall& call : calls) {
      if (call.result == kNotAnswered) continue;
      if (call.kind == RegistryCall::Kind::OpenKey && call.result == kErrorSuccess &&
          call.opened != 0) {
        open.Add(call.opened);
      } else if (call.kind == RegistryCall::Kind::CloseKey) {
        open.Forget(call.key);
      }
    }
  };
  try {
    m_registry.CallMany(calls);
  } catch (...) {
    settle();
    throw;
  }
  settle();
}

}  // namespace pw
