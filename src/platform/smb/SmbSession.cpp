#include "platform/smb/SmbSession.h"

#include <fcntl.h>
#include <libsmbclient.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/smb/SmbSettings.h"

namespace pw {
namespace {

constexpr char kWinregPipe[] = "winreg";

std::mutex g_settingsMutex;
SmbSettings g_settings;
std::atomic<std::uint64_t> g_pipeWrites{0};
std::atomic<std::uint64_t> g_pipeReads{0};

// libsmbclient keeps process-wide state (its talloc stack frames among it) and this build
// exports no way to make that state per thread, so every call into it is serialised. Sessions
// to different machines still interleave between calls.
std::mutex& LibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

void Wipe(std::vector<char>& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

void CopyOut(char* target, int capacity, const char* text, std::size_t length) {
  if (capacity <= 0) return;
  std::size_t n = std::min(length, static_cast<std::size_t>(capacity - 1));
  if (n > 0) std::memcpy(target, text, n);
  target[n] = '\0';
}

std::string LogonName() {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

}  // namespace

void ConfigureSmb(const SmbSettings& settings) {
  std::lock_guard lock(g_settingsMutex);
  g_settings = settings;
}

SmbSettings CurrentSmbSettings() {
  std::lock_guard lock(g_settingsMutex);
  return g_settings;
}

std::atomic<std::uint64_t>& RpcCallCounter() {
  static std::atomic<std::uint64_t> calls{0};
  return calls;
}

SmbCounters ReadSmbCounters() {
  return {RpcCallCounter().load(), g_pipeWrites.load(), g_pipeReads.load()};
}

Result MapConnectErrno(int error, bool anonymous) {
  switch (error) {
    case EACCES:
    case EPERM:
      // A refused anonymous session is not a wrong password.
      return anonymous ? kErrorAccessDenied : kErrorLogonFailure;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EADDRNOTAVAIL:
    case ENODEV:
    case ENXIO:
      return kErrorBadNetPath;
    case ETIMEDOUT:
      return kErrorTimeout;
    case EINVAL:
      return kErrorNotSupported;  // e.g. no SMB dialect in common
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorUnexpectedNetworkError;
  }
}

Result MapPipeErrno(int error) {
  switch (error) {
    case ENOENT:
      return kPwRemoteRegistryUnavailable;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ETIMEDOUT:
      return kErrorTimeout;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kRpcServerUnavailable;
  }
}

void SmbSession::OnAuth(SMBCCTX* context, const char*, const char*, char* workgroup,
                        int workgroupLength, char* user, int userLength, char* password,
                        int passwordLength) {
  auto* self = static_cast<SmbSession*>(smbc_getOptionUserData(context));
  if (self == nullptr) return;
  CopyOut(workgroup, workgroupLength, self->m_workgroup.data(), self->m_workgroup.size());
  CopyOut(user, userLength, self->m_user.data(), self->m_user.size());
  // After the session stands the password is gone; libsmbclient then finds the cached
  // connection by server, share and user name alone.
  CopyOut(password, passwordLength, self->m_password.data(), self->m_password.size());
}

std::string SmbSession::PipeUrl(const std::string& name) const {
  return "smb://" + m_machine + "/IPC$/" + name;
}

void SmbSession::WipePassword() { Wipe(m_password); }

Result SmbSession::Open(const std::string& machine, std::optional<std::string_view> userName,
                        std::optional<std::string_view> password,
                        std::shared_ptr<SmbSession>* session) {
  const SmbSettings settings = CurrentSmbSettings();
  std::shared_ptr<SmbSession> self(new SmbSession());
  self->m_machine = machine;
  const bool kerberos = !password.has_value();
  std::string name = userName.has_value() ? std::string(*userName) : LogonName();
  // "DOMAIN\name" names the domain apart.
  if (std::size_t slash = name.find('\\'); slash != std::string::npos) {
    self->m_workgroup = name.substr(0, slash);
    name.erase(0, slash + 1);
  }
  self->m_user = name;
  if (password.has_value()) self->m_password.assign(password->begin(), password->end());
  self->m_anonymous = !kerberos && self->m_user.empty() && self->m_password.empty();
  self->m_identity = (kerberos ? "krb:" : "pw:") + self->m_workgroup + "\\" + self->m_user;

  {
    std::lock_guard lock(LibraryMutex());
    self->m_context = smbc_new_context();
    if (self->m_context == nullptr) {
      self->WipePassword();
      return kErrorNotEnoughMemory;
    }
    SMBCCTX* context = self->m_context;
    smbc_setDebug(context, 0);
    smbc_setOptionDebugToStderr(context, 1);
    smbc_setOptionUserData(context, self.get());
    smbc_setFunctionAuthDataWithContext(context, &SmbSession::OnAuth);
    // Without this a wrong password quietly becomes an anonymous session.
    smbc_setOptionNoAutoAnonymousLogin(context, 1);
    smbc_setTimeout(context, settings.timeoutMs > 0 ? settings.timeoutMs : 20000);
    if (settings.port > 0 && settings.port <= 65535) {
      smbc_setPort(context, static_cast<std::uint16_t>(settings.port));
    }
    if (kerberos) {
      smbc_setOptionUseKerberos(context, 1);
      smbc_setOptionFallbackAfterKerberos(context, 0);
      smbc_setOptionUseCCache(context, 1);
    }
    if (smbc_init_context(context) == nullptr) {
      int error = errno;
      smbc_free_context(context, 1);
      self->m_context = nullptr;
      self->WipePassword();
      return error == ENOMEM ? kErrorNotEnoughMemory : kErrorUnexpectedNetworkError;
    }
  }

  // The public interface has no bare tree connect: opening a pipe makes the session and the
  // IPC$ tree connection. The winreg pipe is kept for the registry; a server without it still
  // has a session (the registry connection reports the missing pipe).
  SMBCFILE* file = nullptr;
  int error = 0;
  {
    std::lock_guard lock(LibraryMutex());
    errno = 0;
    file = smbc_getFunctionOpen(self->m_context)(self->m_context,
                                                 self->PipeUrl(kWinregPipe).c_str(), O_RDWR, 0);
    error = errno;
  }
  self->WipePassword();
  if (file == nullptr && error != ENOENT) {
    Result code = MapConnectErrno(error, self->m_anonymous);
    self->Shutdown();
    return code;
  }
  self->m_spare = file;
  *session = std::move(self);
  return kErrorSuccess;
}

SmbSession::~SmbSession() {
  Shutdown();
  WipePassword();
}

void SmbSession::Shutdown() {
  std::lock_guard lock(LibraryMutex());
  if (m_context == nullptr) return;
  // Shutting the context down closes every file and connection on it.
  smbc_free_context(m_context, 1);
  m_context = nullptr;
  m_spare = nullptr;
}

Result SmbSession::OpenPipe(const std::string& name, std::unique_ptr<SmbPipe>* pipe) {
  std::lock_guard lock(LibraryMutex());
  if (m_context == nullptr) return kErrorNotConnected;
  if (name == kWinregPipe && m_spare != nullptr) {
    *pipe = std::make_unique<SmbPipe>(shared_from_this(), m_spare);
    m_spare = nullptr;
    return kErrorSuccess;
  }
  errno = 0;
  SMBCFILE* file = smbc_getFunctionOpen(m_context)(m_context, PipeUrl(name).c_str(), O_RDWR, 0);
  if (file == nullptr) return MapPipeErrno(errno);
  *pipe = std::make_unique<SmbPipe>(shared_from_this(), file);
  return kErrorSuccess;
}

SmbPipe::~SmbPipe() {
  std::lock_guard lock(LibraryMutex());
  if (m_session->m_context != nullptr && m_file != nullptr) {
    smbc_getFunctionClose(m_session->m_context)(m_session->m_context, m_file);
  }
}

Result SmbPipe::Write(rpc::ByteView data) {
  std::lock_guard lock(LibraryMutex());
  SMBCCTX* context = m_session->m_context;
  if (context == nullptr) return kErrorPipeNotConnected;
  ++g_pipeWrites;
  errno = 0;
  ssize_t written = smbc_getFunctionWrite(context)(context, m_file, data.data(), data.size());
  if (written < 0) return MapPipeErrno(errno);
  if (static_cast<std::size_t>(written) != data.size()) return kRpcServerUnavailable;
  return kErrorSuccess;
}

Result SmbPipe::ReadExact(std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(LibraryMutex());
  SMBCCTX* context = m_session->m_context;
  if (context == nullptr) return kErrorPipeNotConnected;
  std::size_t done = 0;
  while (done < size) {
    ++g_pipeReads;
    errno = 0;
    ssize_t got = smbc_getFunctionRead(context)(context, m_file, data + done, size - done);
    if (got < 0) return MapPipeErrno(errno);
    if (got == 0) return kRpcServerUnavailable;  // the peer closed the pipe
    done += static_cast<std::size_t>(got);
  }
  return kErrorSuccess;
}

}  // namespace pw
