/*
 * Folds registry key names to one case and compares them. KeyNamesEqual compares ASCII-only names
 * directly, and otherwise converts both to UTF-16 and compares them after FoldKeyName, which sends
 * each unit through FoldKeyUnit. ReplaceLoneSurrogates separately edits UTF-16 text in place.
 */
#include "platform/KeyNames.h"

#include "platform/AsciiText.h"

namespace pw {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Letters whose lower-case form is the next code unit, for units of the given parity.
bool InAlternatingRange(char16_t unit, char16_t first, char16_t last) {
  // Only even offsets from first are capitals: with first 0x100, 0x100 folds to 0x101, while 0x101
  // stays as it is.
  return unit >= first && unit <= last && ((unit - first) % 2) == 0;
}

}  // namespace

void ReplaceLoneSurrogates(std::u16string* text) {
  for (std::size_t i = 0; i < text->size(); ++i) {
    char16_t unit = (*text)[i];
    // A high unit followed by a low unit is kept as a pair. A low unit on its own, or a high unit
    // at the end, becomes U+FFFD: {0xD800, 0x41} turns into {0xFFFD, 0x41}.
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit <= 0xDBFF && i + 1 < text->size() && (*text)[i + 1] >= 0xDC00 &&
        (*text)[i + 1] <= 0xDFFF) {
      ++i;  // a whole pair
      continue;
    }
    (*text)[i] = static_cast<char16_t>(kReplacement);
  }
}

char16_t FoldNonAsciiKeyUnit(char16_t unit) {
  auto shifted = [unit](int delta) { return static_cast<char16_t>(unit + delta); };
  // 0xD7 is skipped inside this range, and for example 0xC0 folds to 0xE0.
  if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) return shifted(0x20);
  if (unit == 0x178) return 0xFF;
  if (unit == 0x130) return u'i';  // dotted capital I
  if (InAlternatingRange(unit, 0x100, 0x137) || InAlternatingRange(unit, 0x139, 0x148) ||
      InAlternatingRange(unit, 0x14A, 0x177) || InAlternatingRange(unit, 0x179, 0x17E)) {
    return shifted(1);
  }
  // Greek.
  if (unit == 0x386) return 0x3AC;
  // 0x388 plus 0x25 gives 0x3AD.
  if (unit >= 0x388 && unit <= 0x38A) return shifted(0x25);
  if (unit == 0x38C) return 0x3CC;
  if (unit == 0x38E || unit == 0x38F) return shifted(0x3F);
  if ((unit >= 0x391 && unit <= 0x3A1) || (unit >= 0x3A3 && unit <= 0x3AB)) return shifted(0x20);
  // Cyrillic.
  if (unit >= 0x400 && unit <= 0x40F) return shifted(0x50);
  if (unit >= 0x410 && unit <= 0x42F) return shifted(0x20);
  if (unit == 0x4C0) return 0x4CF;
  if (InAlternatingRange(unit, 0x460, 0x481) || InAlternatingRange(unit, 0x48A, 0x4BF) ||
      InAlternatingRange(unit, 0x4C1, 0x4CE) || InAlternatingRange(unit, 0x4D0, 0x52F)) {
    return shifted(1);
  }
  // Armenian, Latin Extended Additional, full-width Latin.
  if (unit >= 0x531 && unit <= 0x556) return shifted(0x30);
  if (InAlternatingRange(unit, 0x1E00, 0x1E95) || InAlternatingRange(unit, 0x1EA0, 0x1EFF)) {
    return shifted(1);
  }
  if (unit >= 0xFF21 && unit <= 0xFF3A) return shifted(0x20);
  return unit;
}

std::u16string FoldKeyName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = FoldKeyUnit(unit);
  return folded;
}

bool KeyNamesEqual(std::string_view a, std::string_view b) {
  const auto ascii = [](std::string_view text) {
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  };
  // When neither name has a byte of 0x80 or above, ASCII folding gives the same result as full
  // folding without the UTF-16 conversion.
  if (ascii(a) && ascii(b)) return EqualsIgnoringAsciiCase(a, b);
  return FoldKeyName(Utf8ToUtf16(a)) == FoldKeyName(Utf8ToUtf16(b));
}

}  // namespace pw
