// The scan's reads for the load state: the machine-wide settings once per scan, each user's hive
// once per scan, and each object's own entries riding in the flights that read its class.
#include <algorithm>

#include "platform/KeyNames.h"
#include "scan/ModuleFiles.h"
#include "scan/ObjectScanner.h"

namespace pw {
namespace {

// Where the settings live, below HKLM and below each user's hive (docs/load-state.md).
constexpr char kPolicyExtKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext";
// Value name read below the machine's and each user's Ext key; each object's class id is then
// queried as a value name below that list key.
constexpr char kAddOnListName[] = "CLSID";  // below kPolicyExtKey
constexpr char kPolicyMainKey[] = "SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Main";
constexpr char kPreferenceMainKey[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Main";
constexpr char kAddOnSettingsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings";
constexpr char kApprovedKey[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Approved Extensions";
constexpr char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kExplorerKey[] = "SOFTWARE\\Microsoft\\Internet Explorer";
constexpr char kEdgePolicyKey[] = "SOFTWARE\\Policies\\Microsoft\\Edge";
constexpr char kWow64NodeKey[] = "SOFTWARE\\Wow6432Node";
constexpr char kVolatileEnvironmentKey[] = "Volatile Environment";
// One value name, read from both the policy Main key and the preference Main key of the machine
// and of each user.
constexpr char kExtensionsValue[] = "Enable Browser Extensions";
// Every setting is a number or a word; a longer value is as wrong as a missing one.
constexpr std::size_t kMaxSettingBytes = 1024;
// The keys opened below each user's hive (AddUserOpens).
constexpr std::size_t kKeysPerUser = 6;

// Copies the outcome and the data of a query once its flight has been answered.
SettingRead AnswerOf(const RegistryCall& call) { return {call.result, call.value}; }

// What a value of a key gives when the key itself could not be opened.
SettingRead KeyMissing(const RegistryCall& open) {
  // If the open succeeded, the value is only pending (kNotAnswered) until a later Take overwrites
  // it. If the open failed, that failure (for example kErrorFileNotFound) becomes the value's
  // answer, so a missing key reads the same as a missing value.
  return {open.result == kErrorSuccess ? kNotAnswered : open.result, {}};
}

RegKey OpenedBy(const RegistryCall& call) {
  // Returns 0 for any call that is not an open or whose open failed. Callers use 0 to mean there
  // is no key to read below.
  return call.kind == RegistryCall::Kind::OpenKey && call.result == kErrorSuccess ? call.opened : 0;
}

// A key below parent before it is opened: missing (or unreadable) as the parent is, else not
// answered yet.
RegistryCall Below(const RegistryCall& parent) {
  // For example, Ext answered kErrorFileNotFound, so the list carries that same error. If Ext
  // opened, the list becomes kNotAnswered with no handle until its own open is answered. The kind
  // stays OpenKey, so OpenedBy still gives 0 for the copy.
  RegistryCall call = parent;
  if (call.result == kErrorSuccess) {
    call.result = kNotAnswered;
    call.opened = 0;
  }
  return call;
}

// Opens with query-value access only and no options, which is enough for every read this file
// makes.
RegistryCall Opening(RegKey key, const std::string& path) {
  return RegistryCall::Open(key, path, 0, kKeyQueryValue);
}

// Interactive users only: the service accounts' hives, the default profile and the per-user
// class hives say nothing of a browser someone uses.
bool IsUserHive(const std::string& name) {
  // The "_Classes" suffix is compared through KeyNamesEqual, so any case is skipped (for example
  // "S-1-5-21-…-1001_Classes"). ".DEFAULT" is also matched through KeyNamesEqual, while the three
  // service-account SIDs are compared exactly.
  if (name.size() >= 8 &&
      KeyNamesEqual(std::string_view(name).substr(name.size() - 8), "_Classes")) {
    return false;
  }
  return !KeyNamesEqual(name, ".DEFAULT") && name != "S-1-5-18" && name != "S-1-5-19" &&
         name != "S-1-5-20";
}

// Queries that fill SettingReads once their flight is answered.
class Queries {
 public:
  // Holds indices into calls rather than pointers, so later push_backs that grow the vector do not
  // spoil them. Every SettingRead passed to Read must stay alive until Take.
  explicit Queries(std::vector<RegistryCall>& calls) : m_calls(calls) {}
  // The key call must already hold its open's answer. The target first gets KeyMissing's
  // placeholder, and a query is queued only when the key really opened.
  void Read(SettingRead* into, const RegistryCall& key, const char* value) {
    *into = KeyMissing(key);
    if (RegKey opened = OpenedBy(key)) {
      m_answers.emplace_back(into, m_calls.size());
      m_calls.push_back(RegistryCall::Query(opened, value, kMaxSettingBytes));
    }
  }
  // Run only after MakeCalls has answered the flight the queries were added to. Targets whose key
  // never opened keep their placeholder.
  void Take() {
    for (auto& [into, at] : m_answers) *into = AnswerOf(m_calls[at]);
  }

 private:
  std::vector<RegistryCall>& m_calls;
  // Each pair is the SettingRead to fill and the index of its query in m_calls.
  std::vector<std::pair<SettingRead*, std::size_t>> m_answers;
};

}  // namespace

// Pushes seven opens, or eight when module files are examined. The order must match the keys array
// in TakeMachineOpens, with Wow6432Node last.
void ObjectScanner::AddMachineOpens(RegKey root, std::vector<RegistryCall>& calls) const {
  for (const char* path : {kPolicyExtKey, kPolicyMainKey, kPreferenceMainKey, kAddOnSettingsKey,
                           kCurrentVersionKey, kExplorerKey, kEdgePolicyKey}) {
    calls.push_back(Opening(root, path));
  }
  // Whether Windows is 64-bit matters only to a module's architecture.
  if (m_options.moduleFiles != nullptr) calls.push_back(Opening(root, kWow64NodeKey));
}

// first is the index in calls of the first open pushed by AddMachineOpens. Opens are copied in
// that same order, and the loop stops early if calls ends before all eight.
void ObjectScanner::TakeMachineOpens(const std::vector<RegistryCall>& calls, std::size_t first) {
  m_load.active = true;
  RegistryCall* keys[] = {&m_load.ext,        &m_load.policyMain,     &m_load.preferenceMain,
                          &m_load.settings,   &m_load.currentVersion, &m_load.explorer,
                          &m_load.edgePolicy, &m_load.wow64Node};
  // The keys opened are the scan's: they close in its last batch.
  for (std::size_t i = 0; i < std::size(keys) && first + i < calls.size(); ++i) {
    *keys[i] = calls[first + i];
  }
  // The add-on list lives below Ext: opened with the machine's values, where Ext is there.
  m_load.list = Below(m_load.ext);
  // Any other result, such as access denied, leaves windows64 as it was, because neither yes nor
  // no is proven.
  if (m_load.wow64Node.result == kErrorSuccess) {
    m_load.windows64 = true;
  } else if (m_load.wow64Node.result == kErrorFileNotFound) {
    m_load.windows64 = false;
  }
}

// Enumerates the users' root in chunks of kClassReadChunk names, advancing index by the number
// returned. It stops on a successful empty chunk (the end), after an error, or at
// kMaxSubkeysPerKey.
std::vector<std::string> ObjectScanner::LoggedOnUsers(RegKey users) {
  std::vector<std::string> found, names;
  for (std::uint32_t index = 0; index < kMaxSubkeysPerKey;) {
    Result result = m_registry.EnumKeys(users, index, kClassReadChunk, &names);
    if (result == kErrorSuccess && names.empty()) break;
    index += static_cast<std::uint32_t>(names.size());
    for (std::string& name : names) {
      if (IsUserHive(name)) found.push_back(std::move(name));
    }
    // Names returned alongside an error were already kept above before the loop stops.
    if (result != kErrorSuccess) break;
  }
  return found;
}

// On failure *users is 0 and no hives are returned, so the later user steps find nothing to do.
std::vector<std::string> ObjectScanner::FindUserHives(const std::string& machineName, RegKey* users,
                                                      OpenKeys& open) {
  // Widens each byte of the name to one UTF-16 unit.
  std::u16string wideName(machineName.begin(), machineName.end());
  Result connected = m_registry.ConnectUsers(wideName, users);
  if (connected != kErrorSuccess) {
    *users = 0;
    // kErrorNotSupported stays quiet: no note is added to each object's reasons.
    if (connected != kErrorNotSupported) {
      m_load.usersNote =
          "The users' settings could not be read: " + MessageTextOrCode(m_messages, connected);
    }
    return {};
  }
  // The users' root is registered with open, alongside the scan's other keys.
  open.Add(*users);
  // A remote computer has a user's hive loaded only while that user is logged on.
  if (!machineName.empty()) {
    // A local scan leaves usersNote as it was. For a remote scan this note reaches every object's
    // reasons through EvaluateLoad.
    m_load.usersNote = "Users who are not logged on have no settings loaded and are not listed";
  }
  return LoggedOnUsers(*users);
}

// Pushes kKeysPerUser opens per hive, each relative to the users' root (for example
// "S-1-5-21-…\\Volatile Environment"). The order is the one TakeUserOpens indexes.
void ObjectScanner::AddUserOpens(RegKey users, const std::vector<std::string>& hives,
                                 std::vector<RegistryCall>& calls) const {
  for (const std::string& hive : hives) {
    const std::string at = hive + "\\";
    for (const char* path : {kPolicyExtKey, kPolicyMainKey, kPreferenceMainKey, kAddOnSettingsKey,
                             kApprovedKey, kVolatileEnvironmentKey}) {
      calls.push_back(Opening(users, at + path));
    }
  }
}

// Expects the users' opens to start at index 0 of calls, which PrepareLoadState ensures by pushing
// them first. For example, hive 2 reads calls[12] to calls[17].
void ObjectScanner::TakeUserOpens(const std::vector<std::string>& hives,
                                  const std::vector<RegistryCall>& calls) {
  for (std::size_t i = 0; i < hives.size(); ++i) {
    UserKeys user;
    const std::size_t at = kKeysPerUser * i;
    // A SID-named hive gets an empty name here, which ReadUserValues may fill from USERNAME. Any
    // other hive name is kept as the name, with an empty sid.
    user.sid = hives[i].starts_with("S-1-") ? hives[i] : std::string();
    user.name = user.sid.empty() ? hives[i] : std::string();
    user.ext = calls[at];
    user.list = Below(user.ext);  // opened with the user's values, where Ext is there
    user.policyMain = calls[at + 1];
    user.preferenceMain = calls[at + 2];
    user.settings = calls[at + 3];
    user.approved = calls[at + 4];
    user.volatileEnvironment = calls[at + 5];
    m_load.userKeys.push_back(std::move(user));
  }
}

// The machine's values and the users' keys in one flight (they do not depend on each other),
// then the users' values, unless no browser runs and nothing of theirs could matter.
void ObjectScanner::PrepareLoadState(const std::string& machineName,
                                     const std::vector<RegKey>& objectKeys, OpenKeys& open) {
  // Stays 0 when the users cannot be reached; hives is then empty and no user opens are pushed.
  RegKey users = 0;
  const std::vector<std::string> hives = FindUserHives(machineName, &users, open);
  std::vector<RegistryCall> calls;
  AddUserOpens(users, hives, calls);
  // Index of the machine's add-on list open. It is meaningful only when Ext opened and the open
  // below is pushed.
  const std::size_t listAt = calls.size();
  // Reads m_load.ext, so TakeMachineOpens must already have run.
  if (RegKey ext = OpenedBy(m_load.ext)) calls.push_back(Opening(ext, kAddOnListName));
  BrowserSettings browser;
  HiveSettings& machine = m_load.machine.machine;
  // These queries go after the user opens and the list open, so those indices stay fixed.
  Queries values(calls);
  values.Read(&machine.restrictToList, m_load.ext, "RestrictToList");
  values.Read(&machine.approvalIgnored, m_load.ext, "IgnoreFrameApprovalCheck");
  values.Read(&machine.extensionsPolicy, m_load.policyMain, kExtensionsValue);
  values.Read(&machine.extensionsPreference, m_load.preferenceMain, kExtensionsValue);
  values.Read(&browser.ieAppDisabled, m_load.policyMain, "DisableInternetExplorerApp");
  values.Read(&browser.buildNumber, m_load.currentVersion, "CurrentBuildNumber");
  values.Read(&browser.installationType, m_load.currentVersion, "InstallationType");
  values.Read(&browser.editionId, m_load.currentVersion, "EditionID");
  values.Read(&browser.ieVersion, m_load.explorer, "Version");
  values.Read(&browser.ieModeLevel, m_load.edgePolicy, "InternetExplorerIntegrationLevel");
  // Only the registry uses the answer: it lists the names in one exact flight. Never a flight
  // for it alone, which would cost more than it saves.
  const bool flight = !calls.empty();
  for (RegKey key : objectKeys) {
    // Zero keys are skipped. These answers are not read back here.
    if (key != 0 && flight) calls.push_back(RegistryCall::QueryInfo(key));
  }
  // One flight answers the users' opens, the machine's list open, the machine's values and the
  // info queries.
  MakeCalls(calls, open);
  values.Take();
  // Without an opened Ext, the list keeps the Below placeholder carrying Ext's failure.
  if (OpenedBy(m_load.ext)) m_load.list = calls[listAt];
  m_load.machine.browser = EvaluateBrowser(browser, &m_messages);
  // When moot, the users' hive values are never read, though their keys are still taken below.
  m_load.moot = m_load.machine.browser.NoneRuns();
  TakeUserOpens(hives, calls);
  if (!m_load.moot) ReadUserValues(open);
}

// Does nothing without users. Otherwise one flight opens each user's add-on list and reads four
// values plus USERNAME for every user.
void ObjectScanner::ReadUserValues(OpenKeys& open) {
  if (m_load.userKeys.empty()) return;
  std::vector<RegistryCall> calls;
  Queries userValues(calls);
  std::vector<SettingRead> userNames(m_load.userKeys.size());
  // Stays 0 for users whose Ext did not open; those entries are read only when OpenedBy(user.ext)
  // holds.
  std::vector<std::size_t> userListAt(m_load.userKeys.size(), 0);
  for (std::size_t i = 0; i < m_load.userKeys.size(); ++i) {
    UserKeys& user = m_load.userKeys[i];
    if (RegKey ext = OpenedBy(user.ext)) {
      userListAt[i] = calls.size();
      calls.push_back(Opening(ext, kAddOnListName));
    }
    userValues.Read(&user.hive.restrictToList, user.ext, "RestrictToList");
    userValues.Read(&user.hive.approvalIgnored, user.ext, "IgnoreFrameApprovalCheck");
    userValues.Read(&user.hive.extensionsPolicy, user.policyMain, kExtensionsValue);
    userValues.Read(&user.hive.extensionsPreference, user.preferenceMain, kExtensionsValue);
    userValues.Read(&userNames[i], user.volatileEnvironment, "USERNAME");
  }
  MakeCalls(calls, open);
  userValues.Take();
  for (std::size_t i = 0; i < m_load.userKeys.size(); ++i) {
    if (OpenedBy(m_load.userKeys[i].ext)) m_load.userKeys[i].list = calls[userListAt[i]];
    std::string name;
    // The hive's own name, or the empty name of a SID hive, is replaced only when USERNAME was
    // read and is text.
    if (userNames[i].result == kErrorSuccess && RegistryValueText(userNames[i].value, &name)) {
      m_load.userKeys[i].name = name;
    }
  }
}

// Every key of the scan's own in one batch.
void ObjectScanner::AddLoadOpens(RegKey root, const RegistryView& view,
                                 const std::vector<std::string>& ids, std::vector<LoadReads>* loads,
                                 LoadChunk& chunk, std::vector<RegistryCall>& calls) const {
  // Needs loads sized to ids, each with users sized to the user count. Per object it queues: its
  // key below view.objectKey, its id below the machine list, and its settings subkey. Per user it
  // adds the list query, the approval query and the settings subkey open.
  const std::size_t count = ids.size();
  const std::size_t userCount = m_load.userKeys.size();
  chunk.objectAt.assign(count, 0);
  chunk.settingsAt.assign(count, 0);
  // Flat layout per object then user. For example, with 3 users, object 2's user 1 is slot 2*3+1 =
  // 7.
  chunk.userSettingsAt.assign(count * userCount, 0);
  // Like Queries::Read, but it records answers in chunk.answers so TakeAnswers can fill them after
  // the flight.
  auto query = [&](SettingRead* into, const RegistryCall& key, const std::string& value) {
    *into = KeyMissing(key);
    if (RegKey opened = OpenedBy(key)) {
      chunk.answers.emplace_back(into, calls.size());
      calls.push_back(RegistryCall::Query(opened, value, kMaxSettingBytes));
    }
  };
  auto openSettings = [&](ObjectSettings* into, const RegistryCall& settings,
                          const std::string& id) {
    // Flags and version start from the parent's placeholder. The returned index is where the open
    // would go even when nothing is pushed, so TakeLoadOpens checks the parent before using it.
    into->flags = into->version = KeyMissing(settings);
    const std::size_t at = calls.size();
    if (RegKey key = OpenedBy(settings)) calls.push_back(Opening(key, id));
    return at;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& id = ids[i];
    LoadReads& reads = (*loads)[i];
    chunk.objectAt[i] = calls.size();
    calls.push_back(Opening(root, std::string(view.objectKey) + "\\" + id));
    query(&reads.machine.addOnList, m_load.list, id);
    chunk.settingsAt[i] = openSettings(&reads.machine, m_load.settings, id);
    // The machine hive has no approval list, so its approval always reads as absent.
    reads.machine.approved = {kErrorFileNotFound, {}};  // a user's approval only
    for (std::size_t u = 0; u < userCount; ++u) {
      const UserKeys& user = m_load.userKeys[u];
      query(&reads.users[u].addOnList, user.list, id);
      query(&reads.users[u].approved, user.approved, id);
      chunk.userSettingsAt[i * userCount + u] = openSettings(&reads.users[u], user.settings, id);
    }
  }
}

void ObjectScanner::TakeLoadOpens(const std::vector<RegistryCall>& calls,
                                  std::vector<LoadReads>* loads, LoadChunk& chunk) const {
  // Fills the list and approval answers queued by AddLoadOpens before the handles are gathered.
  TakeAnswers(chunk, calls);
  const std::size_t count = loads->size();
  const std::size_t userCount = m_load.userKeys.size();
  chunk.objectKeys.assign(count, 0);
  chunk.settingsKeys.assign(count, 0);
  chunk.userSettingsKeys.assign(count * userCount, 0);
  auto settingsOpened = [&](const RegistryCall& parent, std::size_t at, ObjectSettings* into) {
    // Without an opened parent, calls[at] is some other object's call, so it is not read. The
    // placeholders from AddLoadOpens stay.
    if (OpenedBy(parent) == 0) return RegKey{0};
    into->flags = into->version = KeyMissing(calls[at]);
    return OpenedBy(calls[at]);
  };
  for (std::size_t i = 0; i < count; ++i) {
    LoadReads& reads = (*loads)[i];
    const RegistryCall& object = calls[chunk.objectAt[i]];
    chunk.objectKeys[i] = OpenedBy(object);
    // Both facts start from the object key's open, and AddLoadQueries overwrites them when the key
    // opened.
    reads.facts.noExplorer = reads.facts.noInternetExplorer = KeyMissing(object);
    chunk.settingsKeys[i] = settingsOpened(m_load.settings, chunk.settingsAt[i], &reads.machine);
    for (std::size_t u = 0; u < userCount; ++u) {
      chunk.userSettingsKeys[i * userCount + u] = settingsOpened(
          m_load.userKeys[u].settings, chunk.userSettingsAt[i * userCount + u], &reads.users[u]);
    }
  }
}

// Queues the second flight on the keys TakeLoadOpens gathered. A zero key queues nothing and keeps
// its placeholder. TakeAnswers must follow once the flight is answered.
void ObjectScanner::AddLoadQueries(std::vector<LoadReads>* loads, LoadChunk& chunk,
                                   std::vector<RegistryCall>& calls) const {
  auto query = [&](SettingRead* into, RegKey key, const char* value) {
    if (key == 0) return;
    chunk.answers.emplace_back(into, calls.size());
    calls.push_back(RegistryCall::Query(key, value, kMaxSettingBytes));
  };
  const std::size_t userCount = m_load.userKeys.size();
  for (std::size_t i = 0; i < loads->size(); ++i) {
    LoadReads& reads = (*loads)[i];
    query(&reads.facts.noExplorer, chunk.objectKeys[i], "NoExplorer");
    query(&reads.facts.noInternetExplorer, chunk.objectKeys[i], "NoInternetExplorer");
    query(&reads.machine.flags, chunk.settingsKeys[i], "Flags");
    query(&reads.machine.version, chunk.settingsKeys[i], "Version");
    for (std::size_t u = 0; u < userCount; ++u) {
      const RegKey key = chunk.userSettingsKeys[i * userCount + u];
      query(&reads.users[u].flags, key, "Flags");
      query(&reads.users[u].version, key, "Version");
    }
  }
}

// Closes every object and settings key that opened; place this after the queries that use them.
void ObjectScanner::AddLoadCloses(const LoadChunk& chunk, std::vector<RegistryCall>& calls) {
  for (const std::vector<RegKey>* keys :
       {&chunk.objectKeys, &chunk.settingsKeys, &chunk.userSettingsKeys}) {
    for (RegKey key : *keys) {
      if (key != 0) calls.push_back(RegistryCall::Close(key));
    }
  }
}

void ObjectScanner::TakeAnswers(LoadChunk& chunk, const std::vector<RegistryCall>& calls) {
  // Cleared so the same chunk can gather the next flight's answers.
  for (auto& [into, at] : chunk.answers) *into = AnswerOf(calls[at]);
  chunk.answers.clear();
}

// Per-user verdicts pair m_load.userKeys and reads.users by index, up to the shorter of the two.
LoadReport ObjectScanner::EvaluateLoad(const LoadReads& reads) const {
  LoadReport report;
  MachineLoad machine =
      EvaluateMachineLoad(m_load.machine, reads.machine, reads.facts, &m_messages);
  report.verdict = machine.verdict;
  report.reasons = std::move(machine.reasons);
  if (!m_load.usersNote.empty()) report.reasons.push_back(m_load.usersNote);
  for (std::size_t i = 0; i < m_load.userKeys.size() && i < reads.users.size(); ++i) {
    const UserKeys& user = m_load.userKeys[i];
    report.users.push_back(
        {user.sid, user.name,
         EvaluateUserLoad(m_load.machine, reads.machine, reads.facts, user.hive, reads.users[i])});
  }
  return report;
}

// The object's load state as a child element: <Load machine=""><Reason text=""/>...<User sid=""
// name="" state=""/>...</Load>.
void ObjectScanner::RecordLoad(const LoadReads& load) {
  LoadReport report = EvaluateLoad(load);
  // Steps into the current element (the object's) to add Load as its child, then into Load for its
  // children.
  m_results->IntoElement();
  m_results->AddElement("Load");
  m_results->SetAttribute("machine", VerdictText(*report.verdict));
  m_results->IntoElement();
  for (const std::string& reason : report.reasons) {
    m_results->AddElement("Reason");
    m_results->SetAttribute("text", reason);
  }
  for (const UserLoad& user : report.users) {
    m_results->AddElement("User");
    m_results->SetAttribute("sid", user.sid);
    m_results->SetAttribute("name", user.name);
    m_results->SetAttribute("state", UserStateText(user.state));
  }
  // Two steps out, matching the two IntoElement calls.
  m_results->OutOfElement();
  m_results->OutOfElement();
}

// The objects' load states held back for their module files, in the order the objects were
// recorded: each file's presence and architecture become the verdict's module evidence.
void ObjectScanner::RecordDeferredLoads() {
  std::vector<LoadReads> loads = std::move(m_deferredLoads);
  // Emptied explicitly, because a moved-from vector holds no promised contents.
  m_deferredLoads.clear();
  m_results->ResetPosition();
  // Without a BrowserHelperObjects element, the held loads are dropped unrecorded.
  if (!m_results->FindElement("BrowserHelperObjects")) return;
  m_results->IntoElement();
  // The i-th load goes with the i-th BHO element, stopping at whichever runs out first.
  for (std::size_t i = 0; i < loads.size() && m_results->FindElement("BHO"); ++i) {
    if (std::optional<ModuleFileRecord> file = ReadModuleFile(*m_results)) {
      ModuleEvidence& module = loads[i].facts.module;
      // kNotRead leaves the evidence's state as it was, and an architecture is taken only from a
      // PE file.
      if (file->state != FileState::kNotRead) module.state = file->state;
      if (file->facts && file->facts->isPe) module.machine = file->facts->machine;
    }
    RecordLoad(loads[i]);
  }
  m_results->OutOfElement();
}

// The target's browser report, before the objects: <Browser internetExplorer="" edgeIeMode="">
// <Reason text=""/>...</Browser>.
void ObjectScanner::RecordBrowser() {
  const BrowserReport& browser = m_load.machine.browser;
  // Kept in m_browser as well as written out.
  m_browser = browser;
  m_results->AddElement("Browser");
  m_results->SetAttribute("internetExplorer", IeAvailabilityText(browser.internetExplorer));
  m_results->SetAttribute("edgeIeMode", IeModeText(browser.edgeIeMode));
  m_results->IntoElement();
  for (const std::string& reason : browser.reasons) {
    m_results->AddElement("Reason");
    m_results->SetAttribute("text", reason);
  }
  m_results->OutOfElement();
}

}  // namespace pw
