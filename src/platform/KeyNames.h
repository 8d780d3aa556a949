#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/TextEncoding.h"

namespace pw {

// Key names as the registry keeps them: UTF-16 code units, compared without regard to case.
// The backends hand names out as UTF-8, so these helpers convert both ways and fold case the
// way Wine's server does (each code unit mapped to its lower-case form, then compared as
// unsigned numbers).

// Replaces every surrogate without its partner by U+FFFD, so that the text survives a round
// trip through UTF-8 unchanged.
void ReplaceLoneSurrogates(std::u16string* text);

// Simple lower-case mapping of one code unit for the scripts registry names use in practice:
// Latin (ASCII, Latin-1, Extended-A, Extended Additional), Greek, Cyrillic, Armenian and the
// full-width Latin letters. Other units are returned unchanged.
char16_t FoldNonAsciiKeyUnit(char16_t unit);
inline char16_t FoldKeyUnit(char16_t unit) {
  if (unit >= 0x80) return FoldNonAsciiKeyUnit(unit);
  return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 0x20) : unit;
}
std::u16string FoldKeyName(std::u16string_view name);

// Names (UTF-8) compare as the registry compares them: each UTF-16 unit folded by FoldKeyUnit, as
// the Wine prefix and hive backends compare them.
bool KeyNamesEqual(std::string_view a, std::string_view b);

// The registry's limit on one key name, in UTF-16 code units.
inline constexpr std::size_t kMaxKeyNameUnits = 255;

}  // namespace pw
