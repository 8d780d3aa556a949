#pragma once
// One authenticated session with a tree connection to a machine's IPC$ share, and the named
// pipes on it (\winreg, \svcctl), over our own SMB2/3 client (one round trip per RPC call):
// name and password, null session, or the logged-on user's Kerberos ticket. The pipes open
// when first asked for, so that a Remote Registry service started over \svcctl on the same
// login is there by the time \winreg is opened.
#include <atomic>
#include <functional>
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

// A bound DCE/RPC association on one of a machine's pipes; the handles opened through it keep
// it alive, and the last of them to go closes the pipe.
struct RpcBinding {
  std::shared_ptr<Smb2Pipe> pipe;
  std::unique_ptr<rpc::RpcChannel> channel;  // over *pipe
  // Where the channel's calls are added when it goes, for the session's figures.
  std::shared_ptr<std::atomic<std::uint64_t>> spentCalls;
  ~RpcBinding();
};

// What a session has cost so far, for measurements.
struct SessionFigures {
  std::uint64_t rpcCalls = 0;    // DCE/RPC calls, binds included
  std::uint64_t roundTrips = 0;  // SMB2 flights, login and logoff included
  std::uint64_t fileBytes = 0;   // bytes of files read (their READ answers' data)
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
  // session (a second one costs no round trip). A pipe whose service is starting is asked for
  // again, bounded by the operation timeout. No pipe or no winreg behind it:
  // kPwRemoteRegistryUnavailable; the pipe refused: kPwRemoteRegistryDenied.
  Result Winreg(std::shared_ptr<RpcBinding>* binding);
  // A \svcctl pipe of its own on the same login, bound to the service control manager:
  // kErrorAccessDenied when the pipe refuses the account, kRpcServerUnavailable when there is
  // none, kRpcUnknownIf when the interface is refused. The pipe closes when the binding goes.
  Result ServiceControl(std::shared_ptr<RpcBinding>* binding);
  // Runs `use` with the login's connection, between the pipes' calls: other shares of the
  // same login (no second logon). kErrorNotConnected once the session is closed.
  Result UseConnection(const std::function<Result(smb2::Smb2Client&)>& use);
  // Adds to the figures what was read of files through UseConnection.
  void CountFileBytes(std::uint64_t bytes) { *m_fileBytes += bytes; }
  // An anonymous login: no share but IPC$ lets it in.
  bool Anonymous() const { return m_anonymous; }
  // The machine as the login reached it (the server's name in share paths).
  const std::string& Machine() const { return m_machine; }
  // Closes the session and every pipe on it; pipes still held fail from then on.
  void Shutdown();
  // Calls and round trips made on this session so far.
  SessionFigures Figures();

  // The identity the session was made for, to tell a second connection with the same
  // credentials from a conflicting one.
  const std::string& Identity() const { return m_identity; }

 private:
  SmbSession() = default;
  Result Connect();
  // Opens and binds a pipe; failures are the client's and the RPC layer's neutral codes.
  Result OpenBound(const std::u16string& pipe, const rpc::SyntaxId& interface,
                   std::shared_ptr<RpcBinding>* binding);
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

  std::shared_ptr<Smb2Pipe> m_pipe;    // the login's connection; the pipes open beside it
  Result m_pipeError = kErrorSuccess;  // the login stood but \winreg could not be opened
  std::mutex m_bindMutex;
  std::shared_ptr<RpcBinding> m_binding;
  std::mutex m_figuresMutex;
  std::vector<std::weak_ptr<RpcBinding>> m_bindings;  // those standing, for the figures
  std::shared_ptr<std::atomic<std::uint64_t>> m_spentCalls =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unique_ptr<std::atomic<std::uint64_t>> m_fileBytes =
      std::make_unique<std::atomic<std::uint64_t>>(0);
};

}  // namespace pw
