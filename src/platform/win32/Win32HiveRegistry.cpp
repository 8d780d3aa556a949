/*
 * Serves registry reads from hive files on disk instead of the live registry. Each file is checked
 * for the hive signature, loaded through RegLoadAppKeyW or a loader handed in, and probed before
 * use. The SOFTWARE hive becomes the root handed out as HKEY_LOCAL_MACHINE, and the users' hives
 * become the subkeys of HKEY_USERS. Every key given out is a number in a handle table whose entry
 * marks these two made-up roots, which the key methods treat apart from ordinary keys.
 */
#include "platform/win32/Win32HiveRegistry.h"

#include "platform/Backends.h"
#include "platform/KeyNames.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Registry.h"

namespace pw {
namespace {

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

// The function is looked up at run time, so a system without it gives nullptr and LoadHive answers
// kPwHiveLoadUnavailable. GetModuleHandleW only finds advapi32 if it is already loaded.
Win32HiveRegistry::LoadAppKey FindLoadAppKey() {
  HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  if (advapi == nullptr) return nullptr;
  return reinterpret_cast<Win32HiveRegistry::LoadAppKey>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "RegLoadAppKeyW")));
}

// "SOFTWARE" or "SOFTWARE\rest", without regard to case: the rest (possibly empty), else none.
std::optional<std::string> BelowSoftware(const std::string& path) {
  // Examples: "Software\Microsoft" gives "Microsoft", "SOFTWARE" gives an empty rest, and
  // "SOFTWAREX" or "SOFT" give none.
  std::size_t length = sizeof kSoftware - 1;
  if (path.size() < length) return std::nullopt;
  if (FoldKeyName(Utf8ToUtf16(path.substr(0, length))) != u"software") return std::nullopt;
  if (path.size() == length) return std::string();
  if (path[length] != '\\') return std::nullopt;
  return path.substr(length + 1);
}

}  // namespace

// A null loader means the system's RegLoadAppKeyW, if there is one.
Win32HiveRegistry::Win32HiveRegistry(std::string path, std::vector<std::string> userHives,
                                     LoadAppKey loadAppKey)
    : m_path(std::move(path)),
      m_userHives(std::move(userHives)),
      m_loadAppKey(loadAppKey ? loadAppKey : FindLoadAppKey()) {}

