#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// One key read from a Wine registry file.
struct WineKey {
  std::string name;                     // UTF-8, spelled as the file first spells it
  std::u16string folded;                // case-folded UTF-16, for order and lookups
  std::vector<std::uint32_t> children;  // indexes into WineKeyTree::keys, in Wine's order
};

// The keys of one file; keys[0] is the key the file is relative to (HKEY_LOCAL_MACHINE for
// system.reg) and has no name.
struct WineKeyTree {
  std::vector<WineKey> keys;

  // The child of parent whose folded name is folded, if there is one.
  std::optional<std::uint32_t> FindChild(std::uint32_t parent, std::u16string_view folded) const;
};

enum class WineFileStatus {
  kRead,         // the header was right; every well-formed key section is in the tree
  kNotRegistry,  // the first line is not Wine's registry header
};

struct WineFileContents {
  WineFileStatus status = WineFileStatus::kNotRegistry;
  WineKeyTree tree;
  std::size_t skippedSections = 0;  // malformed key sections left out
};

// Reads the keys of a Wine registry file (system.reg, user.reg) from its bytes. Values,
// comments and options are passed over; keys that only appear in the paths of other keys
// are made too. Any bytes are accepted: a malformed section (no closing bracket, a dangling
// escape, an empty or over-long name) is skipped and counted, the rest is read.
WineFileContents ParseWineRegistry(std::string_view bytes);

}  // namespace pw
