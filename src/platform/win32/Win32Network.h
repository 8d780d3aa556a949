#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/NetworkService.h"

namespace pw {

// ipc$ connections through the system's own network client: WNetAddConnection2W and
// WNetCancelConnection2W.
class Win32Network final : public NetworkService {
 public:
  // The system's client always uses the standard port; asking for another makes every
  // connection fail with kPwPortNotSelectable rather than silently use the standard one.
  explicit Win32Network(std::optional<unsigned> port = std::nullopt);

  Result AddConnection(const std::string& remoteName, std::optional<std::string_view> password,
                       std::optional<std::string_view> userName, std::uint32_t flags) override;
  Result CancelConnection(const std::string& remoteName, std::uint32_t flags, bool force) override;

  // Whether this program holds an ipc$ connection to machine (named as it was connected,
  // letter case aside): a registry that then cannot be reached is refused by the computer,
  // not missing from the network.
  bool HoldsIpcConnection(std::string_view machine) const;

 private:
  const unsigned m_port;  // 0: the standard port
  mutable std::mutex m_mutex;
  std::map<std::string, int> m_ipcConnections;  // lower-case machine name: connections held
};

// The machine of a "\\machine\ipc$" remote name in lower case; empty for any other share.
std::string IpcMachineOf(std::string_view remoteName);

}  // namespace pw
