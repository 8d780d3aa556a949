/*
 * Serves HKEY_LOCAL_MACHINE and HKEY_USERS from a Wine prefix's system.reg and user.reg. Each
 * connection reads and parses its file afresh into a key tree. Every handle opened from that
 * connection shares the tree and the file's bytes, and values are parsed from the bytes only when
 * asked for. A handle is an entry of m_handles holding a tree, a key number and a flag for the
 * synthetic HKEY_USERS root. Each handle a Connect call or OpenKey returns is given back through
 * CloseKey.
 */
#include "platform/wine/WineRegistry.h"

#include <algorithm>

#include "platform/Backends.h"
#include "platform/FileReader.h"
#include "platform/KeyNames.h"
#include "platform/LocalRegistryLocation.h"

namespace pw {
namespace {

// Far above any real system.reg (tens of MB at most); keeps a stray huge file from eating memory.
constexpr std::size_t kMaxRegistryFileSize = std::size_t{512} << 20;

}  // namespace

WineRegistry::WineRegistry(std::function<std::string()> prefixLocation)
    : m_prefixLocation(std::move(prefixLocation)) {}

Result WineRegistry::ReadTree(const char* fileName, OpenedKey* root) {
  std::string bytes;
  Result read = ReadWholeFile(m_prefixLocation() + "/" + fileName, kMaxRegistryFileSize, &bytes);
  // A missing file is passed on as such, so each caller can say what it means; every other read
  // failure becomes one code.
  if (read == kErrorFileNotFound) return kErrorFileNotFound;
  if (read != kErrorSuccess) return kPwRegistryFileUnreadable;
  WineFileContents contents = ParseWineRegistry(bytes);
  if (contents.status != WineFileStatus::kRead) return kPwNotWineRegistry;
  // Key 0 is the tree's top, the key the whole file hangs from.
  root->tree = std::make_shared<const WineKeyTree>(std::move(contents.tree));
  root->file = std::make_shared<const std::string>(std::move(bytes));
  root->key = 0;
  return kErrorSuccess;
}

Result WineRegistry::ConnectRegistry(const std::u16string& /*machineName*/, RegKey* hklm) {
  OpenedKey root;
  Result read = ReadTree("system.reg", &root);
  if (read == kErrorFileNotFound) return kPwNoWinePrefix;
  if (read != kErrorSuccess) return read;
  *hklm = m_handles.Add(std::move(root));
  return kErrorSuccess;
}

Result WineRegistry::ConnectUsers(const std::u16string& /*machineName*/, RegKey* hku) {
  OpenedKey root;
  Result read = ReadTree("user.reg", &root);
  if (read == kErrorFileNotFound) return kErrorNotSupported;
  if (read != kErrorSuccess) return read;
  root.usersRoot = true;
  *hku = m_handles.Add(std::move(root));
  return kErrorSuccess;
}

Result WineRegistry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  if (opened->usersRoot) {
    if (index > 0) return kErrorNoMoreItems;
    *name = kWineUserSid;
    return kErrorSuccess;
  }
  const std::vector<std::uint32_t>& children = opened->tree->keys[opened->key].children;
  if (index >= children.size()) return kErrorNoMoreItems;
  *name = opened->tree->keys[children[index]].name;
  return kErrorSuccess;
}

Result WineRegistry::OpenKey(RegKey key, const std::string& subKey, std::uint32_t /*options*/,
                             std::uint32_t /*access*/, RegKey* result) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  // As RegOpenKeyEx: a path of several names is followed, and so are the links Wine keeps
  // (Wow6432Node\Classes points to Classes\Wow6432Node); an empty path opens the key again.
  constexpr int kMaxLinks = 16;  // a loop of links ends here, as Windows ends it
  int links = 0;
  std::uint32_t current = opened->key;
  std::u16string path = Utf8ToUtf16(subKey);
  std::size_t start = 0;
  // Under HKEY_USERS the first name must be the SID, in any case, and the rest is walked from the
  // root of user.reg. A path of just the SID leaves start past the end, so the root itself is
  // opened.
  if (opened->usersRoot && !path.empty()) {
    // The user's name leads to the root of user.reg.
    std::size_t end = std::min(path.find(u'\\'), path.size());
    if (FoldKeyName(std::u16string_view(path).substr(0, end)) !=
        FoldKeyName(Utf8ToUtf16(kWineUserSid))) {
      return kErrorFileNotFound;
    }
    start = end + 1;
  } else if (opened->usersRoot) {
    *result = m_handles.Add(*opened);
    return kErrorSuccess;
  }
  while (start < path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    // An empty name, from a leading or doubled backslash, is refused; a single trailing backslash
    // just ends the walk.
    if (end == start) return kErrorBadPathName;
    std::optional<std::uint32_t> child = opened->tree->FindChild(
        current, FoldKeyName(std::u16string_view(path).substr(start, end - start)));
    if (!child) return kErrorFileNotFound;
    current = *child;
    start = end + 1;
    std::u16string target = WineLinkTarget(*opened->file, opened->tree->keys[current].valuesAt);
    if (!target.empty()) {
      if (++links > kMaxLinks) return kErrorBadPathName;
      // Go on from HKEY_LOCAL_MACHINE along the target, then with the rest of the path.
      path = start < path.size() ? target + u'\\' + path.substr(start) : target;
      start = 0;
      // Key 0 stands for HKEY_LOCAL_MACHINE because WineLinkTarget returns the target with its
      // machine prefix removed. Every key along the way is checked, and the seventeenth link in
      // one call fails.
      current = 0;
    }
  }
  *result = m_handles.Add(OpenedKey{opened->tree, opened->file, current, false});
  return kErrorSuccess;
}

Result WineRegistry::QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                                RegValue* value) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  if (opened->usersRoot) return kErrorFileNotFound;  // a key of our making holds no values
  std::u16string folded = Utf8ToUtf16(name);
  // FindWineValue replaces lone surrogates in stored names before comparing, so the requested name
  // is treated the same way or it could never match.
  ReplaceLoneSurrogates(&folded);
  WineValue found;
  if (!FindWineValue(*opened->file, opened->tree->keys[opened->key].valuesAt, FoldKeyName(folded),
                     &found)) {
    return kErrorFileNotFound;
  }
  return AnswerValue(found.type, found.data.data(), found.data.size(), maxBytes, value);
}

Result WineRegistry::CloseKey(RegKey key) {
  return m_handles.Remove(key) ? kErrorSuccess : kErrorInvalidHandle;
}

std::unique_ptr<RegistryService> CreateLocalRegistry() {
  // The location is asked for again at every connection, so a change to it takes effect on the
  // next ConnectRegistry or ConnectUsers.
  return std::make_unique<WineRegistry>([] { return LocalRegistryLocation(); });
}

}  // namespace pw
