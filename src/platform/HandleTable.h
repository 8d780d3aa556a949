#pragma once
#include <map>
#include <mutex>
#include <optional>

#include "platform/RegistryService.h"

namespace pw {

// The open keys of one backend: each handle names a copy of what the backend needs to serve
// it. Safe to use from several threads; handles are never reused within one table.
template <typename Entry>
class HandleTable {
 public:
  RegKey Add(Entry entry) {
    std::lock_guard lock(m_mutex);
    RegKey handle = m_next++;
    m_entries.emplace(handle, std::move(entry));
    return handle;
  }

  std::optional<Entry> Find(RegKey handle) const {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(handle);
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
  }

  // Forgets the handle and hands back what it named, for the caller to close.
  std::optional<Entry> Take(RegKey handle) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(handle);
    if (it == m_entries.end()) return std::nullopt;
    std::optional<Entry> taken(std::move(it->second));
    m_entries.erase(it);
    return taken;
  }

  // The entry is destroyed outside the lock.
  bool Remove(RegKey handle) { return Take(handle).has_value(); }

  std::size_t Size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::map<RegKey, Entry> m_entries;
  RegKey m_next = 1;
};

}  // namespace pw
