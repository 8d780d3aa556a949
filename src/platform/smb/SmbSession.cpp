#include "platform/smb/SmbSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/TextEncoding.h"
#include "platform/smb/SmbSettings.h"
#include "platform/smb2/Smb2Client.h"
#include "platform/smb2/Smb2RpcPipe.h"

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

// The addresses a machine name stands for, in the resolver's order. Addresses are taken as
// they are; names go through the system's resolver (hosts file, DNS).
Result ResolveMachine(const std::string& machine, std::vector<std::string>* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(machine.c_str(), nullptr, &hints, &found);
  if (error == EAI_MEMORY) return kErrorNotEnoughMemory;
  if (error != 0) return kErrorBadNetPath;  // no such name: as for a machine not there
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (a->ai_family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    } else if (a->ai_family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    }
    if (raw == nullptr || inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) continue;
    if (std::find(addresses->begin(), addresses->end(), text) == addresses->end()) {
      addresses->push_back(text);
    }
  }
  freeaddrinfo(found);
  return addresses->empty() ? kErrorBadNetPath : kErrorSuccess;
}

}  // namespace

// Our own client's connection, shared by the session and the pipe of its binding: calls are
// serialised, and after Shutdown every call fails instead of reaching a closed connection.
class Smb2Link final : public smb2::PipeTransport {
 public:
  explicit Smb2Link(std::unique_ptr<smb2::Smb2Client> client) : m_client(std::move(client)) {}
  Result Transceive(smb2::ByteView request, smb2::Bytes* response) override {
    std::lock_guard lock(m_mutex);
    if (m_client == nullptr) return kErrorPipeNotConnected;
    ++g_pipeWrites;
    return m_client->Transceive(request, response);
  }
  Result Read(smb2::Bytes* response) override {
    std::lock_guard lock(m_mutex);
    if (m_client == nullptr) return kErrorPipeNotConnected;
    ++g_pipeReads;
    return m_client->Read(response);
  }
  Result TransceiveMany(const std::vector<smb2::Bytes>& requests,
                        std::vector<smb2::Bytes>* answers) override {
    std::lock_guard lock(m_mutex);
    if (m_client == nullptr) return kErrorPipeNotConnected;
    g_pipeWrites += requests.size();
    return m_client->TransceiveMany(requests, answers);
  }
  bool Connected() {
    std::lock_guard lock(m_mutex);
    return m_client != nullptr;
  }
  void Shutdown() {
    std::unique_ptr<smb2::Smb2Client> closing;
    {
      std::lock_guard lock(m_mutex);
      closing = std::move(m_client);
    }
    if (closing) closing->Disconnect();
  }

 private:
  std::mutex m_mutex;
  std::unique_ptr<smb2::Smb2Client> m_client;
};

namespace {

// The RPC channel's pipe over the link: the request and its answer in one transceive.
class Smb2LinkPipe final : public rpc::PipeIo {
 public:
  explicit Smb2LinkPipe(std::shared_ptr<Smb2Link> link)
      : m_link(std::move(link)), m_pipe(*m_link) {}
  Result Write(rpc::ByteView data) override { return m_pipe.Write(data); }
  Result ReadExact(std::uint8_t* data, std::size_t size) override {
    return m_pipe.ReadExact(data, size);
  }
  bool CanExchangeMany() const override { return true; }
  bool Closed() override { return !m_link->Connected(); }
  Result ExchangeMany(const std::vector<rpc::Bytes>& requests,
                      std::vector<rpc::Bytes>* answers) override {
    return m_pipe.ExchangeMany(requests, answers);
  }

 private:
  std::shared_ptr<Smb2Link> m_link;
  smb2::Smb2RpcPipe m_pipe;
};

}  // namespace

WinregBinding::~WinregBinding() {
  channel.reset();  // the channel refers to the pipe
  pipe.reset();
}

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

smb2::NtlmIdentity SmbSession::MakeOwnIdentity() const {
  // A Kerberos login takes no NTLM identity.
  if (m_anonymous || m_kerberos) return smb2::MakeIdentity(u"", u"", nullptr);
  std::u16string password = Utf8ToUtf16(std::string_view(m_password.data(), m_password.size()));
  // MakeIdentity wipes the password once hashed.
  return smb2::MakeIdentity(Utf8ToUtf16(m_user), Utf8ToUtf16(m_workgroup), &password);
}

Result MapOwnLoginResult(Result code) {
  switch (code) {
    // A peer that breaks off or speaks no SMB2 during the login: what the library's path
    // reports for a broken connection.
    case kRpcProtocolError:
    case kRpcServerUnavailable:
    case kErrorPipeNotConnected:
      return kErrorUnexpectedNetworkError;
    default:
      return code;
  }
}

