#include "platform/win32/Win32Network.h"

#include <windows.h>
// After windows.h.
#include <winnetwk.h>

#include "platform/win32/WideText.h"

namespace pw {
namespace {

constexpr unsigned kStandardPort = 445;

// A wide copy of a secret, zeroed when it goes.
class WideSecret {
 public:
  explicit WideSecret(std::optional<std::string_view> text) {
    if (text) m_value = WideText(*text);
    m_present = text.has_value();
  }
  ~WideSecret() { SecureZeroMemory(m_value.data(), m_value.size() * sizeof(wchar_t)); }
  WideSecret(const WideSecret&) = delete;
  WideSecret& operator=(const WideSecret&) = delete;
  const wchar_t* Get() const { return m_present ? m_value.c_str() : nullptr; }

 private:
  std::wstring m_value;
  bool m_present = false;
};

}  // namespace

void Win32Network::SelectPort(std::optional<unsigned> port) {
  m_port = port && *port != kStandardPort ? *port : 0;
}

Result Win32Network::AddConnection(const std::string& remoteName,
                                   std::optional<std::string_view> password,
                                   std::optional<std::string_view> userName, std::uint32_t flags) {
  if (m_port != 0) return kPwPortNotSelectable;
  std::wstring remote = WideText(remoteName);
  NETRESOURCEW resource{};
  resource.dwType = RESOURCETYPE_DISK;
  resource.lpLocalName = nullptr;
  resource.lpRemoteName = remote.data();
  resource.lpProvider = nullptr;
  WideSecret widePassword(password);
  std::optional<std::wstring> wideUser;
  if (userName) wideUser = WideText(*userName);
  DWORD status = WNetAddConnection2W(&resource, widePassword.Get(),
                                     wideUser ? wideUser->c_str() : nullptr, flags);
  return static_cast<Result>(status);
}

Result Win32Network::CancelConnection(const std::string& remoteName, std::uint32_t flags,
                                      bool force) {
  return static_cast<Result>(
      WNetCancelConnection2W(WideText(remoteName).c_str(), flags, force ? TRUE : FALSE));
}

}  // namespace pw
