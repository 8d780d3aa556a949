#include "platform/win32/Win32HiveRegistry.h"

#include "platform/Backends.h"
#include "platform/KeyNames.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Registry.h"

namespace pw {
namespace {

using LoadAppKeyFunction = LONG(WINAPI*)(const wchar_t*, HKEY*, REGSAM, DWORD, DWORD);

constexpr char kSoftware[] = "SOFTWARE";

// A registry hive file starts with "regf"; anything else is refused before the system sees it.
Result CheckHiveFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kPwHiveUnreadable;
  char signature[4] = {};
  DWORD got = 0;
  BOOL read = ReadFile(file, signature, sizeof signature, &got, nullptr);
  CloseHandle(file);
  if (!read) return kPwHiveUnreadable;
  if (got != sizeof signature || std::string_view(signature, 4) != "regf") return kPwNotHive;
  return kErrorSuccess;
}

LoadAppKeyFunction FindLoadAppKey() {
  HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  if (advapi == nullptr) return nullptr;
  return reinterpret_cast<LoadAppKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "RegLoadAppKeyW")));
}

// "SOFTWARE" or "SOFTWARE\rest", without regard to case: the rest (possibly empty), else none.
std::optional<std::string> BelowSoftware(const std::string& path) {
  std::size_t length = sizeof kSoftware - 1;
  if (path.size() < length) return std::nullopt;
  if (FoldKeyName(Utf8ToUtf16(path.substr(0, length))) != u"software") return std::nullopt;
  if (path.size() == length) return std::string();
  if (path[length] != '\\') return std::nullopt;
  return path.substr(length + 1);
}

}  // namespace

Win32HiveRegistry::Win32HiveRegistry(std::string path, std::vector<std::string> userHives)
    : m_path(std::move(path)), m_userHives(std::move(userHives)) {}

Result Win32HiveRegistry::ConnectRegistry(const std::u16string& /*machineName*/, RegKey* hklm) {
  std::wstring path = WideText(m_path);
  if (Result checked = CheckHiveFile(path); checked != kErrorSuccess) return checked;
  LoadAppKeyFunction loadAppKey = FindLoadAppKey();
  if (loadAppKey == nullptr) return kPwHiveLoadUnavailable;
  HKEY root = nullptr;
  LONG status = loadAppKey(path.c_str(), &root, KEY_READ, 0, 0);
  if (status == ERROR_BADDB || status == ERROR_NOT_REGISTRY_FILE) return kPwNotHive;
  if (status != ERROR_SUCCESS) return static_cast<Result>(status);
  // Success alone proves nothing: a stub answers so for any file. The key must be readable.
  DWORD subKeys = 0;
  if (root == nullptr ||
      RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    if (root != nullptr) RegCloseKey(root);
    return kPwHiveLoadUnavailable;
  }
  *hklm = m_handles.Add(OpenedKey{root, true});
  return kErrorSuccess;
}

Result Win32HiveRegistry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  if (opened->machineRoot) {
    if (index > 0) return kErrorNoMoreItems;
    *name = kSoftware;
    return kErrorSuccess;
  }
  wchar_t buffer[kMaxKeyNameUnits + 1];
  DWORD length = static_cast<DWORD>(std::size(buffer));
  LONG status =
      RegEnumKeyExW(opened->key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<Result>(status);
  *name = NarrowText({buffer, length});
  return kErrorSuccess;
}

Result Win32HiveRegistry::OpenKey(RegKey key, const std::string& subKey, std::uint32_t options,
                                  std::uint32_t access, RegKey* result) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  std::string path = subKey;
  if (opened->machineRoot) {
    std::optional<std::string> rest = BelowSoftware(subKey);
    if (!rest) return kErrorFileNotFound;
    path = *rest;
  }
  HKEY child = nullptr;
  LONG status = RegOpenKeyExW(opened->key, WideText(path).c_str(), options, access, &child);
  if (status != ERROR_SUCCESS) return static_cast<Result>(status);
  *result = m_handles.Add(OpenedKey{child, false});
  return kErrorSuccess;
}

Result Win32HiveRegistry::QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                                     RegValue* value) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  // The presented HKEY_LOCAL_MACHINE holds no values of its own.
  if (opened->machineRoot) return kErrorFileNotFound;
  return QueryKeyValue(opened->key, name, maxBytes, value);
}

Result Win32HiveRegistry::CloseKey(RegKey key) {
  std::optional<OpenedKey> taken = m_handles.Take(key);
  if (!taken) return kErrorInvalidHandle;
  // Closing the last key of an app hive unloads it.
  return static_cast<Result>(RegCloseKey(taken->key));
}

Result Win32HiveRegistry::ConnectUsers(const std::u16string& /*machineName*/, RegKey* /*hku*/) {
  // Users' hive files are read on Linux only; here the scan says it could not read them.
  return m_userHives.empty() ? kErrorNotSupported : kPwHiveLoadUnavailable;
}

std::unique_ptr<RegistryService> CreateHiveRegistry(const std::string& hivePath,
                                                    const std::vector<std::string>& userHives) {
  return std::make_unique<Win32HiveRegistry>(hivePath, userHives);
}

}  // namespace pw
