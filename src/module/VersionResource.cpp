#include "module/VersionResource.h"

#include <algorithm>
#include <string_view>

#include "platform/TextEncoding.h"

namespace pw {
namespace {

constexpr std::uint32_t kVersionType = 16;  // RT_VERSION
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000;
// Entries looked at in one resource directory; a real image has a few dozen types at most.
constexpr std::uint32_t kMaxEntries = 4096;
// A version resource larger than this is not a version resource.
constexpr std::uint32_t kMaxVersionSize = 1 << 20;
constexpr std::uint32_t kFixedSignature = 0xfeef04bd;

class ResourceWalk {
 public:
  ResourceWalk(const PeImage& image, std::vector<std::string>* warnings)
      : m_image(image), m_warnings(warnings), m_base(image.Directory(kPeResourceDirectory)) {}

  // The data of the first language of the first name of the given type.
  std::optional<std::string_view> FindFirst(std::uint32_t type) {
    if (m_base.address == 0 || m_base.size == 0) return std::nullopt;
    auto names = Subdirectory(0, type, /*anyEntry=*/false);
    if (!names) return std::nullopt;
    auto languages = Subdirectory(*names, 0, /*anyEntry=*/true);
    if (!languages) return std::nullopt;
    auto leaf = Entry(*languages, 0, /*anyEntry=*/true);
    if (!leaf) return std::nullopt;
    if (*leaf & kSubdirectoryFlag) {
      Warn("the version resource nests deeper than a resource tree does");
      return std::nullopt;
    }
    const auto entry = Read(*leaf, 16);
    if (!entry) return std::nullopt;
    const auto rva = ReadU32(*entry, 0);
    const auto size = ReadU32(*entry, 4);
    if (*size > kMaxVersionSize) {
      Warn("the version resource claims " + std::to_string(*size) + " bytes");
      return std::nullopt;
    }
    const auto data = m_image.At(*rva, *size);
    if (!data) Warn("the version resource's data lies outside the file");
    return data;
  }

 private:
  void Warn(std::string text) { m_warnings->push_back(std::move(text)); }

  // directory: an offset from the resource section's start.
  std::optional<std::string_view> Read(std::uint32_t offset, std::uint32_t size) {
    if (offset > m_base.size || size > m_base.size - offset) {
      Warn("a resource directory offset points outside the resource directory");
      return std::nullopt;
    }
    const auto data = m_image.At(m_base.address + offset, size);
    if (!data) Warn("the resource directory lies outside the file");
    return data;
  }

