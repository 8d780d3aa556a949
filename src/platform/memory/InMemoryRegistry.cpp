/*
 * Serves the registry interface from two in-memory trees, one reached through HKEY_LOCAL_MACHINE
 * and one through HKEY_USERS, which tests fill through AddKey, SetValue and the Fail methods.
 * Every public method takes the one mutex, so setup and scanning may run on different threads; the
 * private Walk relies on its caller holding it. Handles are counter numbers mapped to tree nodes,
 * so opening never copies a key, and a handle stays usable until CloseKey erases it. Planted
 * failures live on the nodes and are checked before any normal answer.
 */
#include "platform/memory/InMemoryRegistry.h"

#include "platform/KeyNames.h"
#include "platform/TextEncoding.h"

namespace pw {

InMemoryRegistry::InMemoryRegistry() = default;
InMemoryRegistry::~InMemoryRegistry() = default;

// Finds the node for a backslash-separated path, making missing ones when create is set, else
// answering nullptr. An empty path is the HKLM root itself. "Software\\Vendor" visits the root's
// child "Software", then its child "Vendor"; a path with the HKEY_USERS prefix starts at m_users
// with the prefix skipped.
InMemoryRegistry::Key* InMemoryRegistry::Walk(const std::string& path, bool create) {
  constexpr std::string_view kUsers = "HKEY_USERS\\";
  Key* key = &m_root;
  std::size_t start = 0;
  if (path.starts_with(kUsers)) {
    key = &m_users;
    start = kUsers.size();
  }
  while (start <= path.size() && !path.empty()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    Key* next = nullptr;
    for (auto& child : key->children) {
      if (KeyNamesEqual(child->name, part)) next = child.get();  // one key, whatever the case
    }
    if (next == nullptr) {
      if (!create) return nullptr;
      // Children are held by unique_ptr, so node addresses kept in m_handles stay put when the
      // vector grows.
      key->children.push_back(std::make_unique<Key>());
      next = key->children.back().get();
      next->name = part;
    }
    key = next;
    start = end + 1;
  }
  return key;
}

void InMemoryRegistry::AddKey(const std::string& path) {
  std::lock_guard lock(m_mutex);
  Walk(path, true);
}

void InMemoryRegistry::FailOpen(const std::string& path, Result code) {
  std::lock_guard lock(m_mutex);
  Walk(path, true)->openFailure = code;
}

void InMemoryRegistry::FailEnum(const std::string& path, std::uint32_t failAt, Result code) {
  std::lock_guard lock(m_mutex);
  Key* key = Walk(path, true);
  key->enumFailure = code;
  key->enumFailAt = failAt;
}

void InMemoryRegistry::SetValue(const std::string& path, const std::string& name,
                                std::uint32_t type, std::vector<std::uint8_t> data) {
  std::lock_guard lock(m_mutex);
  Key* key = Walk(path, true);
  RegValue value;
  value.type = type;
  value.size = data.size();
  value.data = std::move(data);
  // A name equal in KeyNamesEqual's sense replaces the old value in place, keeping its position
  // and stored spelling.
  for (auto& [existing, stored] : key->values) {
    if (KeyNamesEqual(existing, name)) {
      stored = std::move(value);
      return;
    }
  }
  key->values.emplace_back(name, std::move(value));
}

void InMemoryRegistry::SetString(const std::string& path, const std::string& name,
                                 const std::string& text, std::uint32_t type) {
  std::vector<std::uint8_t> bytes;
  // Each UTF-16 unit goes low byte first, the terminating zero included: "ab" becomes 61 00 62 00
  // 00 00, six bytes.
  for (char16_t unit : Utf8ToUtf16(text) + u'\0') {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  SetValue(path, name, type, std::move(bytes));
}

void InMemoryRegistry::FailQuery(const std::string& path, Result code) {
  std::lock_guard lock(m_mutex);
  Walk(path, true)->queryFailure = code;
}

std::size_t InMemoryRegistry::OpenHandles() const {
  std::lock_guard lock(m_mutex);
  return m_handles.size();
}

std::vector<std::u16string> InMemoryRegistry::ConnectedMachines() const {
  std::lock_guard lock(m_mutex);
  return m_machines;
}

Result InMemoryRegistry::ConnectRegistry(const std::u16string& machineName, RegKey* hklm) {
  std::lock_guard lock(m_mutex);
  // The machine is recorded before a planted failure is returned, so ConnectedMachines lists
  // failed attempts too.
  m_machines.push_back(machineName);
  if (m_connectFailure != kErrorSuccess) return m_connectFailure;
  *hklm = m_nextHandle++;
  m_handles[*hklm] = &m_root;
  return kErrorSuccess;
}

Result InMemoryRegistry::ConnectUsers(const std::u16string& /*machineName*/, RegKey* hku) {
  std::lock_guard lock(m_mutex);
  if (m_usersFailure != kErrorSuccess) return m_usersFailure;
  *hku = m_nextHandle++;
  m_handles[*hku] = &m_users;
  return kErrorSuccess;
}

Result InMemoryRegistry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  std::lock_guard lock(m_mutex);
  auto it = m_handles.find(key);
  if (it == m_handles.end()) return kErrorInvalidHandle;
  const Key* k = it->second;
  // The planted failure is checked before the end of the list: with two children and failAt 1,
  // index 0 answers the first name and index 1 the code; with failAt 5, index 2 still answers
  // kErrorNoMoreItems.
  if (k->enumFailure != kErrorSuccess && index >= k->enumFailAt) return k->enumFailure;
  if (index >= k->children.size()) return kErrorNoMoreItems;
  *name = k->children[index]->name;
  return kErrorSuccess;
}

Result InMemoryRegistry::OpenKey(RegKey key, const std::string& subKey, std::uint32_t /*options*/,
                                 std::uint32_t /*access*/, RegKey* result) {
  std::lock_guard lock(m_mutex);
  auto it = m_handles.find(key);
  if (it == m_handles.end()) return kErrorInvalidHandle;
  // As RegOpenKeyEx: a path of several names is followed; an empty one opens the key again.
  // A planted open failure stops every path that passes through its key.
  Key* current = it->second;
  std::size_t start = 0;
  // "A\\B" opens A then B; "A\\" stops after A; "\\A" or "A\\\\B" meets an empty name. The key the
  // handle already names is not checked for an open failure.
  while (start < subKey.size()) {
    std::size_t end = subKey.find('\\', start);
    if (end == std::string::npos) end = subKey.size();
    if (end == start) return kErrorBadPathName;
    std::string_view part = std::string_view(subKey).substr(start, end - start);
    Key* next = nullptr;
    for (auto& child : current->children) {
      if (KeyNamesEqual(child->name, part)) {
        next = child.get();
        break;
      }
    }
    if (next == nullptr) return kErrorFileNotFound;
    if (next->openFailure != kErrorSuccess) return next->openFailure;
    current = next;
    start = end + 1;
  }
  *result = m_nextHandle++;
  m_handles[*result] = current;
  return kErrorSuccess;
}

Result InMemoryRegistry::QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                                    RegValue* value) {
  std::lock_guard lock(m_mutex);
  auto it = m_handles.find(key);
  if (it == m_handles.end()) return kErrorInvalidHandle;
  const Key* k = it->second;
  if (k->queryFailure != kErrorSuccess) return k->queryFailure;
  for (const auto& [stored, held] : k->values) {
    if (KeyNamesEqual(stored, name)) {
      return AnswerValue(held.type, held.data.data(), held.data.size(), maxBytes, value);
    }
  }
  return kErrorFileNotFound;
}

Result InMemoryRegistry::CloseKey(RegKey key) {
  std::lock_guard lock(m_mutex);
  // map::erase answers how many entries it removed, so closing a handle twice answers
  // kErrorInvalidHandle.
  return m_handles.erase(key) != 0 ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace pw
