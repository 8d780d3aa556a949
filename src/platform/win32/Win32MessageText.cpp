// The system's own message texts, through FormatMessageW; the program's own codes from the core.
#include <windows.h>

#include <string>

#include "platform/MessageText.h"
#include "platform/PlatformServices.h"
#include "platform/win32/WideText.h"

namespace pw {
namespace {

class Win32MessageText final : public MessageTextService {
 public:
  std::string FormatMessageText(Result code) const override {
    if (std::string own = OwnMessageText(code); !own.empty()) return own;
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return {};
    std::string text = NarrowText({buffer, length});
    LocalFree(buffer);
    // The system ends its texts with a line break, which a message box does not show.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    return text;
  }
};

}  // namespace

const MessageTextService& SystemMessages() {
  static const Win32MessageText messages;
  return messages;
}

}  // namespace pw
