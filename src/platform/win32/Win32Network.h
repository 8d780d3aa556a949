#pragma once
#include <atomic>
#include <optional>

#include "platform/NetworkService.h"

namespace pw {

// ipc$ connections through the system's own network client: WNetAddConnection2W and
// WNetCancelConnection2W.
class Win32Network final : public NetworkService {
 public:
  Result AddConnection(const std::string& remoteName, std::optional<std::string_view> password,
                       std::optional<std::string_view> userName, std::uint32_t flags) override;
  Result CancelConnection(const std::string& remoteName, std::uint32_t flags, bool force) override;

  // The system's client always uses the standard port; asking for another makes every
  // connection fail with kPwPortNotSelectable rather than silently use the standard one.
  void SelectPort(std::optional<unsigned> port);

 private:
  std::atomic<unsigned> m_port{0};  // 0: the standard port
};

}  // namespace pw
