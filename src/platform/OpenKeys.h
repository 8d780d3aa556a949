#pragma once
#include <vector>

#include "platform/RegistryService.h"

namespace pw {

// Keys opened and not closed yet. Whatever is still open when this goes is closed then, so an
// exception part-way leaves no handle open on the target. The normal path closes its keys itself
// (Close, or close calls of a batch, then Forget) so that a failing close is reported; when this
// goes the failures are ignored, since an exception is then on its way already.
class OpenKeys {
 public:
  explicit OpenKeys(RegistryService& registry) : m_registry(registry) {}
  OpenKeys(RegistryService& registry, RegKey key) : m_registry(registry) { Add(key); }
  ~OpenKeys();
  OpenKeys(const OpenKeys&) = delete;
  OpenKeys& operator=(const OpenKeys&) = delete;

  void Add(RegKey key);
  void Forget(RegKey key);  // closed some other way
  // Closes every key still open, the last opened first; a failure goes to the caller (the key
  // that failed counts as closed, the rest stay for later).
  void Close();
  bool Empty() const { return m_keys.empty(); }

 private:
  RegistryService& m_registry;
  std::vector<RegKey> m_keys;
};

}  // namespace pw