Result SmbSession::Open(const std::string& machine, std::optional<std::string_view> userName,
                        std::optional<std::string_view> password,
                        std::shared_ptr<SmbSession>* session) {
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
  self->m_kerberos = kerberos;
  self->m_anonymous = !kerberos && self->m_user.empty() && self->m_password.empty();
  self->m_identity = (kerberos ? "krb:" : "pw:") + self->m_workgroup + "\\" + self->m_user;

  Result result = CurrentSmbSettings().useLibsmbclient ? self->OpenWithLibrary(kerberos)
                                                       : self->OpenWithOwnClient();
  self->WipePassword();
  if (result != kErrorSuccess) {
    self->Shutdown();
    return result;
  }
  *session = std::move(self);
  return kErrorSuccess;
}

Result SmbSession::OpenWithLibrary(bool kerberos) {
  const SmbSettings settings = CurrentSmbSettings();
  {
    std::lock_guard lock(LibraryMutex());
    m_context = smbc_new_context();
    if (m_context == nullptr) return kErrorNotEnoughMemory;
    SMBCCTX* context = m_context;
    smbc_setDebug(context, 0);
    smbc_setOptionDebugToStderr(context, 1);
    smbc_setOptionUserData(context, this);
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
      m_context = nullptr;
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
    file = smbc_getFunctionOpen(m_context)(m_context, PipeUrl(kWinregPipe).c_str(), O_RDWR, 0);
    error = errno;
  }
  WipePassword();
  if (file == nullptr && error != ENOENT) return MapConnectErrno(error, m_anonymous);
  m_spare = file;
  return kErrorSuccess;
}

Result SmbSession::OpenWithOwnClient() {
  const SmbSettings settings = CurrentSmbSettings();
  std::vector<std::string> addresses;
  if (Result r = ResolveMachine(m_machine, &addresses); r != kErrorSuccess) return r;

  smb2::ClientSettings client;
  client.port = settings.port > 0 && settings.port <= 65535 ? settings.port : 445;
  client.timeout = std::chrono::milliseconds(settings.timeoutMs > 0 ? settings.timeoutMs : 20000);
  client.connection.server = Utf8ToUtf16(m_machine);
  client.connection.kerberos = m_kerberos;
  Result result = kErrorBadNetPath;
  for (const std::string& address : addresses) {
    client.address = address;
    auto connection = std::make_unique<smb2::Smb2Client>();
    result = connection->Connect(client, MakeOwnIdentity());
    // The session stands without the pipe: the registry connection reports it.
    if (result == kErrorSuccess || result == kPwRemoteRegistryUnavailable) {
      if (result != kErrorSuccess) {
        m_pipeError = result;
        connection.reset();
      }
      m_link = std::make_shared<Smb2Link>(std::move(connection));
      return kErrorSuccess;
    }
    // Only an address where nobody answers is a reason to try the next one.
    if (result != kErrorBadNetPath) break;
  }
  return MapOwnLoginResult(result);
}

SmbSession::~SmbSession() {
  Shutdown();
  WipePassword();
}

void SmbSession::Shutdown() {
  if (m_link) m_link->Shutdown();
  {
    std::lock_guard lock(m_bindMutex);
    m_binding.reset();
  }
  std::lock_guard lock(LibraryMutex());
  if (m_context == nullptr) return;
  // Shutting the context down closes every file and connection on it.
  smbc_free_context(m_context, 1);
  m_context = nullptr;
  m_spare = nullptr;
}

Result SmbSession::Winreg(std::shared_ptr<WinregBinding>* binding) {
  const auto budget = std::chrono::milliseconds(std::max(CurrentSmbSettings().timeoutMs, 1));
  if (!m_link) {
    auto fresh = std::make_shared<WinregBinding>();
    std::unique_ptr<SmbPipe> pipe;
    if (Result r = OpenLibraryPipe(kWinregPipe, &pipe); r != kErrorSuccess) return r;
    fresh->pipe = std::move(pipe);
    fresh->channel = std::make_unique<rpc::RpcChannel>(*fresh->pipe, budget);
    ++RpcCallCounter();
    if (Result r = fresh->channel->Bind(); r != kErrorSuccess) return r;
    *binding = std::move(fresh);
    return kErrorSuccess;
  }
  if (m_pipeError != kErrorSuccess) return m_pipeError;
  std::lock_guard lock(m_bindMutex);
  if (m_binding == nullptr) {
    if (!m_link->Connected()) return kErrorNotConnected;
    auto fresh = std::make_shared<WinregBinding>();
    fresh->pipe = std::make_unique<Smb2LinkPipe>(m_link);
    fresh->channel = std::make_unique<rpc::RpcChannel>(*fresh->pipe, budget);
    ++RpcCallCounter();
    if (Result r = fresh->channel->Bind(); r != kErrorSuccess) return r;
    m_binding = std::move(fresh);
  }
  *binding = m_binding;
  return kErrorSuccess;
}

Result SmbSession::OpenLibraryPipe(const std::string& name, std::unique_ptr<SmbPipe>* pipe) {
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
