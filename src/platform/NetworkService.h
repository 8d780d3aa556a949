#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ResultCodes.h"

namespace pw {

inline constexpr std::uint32_t kConnectUpdateProfile = 1;

// WNetAddConnection2A / WNetCancelConnection2A for "\\machine\share" remote names.
// user/password: std::nullopt = the logged-on user's own credentials; empty = anonymous.
class NetworkService {
 public:
  virtual ~NetworkService() = default;
  virtual Result AddConnection(const std::string& remoteName,
                               std::optional<std::string_view> password,
                               std::optional<std::string_view> userName, std::uint32_t flags) = 0;
  virtual Result CancelConnection(const std::string& remoteName, std::uint32_t flags,
                                  bool force) = 0;
};

}  // namespace pw
