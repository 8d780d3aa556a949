#include "scan/ObjectScanner.h"

namespace pw {
namespace {

struct PathStep {
  const char* name;
  const char* next;
};

// The key path from HKEY_LOCAL_MACHINE down to the Browser Helper Objects key.
constexpr PathStep kKeyPath[] = {
    {"SOFTWARE", "Microsoft"},
    {"Microsoft", "Windows"},
    {"Windows", "CurrentVersion"},
    {"CurrentVersion", "Explorer"},
    {"Explorer", "Browser Helper Objects"},
};
constexpr char kCollectKey[] = "Browser Helper Objects";

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

bool KeyNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

ObjectScanner::ObjectScanner(RegistryService& registry, const MessageTextService& messages,
                             Notifier& notifier)
    : m_database(&notifier), m_registry(registry), m_messages(messages), m_notifier(notifier) {}

ObjectScanner::~ObjectScanner() = default;

std::string ObjectScanner::NextKeyName(const std::string& name, bool& collect) {
  collect = false;
  for (const PathStep& step : kKeyPath) {
    if (name == step.name) return step.next;
  }
  if (name == kCollectKey) collect = true;
  return {};
}

void ObjectScanner::ShowSystemError(Result code) {
  m_notifier.ShowMessage(MessageTextOrCode(m_messages, code));
}

void ObjectScanner::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  m_deadline = deadline.time_since_epoch().count();
}

bool ObjectScanner::EnumerationMustStop(std::uint32_t index) {
  // A broken or hostile target may never end a list; the whole scan may also run out of time.
  Result reason = kErrorSuccess;
  if (index == kMaxSubkeysPerKey) {
    reason = kPwTooManySubkeys;
  } else if (std::chrono::steady_clock::now().time_since_epoch().count() >= m_deadline.load()) {
    reason = kErrorTimeout;
  }
  if (reason == kErrorSuccess) return false;
  NoteWalkError(reason);
  return true;
}

void ObjectScanner::NoteWalkError(Result code) {
  if (m_walkError == kErrorSuccess) m_walkError = code;
}

bool ObjectScanner::ConnectAndStart(XmlNavigator& results, const std::string& machineName,
                                    RegKey* root) {
  m_results = &results;
  m_connectResult = kErrorSuccess;
  m_walkError = kErrorSuccess;
  // The machine name holds dotted-decimal ASCII; widen it unit by unit.
  std::u16string wideName(machineName.begin(), machineName.end());
  Result connected = m_registry.ConnectRegistry(wideName, root);
  if (connected != kErrorSuccess) {
    m_connectResult = connected;
    ShowSystemError(connected);
    return false;
  }
  try {
    results.AddElement("BrowserHelperObjects");
    results.IntoElement();
  } catch (...) {
    m_registry.CloseKey(*root);
    throw;
  }
  return true;
}

int ObjectScanner::ScanRegistry(XmlNavigator& results, const std::string& machineName) {
  RegKey root = 0;
  if (!ConnectAndStart(results, machineName, &root)) return 0;
  try {
    // Native rows first, then the 32-bit view's; a missing Wow6432Node is simply empty.
    if (m_options.nativeView) CollectObjects(root, kNativeView);
    if (m_options.wow64View) CollectObjects(root, kWow64View);
    results.OutOfElement();
  } catch (...) {
    m_registry.CloseKey(root);
    throw;
  }
  m_registry.CloseKey(root);
  return 1;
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
  try {
    RecordObjects(root, key, &view);
  } catch (...) {
    m_registry.CloseKey(key);
    throw;
  }
  m_registry.CloseKey(key);
  return 1;
}

void ObjectScanner::RecordObjects(RegKey root, RegKey key, const RegistryView* view) {
  std::string name;
  for (std::uint32_t index = 0;; ++index) {
    if (EnumerationMustStop(index)) return;
    name.clear();
    Result result = m_registry.EnumKey(key, index, &name);
    if (result != kErrorSuccess) {
      // The end of the list is the normal end; anything else may hide keys from us.
      if (result != kErrorNoMoreItems) NoteWalkError(result);
      return;
    }
    RecordObject(root, name, view);
  }
}

int ObjectScanner::ScanRegistryByWalk(XmlNavigator& results, const std::string& machineName) {
  RegKey root = 0;
  if (!ConnectAndStart(results, machineName, &root)) return 0;
  int found = 0;
  try {
    found = WalkKey(root, "SOFTWARE", false);
    results.OutOfElement();
  } catch (...) {
    m_registry.CloseKey(root);
    throw;
  }
  m_registry.CloseKey(root);
  return found;
}

int ObjectScanner::WalkKey(RegKey parent, const std::string& expected, bool collect) {
  std::string name;
  for (std::uint32_t index = 0;; ++index) {
    if (EnumerationMustStop(index)) return 0;
    name.clear();
    Result result = m_registry.EnumKey(parent, index, &name);
    if (result != kErrorSuccess) {
      // The end of the list means "not here"; anything else may hide keys from us.
      if (result != kErrorNoMoreItems) NoteWalkError(result);
      return 0;
    }
    if (!expected.empty() && KeyNamesEqual(name, expected)) break;
    if (collect) RecordObject(parent, name, nullptr);
  }
  RegKey key = 0;
  Result opened = m_registry.OpenKey(parent, name, 0, kKeyEnumerateSubKeys, &key);
  if (opened != kErrorSuccess) {
    NoteWalkError(opened);
    return 0;
  }
  bool nextCollect = collect;
  std::string next = NextKeyName(expected, nextCollect);
  try {
    if (!next.empty() || nextCollect) WalkKey(key, next, nextCollect);
  } catch (...) {
    m_registry.CloseKey(key);
    throw;
  }
  m_registry.CloseKey(key);
  return 1;
}

// view: null for the level walk, which records the identifier and rating alone.
void ObjectScanner::RecordObject(RegKey root, const std::string& name, const RegistryView* view) {
  m_results->AddElement("BHO");
  m_results->SetAttribute("id", name);
  std::string risk, type, file, desc, link;
  if (LookupObject(name, risk, type, file, desc, link)) {
    m_results->SetAttribute("risk", risk);
    m_results->SetAttribute("type", type);
    m_results->SetAttribute("file", file);
    m_results->SetAttribute("desc", desc);
    m_results->SetAttribute("link", link);
  }
  if (view != nullptr) {
    m_results->SetAttribute("view", view->name);
    if (m_options.classInfo) ReadClassInfo(root, *view, name);
  }
  if (m_recordObserver) m_recordObserver();
}

void ObjectScanner::ReadClassInfo(RegKey root, const RegistryView& view, const std::string& id) {
  // One open of the class key itself, never a search: a missing or unreadable class simply
  // shows nothing, and is no reason to doubt the list.
  RegKey classKey = 0;
  if (m_registry.OpenKey(root, std::string(view.classKey) + "\\" + id, 0, kKeyQueryValue,
                         &classKey) != kErrorSuccess) {
    return;
  }
  std::string name = ReadDefaultText(classKey);
  std::string module;
  RegKey server = 0;
  if (m_registry.OpenKey(classKey, "InprocServer32", 0, kKeyQueryValue, &server) == kErrorSuccess) {
    module = ReadDefaultText(server);  // as stored: %SystemRoot% and the like stay unexpanded
    m_registry.CloseKey(server);
  }
  m_registry.CloseKey(classKey);
  if (!name.empty()) m_results->SetAttribute("name", name);
  if (!module.empty()) m_results->SetAttribute("module", module);
}

std::string ObjectScanner::ReadDefaultText(RegKey key) {
  RegValue value;
  std::string text;
  if (m_registry.QueryValue(key, "", kMaxClassValueBytes, &value) != kErrorSuccess ||
      !RegistryValueText(value, &text)) {
    return {};
  }
  return text;
}

}  // namespace pw
