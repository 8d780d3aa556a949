#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/HandleTable.h"
#include "platform/RegistryService.h"

namespace pw {

// An offline SOFTWARE hive loaded with RegLoadAppKeyW, presented as HKEY_LOCAL_MACHINE whose
// one subkey "SOFTWARE" is the hive's root. Users' hive files (NTUSER.DAT) given beside it are
// loaded the same way and make up HKEY_USERS, one subkey each, named by the file as given (a
// backslash shown as "/"), as the Linux hive reader names them. Where the system has no
// RegLoadAppKeyW, or its RegLoadAppKeyW gives no key that can be read (Wine's is a stub), the
// connection fails with kPwHiveLoadUnavailable: a hive is never reported as read without having
// been read.
class Win32HiveRegistry final : public RegistryService {
 public:
  // RegLoadAppKeyW's signature; tests hand in their own loader.
  using LoadAppKey = LONG(WINAPI*)(const wchar_t* path, HKEY* key, REGSAM access, DWORD options,
                                   DWORD reserved);

  explicit Win32HiveRegistry(std::string path, std::vector<std::string> userHives = {},
                             LoadAppKey loadAppKey = nullptr);

  Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) override;
  // kErrorNotSupported without users' hives; else the first failure to load one of them.
  Result ConnectUsers(const std::u16string& machineName, RegKey* hku) override;
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override;
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override;
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override;
  Result CloseKey(RegKey key) override;

  std::size_t OpenHandles() const { return m_handles.Size(); }

 private:
  // One user's loaded hive, its root closed with the HKEY_USERS key that holds it.
  struct UserHive {
    std::string name;
    std::u16string folded;
    HKEY root = nullptr;
  };
  struct OpenedKey {
    HKEY key = nullptr;  // the hive's root for the presented HKEY_LOCAL_MACHINE
    bool machineRoot = false;
    std::shared_ptr<std::vector<UserHive>> users;  // set for HKEY_USERS alone
  };
  Result LoadHive(const std::string& path, HKEY* root) const;

  std::string m_path;
  std::vector<std::string> m_userHives;
  LoadAppKey m_loadAppKey;
  HandleTable<OpenedKey> m_handles;
};

}  // namespace pw
