/*
 * Opens one SMB login to a machine and hands out DCE/RPC bindings on named pipes beside it. Open
 * splits the user name and stores the credentials, then Connect resolves the machine and tries
 * each address in turn until one logs in; the password is wiped whether or not that succeeds.
 * After the login, Winreg keeps one shared \winreg binding guarded by m_bindMutex, and
 * ServiceControl opens a fresh \svcctl binding on each call. OpenBound records every binding in
 * m_bindings, and each RpcBinding adds its call count to the shared counter when it is destroyed,
 * so Figures can total live and finished bindings.
 */
#include "platform/remote/SmbSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/Secret.h"
#include "platform/TextEncoding.h"
#include "platform/remote/PipeRetry.h"
#include "platform/remote/RemoteResults.h"
#include "platform/rpc/ScmrStubs.h"
#include "platform/rpc/WinregStubs.h"
#include "platform/smb2/Smb2Client.h"

namespace pw {
namespace {

// The account of the effective user id; if no password entry is found, the USER variable;
// otherwise an empty name.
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
  // Entries of another family, or ones inet_ntop cannot render, are skipped, and each address is
  // listed only once, so Connect tries it once.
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
  // A name that resolves only to skipped entries counts as a machine that is not there.
  return addresses->empty() ? kErrorBadNetPath : kErrorSuccess;
}

}  // namespace

RpcBinding::~RpcBinding() {
  // The channel's calls move into the shared counter before the binding disappears from Figures'
  // live list, so the session total keeps them.
  if (channel && spentCalls) *spentCalls += channel->Calls();
  channel.reset();  // the channel refers to the pipe
  if (pipe) pipe->Close();
  pipe.reset();
}

void SmbSession::WipePassword() {
  Wipe(m_password);
  m_password.clear();
  m_password.shrink_to_fit();
}

smb2::NtlmIdentity SmbSession::MakeNtlmIdentity() const {
  // A Kerberos login takes no NTLM identity.
  if (m_anonymous || m_kerberos) return smb2::MakeIdentity(u"", u"", nullptr);
  std::u16string password = Utf8ToUtf16(std::string_view(m_password.data(), m_password.size()));
  // MakeIdentity wipes the password once hashed.
  return smb2::MakeIdentity(Utf8ToUtf16(m_user), Utf8ToUtf16(m_workgroup), &password);
}

Result SmbSession::Open(const std::string& machine, std::optional<std::string_view> userName,
                        std::optional<std::string_view> password, const SmbSettings& settings,
                        std::shared_ptr<SmbSession>* session) {
  std::shared_ptr<SmbSession> self(new SmbSession());
  self->m_settings = settings;
  self->m_machine = machine;
  // Kerberos is chosen by a missing password alone; an empty password is still a password login.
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
  // Anonymous needs a given password, and both it and the user name empty; a Kerberos login is
  // never anonymous.
  self->m_anonymous = !kerberos && self->m_user.empty() && self->m_password.empty();
  // For example, "CORP\alice" with a password gives "pw:CORP\alice", and "alice" without one gives
  // "krb:\alice".
  self->m_identity = (kerberos ? "krb:" : "pw:") + self->m_workgroup + "\\" + self->m_user;

  Result result = self->Connect();
  // Wiped on failure too; a failed login also shuts down whatever Connect left behind before
  // returning.
  self->WipePassword();
  if (result != kErrorSuccess) {
    self->Shutdown();
    return result;
  }
  *session = std::move(self);
  return kErrorSuccess;
}

Result SmbSession::Connect() {
  const SmbSettings& settings = m_settings;
  std::vector<std::string> addresses;
  if (Result r = ResolveMachine(m_machine, &addresses); r != kErrorSuccess) return r;

  smb2::ClientSettings client;
  // A port of 0 or one outside 1 to 65535 falls back to 445, and a timeout of 0 or less falls back
  // to 20000 ms.
  client.port = settings.port > 0 && settings.port <= 65535 ? settings.port : 445;
  client.timeout = std::chrono::milliseconds(settings.timeoutMs > 0 ? settings.timeoutMs : 20000);
  client.connection.server = Utf8ToUtf16(m_machine);
  client.connection.kerberos = m_kerberos;
  // No pipe at login: each opens when first asked for, on this login.
  client.connection.pipe.clear();
  Result result = kErrorBadNetPath;
  for (const std::string& address : addresses) {
    client.address = address;
    auto connection = std::make_shared<smb2::Smb2Client>();
    // A fresh identity is built for each attempt, because MakeIdentity consumes the password copy
    // it is given.
    result = connection->Connect(client, MakeNtlmIdentity());
    if (result == kErrorSuccess) {
      m_pipe = std::make_shared<Smb2Pipe>(std::move(connection));
      return kErrorSuccess;
    }
    // Only an address where nobody answers is a reason to try the next one.
    if (result != kErrorBadNetPath) break;
  }
  // If every address was unreachable, this carries the last kErrorBadNetPath. Otherwise it carries
  // the first other failure, such as a refused logon.
  return RemoteResult(RemoteStep::kLogin, result);
}

