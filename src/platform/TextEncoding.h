#pragma once
#include <string>
#include <string_view>

namespace pw {

// Narrow text is UTF-8; registry names travel as UTF-16.

// Malformed sequences become U+FFFD, so any bytes give some text.
std::u16string Utf8ToUtf16(std::string_view text);
// False, and *out untouched, when the text is not well-formed UTF-8.
bool Utf8ToUtf16Strict(std::string_view text, std::u16string* out);
// A surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8(char32_t codePoint, std::string* out);

}  // namespace pw
