/*
 * Parses the headers of a PE image from raw bytes into a PeImage, with every read going through
 * bounds-checked little-endian helpers that return nullopt instead of running past the end.
 * ParsePeImage rejects input that lacks the MZ and PE signatures or has truncated headers. It then
 * reads as many data directories and section headers as fit, reporting cut-short or oversized
 * parts as warnings. At later maps an RVA range onto file bytes through the stored sections, so it
 * depends on the clamped raw sizes recorded here.
 */
#include "module/PeImage.h"

namespace pw {
namespace {

// The loader refuses more than this; a header that claims more is read no further.
constexpr std::uint16_t kMaxSections = 96;
constexpr std::uint32_t kMaxDirectories = 16;
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;

// Written as a subtraction so that at + size cannot wrap.
bool Fits(std::string_view bytes, std::size_t at, std::size_t size) {
  return at <= bytes.size() && size <= bytes.size() - at;
}

}  // namespace

std::optional<std::uint16_t> ReadU16(std::string_view bytes, std::size_t at) {
  if (!Fits(bytes, at, 2)) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::optional<std::uint32_t> ReadU32(std::string_view bytes, std::size_t at) {
  if (!Fits(bytes, at, 4)) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::optional<std::uint64_t> ReadU64(std::string_view bytes, std::size_t at) {
  const auto low = ReadU32(bytes, at);
  const auto high = ReadU32(bytes, at + 4);
  if (!low || !high) return std::nullopt;
  return *low | static_cast<std::uint64_t>(*high) << 32;
}

std::optional<std::string_view> PeImage::At(std::uint32_t rva, std::uint32_t size) const {
  // Computed in 64 bits so that an RVA near 2^32 plus a size cannot wrap below the section start.
  const std::uint64_t end = std::uint64_t{rva} + size;
  if (end <= sizeOfHeaders && Fits(bytes, rva, size)) {
    return bytes.substr(rva, size);
  }
  for (const PeSection& section : sections) {
    const std::uint64_t start = section.virtualAddress;
    // The range must lie whole within one section's raw data; a range that spans two sections is
    // not found.
    if (rva < start || end > start + section.rawSize) continue;
    // Example: a section at RVA 0x1000 whose raw data starts at 0x400 maps RVA 0x1010 to file
    // offset 0x410.
    const std::uint64_t offset = section.rawOffset + (rva - start);
    if (!Fits(bytes, offset, size)) return std::nullopt;
    return bytes.substr(offset, size);
  }
  return std::nullopt;
}

std::optional<PeImage> ParsePeImage(std::string_view bytes, std::vector<std::string>* warnings,
                                    std::string* why) {
  // A failed read gives nullopt, which compares unequal to the value, so a file shorter than two
  // bytes is rejected here.
  if (ReadU16(bytes, 0) != 0x5a4d) {
    *why = "not a PE image: no MZ header";
    return std::nullopt;
  }
  const auto peOffset = ReadU32(bytes, 0x3c);
  if (!peOffset || ReadU32(bytes, *peOffset) != 0x00004550) {
    *why = "not a PE image: no PE signature where the MZ header points";
    return std::nullopt;
  }
  PeImage image;
  image.bytes = bytes;
  const std::size_t fileHeader = std::size_t{*peOffset} + 4;
  const auto machine = ReadU16(bytes, fileHeader);
  const auto sectionCount = ReadU16(bytes, fileHeader + 2);
  const auto optionalSize = ReadU16(bytes, fileHeader + 16);
  const auto characteristics = ReadU16(bytes, fileHeader + 18);
  const std::size_t optional = fileHeader + 20;
  const auto magic = ReadU16(bytes, optional);
  if (!machine || !sectionCount || !optionalSize || !characteristics || !magic) {
    *why = "not a PE image: its headers are cut short";
    return std::nullopt;
  }
  image.machine = *machine;
  image.characteristics = *characteristics;
  if (*magic != kPe32Magic && *magic != kPe32PlusMagic) {
    *why = "not a PE image: unknown optional header magic";
    return std::nullopt;
  }
  image.pe32Plus = *magic == kPe32PlusMagic;
  // CheckSum sits 64 bytes into the optional header in both layouts; the directory count sits 16
  // bytes later in PE32+ because of its wider fields.
  image.checksumOffset = optional + 64;
  const std::size_t headersField = optional + 60;
  const std::size_t countField = optional + (image.pe32Plus ? 108 : 92);
  const std::size_t firstDirectory = countField + 4;
  const auto sizeOfHeaders = ReadU32(bytes, headersField);
  const auto directoryCount = ReadU32(bytes, countField);
  // The CheckSum must lie inside the optional header's declared size, because the signature reader
  // excludes it from the digest by this offset.
  if (!sizeOfHeaders || !directoryCount || image.checksumOffset + 4 > optional + *optionalSize) {
    *why = "not a PE image: its optional header is cut short";
    return std::nullopt;
  }
  image.sizeOfHeaders = *sizeOfHeaders;

  // Directories: as many as the header counts, the optional header holds and the file has.
  std::uint32_t count = *directoryCount;
  if (count > kMaxDirectories) {
    warnings->push_back("the optional header claims " + std::to_string(count) +
                        " data directories; the first 16 are read");
    count = kMaxDirectories;
  }
  const std::size_t optionalEnd = optional + *optionalSize;
  // Directories are pushed in index order with no gaps, so Directory gives an empty entry for any
  // index past the last one read.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = firstDirectory + std::size_t{i} * 8;
    const auto address = ReadU32(bytes, entry);
    const auto size = ReadU32(bytes, entry + 4);
    // An entry must end inside the declared optional header, not just inside the file.
    if (entry + 8 > optionalEnd || !address || !size) {
      warnings->push_back("the data directories end early, after " + std::to_string(i));
      break;
    }
    // Set only after the entry fits, so a present offset always has 8 readable bytes inside the
    // optional header.
    if (i == kPeCertificateDirectory) image.certificateEntryOffset = entry;
    image.directories.push_back({*address, *size});
  }

  std::uint16_t sections = *sectionCount;
  if (sections > kMaxSections) {
    warnings->push_back("the file header claims " + std::to_string(sections) +
                        " sections; the first 96 are read");
    sections = kMaxSections;
  }
  for (std::uint16_t i = 0; i < sections; ++i) {
    // The section table follows the declared optional header, with 40 bytes per header: an
    // optional header at 0x98 that is 0xF0 bytes long puts the first header at 0x188.
    const std::size_t header = optionalEnd + std::size_t{i} * 40;
    const auto virtualSize = ReadU32(bytes, header + 8);
    const auto virtualAddress = ReadU32(bytes, header + 12);
    const auto rawSize = ReadU32(bytes, header + 16);
    const auto rawOffset = ReadU32(bytes, header + 20);
    if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) {
      warnings->push_back("the section table is cut short after " + std::to_string(i) +
                          " sections");
      break;
    }
    PeSection section{*virtualAddress, *virtualSize, *rawOffset, *rawSize};
    if (!Fits(bytes, section.rawOffset, section.rawSize)) {
      warnings->push_back("section " + std::to_string(i) + "'s data runs past the end of the file");
      // Clamped to what the file holds: in a 0x1000-byte file, raw data at 0xE00 claiming 0x400
      // bytes keeps 0x200.
      section.rawSize = section.rawOffset < bytes.size()
                            ? static_cast<std::uint32_t>(bytes.size() - section.rawOffset)
                            : 0;
    }
    // Only the part the loader maps: data past the virtual size is not the image's.
    if (section.virtualSize != 0 && section.rawSize > section.virtualSize) {
      section.rawSize = section.virtualSize;
    }
    image.sections.push_back(section);
  }
  return image;
}

}  // namespace pw
