#pragma once
// A real Samba server (smbd + samba-dcerpcd) for tests: bound to loopback addresses other than
// 127.0.0.1, all its state in a temporary folder, test users through nss_wrapper, and stopped
// by the process ids it started.
#include <sys/types.h>

#include <string>
#include <vector>

namespace pw::test {

struct SambaOptions {
  bool allowAnonymous = true;  // false: "restrict anonymous = 2"
  int port = 445;
  int addressCount = 1;         // loopback addresses the server listens on
  bool registryService = true;  // false: no winreg service behind the \\winreg pipe
  // More "name = value" lines for [global], e.g. "server signing = mandatory"; later lines win
  // over the fixture's own.
  std::vector<std::string> globalSettings;
};

class SambaServer {
 public:
  // Empty when smbd, samba-dcerpcd, net, smbpasswd and nss_wrapper are installed; otherwise
  // what is missing (tests skip with it).
  static std::string MissingReason();

  SambaServer();
  ~SambaServer();  // stops the server and removes the folder
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  // Picks free loopback addresses from 127.0.0.2 on, writes smb.conf and starts both daemons;
  // returns when the SMB port accepts connections.
  bool Start(const SambaOptions& options, std::string* error);
  // SIGTERM to the daemons (and their workers), waiting until they are gone.
  void Stop();
  // SIGKILL, as when the machine dies: connections drop without a goodbye.
  void Kill();
  bool Running() const { return m_smbd > 0; }

  // A user known only to this server (works before or after Start).
  bool AddUser(const std::string& name, const std::string& password, std::string* error);

  // Registry seeding with Samba's own tool; paths like "HKLM\\SOFTWARE\\...".
  bool CreateKey(const std::string& path, std::string* error);
  // regedit 5.00 text (lines joined with CRLF by this call; missing parents are added; "[-key]"
  // deletes a key with its subtree). On a
  // registry never written before, the result of the same text is reused from a cache folder
  // ($PW_SAMBA_CACHE, else /tmp/pw-samba-cache-UID) when it was made once.
  bool ImportRegistry(const std::vector<std::string>& lines, std::string* error);
  bool SetKeySecurity(const std::string& path, const std::string& sddl, std::string* error);
  // `net -s smb.conf <args>`; output holds its stdout and stderr.
  bool RunNet(const std::vector<std::string>& args, std::string* output);

  const std::string& Address() const { return m_addresses.front(); }
  const std::vector<std::string>& Addresses() const { return m_addresses; }
  int Port() const { return m_options.port; }
  const std::string& Directory() const { return m_dir; }
  std::string ConfigPath() const { return m_dir + "/smb.conf"; }

 private:
  bool PrepareDirectory(std::string* error);
  bool ReserveAddresses(std::string* error);
  bool WriteConfig(std::string* error);
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile, bool newSession,
              int passFd = -1);
  bool RunTool(const std::vector<std::string>& argv, const std::string& input, std::string* output);
  bool WaitReady(std::string* error);
  void SignalAll(int signal);
  void ReleaseAddresses();

  SambaOptions m_options;
  std::string m_dir;
  std::vector<std::string> m_addresses;
  std::vector<int> m_lockFds;
  pid_t m_smbd = -1;
  pid_t m_dcerpcd = -1;
};

}  // namespace pw::test
