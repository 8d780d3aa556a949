#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/NetworkService.h"
#include "platform/remote/SmbSession.h"

namespace pw {

// A table of IPC$ sessions, keyed by remote name ("\\machine\ipc$", letter case ignored), each
// opened with the settings the table was made with. A second connection to the same name with
// the same identity shares the session and is counted; the session closes when the last one is
// cancelled.
class SmbConnectionTable final : public NetworkService {
 public:
  explicit SmbConnectionTable(const SmbSettings& settings = {}) : m_settings(settings) {}

  Result AddConnection(const std::string& remoteName, std::optional<std::string_view> password,
                       std::optional<std::string_view> userName, std::uint32_t flags) override;
  Result CancelConnection(const std::string& remoteName, std::uint32_t flags, bool force) override;

  // The session for a machine, or null when there is none.
  std::shared_ptr<SmbSession> FindSession(const std::string& machine);
  // Calls and round trips of every session this table opened, standing or closed.
  SessionFigures Figures();

  // Splits "\\machine\share" and checks that the machine name is a host name or address;
  // false for anything else, so that no outside text can change the path sent to the server.
  static bool ParseRemoteName(const std::string& remoteName, std::string* machine,
                              std::string* share);

 private:
  // Keeps a closed session's figures; under m_mutex.
  void Retire(SmbSession& session);
  struct Entry {
    std::shared_ptr<SmbSession> session;
    int uses = 0;
  };
  std::mutex m_mutex;
  const SmbSettings m_settings;
  std::map<std::string, Entry> m_entries;
  SessionFigures m_closed;  // of the sessions no longer standing
};

}  // namespace pw
