#include "platform/remote/SmbSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/TextEncoding.h"
#include "platform/remote/PipeRetry.h"
#include "platform/remote/Smb2RpcPipe.h"
#include "platform/remote/SmbSettings.h"
#include "platform/smb2/Smb2Client.h"

namespace pw {
namespace {

std::mutex g_settingsMutex;
SmbSettings g_settings;
std::atomic<std::uint64_t> g_pipeWrites{0};
std::atomic<std::uint64_t> g_pipeReads{0};

void Wipe(std::vector<char>& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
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
    // A peer that breaks off or speaks no SMB2 during the login: a broken connection, not an
    // RPC error blaming the registry service.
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

  Result result = self->OpenWithOwnClient();
  self->WipePassword();
  if (result != kErrorSuccess) {
    self->Shutdown();
    return result;
  }
  *session = std::move(self);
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
    std::unique_ptr<smb2::Smb2Client> connection;
    // A pipe whose service is starting: the whole login again, bounded by the operation timeout.
    result = RetryWhilePipeStarts(
        [&] {
          connection = std::make_unique<smb2::Smb2Client>();
          return connection->Connect(client, MakeOwnIdentity());
        },
        client.timeout);
    // The session stands without the pipe: the registry connection reports it.
    if (result == kErrorSuccess || result == kPwRemoteRegistryUnavailable ||
        result == kPwPipeStarting || result == kPwRemoteRegistryDenied) {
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
  std::lock_guard lock(m_bindMutex);
  m_binding.reset();
}

Result SmbSession::Winreg(std::shared_ptr<WinregBinding>* binding) {
  const auto budget = std::chrono::milliseconds(std::max(CurrentSmbSettings().timeoutMs, 1));
  if (!m_link) return kErrorNotConnected;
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

}  // namespace pw