SmbSession::~SmbSession() {
  Shutdown();
  WipePassword();
}

void SmbSession::Shutdown() {
  if (m_pipe) m_pipe->Shutdown();
  // The connection is shut first, so a binding held elsewhere fails from then on. Dropping the
  // cached one under the lock keeps this from racing with Winreg.
  std::lock_guard lock(m_bindMutex);
  m_binding.reset();
}

SessionFigures SmbSession::Figures() {
  SessionFigures figures;
  std::lock_guard lock(m_figuresMutex);
  // Calls of bindings already destroyed; the live ones are added from their channels below.
  figures.rpcCalls = m_spentCalls->load();
  for (const std::weak_ptr<RpcBinding>& held : m_bindings) {
    if (std::shared_ptr<RpcBinding> binding = held.lock()) {
      figures.rpcCalls += binding->channel->Calls();
    }
  }
  if (m_pipe) figures.roundTrips = m_pipe->RoundTrips();
  figures.fileBytes = m_fileBytes->load();
  return figures;
}

Result SmbSession::UseConnection(const std::function<Result(smb2::Smb2Client&)>& use) {
  if (!m_pipe) return kErrorNotConnected;
  const Result r = m_pipe->UseConnection(use);
  // One code for a closed session, whichever layer noticed it.
  return r == kErrorPipeNotConnected ? kErrorNotConnected : r;
}

Result SmbSession::OpenBound(const std::u16string& pipe, const rpc::SyntaxId& interface,
                             std::shared_ptr<RpcBinding>* binding) {
  // A timeout of 0 or less gives a 1 ms budget for retrying the pipe open.
  const auto budget = std::chrono::milliseconds(std::max(m_settings.timeoutMs, 1));
  if (!m_pipe || m_pipe->Closed()) return kErrorNotConnected;
  auto fresh = std::make_shared<RpcBinding>();
  // Windows Server starts its Remote Registry service when \winreg is first asked for.
  if (Result r =
          RetryWhilePipeStarts([&] { return m_pipe->OpenSibling(pipe, &fresh->pipe); }, budget);
      r != kErrorSuccess) {
    return r;
  }
  fresh->channel = std::make_unique<rpc::RpcChannel>(*fresh->pipe);
  fresh->spentCalls = m_spentCalls;
  {
    std::lock_guard lock(m_figuresMutex);
    // Expired entries are pruned on each open, so the list only holds bindings that may still be
    // alive.
    std::erase_if(m_bindings, [](const std::weak_ptr<RpcBinding>& b) { return b.expired(); });
    // Registered before Bind so the bind call is counted even if it fails; the failing binding's
    // destructor then adds it to m_spentCalls.
    m_bindings.push_back(fresh);
  }
  if (Result r = fresh->channel->Bind(interface); r != kErrorSuccess) return r;
  *binding = std::move(fresh);
  return kErrorSuccess;
}

Result SmbSession::Winreg(std::shared_ptr<RpcBinding>* binding) {
  if (!m_pipe) return kErrorNotConnected;
  // Held across the open, so concurrent first callers wait and then share one binding.
  std::lock_guard lock(m_bindMutex);
  if (m_pipeError != kErrorSuccess) return m_pipeError;
  if (m_binding == nullptr) {
    std::shared_ptr<RpcBinding> fresh;
    const Result r = OpenBound(u"winreg", rpc::kWinregInterface, &fresh);
    const Result meaning = RemoteResult(RemoteStep::kOpenRegistry, r);
    // The login stood without the pipe: the registry connection reports it, and later ones
    // do not ask again.
    if (r == smb2::kPipeDenied || r == smb2::kPipeStarting || r == smb2::kPipeUnavailable) {
      m_pipeError = meaning;
    }
    // Failures other than the three pipe ones are not remembered, so the next call tries again.
    if (r != kErrorSuccess) return meaning;
    m_binding = std::move(fresh);
  }
  *binding = m_binding;
  return kErrorSuccess;
}

Result SmbSession::ServiceControl(std::shared_ptr<RpcBinding>* binding) {
  // Not cached: each caller gets its own pipe, closed when that binding is released.
  return RemoteResult(RemoteStep::kOpenServiceControl,
                      OpenBound(u"svcctl", rpc::kSvcctlInterface, binding));
}

}  // namespace pw
