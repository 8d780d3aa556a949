#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/HandleTable.h"
#include "platform/RegistryService.h"

namespace pw {

// The registry of this computer or, through Windows' own remote registry, of another one:
// advapi32's RegConnectRegistryW, RegEnumKeyExW, RegOpenKeyExW and RegCloseKey. advapi32 is
// safe to call from several threads, so scans of several targets may share one instance.
class Win32Registry final : public RegistryService {
 public:
  // Tells whether an ipc$ connection to a machine is held; with one, a registry the system
  // cannot find there (ERROR_BAD_NETPATH) means its Remote Registry service is not running.
  using IpcConnectionHeld = std::function<bool(std::string_view machine)>;
  Win32Registry() = default;
  explicit Win32Registry(IpcConnectionHeld ipcConnectionHeld)
      : m_ipcConnectionHeld(std::move(ipcConnectionHeld)) {}

  Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) override;
  Result ConnectUsers(const std::u16string& machineName, RegKey* hku) override;
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override;
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override;
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override;
  Result CloseKey(RegKey key) override;

  std::size_t OpenHandles() const { return m_handles.Size(); }

 private:
  Result ConnectRoot(const std::u16string& machineName, HKEY predefined, RegKey* root);
  HandleTable<HKEY> m_handles;
  IpcConnectionHeld m_ipcConnectionHeld;
};

// RegQueryValueExW on an open key, answered as QueryValue answers.
Result QueryKeyValue(HKEY key, const std::string& name, std::size_t maxBytes, RegValue* value);

// "\\name" for RegConnectRegistryW; empty for the local computer.
std::wstring RemoteMachineName(const std::u16string& machineName);

}  // namespace pw
