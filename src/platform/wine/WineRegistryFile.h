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
  std::uint32_t valuesAt = 0;           // file offset of the lines after the key's section; 0: none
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

// Reads the keys of a Wine registry file (system.reg, user.reg) from its bytes. Values are
// left in the file, each key noting where its section's lines start (values are read on
// demand with FindWineValue); comments and options are passed over; keys that only appear in
// the paths of other keys are made too. Any bytes are accepted: a malformed section (no closing
// bracket, a dangling escape, an empty or over-long name) is skipped and counted, the rest is read.
WineFileContents ParseWineRegistry(std::string_view bytes);

// One value as Wine writes it below its key's section: `@=` (the default value) or
// `"name"=`, then `"text"` (REG_SZ), `str(N):"text"`, `dword:XXXXXXXX`, `hex:aa,bb,...` or
// `hex(N):...` (continued on the next line after a trailing backslash). Strings come back as
// UTF-16LE with their terminating zero, as the registry keeps them.
struct WineValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// The value of the section whose lines start at valuesAt (WineKey::valuesAt) named like
// foldedName (case-folded, empty for the default value). When the section names it more than
// once the last well-formed line wins, as when Wine loads it. False when there is none.
bool FindWineValue(std::string_view bytes, std::uint32_t valuesAt, std::u16string_view foldedName,
                   WineValue* value);

// Where a key Wine marks as a symbolic link ("#link" in its section) points: its
// SymbolicLinkValue below \Registry\Machine, as a path from HKEY_LOCAL_MACHINE. Empty when
// the key is no link, or points elsewhere (another root, or nowhere readable).
std::u16string WineLinkTarget(std::string_view bytes, std::uint32_t valuesAt);

}  // namespace pw