// On success the caller owns *root; on each failure nothing stays open. The signature check runs
// before the loader, so a file that is no hive gives kPwNotHive even where no loader exists.
Result Win32HiveRegistry::LoadHive(const std::string& path, HKEY* root) const {
  std::wstring widePath = WideText(path);
  if (Result checked = CheckHiveFile(widePath); checked != kErrorSuccess) return checked;
  if (m_loadAppKey == nullptr) return kPwHiveLoadUnavailable;
  HKEY loaded = nullptr;
  LONG status = m_loadAppKey(widePath.c_str(), &loaded, KEY_READ, 0, 0);
  if (status == ERROR_BADDB || status == ERROR_NOT_REGISTRY_FILE) return kPwNotHive;
  if (status != ERROR_SUCCESS) return static_cast<Result>(status);
  // Success alone proves nothing: a stub answers so for any file. The key must be readable.
  DWORD subKeys = 0;
  if (loaded == nullptr ||
      RegQueryInfoKeyW(loaded, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    if (loaded != nullptr) RegCloseKey(loaded);
    return kPwHiveLoadUnavailable;
  }
  *root = loaded;
  return kErrorSuccess;
}

Result Win32HiveRegistry::ConnectRegistry(const std::u16string& /*machineName*/, RegKey* hklm) {
  HKEY root = nullptr;
  // The hive is loaded anew on each call, so each connection has its own root, closed when that
  // key is closed. The machine name is ignored.
  if (Result r = LoadHive(m_path, &root); r != kErrorSuccess) return r;
  *hklm = m_handles.Add(OpenedKey{root, true, nullptr});
  return kErrorSuccess;
}

Result Win32HiveRegistry::ConnectUsers(const std::u16string& /*machineName*/, RegKey* hku) {
  if (m_userHives.empty()) return kErrorNotSupported;
  // If a later hive fails to load, the early return drops this pointer, and the deleter closes the
  // roots loaded before it.
  auto users = std::shared_ptr<std::vector<UserHive>>(new std::vector<UserHive>,
                                                      [](std::vector<UserHive>* loaded) {
                                                        // The roots go with the last copy of the
                                                        // HKEY_USERS key; keys opened below them
                                                        // keep their hives loaded until they are
                                                        // closed too.
                                                        for (const UserHive& user : *loaded)
                                                          RegCloseKey(user.root);
                                                        delete loaded;
                                                      });
  for (const std::string& path : m_userHives) {
    UserHive user;
    if (Result r = LoadHive(path, &user.root); r != kErrorSuccess) return r;
    user.name = path;
    for (char& c : user.name) {
      if (c == '\\') c = '/';
    }
    user.folded = FoldKeyName(Utf8ToUtf16(user.name));
    users->push_back(std::move(user));
  }
  *hku = m_handles.Add(OpenedKey{nullptr, false, std::move(users)});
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
  if (opened->users) {
    if (index >= opened->users->size()) return kErrorNoMoreItems;
    *name = (*opened->users)[index].name;
    return kErrorSuccess;
  }
  // One extra unit holds the terminator. On success, length holds the name's units without it.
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
  HKEY parent = opened->key;
  std::string path = subKey;
  // "SOFTWARE" alone gives an empty path, and opening an empty path gives a new key for the hive's
  // root.
  if (opened->machineRoot) {
    std::optional<std::string> rest = BelowSoftware(subKey);
    if (!rest) return kErrorFileNotFound;
    path = *rest;
  } else if (opened->users) {
    // The first name is a user's file, the rest a path inside that user's hive.
    const std::size_t slash = subKey.find('\\');
    // With no backslash, substr(0, npos) takes the whole subKey as the user's name, and the path
    // inside the hive is empty.
    const std::u16string folded = FoldKeyName(Utf8ToUtf16(subKey.substr(0, slash)));
    parent = nullptr;
    for (const UserHive& user : *opened->users) {
      // There is no break, so when two files fold to the same name, the last one wins.
      if (user.folded == folded) parent = user.root;
    }
    if (parent == nullptr) return kErrorFileNotFound;
    path = slash == std::string::npos ? std::string() : subKey.substr(slash + 1);
  }
  HKEY child = nullptr;
  LONG status = RegOpenKeyExW(parent, WideText(path).c_str(), options, access, &child);
  if (status != ERROR_SUCCESS) return static_cast<Result>(status);
  *result = m_handles.Add(OpenedKey{child, false, nullptr});
  return kErrorSuccess;
}

Result Win32HiveRegistry::QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                                     RegValue* value) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  // The presented HKEY_LOCAL_MACHINE and HKEY_USERS hold no values of their own.
  if (opened->machineRoot || opened->users) return kErrorFileNotFound;
  return QueryKeyValue(opened->key, name, maxBytes, value);
}

Result Win32HiveRegistry::CloseKey(RegKey key) {
  // Take removes the entry before the key is closed, so the number is spent even when RegCloseKey
  // fails.
  std::optional<OpenedKey> taken = m_handles.Take(key);
  if (!taken) return kErrorInvalidHandle;
  if (taken->users) return kErrorSuccess;  // its roots close with it
  // Closing the last key of an app hive unloads it.
  return static_cast<Result>(RegCloseKey(taken->key));
}

std::unique_ptr<RegistryService> CreateHiveRegistry(const std::string& hivePath,
                                                    const std::vector<std::string>& userHives) {
  return std::make_unique<Win32HiveRegistry>(hivePath, userHives);
}

}  // namespace pw
