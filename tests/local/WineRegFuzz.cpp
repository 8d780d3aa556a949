// libFuzzer target for the Wine registry file reader: any bytes must end in a tree or a
// "not a registry" answer, and the tree must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/KeyNames.h"
#include "platform/wine/WineRegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pw::WineFileContents contents = pw::ParseWineRegistry(bytes);
  const pw::WineKeyTree& tree = contents.tree;
  if (contents.status != pw::WineFileStatus::kRead) {
    if (!tree.keys.empty()) std::abort();
    return 0;
  }
  std::size_t linked = 0;
  for (const pw::WineKey& key : tree.keys) {
    for (std::size_t i = 0; i < key.children.size(); ++i) {
      const pw::WineKey& child = tree.keys.at(key.children[i]);
      // Names are usable: non-empty, within the limit, and found again by their own name.
      if (child.name.empty() || pw::Utf8ToUtf16(child.name).size() > pw::kMaxKeyNameUnits) {
        std::abort();
      }
      if (i > 0 && !(tree.keys[key.children[i - 1]].folded < child.folded)) std::abort();
      auto found = tree.FindChild(static_cast<std::uint32_t>(&key - tree.keys.data()),
                                  pw::FoldKeyName(pw::Utf8ToUtf16(child.name)));
      if (!found || *found != key.children[i]) std::abort();
    }
    linked += key.children.size();
  }
  if (linked + 1 != tree.keys.size()) std::abort();  // every key but the top has one parent
  // Values are read from the bytes on demand: the default value of every key, and a named one.
  for (const pw::WineKey& key : tree.keys) {
    pw::WineValue value;
    for (std::u16string_view name : {std::u16string_view(), std::u16string_view(u"a")}) {
      // Every byte of the file gives at most one UTF-16 unit, plus the terminating zero.
      if (pw::FindWineValue(bytes, key.valuesAt, name, &value) &&
          value.data.size() > 2 * size + 2) {
        std::abort();
      }
    }
  }
  return 0;
}
