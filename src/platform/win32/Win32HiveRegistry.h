#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "platform/HandleTable.h"
#include "platform/RegistryService.h"

namespace pw {

// An offline SOFTWARE hive loaded with RegLoadAppKeyW, presented as HKEY_LOCAL_MACHINE whose
// one subkey "SOFTWARE" is the hive's root. Where the system has no RegLoadAppKeyW, or its
// RegLoadAppKeyW gives no key that can be read (Wine's is a stub), ConnectRegistry fails with
// kPwHiveLoadUnavailable: a hive is never reported as read without having been read.
class Win32HiveRegistry final : public RegistryService {
 public:
  explicit Win32HiveRegistry(std::string path, std::vector<std::string> userHives = {});

  Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) override;
  // Users' hive files are not read on Windows: kPwHiveLoadUnavailable when some were given.
  Result ConnectUsers(const std::u16string& machineName, RegKey* hku) override;
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override;
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override;
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override;
  Result CloseKey(RegKey key) override;

 private:
  struct OpenedKey {
    HKEY key = nullptr;  // the hive's root for the presented HKEY_LOCAL_MACHINE
    bool machineRoot = false;
  };

  std::string m_path;
  std::vector<std::string> m_userHives;
  HandleTable<OpenedKey> m_handles;
};

}  // namespace pw