  // The offset (with its subdirectory flag) of the entry with this id, or of the first entry.
  std::optional<std::uint32_t> Entry(std::uint32_t directory, std::uint32_t id, bool anyEntry) {
    const auto header = Read(directory, 16);
    if (!header) return std::nullopt;
    const std::uint32_t named = *ReadU16(*header, 12);
    const std::uint32_t ids = *ReadU16(*header, 14);
    std::uint32_t count = named + ids;
    if (count > kMaxEntries) {
      Warn("a resource directory claims " + std::to_string(count) + " entries");
      count = kMaxEntries;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto entry = Read(directory + 16 + i * 8, 8);
      if (!entry) return std::nullopt;
      const std::uint32_t name = *ReadU32(*entry, 0);
      if (anyEntry || ((name & kSubdirectoryFlag) == 0 && name == id)) {
        return *ReadU32(*entry, 4);
      }
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> Subdirectory(std::uint32_t directory, std::uint32_t id,
                                            bool anyEntry) {
    const auto entry = Entry(directory, id, anyEntry);
    if (!entry) return std::nullopt;
    if ((*entry & kSubdirectoryFlag) == 0) {
      Warn("the version resource's tree ends before its language level");
      return std::nullopt;
    }
    return *entry & ~kSubdirectoryFlag;
  }

  const PeImage& m_image;
  std::vector<std::string>* m_warnings;
  PeDirectory m_base;
};

std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One block of a version resource: wLength, wValueLength, wType, a UTF-16 key, its value and
// its children, each aligned to four bytes from the resource's start.
struct Block {
  std::u16string key;
  std::string_view value;     // from after the key's padding to the first child or the end
  std::string_view children;  // whole child blocks
  std::size_t childrenStart = 0;
};

std::u16string Utf16Until(std::string_view bytes, std::size_t at, std::size_t* after) {
  std::u16string text;
  std::size_t i = at;
  while (i + 1 < bytes.size()) {
    const char16_t unit = *ReadU16(bytes, i);
    i += 2;
    if (unit == 0) break;
    text += unit;
  }
  *after = i;
  return text;
}

// resource: the whole version resource; at: the block's start. Null when malformed.
std::optional<Block> ReadBlock(std::string_view resource, std::size_t at, std::size_t end,
                               std::size_t* next) {
  const auto length = ReadU16(resource, at);
  const auto valueLength = ReadU16(resource, at + 2);
  const auto type = ReadU16(resource, at + 4);
  if (!length || !valueLength || !type || *length < 6 || at + *length > end) return std::nullopt;
  const std::string_view block = resource.substr(0, at + *length);
  Block out;
  std::size_t afterKey = 0;
  out.key = Utf16Until(block, at + 6, &afterKey);
  const std::size_t valueStart = std::min(Align4(afterKey), block.size());
  // A text value's length counts UTF-16 units, a binary one bytes; either way the value ends
  // where the children begin.
  std::size_t valueBytes = *type == 1 ? std::size_t{*valueLength} * 2 : *valueLength;
  valueBytes = std::min(valueBytes, block.size() - valueStart);
  out.value = block.substr(valueStart, valueBytes);
  out.childrenStart = std::min(Align4(valueStart + valueBytes), block.size());
  out.children = block.substr(out.childrenStart);
  *next = Align4(at + *length);
  return out;
}

// The child blocks of a block, each with its start offset in the resource.
template <typename Visit>
bool ForEachChild(std::string_view resource, const Block& parent, std::size_t parentEnd,
                  Visit visit) {
  std::size_t at = parent.childrenStart;
  while (at + 6 <= parentEnd) {
    std::size_t next = 0;
    const auto child = ReadBlock(resource, at, parentEnd, &next);
    if (!child) return false;
    const std::size_t childEnd = at + *ReadU16(resource, at);
    if (!visit(*child, childEnd)) return true;
    at = next;
  }
  return true;
}

std::string TextValue(std::string_view value) {
  std::size_t after = 0;
  return Utf16ToUtf8(Utf16Until(value, 0, &after));
}

}  // namespace

std::optional<ModuleVersion> ReadVersionResource(const PeImage& image,
                                                 std::vector<std::string>* warnings) {
  ResourceWalk walk(image, warnings);
  const auto resource = walk.FindFirst(kVersionType);
  if (!resource) return std::nullopt;
  std::size_t next = 0;
  const auto root = ReadBlock(*resource, 0, resource->size(), &next);
  if (!root || root->key != u"VS_VERSION_INFO") {
    warnings->push_back("the version resource does not start with VS_VERSION_INFO");
    return std::nullopt;
  }
  ModuleVersion version;
  if (root->value.size() >= 52 && ReadU32(root->value, 0) == kFixedSignature) {
    const std::uint32_t high = *ReadU32(root->value, 8);
    const std::uint32_t low = *ReadU32(root->value, 12);
    version.fileVersion = std::to_string(high >> 16) + "." + std::to_string(high & 0xffff) + "." +
                          std::to_string(low >> 16) + "." + std::to_string(low & 0xffff);
  } else {
    warnings->push_back("the version resource has no fixed file information");
  }

  // The nesting is fixed (info > table > string), so no recursion can run away.
  const std::size_t rootEnd = *ReadU16(*resource, 0);
  bool wellFormed = true;
  wellFormed &=
      ForEachChild(*resource, *root, rootEnd, [&](const Block& info, std::size_t infoEnd) {
        if (info.key != u"StringFileInfo") return true;
        wellFormed &=
            ForEachChild(*resource, info, infoEnd, [&](const Block& table, std::size_t tableEnd) {
              wellFormed &=
                  ForEachChild(*resource, table, tableEnd, [&](const Block& entry, std::size_t) {
                    const std::string text = TextValue(entry.value);
                    if (entry.key == u"CompanyName") version.company = text;
                    if (entry.key == u"FileDescription") version.description = text;
                    if (entry.key == u"ProductName") version.product = text;
                    if (entry.key == u"OriginalFilename") version.originalFilename = text;
                    return true;
                  });
              return false;  // the first language's table only: others translate the same facts
            });
        return false;
      });
  if (!wellFormed) warnings->push_back("the version resource's blocks overrun their parents");
  return version;
}

}  // namespace pw
