#pragma once
// The wide (UTF-16) text of the Windows API beside the program's narrow UTF-8 text.
#include <string>
#include <string_view>

#include "platform/TextEncoding.h"

namespace pw {

inline std::wstring WideText(std::string_view text) {
  std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string NarrowText(std::wstring_view text) {
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace pw
