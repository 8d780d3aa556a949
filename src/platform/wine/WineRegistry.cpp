#include "platform/wine/WineRegistry.h"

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

Result WineRegistry::ConnectRegistry(const std::u16string& /*machineName*/, RegKey* hklm) {
  std::string bytes;
  Result read = ReadWholeFile(m_prefixLocation() + "/system.reg", kMaxRegistryFileSize, &bytes);
  if (read == kErrorFileNotFound) return kPwNoWinePrefix;
  if (read != kErrorSuccess) return kPwRegistryFileUnreadable;
  WineFileContents contents = ParseWineRegistry(bytes);
  if (contents.status != WineFileStatus::kRead) return kPwNotWineRegistry;
  auto tree = std::make_shared<const WineKeyTree>(std::move(contents.tree));
  *hklm = m_handles.Add(OpenedKey{std::move(tree), 0});
  return kErrorSuccess;
}

Result WineRegistry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  const std::vector<std::uint32_t>& children = opened->tree->keys[opened->key].children;
  if (index >= children.size()) return kErrorNoMoreItems;
  *name = opened->tree->keys[children[index]].name;
  return kErrorSuccess;
}

Result WineRegistry::OpenKey(RegKey key, const std::string& subKey, std::uint32_t /*options*/,
                             std::uint32_t /*access*/, RegKey* result) {
  std::optional<OpenedKey> opened = m_handles.Find(key);
  if (!opened) return kErrorInvalidHandle;
  // As RegOpenKeyEx: a path of several names is followed; an empty one opens the key again.
  std::uint32_t current = opened->key;
  std::u16string path = Utf8ToUtf16(subKey);
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end == start) return kErrorBadPathName;
    std::optional<std::uint32_t> child = opened->tree->FindChild(
        current, FoldKeyName(std::u16string_view(path).substr(start, end - start)));
    if (!child) return kErrorFileNotFound;
    current = *child;
    start = end + 1;
  }
  *result = m_handles.Add(OpenedKey{opened->tree, current});
  return kErrorSuccess;
}

Result WineRegistry::CloseKey(RegKey key) {
  return m_handles.Remove(key) ? kErrorSuccess : kErrorInvalidHandle;
}

std::unique_ptr<RegistryService> CreateLocalRegistry() {
  return std::make_unique<WineRegistry>([] { return LocalRegistryLocation(); });
}

}  // namespace pw
