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
constexpr char kObjectKeyPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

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
    CollectObjects(root, kObjectKeyPath);
    results.OutOfElement();
  } catch (...) {
    m_registry.CloseKey(root);
    throw;
  }
  m_registry.CloseKey(root);
  return 1;
}

int ObjectScanner::CollectObjects(RegKey root, const std::string& path) {
  // The whole path in one open: walking down to it would enumerate every sibling before each
  // name of the path, a round trip apiece on a remote target.
  RegKey key = 0;
  Result opened = m_registry.OpenKey(root, path, 0, kKeyEnumerateSubKeys, &key);
  if (opened != kErrorSuccess) {
    // Missing: there is nothing to list. Present but refused: the list may be incomplete.
    if (opened != kErrorFileNotFound) NoteWalkError(opened);
    return 0;
  }
  try {
    RecordObjects(key);
  } catch (...) {
    m_registry.CloseKey(key);
    throw;
  }
  m_registry.CloseKey(key);
  return 1;
}

void ObjectScanner::RecordObjects(RegKey key) {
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
    RecordObject(name);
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
    if (collect) RecordObject(name);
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

void ObjectScanner::RecordObject(const std::string& name) {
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
  if (m_recordObserver) m_recordObserver();
}

}  // namespace pw
