#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/NetworkService.h"

namespace pw {

// How a scan authenticates to a remote target (radio buttons 1006, 1007, 1008).
enum class CredentialMode { NullSession = 0, CurrentCredentials = 1, AdminCredentials = 2 };

// Opens and cancels the connection to a target's share ("\\machine\share").
class ShareConnection {
 public:
  explicit ShareConnection(NetworkService& network);
  virtual ~ShareConnection();

  // 1 when the connection exists afterwards, else 0. std::nullopt user name and password ask
  // for the logged-on user's own credentials; two empty texts for an anonymous session.
  int Connect(const std::string& machine, const std::string& share,
              std::optional<std::string_view> userName, std::optional<std::string_view> password,
              std::uint32_t flags);
  int Disconnect(const std::string& machine, const std::string& share, std::uint32_t flags,
                 int force);

  // "\\" machine "\" share; false when it does not fit the 260-character buffer.
  static bool BuildRemoteName(const std::string& machine, const std::string& share,
                              std::string* remoteName);

  // The network service's code for the last Connect (0 after a success); the window shows only
  // "Login Failed!", the command line may say more.
  Result LastConnectResult() const { return m_lastResult; }

 private:
  NetworkService& m_network;
  Result m_lastResult = kErrorSuccess;
};

}  // namespace pw
