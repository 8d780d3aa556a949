#pragma once
// One authenticated session with a tree connection to a machine's IPC$ share, and the \winreg
// pipe on it, over our own SMB2/3 client (one round trip per RPC call): name and password,
// null session, or the logged-on user's Kerberos ticket.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ResultCodes.h"
#include "platform/remote/Smb2Pipe.h"
#include "platform/remote/SmbSettings.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/smb2/Ntlm.h"

namespace pw {

// A bound DCE/RPC association on a machine's \winreg pipe; the registry handles opened through
// it keep it alive.
struct WinregBinding {
  std::shared_ptr<Smb2Pipe> pipe;
  std::unique_ptr<rpc::RpcChannel> channel;  // over *pipe
  ~WinregBinding();
};

class SmbSession {
 public:
  // std::nullopt user name: the logged-on user; std::nullopt password: the Kerberos ticket
  // cache. Empty name and password: an anonymous session. The password is wiped as soon as
  // the session stands.
  static Result Open(const std::string& machine, std::optional<std::string_view> userName,
                     std::optional<std::string_view> password, const SmbSettings& settings,
                     std::shared_ptr<SmbSession>* session);
  ~SmbSession();
  SmbSession(const SmbSession&) = delete;
  SmbSession& operator=(const SmbSession&) = delete;

  // A bound channel to \winreg. One pipe and binding serve every registry connection of the
  // session (a second one costs no round trip).
  Result Winreg(std::shared_ptr<WinregBinding>* binding);
  // Closes the session and every pipe on it; pipes still held fail from then on.
  void Shutdown();

  // The identity the session was made for, to tell a second connection with the same
  // credentials from a conflicting one.
  const std::string& Identity() const { return m_identity; }

 private:
  SmbSession() = default;
  Result Connect();
  smb2::NtlmIdentity MakeNtlmIdentity() const;
  void WipePassword();

  SmbSettings m_settings;
  std::string m_machine;
  std::string m_workgroup;
  std::string m_user;
  std::vector<char> m_password;
  bool m_anonymous = false;
  bool m_kerberos = false;  // the logged-on user's ticket
  std::string m_identity;

  std::shared_ptr<Smb2Pipe> m_pipe;
  Result m_pipeError = kErrorSuccess;  // the login stood but \winreg could not be opened
  std::mutex m_bindMutex;
  std::shared_ptr<WinregBinding> m_binding;
};

// What a failed login means to the caller: a peer that breaks off or speaks no SMB2 is a broken
// connection, not an RPC failure that would blame the registry service.
Result MapLoginResult(Result code);

}  // namespace pw
