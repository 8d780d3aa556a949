/*
 * Converts between UTF-8 and UTF-16 with hand-written code. DecodeUtf8At checks one sequence and
 * yields its code point. DecodeUtf8 walks a whole string with it, writing surrogate pairs above
 * U+FFFF, and the two public decoders choose lenient or strict handling. Utf16ToUtf8 joins
 * surrogate pairs back and encodes each code point through AppendUtf8.
 */
#include "platform/TextEncoding.h"

namespace pw {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Invalid sequences become U+FFFD, or end the decoding when strict.
bool DecodeUtf8(std::string_view text, bool strict, std::u16string* result) {
  std::u16string& out = *result;
  out.clear();
  // One UTF-16 unit per input byte is an upper bound, because a sequence of n bytes yields at most
  // n units.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t point = 0;
    std::size_t length = DecodeUtf8At(text, i, &point);
    if (length == 0) {
      if (strict) return false;
      out.push_back(static_cast<char16_t>(kReplacement));
      // The lead byte and every continuation byte after it are skipped together, so a broken
      // sequence such as E2 82 yields a single U+FFFD.
      ++i;
      while (i < text.size() && IsContinuation(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    if (point >= 0x10000) {
      // Worked example: for U+1F600, subtracting 0x10000 leaves 0xF600. The high ten bits, 0x3D,
      // give D83D and the low ten bits, 0x200, give DE00.
      point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(point));
    }
    i += length;
  }
  return true;
}

}  // namespace

std::size_t DecodeUtf8At(std::string_view text, std::size_t at, char32_t* point) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    *point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A lead byte that promises more bytes than remain means the sequence was cut short.
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    auto byte = static_cast<unsigned char>(text[at + k]);
    if (!IsContinuation(byte)) return 0;
    // Each continuation byte adds six bits; for example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (byte & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *point = value;
  return length;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  DecodeUtf8(text, false, &out);
  return out;
}

bool Utf8ToUtf16Strict(std::string_view text, std::u16string* out) {
  std::u16string decoded;
  // Decoding goes into a local string, so *out keeps its old contents when this fails.
  if (!DecodeUtf8(text, true, &decoded)) return false;
  *out = std::move(decoded);
  return true;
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
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      char32_t low = text[++i];
      // For example, D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

}  // namespace pw
