#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HandleTable.h"
#include "platform/RegistryService.h"

namespace pw {

// An offline SOFTWARE hive file presented as HKEY_LOCAL_MACHINE: the hive's root key is its
// one subkey, "SOFTWARE". Subkeys come in the hive's own order with their names as stored.
// Each connection opens the file anew with hivex, so several threads may scan one file. Users'
// hive files (NTUSER.DAT) given beside it make up HKEY_USERS, one subkey each, named by the file
// as given (a backslash in it shown as "/", since a key name cannot hold one).
class HiveRegistry final : public RegistryService {
 public:
  explicit HiveRegistry(std::string hivePath, std::vector<std::string> userHives = {});
  ~HiveRegistry() override;

  // Any machine name: the file is the whole registry.
  Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) override;
  // kErrorNotSupported without users' hives; else the first failure to read one of them.
  Result ConnectUsers(const std::u16string& machineName, RegKey* hku) override;
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override;
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override;
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override;
  Result CloseKey(RegKey key) override;

  std::size_t OpenHandles() const { return m_handles.Size(); }

 private:
  class Hive;
  struct UserHive {
    std::u16string folded;  // the subkey's name, folded for comparing
    std::string name;
    std::shared_ptr<Hive> hive;
    std::size_t root = 0;
  };
  struct OpenedKey {
    std::shared_ptr<const std::vector<UserHive>> users;  // set for HKEY_USERS alone
    std::shared_ptr<Hive> hive;
    std::shared_ptr<const std::vector<std::size_t>> children;  // node offsets, in hive order
    bool machineRoot = false;  // HKEY_LOCAL_MACHINE, whose one child is the hive's root
    std::size_t node = 0;      // the key's own node (none for HKEY_LOCAL_MACHINE)
  };
  static Result OpenFile(const std::string& path, std::shared_ptr<Hive>* hive, std::size_t* root);
  static Result ChildName(const OpenedKey& key, std::size_t index, std::string* name);
  static Result OpenChild(const OpenedKey& key, std::u16string_view folded, OpenedKey* child);

  std::string m_path;
  std::vector<std::string> m_userHives;
  HandleTable<OpenedKey> m_handles;
};

}  // namespace pw
