#include "scan/ObjectScanner.h"

#include <algorithm>

#include "database/EmbeddedDatabase.h"
#include "platform/KeyNames.h"
#include "scan/ModuleFiles.h"
#include "scan/RemoteRegistryStart.h"

namespace pw {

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
  m_browser.reset();
  // The machine name holds dotted-decimal ASCII; widen it unit by unit.
  std::u16string wideName(machineName.begin(), machineName.end());
  RegKey root = 0;
  Result connected = m_registry.ConnectRegistry(wideName, &root);
  if (connected != kErrorSuccess) {
    m_connectResult = connected;
    m_notifier.ShowMessage(machineName.empty() ? MessageTextOrCode(m_messages, connected)
                           : m_connectMessage
                               ? m_connectMessage(connected)
                               : RemoteRegistryConnectMessage(m_messages, connected));
    return 0;
  }
  OpenKeys open(m_registry, root);
  // Keys whose close can wait ride the next batch, or the scan's last.
  m_scanKeys = &open;
  m_closeLater.clear();
  struct Unset {
    OpenKeys*& keys;
    ~Unset() { keys = nullptr; }
  } unset{m_scanKeys};
  results.AddElement("BrowserHelperObjects");
  results.IntoElement();
  m_load = LoadContext{};
  m_deferredLoads.clear();
  // The whole path of each view's object key in one open (walking down to it would enumerate
  // every sibling on the way), in one flight with the load state's machine-wide keys, which do
  // not depend on it.
  std::vector<const RegistryView*> views;
  if (m_options.nativeView) views.push_back(&kNativeView);
  if (m_options.wow64View) views.push_back(&kWow64View);
  // With the load state a flight comes before the names are listed; each object key's count
  // of subkeys rides it (which takes the right to query the key), so that the names come in one
  // flight of just as many calls.
  const std::uint32_t access =
      m_options.loadState ? kKeyEnumerateSubKeys | kKeyQueryValue : kKeyEnumerateSubKeys;
  std::vector<RegistryCall> calls;
  for (const RegistryView* view : views) {
    calls.push_back(RegistryCall::Open(root, view->objectKey, 0, access));
  }
  if (m_options.loadState) AddMachineOpens(root, calls);
  MakeCalls(calls, open);
  for (std::size_t i = 0; i < views.size() && access != kKeyEnumerateSubKeys; ++i) {
    if (calls[i].result != kErrorAccessDenied) continue;
    // A key that lets us list it but not query it is listed all the same.
    std::vector<RegistryCall> again{
        RegistryCall::Open(root, views[i]->objectKey, 0, kKeyEnumerateSubKeys)};
    MakeCalls(again, open);
    calls[i] = again.front();
  }
  std::vector<RegKey> keys;
  for (std::size_t i = 0; i < views.size(); ++i) {
    keys.push_back(calls[i].result == kErrorSuccess ? calls[i].opened : 0);
    // Missing: there is nothing to list. Present but refused: the list may be incomplete.
    if (calls[i].result != kErrorSuccess && calls[i].result != kErrorFileNotFound) {
      NoteWalkError(calls[i].result);
    }
  }
  if (m_options.loadState) {
    TakeMachineOpens(calls, views.size());
    // No object key: no object whose load state anything could decide.
    if (std::any_of(keys.begin(), keys.end(), [](RegKey key) { return key != 0; })) {
      PrepareLoadState(machineName, keys, open);
      RecordBrowser();
    }
  }
  // Native rows first, then the 32-bit view's; a missing Wow6432Node is simply empty. The object
  // keys close with the scan's others.
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (keys[i] != 0) RecordObjects(root, keys[i], *views[i]);
  }
  results.OutOfElement();
  if (m_options.moduleFiles != nullptr) {
    AddModuleFiles(results, m_registry, root, machineName, *m_options.moduleFiles,
                   [this] { return DeadlinePassed(); });
    RecordDeferredLoads();
  }
  m_closeLater.clear();
  open.Close();  // every key of the scan in one batch
  return 1;
}

