#pragma once
// A real Samba server (smbd + samba-dcerpcd) for tests: bound to loopback addresses other than
// 127.0.0.1, all its state in a temporary folder, test users through nss_wrapper, and stopped
// by the process ids it started. It can also be an Active Directory domain controller (the
// `samba` daemon with its KDC) for Kerberos logons.
#include <sys/types.h>

#include <string>
#include <vector>

namespace pw::test {

// A disk share of the server (e.g. "C$" over a folder laid out like a Windows volume).
struct SambaShare {
  std::string name;
  std::string path;
  std::vector<std::string> settings;  // more "name = value" lines for the share
};

struct SambaOptions {
  bool allowAnonymous = true;  // false: "restrict anonymous = 2"
  int port = 445;
  int addressCount = 1;         // loopback addresses the server listens on
  bool registryService = true;  // false: no winreg service behind the \\winreg pipe
  // Services behind \\svcctl ("svcctl list"), each run by the script of its name that the test
  // writes into ServiceScriptFolder(): "start", "stop", "status" (exit 0: running).
  std::vector<std::string> services;
  // More "name = value" lines for [global], e.g. "server signing = mandatory"; later lines win
  // over the fixture's own.
  std::vector<std::string> globalSettings;
  // Disk shares, read-only unless their settings say otherwise.
  std::vector<SambaShare> shares;
  // A domain controller of kRealm (KDC on port 88 of the same addresses) instead of a
  // standalone server; the first Start provisions the domain, which takes several seconds.
  bool domainController = false;
};

// What a shell command writes to standard output (run with popen).
std::string CommandOutput(const std::string& command);

inline constexpr char kRealm[] = "PLUGWARDEN.TEST";
inline constexpr char kDomainAdminPassword[] = "Adm1n-Pw-4-test";

class SambaServer {
 public:
  // Empty when smbd, samba-dcerpcd, net, smbpasswd and nss_wrapper are installed; otherwise
  // what is missing (tests skip with it).
  static std::string MissingReason();
  // The same for a domain controller (samba, samba-tool, the AD schema files, kinit).
  static std::string MissingDomainReason();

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

  // A user known only to this server (works before or after Start; on a domain controller,
  // after Start: a domain user).
  bool AddUser(const std::string& name, const std::string& password, std::string* error);

  // Domain controller only, after Start. A service principal name for the server's account
  // (e.g. "cifs/127.0.0.5"), and a Kerberos ticket for a domain user put in a ticket cache
  // ("FILE:..."), got with kinit and the configuration Krb5Config() names.
  bool AddServicePrincipal(const std::string& spn, std::string* error);
  bool GetTicket(const std::string& user, const std::string& password, const std::string& cache,
                 std::string* error);
  // A krb5.conf for clients of this domain (KRB5_CONFIG); its KDC is the server's first address
  // unless kdc ("address[:port]") names another.
  std::string Krb5Config(const std::string& kdc = std::string()) const;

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
  // Where the scripts of SambaOptions::services go (Samba looks for them in its module folder,
  // which the RPC daemon sees overlaid with this one in a mount namespace of its own).
  std::string ServiceScriptFolder() const { return m_dir + "/modules/svcctl"; }

 private:
  bool PrepareDirectory(std::string* error);
  bool ReserveAddresses(std::string* error);
  bool WriteConfig(std::string* error);
  bool ProvisionDomain(std::string* error);
  bool StartDomainController(std::string* error);
  std::vector<std::string> ExtraEnvironment() const;
  // serviceScripts: in a mount namespace where ServiceScriptFolder() is in Samba's module folder.
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile, bool newSession,
              int passFd = -1, bool serviceScripts = false);
  bool RunTool(const std::vector<std::string>& argv, const std::string& input, std::string* output,
               const std::vector<std::string>& extraEnvironment = {});
  bool WaitReady(std::string* error);
  void SignalAll(int signal);
  void ReleaseAddresses();

  SambaOptions m_options;
  std::string m_dir;
  std::vector<std::string> m_addresses;
  std::vector<int> m_lockFds;
  pid_t m_smbd = -1;  // on a domain controller: the samba daemon, which starts smbd
  pid_t m_dcerpcd = -1;
  bool m_provisioned = false;
};

// Values in ImportRegistry's regedit text: a REG_SZ quoted, a REG_EXPAND_SZ as its UTF-16LE
// bytes with the terminating zero (ASCII text only).
std::string RegeditString(const std::string& text);
std::string RegeditExpandString(const std::string& text);

}  // namespace pw::test
