#pragma once
// Small PE images made in memory for the reader's tests: headers, one section holding a
// resource tree with a version resource and a load configuration, and an optional certificate
// table at the end of the file. Offsets are fixed so that tests can break one field at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pw::test {

inline void PutU16(std::string* bytes, std::size_t at, std::uint16_t value) {
  if (bytes->size() < at + 2) bytes->resize(at + 2);
  (*bytes)[at] = static_cast<char>(value & 0xff);
  (*bytes)[at + 1] = static_cast<char>(value >> 8);
}
inline void PutU32(std::string* bytes, std::size_t at, std::uint32_t value) {
  PutU16(bytes, at, static_cast<std::uint16_t>(value));
  PutU16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}
inline void PutU64(std::string* bytes, std::size_t at, std::uint64_t value) {
  PutU32(bytes, at, static_cast<std::uint32_t>(value));
  PutU32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

inline std::string Utf16(const std::u16string& text) {
  std::string out;
  for (const char16_t unit : text) {
    out += static_cast<char>(unit & 0xff);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

// One version block: wLength, wValueLength, wType, the key, padding, value, padding, children.
inline std::string VersionBlock(const std::u16string& key, const std::string& value,
                                std::uint16_t type, const std::vector<std::string>& children) {
  std::string block(6, '\0');
  block += Utf16(key) + std::string(2, '\0');
  while (block.size() % 4 != 0) block += '\0';
  block += value;
  for (const std::string& child : children) {
    while (block.size() % 4 != 0) block += '\0';
    block += child;
  }
  const std::uint16_t valueLength =
      static_cast<std::uint16_t>(type == 1 ? value.size() / 2 : value.size());
  PutU16(&block, 0, static_cast<std::uint16_t>(block.size()));
  PutU16(&block, 2, valueLength);
  PutU16(&block, 4, type);
  return block;
}

inline std::string VersionString(const std::u16string& key, const std::u16string& text) {
  return VersionBlock(key, Utf16(text) + std::string(2, '\0'), 1, {});
}

inline std::string FixedFileInfo(std::uint32_t high, std::uint32_t low) {
  std::string info(52, '\0');
  PutU32(&info, 0, 0xfeef04bd);
  PutU32(&info, 4, 0x00010000);
  PutU32(&info, 8, high);
  PutU32(&info, 12, low);
  return info;
}

inline std::string VersionInfo(std::uint32_t high, std::uint32_t low,
                               const std::vector<std::string>& tables) {
  return VersionBlock(u"VS_VERSION_INFO", FixedFileInfo(high, low), 0,
                      {VersionBlock(u"StringFileInfo", "", 1, tables)});
}

struct PeShape {
  std::uint16_t machine = 0x8664;
  bool pe32Plus = true;
  std::uint16_t characteristics = 0x2022;   // executable, large addresses, DLL
  std::optional<std::string> version;       // the version resource's bytes
  std::optional<std::string> loadConfig;    // the load configuration's bytes
  std::optional<std::string> certificates;  // the certificate table's bytes
};

// Where the builder puts things.
struct PeLayout {
  static constexpr std::size_t kPeHeader = 0x80;
  static constexpr std::size_t kOptionalHeader = kPeHeader + 24;
  static constexpr std::uint32_t kSectionRva = 0x1000;
  static constexpr std::uint32_t kSectionOffset = 0x400;
  static constexpr std::uint32_t kResourceLanguageEntry = 48 + 16;  // in the section
  static constexpr std::uint32_t kResourceDataEntry = 72;
  static constexpr std::uint32_t kVersionData = 88;
  static std::size_t DirectoryEntry(bool pe32Plus, std::size_t index) {
    return kOptionalHeader + (pe32Plus ? 112 : 96) + index * 8;
  }
};

inline std::string BuildPe(const PeShape& shape) {
  using L = PeLayout;
  std::string file(L::kSectionOffset, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  PutU32(&file, 0x3c, L::kPeHeader);
  PutU32(&file, L::kPeHeader, 0x00004550);
  const std::size_t header = L::kPeHeader + 4;
  const std::uint16_t optionalSize = shape.pe32Plus ? 240 : 224;
  PutU16(&file, header, shape.machine);
  PutU16(&file, header + 2, 1);  // one section
  PutU16(&file, header + 16, optionalSize);
  PutU16(&file, header + 18, shape.characteristics);
  const std::size_t optional = L::kOptionalHeader;
  PutU16(&file, optional, shape.pe32Plus ? 0x20b : 0x10b);
  PutU32(&file, optional + 32, 0x1000);             // section alignment
  PutU32(&file, optional + 36, 0x200);              // file alignment
  PutU32(&file, optional + 60, L::kSectionOffset);  // size of headers
  PutU32(&file, optional + (shape.pe32Plus ? 108 : 92), 16);

  // The section: the resource tree, the version data, then the load configuration.
  std::string section(L::kVersionData, '\0');
  if (shape.version) {
    PutU16(&section, 14, 1);                // root: one id entry
    PutU32(&section, 16, 16);               // RT_VERSION
    PutU32(&section, 20, 0x80000000 | 24);  // -> names
    PutU16(&section, 24 + 14, 1);
    PutU32(&section, 40, 1);                // name id 1
    PutU32(&section, 44, 0x80000000 | 48);  // -> languages
    PutU16(&section, 48 + 14, 1);
    PutU32(&section, L::kResourceLanguageEntry, 0x409);
    PutU32(&section, L::kResourceLanguageEntry + 4, L::kResourceDataEntry);  // -> data entry
    PutU32(&section, L::kResourceDataEntry, L::kSectionRva + L::kVersionData);
    PutU32(&section, L::kResourceDataEntry + 4, static_cast<std::uint32_t>(shape.version->size()));
    section += *shape.version;
    PutU32(&file, L::DirectoryEntry(shape.pe32Plus, 2), L::kSectionRva);
    PutU32(&file, L::DirectoryEntry(shape.pe32Plus, 2) + 4,
           static_cast<std::uint32_t>(section.size()));
  }
  while (section.size() % 8 != 0) section += '\0';
  if (shape.loadConfig) {
    PutU32(&file, L::DirectoryEntry(shape.pe32Plus, 10),
           L::kSectionRva + static_cast<std::uint32_t>(section.size()));
    PutU32(&file, L::DirectoryEntry(shape.pe32Plus, 10) + 4,
           static_cast<std::uint32_t>(shape.loadConfig->size()));
    section += *shape.loadConfig;
  }
  while (section.size() % 0x200 != 0) section += '\0';

  const std::size_t sectionHeader = optional + optionalSize;
  file.replace(sectionHeader, 5, ".rsrc");
  PutU32(&file, sectionHeader + 8, static_cast<std::uint32_t>(section.size()));
  PutU32(&file, sectionHeader + 12, L::kSectionRva);
  PutU32(&file, sectionHeader + 16, static_cast<std::uint32_t>(section.size()));
  PutU32(&file, sectionHeader + 20, L::kSectionOffset);
  file += section;
  if (shape.certificates) {
    PutU32(&file, L::DirectoryEntry(shape.pe32Plus, 4), static_cast<std::uint32_t>(file.size()));
    PutU32(&file, L::DirectoryEntry(shape.pe32Plus, 4) + 4,
           static_cast<std::uint32_t>(shape.certificates->size()));
    file += *shape.certificates;
  }
  return file;
}

// A load configuration of the 64-bit layout, long enough for the hybrid metadata pointer.
inline std::string LoadConfig64(std::uint32_t sizeField, std::uint64_t hybridMetadata) {
  std::string config(256, '\0');
  PutU32(&config, 0, sizeField);
  PutU64(&config, 200, hybridMetadata);
  return config;
}

// One WIN_CERTIFICATE entry, padded to eight bytes.
inline std::string CertificateEntry(std::uint16_t type, const std::string& data) {
  std::string entry(8, '\0');
  PutU32(&entry, 0, static_cast<std::uint32_t>(8 + data.size()));
  PutU16(&entry, 4, 0x0200);
  PutU16(&entry, 6, type);
  entry += data;
  while (entry.size() % 8 != 0) entry += '\0';
  return entry;
}

}  // namespace pw::test
