#pragma once
#include <vector>

#include "platform/RegistryService.h"

namespace pw {

// Keys opened and not closed yet. Whatever is still open when this goes is closed then, so an
// exception part-way leaves no handle open on the target. A close the registry refuses is
// dropped everywhere: what was read stays true, and the session's end frees the handle anyway.
// Only a call that throws (a lost connection) reaches the caller, from Close; when this goes an
// exception is on its way already, so a throwing close is swallowed there.
class OpenKeys {
 public:
  explicit OpenKeys(RegistryService& registry) : m_registry(registry) {}
  OpenKeys(RegistryService& registry, RegKey key) : m_registry(registry) { Add(key); }
  ~OpenKeys();
  OpenKeys(const OpenKeys&) = delete;
  OpenKeys& operator=(const OpenKeys&) = delete;

  // The batch through the registry: every key it opens is known here and every key it closes
  // forgotten, also when a call throws (what was answered counts).
  void Call(std::vector<RegistryCall>& calls);
  void Add(RegKey key);
  void Forget(RegKey key);  // closed some other way
  // Closes every key still open in one batch, the last opened first. A refused close is dropped;
  // an exception goes to the caller (the closes answered count as done, the rest stay for
  // later).
  void Close();
  bool Empty() const { return m_keys.empty(); }

 private:
  RegistryService& m_registry;
  std::vector<RegKey> m_keys;
};

}  // namespace pw
