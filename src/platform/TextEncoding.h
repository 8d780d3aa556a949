#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pw {

// Narrow text is UTF-8; registry names travel as UTF-16.

// The length (1 to 4) of the well-formed UTF-8 sequence at text[at], its code point in *point;
// 0 when none starts there: a continuation byte, a sequence cut short, an overlong form, a
// surrogate or a value past U+10FFFF.
std::size_t DecodeUtf8At(std::string_view text, std::size_t at, char32_t* point);

// Malformed sequences become U+FFFD, so any bytes give some text.
std::u16string Utf8ToUtf16(std::string_view text);
// False, and *out untouched, when the text is not well-formed UTF-8.
bool Utf8ToUtf16Strict(std::string_view text, std::u16string* out);
// A surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8(char32_t codePoint, std::string* out);

}  // namespace pw
