/*
 * Converts key and value names between UTF-8 and UTF-16, and folds them for comparison without
 * regard to case. Malformed input never stops a conversion: bad UTF-8 sequences and lone
 * surrogates each become U+FFFD, so any byte string yields some name. ReplaceLoneSurrogates gives
 * a UTF-16 name the form it would have after a round trip through UTF-8. FoldNonAsciiKeyUnit maps
 * single code units above ASCII to their lower-case units, range by range; units outside its
 * ranges, surrogates among them, come back unchanged.
 */
#include "platform/wine/KeyNames.h"

namespace pw {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Letters whose lower-case form is the next code unit, for units of the given parity.
bool InAlternatingRange(char16_t unit, char16_t first, char16_t last) {
  // For the range 0x100 to 0x137, 0x102 lies at an even offset and folds to 0x103, while 0x103
  // lies at an odd offset and is returned unchanged.
  return unit >= first && unit <= last && ((unit - first) % 2) == 0;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t point = 0;
    // The smallest value a sequence of this length may encode; anything smaller is an overlong
    // form.
    char32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07, minimum = 0x10000;
    }
    // A lead byte that is itself a continuation byte, or 0xF8 and above, leaves length at 0 and is
    // invalid; so is a sequence cut off by the end of the text.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto byte = static_cast<unsigned char>(text[i + k]);
      if (!IsContinuation(byte)) {
        valid = false;
      } else {
        // For C3 A9, point starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        point = (point << 6) | (byte & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (valid && (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      out.push_back(static_cast<char16_t>(kReplacement));
      // One replacement stands for the bad lead byte and every continuation byte after it, so a
      // truncated four-byte sequence yields a single U+FFFD.
      ++i;
      while (i < text.size() && IsContinuation(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    if (point >= 0x10000) {
      // 0x1F600 less 0x10000 is 0xF600, which gives the pair 0xD83D, 0xDE00.
      point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(point));
    }
    i += length;
  }
  return out;
}

void AppendUtf8(char32_t point, std::string* out) {
  if (point < 0x80) {
    out->push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (point >> 6)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // Only a high surrogate directly followed by a low one forms a pair; either half on its own is
    // replaced.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      char32_t low = text[++i];
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

void ReplaceLoneSurrogates(std::u16string* text) {
  for (std::size_t i = 0; i < text->size(); ++i) {
    char16_t unit = (*text)[i];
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
  if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) return shifted(0x20);
  if (unit == 0x178) return 0xFF;
  if (unit == 0x130) return u'i';  // dotted capital I
  if (InAlternatingRange(unit, 0x100, 0x137) || InAlternatingRange(unit, 0x139, 0x148) ||
      InAlternatingRange(unit, 0x14A, 0x177) || InAlternatingRange(unit, 0x179, 0x17E)) {
    return shifted(1);
  }
  // Greek.
  if (unit == 0x386) return 0x3AC;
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

}  // namespace pw
