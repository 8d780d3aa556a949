/*
 * Builds the "\\machine\share" name for a target and hands it to the network service to open or
 * cancel the connection. Connect records the service's code in m_lastResult, so LastConnectResult
 * reports the last attempt even when the name never reached the service. Disconnect keeps no code
 * and answers only 1 or 0.
 */
#include "scan/ShareConnection.h"

namespace pw {

namespace {
// The limit is 260 characters including the terminator, so the joined name may have at most 259
// characters.
constexpr std::size_t kRemoteNameBuffer = 260;  // characters, the terminating zero included
}

ShareConnection::ShareConnection(NetworkService& network) : m_network(network) {}
ShareConnection::~ShareConnection() = default;

bool ShareConnection::BuildRemoteName(const std::string& machine, const std::string& share,
                                      std::string* remoteName) {
  // Example: machine "host" and share "ipc$" give "\\host\ipc$", 11 characters; 11 + 1 = 12 fits
  // the limit.
  std::string name = "\\\\" + machine + "\\" + share;
  // On a name that is too long, *remoteName is left unchanged.
  if (name.size() + 1 > kRemoteNameBuffer) return false;
  *remoteName = std::move(name);
  return true;
}

int ShareConnection::Connect(const std::string& machine, const std::string& share,
                             std::optional<std::string_view> userName,
                             std::optional<std::string_view> password, std::uint32_t flags) {
  std::string remoteName;
  if (!BuildRemoteName(machine, share, &remoteName)) {
    // A name too long to build is reported as a bad network path, and the service is never called.
    m_lastResult = kErrorBadNetPath;
    return 0;
  }
  m_lastResult = m_network.AddConnection(remoteName, password, userName, flags);
  return m_lastResult == kErrorSuccess ? 1 : 0;
}

int ShareConnection::Disconnect(const std::string& machine, const std::string& share,
                                std::uint32_t flags, int force) {
  std::string remoteName;
  // A name too long to build returns 0 without asking the service to cancel anything.
  if (!BuildRemoteName(machine, share, &remoteName)) return 0;
  return m_network.CancelConnection(remoteName, flags, force != 0) == kErrorSuccess ? 1 : 0;
}

}  // namespace pw
