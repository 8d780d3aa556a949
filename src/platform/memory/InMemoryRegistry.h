#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/RegistryService.h"

namespace pw {

// A registry held in memory, for tests and for scans of data built by hand. Subkeys keep the
// order in which they were added; failures can be planted on any key.
class InMemoryRegistry final : public RegistryService {
 public:
  InMemoryRegistry();
  ~InMemoryRegistry() override;

  // Adds every missing key of a backslash-separated path below HKEY_LOCAL_MACHINE, or below
  // HKEY_USERS for a path that starts with "HKEY_USERS\\" (so for every path taken below).
  void AddKey(const std::string& path);
  // Planted failures: opening the key at path, or any path through it, fails with code;
  // enumerating its subkeys fails with code at index failAt (keys before it are returned);
  // connecting fails with code.
  void FailOpen(const std::string& path, Result code);
  void FailEnum(const std::string& path, std::uint32_t failAt, Result code);
  void FailConnect(Result code) { m_connectFailure = code; }
  void FailConnectUsers(Result code) { m_usersFailure = code; }
  // Values: the key at path is made if missing; an empty name is the default value. A planted
  // query failure answers every value query of the key with code.
  void SetValue(const std::string& path, const std::string& name, std::uint32_t type,
                std::vector<std::uint8_t> data);
  void SetString(const std::string& path, const std::string& name, const std::string& text,
                 std::uint32_t type = kRegSz);  // stored as UTF-16LE with its zero unit
  void FailQuery(const std::string& path, Result code);

  std::size_t OpenHandles() const;  // handles not yet closed (HKLM included)
  std::vector<std::u16string> ConnectedMachines() const;

  Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) override;
  Result ConnectUsers(const std::u16string& machineName, RegKey* hku) override;
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override;
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override;
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override;
  Result CloseKey(RegKey key) override;

 private:
  struct Key {
    std::string name;
    std::vector<std::unique_ptr<Key>> children;
    Result openFailure = kErrorSuccess;
    Result enumFailure = kErrorSuccess;
    std::uint32_t enumFailAt = 0;
    Result queryFailure = kErrorSuccess;
    std::vector<std::pair<std::string, RegValue>> values;
  };
  Key* Walk(const std::string& path, bool create);

  Key m_root;
  Key m_users;  // HKEY_USERS
  Result m_connectFailure = kErrorSuccess;
  Result m_usersFailure = kErrorSuccess;
  mutable std::mutex m_mutex;
  std::map<RegKey, Key*> m_handles;
  RegKey m_nextHandle = 1;
  std::vector<std::u16string> m_machines;
};

}  // namespace pw
