#pragma once
// One authenticated session with a tree connection to a machine's IPC$ share, and the \winreg
// pipe on it, over our own SMB2/3 client (one round trip per RPC call): name and password,
// null session, or the logged-on user's Kerberos ticket.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ResultCodes.h"
#include "platform/smb/RpcChannel.h"
#include "platform/smb2/Ntlm.h"

struct _SMBCCTX;
struct _SMBCFILE;

namespace pw {

class SmbPipe;
class Smb2Link;

// A bound DCE/RPC association on a machine's \winreg pipe; the registry handles opened through
// it keep it alive.
struct WinregBinding {
  std::unique_ptr<rpc::PipeIo> pipe;
  std::unique_ptr<rpc::RpcChannel> channel;
  ~WinregBinding();
};

class SmbSession : public std::enable_shared_from_this<SmbSession> {
 public:
  // std::nullopt user name: the logged-on user; std::nullopt password: the Kerberos ticket
  // cache. Empty name and password: an anonymous session. The password is wiped as soon as
  // the session stands.
  static Result Open(const std::string& machine, std::optional<std::string_view> userName,
                     std::optional<std::string_view> password,
                     std::shared_ptr<SmbSession>* session);
  ~SmbSession();
  SmbSession(const SmbSession&) = delete;
  SmbSession& operator=(const SmbSession&) = delete;

  // A bound channel to \winreg. On our own client one pipe and binding serve every registry
  // connection of the session (a second one costs no round trip); on a library session each
  // call opens a pipe of its own and binds it.
  Result Winreg(std::shared_ptr<WinregBinding>* binding);
  // Closes the session and every pipe on it; pipes still held fail from then on.
  void Shutdown();

  // The identity the session was made for, to tell a second connection with the same
  // credentials from a conflicting one.
  const std::string& Identity() const { return m_identity; }

 private:
  friend class SmbPipe;
  SmbSession() = default;
  static void OnAuth(_SMBCCTX* context, const char* server, const char* share, char* workgroup,
                     int workgroupLength, char* user, int userLength, char* password,
                     int passwordLength);
  Result OpenWithLibrary(bool kerberos);
  Result OpenWithOwnClient();
  smb2::NtlmIdentity MakeOwnIdentity() const;
  Result OpenLibraryPipe(const std::string& name, std::unique_ptr<SmbPipe>* pipe);
  std::string PipeUrl(const std::string& name) const;
  void WipePassword();

  std::string m_machine;
  std::string m_workgroup;
  std::string m_user;
  std::vector<char> m_password;
  bool m_anonymous = false;
  bool m_kerberos = false;  // the logged-on user's ticket
  std::string m_identity;

  // libsmbclient sessions
  _SMBCCTX* m_context = nullptr;  // guarded by the library's lock, as every call into it
  _SMBCFILE* m_spare = nullptr;   // the winreg pipe the connection check opened

  // our own client's sessions
  std::shared_ptr<Smb2Link> m_link;
  Result m_pipeError = kErrorSuccess;  // the login stood but \winreg could not be opened
  std::mutex m_bindMutex;
  std::shared_ptr<WinregBinding> m_binding;
};

class SmbPipe final : public rpc::PipeIo {
 public:
  SmbPipe(std::shared_ptr<SmbSession> session, _SMBCFILE* file)
      : m_session(std::move(session)), m_file(file) {}
  ~SmbPipe() override;
  Result Write(rpc::ByteView data) override;
  Result ReadExact(std::uint8_t* data, std::size_t size) override;

 private:
  std::shared_ptr<SmbSession> m_session;
  _SMBCFILE* m_file;
};

// Counts DCE/RPC calls for ReadSmbCounters.
std::atomic<std::uint64_t>& RpcCallCounter();

// Result codes for errno values of libsmbclient.
Result MapConnectErrno(int error, bool anonymous);
Result MapPipeErrno(int error);
// Result codes for what our own client's login returned: the same texts the library's path
// gives for the same failures.
Result MapOwnLoginResult(Result code);

}  // namespace pw
