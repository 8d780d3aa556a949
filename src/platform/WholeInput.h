#pragma once
// What a user names for the programs to read whole: a target list, a trust store, a site
// database. Registry files and module files have readers of their own, with the system's codes.
#include <cstddef>
#include <optional>
#include <string>

namespace pw {

// Enough for any list or database a person keeps; a device that never ends ("/dev/zero") or a
// mistaken file is refused before it fills the memory.
inline constexpr std::size_t kMaxWholeInputBytes = 64u * 1024 * 1024;

// The whole of a file (its name UTF-8 on every platform), or std::nullopt with *error saying why
// not: "cannot read WHAT PATH: reason" (WHAT may be empty); more than limit bytes is refused.
std::optional<std::string> ReadWholeFileText(const std::string& path, const std::string& what,
                                             std::string* error,
                                             std::size_t limit = kMaxWholeInputBytes);

// The same, where "-" is standard input.
std::optional<std::string> ReadWholeInput(const std::string& path, const std::string& what,
                                          std::string* error,
                                          std::size_t limit = kMaxWholeInputBytes);

}  // namespace pw
