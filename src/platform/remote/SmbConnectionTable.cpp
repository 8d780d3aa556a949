#include "platform/remote/SmbConnectionTable.h"

#include "platform/AsciiText.h"
#include "platform/TargetNames.h"

namespace pw {
namespace {

std::string KeyFor(const std::string& machine) { return AsciiLowerCase(machine); }

}  // namespace

bool SmbConnectionTable::ParseRemoteName(const std::string& remoteName, std::string* machine,
                                         std::string* share) {
  if (remoteName.size() < 2 || remoteName[0] != '\\' || remoteName[1] != '\\') return false;
  std::size_t slash = remoteName.find('\\', 2);
  if (slash == std::string::npos) return false;
  std::string host = remoteName.substr(2, slash - 2);
  // Outside text must not change where we connect; and 0.0.0.0 would reach this computer.
  if (!IsTargetName(host) || NoComputerReason(host) != nullptr) return false;
  *machine = std::move(host);
  *share = remoteName.substr(slash + 1);
  return true;
}

Result SmbConnectionTable::AddConnection(const std::string& remoteName,
                                         std::optional<std::string_view> password,
                                         std::optional<std::string_view> userName, std::uint32_t) {
  std::string machine, share;
  if (!ParseRemoteName(remoteName, &machine, &share)) return kErrorBadNetPath;
  // Only the IPC$ share is served: the registry is all this backend reaches.
  if (AsciiLowerCase(share) != "ipc$") return kErrorBadNetName;

  // Connecting takes network round trips; the table is locked only around its own changes.
  std::shared_ptr<SmbSession> session;
  Result result = SmbSession::Open(machine, userName, password, m_settings, &session);
  if (result != kErrorSuccess) return result;

  std::lock_guard lock(m_mutex);
  auto [it, inserted] = m_entries.try_emplace(KeyFor(machine));
  if (!inserted) {
    session->Shutdown();  // the one already standing serves both, or conflicts
    Retire(*session);
    if (it->second.session->Identity() != session->Identity()) {
      return kErrorSessionCredentialConflict;
    }
  } else {
    it->second.session = std::move(session);
  }
  ++it->second.uses;
  return kErrorSuccess;
}

Result SmbConnectionTable::CancelConnection(const std::string& remoteName, std::uint32_t, bool) {
  std::string machine, share;
  if (!ParseRemoteName(remoteName, &machine, &share) || AsciiLowerCase(share) != "ipc$") {
    return kErrorNotConnected;
  }
  std::shared_ptr<SmbSession> closing;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(KeyFor(machine));
    if (it == m_entries.end()) return kErrorNotConnected;
    if (--it->second.uses > 0) return kErrorSuccess;
    closing = std::move(it->second.session);
    m_entries.erase(it);
  }
  // Closing the context also closes pipes that a registry handle may still hold; those
  // handles fail from then on instead of reaching a freed connection.
  closing->Shutdown();
  std::lock_guard lock(m_mutex);
  Retire(*closing);
  return kErrorSuccess;
}

void SmbConnectionTable::Retire(SmbSession& session) {
  const SessionFigures figures = session.Figures();
  m_closed.rpcCalls += figures.rpcCalls;
  m_closed.roundTrips += figures.roundTrips;
  m_closed.fileBytes += figures.fileBytes;
}

SessionFigures SmbConnectionTable::Figures() {
  std::lock_guard lock(m_mutex);
  SessionFigures total = m_closed;
  for (auto& [name, entry] : m_entries) {
    const SessionFigures figures = entry.session->Figures();
    total.rpcCalls += figures.rpcCalls;
    total.roundTrips += figures.roundTrips;
    total.fileBytes += figures.fileBytes;
  }
  return total;
}

std::shared_ptr<SmbSession> SmbConnectionTable::FindSession(const std::string& machine) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(KeyFor(machine));
  return it == m_entries.end() ? nullptr : it->second.session;
}

}  // namespace pw
