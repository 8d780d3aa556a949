#pragma once
// The address entry's value: four fields packed into 32 bits, the leftmost field in the most
// significant byte (a blank field packs as 0), and the dotted text a scan takes.
#include <cstdint>
#include <string>

namespace pw::app {

inline constexpr std::uint32_t kStartAddress = 0x7F000001;  // 127.0.0.1, set when the window opens

// Field i of a packed address (0 = most significant byte).
inline int AddressField(std::uint32_t address, int index) {
  return static_cast<int>((address >> (8 * (3 - index))) & 0xFFu);
}

// "%d.%d.%d.%d" of the four fields: no leading zeros, at most 15 characters.
std::string AddressText(std::uint32_t address);

}  // namespace pw::app