void ObjectScanner::RecordObjects(RegKey root, RegKey key, const RegistryView& view) {
  std::vector<std::string> names;
  std::vector<ClassInfo> classes;
  std::vector<LoadReads> loads;
  for (std::uint32_t index = 0;;) {
    if (EnumerationMustStop(index)) return;
    // The names the registry gives in one exchange, never past the cap; their classes are
    // read together, and every name read is kept, with its class or without. (A key whose
    // count rode an earlier flight gives them all in one.)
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
    // With module files the verdict waits for them: a missing file or a module of the wrong
    // architecture decides it.
    if (m_options.moduleFiles != nullptr) {
      m_deferredLoads.push_back(*load);
    } else {
      RecordLoad(*load);
    }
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

RegKey OpenedKey(const RegistryCall& call) {
  return call.kind == RegistryCall::Kind::OpenKey && call.result == kErrorSuccess ? call.opened : 0;
}

}  // namespace

void ObjectScanner::ReadClassInfo(RegKey root, const RegistryView& view,
                                  const std::vector<std::string>& ids,
                                  std::vector<ClassInfo>* infos, std::vector<LoadReads>* loads) {
  infos->assign(ids.size(), ClassInfo{});
  // Until read, every load setting is "not answered": a scan cut short says so.
  const SettingRead unanswered{kNotAnswered, {}};
  LoadReads unread;
  unread.facts.noExplorer = unread.facts.noInternetExplorer = unanswered;
  unread.facts.wow64View = &view == &kWow64View;
  unread.facts.windows64 = m_load.windows64;
  unread.machine = {unanswered, unanswered, unanswered, unanswered};
  unread.users.assign(m_load.userKeys.size(), unread.machine);
  loads->assign(m_load.active ? ids.size() : 0, unread);
  const bool loadReads = m_load.active && !m_load.moot;
  if ((!m_options.classInfo && !loadReads) || ids.empty()) return;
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
  const bool classes = m_options.classInfo;
  const bool load = m_load.active && !m_load.moot;
  std::vector<RegKey> classKeys(count, 0), servers(count, 0);
  LoadChunk chunk;
  std::vector<RegistryCall> calls;
  bool cut = DeadlinePassed();
  if (!cut) {
    // The class keys, the objects' own keys and every hive's per-object keys and list entries.
    for (std::size_t i = 0; i < count && classes; ++i) {
      calls.push_back(
          RegistryCall::Open(root, std::string(view.classKey) + "\\" + ids[i], 0, kKeyQueryValue));
    }
    if (load) AddLoadOpens(root, view, ids, loads, chunk, calls);
    MakeCalls(calls, open);
    for (std::size_t i = 0; i < count && classes; ++i) classKeys[i] = OpenedKey(calls[i]);
    if (load) TakeLoadOpens(calls, loads, chunk);
    cut = DeadlinePassed();
  }
  if (!cut) {
    // The class's registered name and the key of its module; the load state's values.
    calls.clear();
    std::vector<std::size_t> serverAt(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
      if (classKeys[i] == 0) continue;
      calls.push_back(RegistryCall::Query(classKeys[i], "", kMaxClassValueBytes));
      serverAt[i] = calls.size();
      calls.push_back(RegistryCall::Open(classKeys[i], "InprocServer32", 0, kKeyQueryValue));
    }
    if (load) AddLoadQueries(loads, chunk, calls);
    MakeCalls(calls, open);
    TakeAnswers(chunk, calls);
    for (std::size_t i = 0; i < count; ++i) {
      if (classKeys[i] == 0) continue;
      (*infos)[i].name = DefaultText(calls[serverAt[i] - 1]);
      servers[i] = OpenedKey(calls[serverAt[i]]);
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
  for (RegKey key : classKeys) {
    if (key != 0) calls.push_back(RegistryCall::Close(key));
  }
  AddLoadCloses(chunk, calls);
  if (cut) {
    for (RegKey server : servers) {
      if (server != 0) calls.push_back(RegistryCall::Close(server));
    }
  }
  if (queries == 0) {
    CloseLater(calls, open);
  } else {
    MakeCalls(calls, open);
  }
  if (cut) return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < queries; ++i) {
    if (servers[i] != 0) (*infos)[i].module = DefaultText(calls[at++]);
  }
  calls.clear();
  for (RegKey server : servers) {
    if (server != 0) calls.push_back(RegistryCall::Close(server));
  }
  CloseLater(calls, open);
  return true;
}

void ObjectScanner::CloseLater(const std::vector<RegistryCall>& closes, OpenKeys& open) {
  if (m_scanKeys == nullptr) {
    std::vector<RegistryCall> now = closes;
    MakeCalls(now, open);
    return;
  }
  for (const RegistryCall& close : closes) {
    open.Forget(close.key);
    m_scanKeys->Add(close.key);
    m_closeLater.push_back(close.key);
  }
}

void ObjectScanner::MakeCalls(std::vector<RegistryCall>& calls, OpenKeys& open) {
  if (calls.empty()) return;
  // Closes held back ride along, after the caller's own calls.
  for (RegKey key : m_closeLater) calls.push_back(RegistryCall::Close(key));
  m_closeLater.clear();
  // Those keys are the scan's: what closed them is forgotten there too.
  auto forgetClosed = [&] {
    if (m_scanKeys == nullptr || m_scanKeys == &open) return;
    for (const RegistryCall& call : calls) {
      if (call.kind == RegistryCall::Kind::CloseKey && call.result != kNotAnswered) {
        m_scanKeys->Forget(call.key);
      }
    }
  };
  try {
    open.Call(calls);
  } catch (...) {
    forgetClosed();
    throw;
  }
  forgetClosed();
}

}  // namespace pw
