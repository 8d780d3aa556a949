#pragma once
// The headers of a PE image, read from its bytes with every offset and size checked: where an
// image is malformed the reader passes over the part and says so in a warning, as the loader's
// own tolerance and pefile's do, and throws nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

struct PeSection {
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
};

struct PeDirectory {
  std::uint32_t address = 0;  // an RVA; for the certificate table a file offset
  std::uint32_t size = 0;
};

// Data directory indexes the readers use.
inline constexpr std::size_t kPeResourceDirectory = 2;
inline constexpr std::size_t kPeCertificateDirectory = 4;
inline constexpr std::size_t kPeLoadConfigDirectory = 10;

struct PeImage {
  std::string_view bytes;  // the whole file
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  bool pe32Plus = false;
  std::size_t checksumOffset = 0;  // file offset of the optional header's CheckSum
  // File offset of the certificate table's directory entry; nullopt when the optional header
  // has no room for it.
  std::optional<std::size_t> certificateEntryOffset;
  std::uint32_t sizeOfHeaders = 0;
  std::vector<PeDirectory> directories;
  std::vector<PeSection> sections;

  PeDirectory Directory(std::size_t index) const {
    return index < directories.size() ? directories[index] : PeDirectory{};
  }
  // The bytes of [rva, rva + size) where they lie whole in the file, inside one section's raw
  // data or in the headers; nullopt otherwise.
  std::optional<std::string_view> At(std::uint32_t rva, std::uint32_t size) const;
};

// Null, with *why set, when the bytes are not a PE image at all (no MZ or PE signature, headers
// cut short). Lesser faults land in *warnings.
std::optional<PeImage> ParsePeImage(std::string_view bytes, std::vector<std::string>* warnings,
                                    std::string* why);

// Little-endian reads that fail rather than run past the end.
std::optional<std::uint16_t> ReadU16(std::string_view bytes, std::size_t at);
std::optional<std::uint32_t> ReadU32(std::string_view bytes, std::size_t at);
std::optional<std::uint64_t> ReadU64(std::string_view bytes, std::size_t at);

}  // namespace pw
