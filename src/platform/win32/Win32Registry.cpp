/*
 * Passes registry calls to advapi32 on the local or a remote computer, handing out numbers from a
 * handle table in place of HKEYs. QueryKeyValue, the value reader, is shared with the hive
 * registry. An optional callback lets a connection tell a computer that holds our ipc$ connection
 * but serves no remote registry from one that cannot be found.
 */
#include "platform/win32/Win32Registry.h"

#include <algorithm>
#include <vector>

#include "platform/Backends.h"
#include "platform/win32/WideText.h"

namespace pw {

// An empty name means the local computer; "host" becomes "\\host", and "\\host" stays as it is.
std::wstring RemoteMachineName(const std::u16string& machineName) {
  if (machineName.empty()) return {};
  std::wstring name(machineName.begin(), machineName.end());
  if (name.rfind(L"\\\\", 0) != 0) name.insert(0, L"\\\\");
  return name;
}

Result Win32Registry::ConnectRegistry(const std::u16string& machineName, RegKey* hklm) {
  return ConnectRoot(machineName, HKEY_LOCAL_MACHINE, hklm);
}

Result Win32Registry::ConnectUsers(const std::u16string& machineName, RegKey* hku) {
  return ConnectRoot(machineName, HKEY_USERS, hku);
}

Result Win32Registry::ConnectRoot(const std::u16string& machineName, HKEY predefined,
                                  RegKey* root) {
  std::wstring name = RemoteMachineName(machineName);
  HKEY key = nullptr;
  // nullptr, not an empty string, selects the local computer.
  LONG status = RegConnectRegistryW(name.empty() ? nullptr : name.c_str(), predefined, &key);
  // The system says the network path is not found when the computer answers on ipc$ but
  // serves no \winreg: its Remote Registry service is stopped or disabled.
  if (status == ERROR_BAD_NETPATH && !name.empty() && m_ipcConnectionHeld &&
      m_ipcConnectionHeld(NarrowText(name))) {
    return kPwRemoteRegistryUnavailable;
  }
  if (status != ERROR_SUCCESS) return static_cast<Result>(status);
  *root = m_handles.Add(key);
  return kErrorSuccess;
}

Result Win32Registry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  std::optional<HKEY> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  wchar_t buffer[kMaxKeyNameUnits + 1];
  DWORD length = static_cast<DWORD>(std::size(buffer));
  LONG status = RegEnumKeyExW(*opened, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<Result>(status);
  *name = NarrowText({buffer, length});
  return kErrorSuccess;
}

Result Win32Registry::OpenKey(RegKey key, const std::string& subKey, std::uint32_t options,
                              std::uint32_t access, RegKey* result) {
  std::optional<HKEY> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  HKEY child = nullptr;
  // The child gets its own entry, so the parent can be closed while the child stays usable.
  LONG status = RegOpenKeyExW(*opened, WideText(subKey).c_str(), options, access, &child);
  if (status != ERROR_SUCCESS) return static_cast<Result>(status);
  *result = m_handles.Add(child);
  return kErrorSuccess;
}

Result QueryKeyValue(HKEY key, const std::string& name, std::size_t maxBytes, RegValue* value) {
  // A maxBytes of 0 gives an empty buffer, passed as nullptr, so the system reports only the type
  // and size. Sizes above MAXDWORD are cut to fit the DWORD count.
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(maxBytes, MAXDWORD));
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(buffer.size());
  LONG status = RegQueryValueExW(key, WideText(name).c_str(), nullptr, &type,
                                 buffer.empty() ? nullptr : buffer.data(), &size);
  // When the buffer is too small, the needed size and type come back with no data, so the caller
  // can ask again with enough room.
  if (status == ERROR_MORE_DATA) {
    value->type = type;
    value->data.clear();
    value->size = size;
    return kErrorMoreData;
  }
  if (status != ERROR_SUCCESS) return static_cast<Result>(status);
  // With no buffer the system gives only the size; AnswerValue then says the data did not fit.
  return AnswerValue(type, buffer.data(), size, buffer.size(), value);
}

Result Win32Registry::QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                                 RegValue* value) {
  std::optional<HKEY> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  return QueryKeyValue(*opened, name, maxBytes, value);
}

Result Win32Registry::CloseKey(RegKey key) {
  // The entry leaves the table before the system closes the key, so the number is spent even if
  // RegCloseKey fails.
  std::optional<HKEY> taken = m_handles.Take(key);
  if (!taken) return kErrorInvalidHandle;
  return static_cast<Result>(RegCloseKey(*taken));
}

std::unique_ptr<RegistryService> CreateLocalRegistry() { return std::make_unique<Win32Registry>(); }

}  // namespace pw
