/*
 * Opens and closes network connections through the system's WNet functions. Under a mutex, it
 * counts the ipc$ connections it has opened and not yet cancelled, per lower-case machine name.
 * HoldsIpcConnection reads that count, so the registry can tell a computer that answered on ipc$
 * from one that cannot be reached.
 */
#include "platform/win32/Win32Network.h"

#include <windows.h>
// After windows.h.
#include <winnetwk.h>

#include "platform/AsciiText.h"
#include "platform/Secret.h"
#include "platform/win32/WideText.h"

namespace pw {
namespace {

// Asking for this port is the same as asking for none.
constexpr unsigned kStandardPort = 445;

// A wide copy of a secret, zeroed when it goes.
class WideSecret {
 public:
  explicit WideSecret(std::optional<std::string_view> text) {
    if (text) m_value = WideText(*text);
    m_present = text.has_value();
  }
  ~WideSecret() { Wipe(m_value); }
  WideSecret(const WideSecret&) = delete;
  WideSecret& operator=(const WideSecret&) = delete;
  // An absent secret gives nullptr and an empty one gives an empty string, which the system treats
  // as different things.
  const wchar_t* Get() const { return m_present ? m_value.c_str() : nullptr; }

 private:
  std::wstring m_value;
  bool m_present = false;
};

}  // namespace

std::string IpcMachineOf(std::string_view remoteName) {
  // Examples: "\\Host\IPC$" gives "host", while "\\host\c$", "\\\ipc$" and "\\host" give an empty
  // string.
  if (!remoteName.starts_with("\\\\")) return {};
  remoteName.remove_prefix(2);
  const std::size_t slash = remoteName.find('\\');
  if (slash == 0 || slash == std::string_view::npos) return {};
  if (!EqualsIgnoringAsciiCase(remoteName.substr(slash + 1), "ipc$")) return {};
  return AsciiLowerCase(remoteName.substr(0, slash));
}

Win32Network::Win32Network(std::optional<unsigned> port)
    : m_port(port && *port != kStandardPort ? *port : 0) {}

bool Win32Network::HoldsIpcConnection(std::string_view machine) const {
  while (machine.starts_with('\\')) machine.remove_prefix(1);
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_ipcConnections.find(AsciiLowerCase(machine));
  return it != m_ipcConnections.end() && it->second > 0;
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
  if (status == NO_ERROR) {
    if (std::string machine = IpcMachineOf(remoteName); !machine.empty()) {
      std::lock_guard<std::mutex> lock(m_mutex);
      // A connection counts only once the system has accepted it, one per call, so repeated
      // connections to one machine each need their own cancel.
      ++m_ipcConnections[machine];
    }
  }
  return static_cast<Result>(status);
}

Result Win32Network::CancelConnection(const std::string& remoteName, std::uint32_t flags,
                                      bool force) {
  DWORD status = WNetCancelConnection2W(WideText(remoteName).c_str(), flags, force ? TRUE : FALSE);
  if (std::string machine = IpcMachineOf(remoteName); !machine.empty()) {
    // Whatever the system answers, the scan that held it is done with it.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ipcConnections.find(machine);
    // A cancel with no count recorded changes nothing. The entry goes when its count reaches zero.
    if (it != m_ipcConnections.end() && --it->second <= 0) m_ipcConnections.erase(it);
  }
  return static_cast<Result>(status);
}

}  // namespace pw
