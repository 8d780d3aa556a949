#include "SambaServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace pw::test {
namespace {

constexpr char kSmbd[] = "/usr/sbin/smbd";
constexpr char kSamba[] = "/usr/sbin/samba";
constexpr char kSambaTool[] = "/usr/bin/samba-tool";
constexpr char kKinit[] = "/usr/bin/kinit";
constexpr char kAdSchema[] = "/usr/share/samba/setup/ad-schema";
constexpr char kDomainName[] = "PWTEST";
constexpr int kKerberosPort = 88;
constexpr char kDcerpcd[] = "/usr/libexec/samba/samba-dcerpcd";
constexpr char kNet[] = "/usr/bin/net";
constexpr char kModulesDir[] = "/usr/lib/x86_64-linux-gnu/samba";  // smbd -b: MODULESDIR
constexpr char kSmbpasswd[] = "/usr/bin/smbpasswd";
constexpr char kNssWrapper[] = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
constexpr int kEndpointMapperPort = 135;
constexpr int kReadyFd = 3;
constexpr auto kReadyTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// A Samba program's command line and environment as execve takes them. Samba's programs run
// under the NSS wrapper, which gives them the users and groups of the server's own folder.
struct ExecCommand {
  ExecCommand(const std::vector<std::string>& arguments, const std::string& dir,
              const std::vector<std::string>& extra = {}) {
    auto replaced = [&](const char* entry) {
      for (const std::string& e : extra) {
        const std::size_t name = e.find('=') + 1;
        if (std::strncmp(entry, e.c_str(), name) == 0) return true;
      }
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "NSS_WRAPPER_", 12) != 0 &&
          !replaced(*e)) {
        env.emplace_back(*e);
      }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    env.push_back(std::string("LD_PRELOAD=") + kNssWrapper);
    env.push_back("NSS_WRAPPER_PASSWD=" + dir + "/nss/passwd");
    env.push_back("NSS_WRAPPER_GROUP=" + dir + "/nss/group");
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  ExecCommand(const ExecCommand&) = delete;  // the pointers point into env
  ExecCommand& operator=(const ExecCommand&) = delete;

  std::vector<std::string> env;
  std::vector<char*> argv, envp;
};

// Whether a TCP socket can be bound to, or connected to, address:port.
bool TrySocket(const std::string& address, int port, bool connectToIt) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  auto* target = reinterpret_cast<sockaddr*>(&sa);
  bool ok = (connectToIt ? connect(fd, target, sizeof sa) : bind(fd, target, sizeof sa)) == 0;
  close(fd);
  return ok;
}

bool CanBind(const std::string& address, int port) { return TrySocket(address, port, false); }
bool Accepts(const std::string& address, int port) { return TrySocket(address, port, true); }

bool AcceptsLocal(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// The process id in a daemon's pid file, or 0.
pid_t ReadPidFile(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  in >> pid;
  return in && pid > 1 ? static_cast<pid_t>(pid) : 0;
}

// Waits until every writer of a pipe has closed it (or the timeout passes).
void WaitClosed(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    char buffer[16];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
  }
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

bool CopyFileTo(const std::string& from, const std::string& to) {
  std::error_code failed;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, failed);
  return !failed;
}

// Where the registry a regedit text gives is kept: a folder of this user's only (not a link),
// and a name from the text and the installed Samba tool. Empty when there is no such folder.
std::string RegistryCachePath(const std::string& text) {
  std::string dir;
  if (const char* chosen = std::getenv("PW_SAMBA_CACHE"); chosen != nullptr && *chosen != 0) {
    dir = chosen;
  } else {
    dir = "/tmp/pw-samba-cache-" + std::to_string(geteuid());
  }
  mkdir(dir.c_str(), 0700);
  struct stat folder;
  if (lstat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != geteuid() ||
      (folder.st_mode & 0022) != 0) {
    return std::string();
  }
  struct stat tool;
  if (stat(kNet, &tool) != 0) return std::string();
  // FNV-1a over the tool's identity and the text; the text itself is compared before use.
  std::uint64_t hash = 14695981039346656037ull;
  const std::string key = std::to_string(tool.st_size) + ":" + std::to_string(tool.st_mtime) + ":" +
                          std::to_string(tool.st_ino) + ":" + text;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "/registry-%016llx", static_cast<unsigned long long>(hash));
  return dir + name;
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// Waits for a child of ours; false when it is still there after the timeout.
bool WaitGone(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The daemon leads its own process group (its workers are in it); signal the group, or the
// process alone if it has not made its group yet.
void SignalGroup(pid_t pid, int signal) {
  if (pid <= 0) return;
  if (kill(-pid, signal) != 0) kill(pid, signal);
}

}  // namespace

std::string SambaServer::MissingDomainReason() {
  std::string missing = MissingReason();
  for (const char* path : {kSamba, kSambaTool, kKinit, kAdSchema}) {
    if (access(path, F_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + path;
  }
  return missing.empty() ? std::string() : "not installed: " + missing;
}

std::string SambaServer::MissingReason() {
  std::string missing;
  for (const char* path : {kSmbd, kDcerpcd, kNet, kSmbpasswd, kNssWrapper}) {
    if (access(path, F_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + path;
  }
  return missing.empty() ? std::string() : "not installed: " + missing;
}

SambaServer::SambaServer() {
  std::string error;
  PrepareDirectory(&error);
}

SambaServer::~SambaServer() {
  Stop();
  ReleaseAddresses();
  if (!m_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
}

bool SambaServer::PrepareDirectory(std::string* error) {
  char pattern[] = "/tmp/pw-samba-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  m_dir = pattern;
  // The RPC workers fail with "no memory" on a state folder they cannot traverse.
  chmod(m_dir.c_str(), 0755);
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "log",
                          "nss", "modules", "modules/svcctl", "modules-work"}) {
    mkdir((m_dir + "/" + sub).c_str(), 0755);
  }
  chmod((m_dir + "/private").c_str(), 0700);
  WriteFile(m_dir + "/nss/passwd",
            "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n");
  WriteFile(m_dir + "/nss/group", "root:x:0:\nusers:x:100:\nnogroup:x:65534:\n");
  // The configuration must exist for the registry tool even before the server starts.
  m_addresses = {"127.0.0.2"};
  return WriteConfig(error);
}

bool SambaServer::ReserveAddresses(std::string* error) {
  ReleaseAddresses();
  m_addresses.clear();
  // Start the search at a spot that depends on the process, so that parallel tests seldom meet;
  // a lock file per address settles it when they do.
  const int first = static_cast<int>(getpid() % 200);
  for (int i = 0; i < 250 && static_cast<int>(m_addresses.size()) < m_options.addressCount; ++i) {
    const int host = 2 + (first + i) % 250;
    std::string address = "127.0.0." + std::to_string(host);
    std::string lockPath = "/tmp/pw-samba-" + address + ".lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !CanBind(address, m_options.port) ||
        !CanBind(address, kEndpointMapperPort) ||
        (m_options.domainController && !CanBind(address, kKerberosPort))) {
      close(fd);
      continue;
    }
    m_lockFds.push_back(fd);
    m_addresses.push_back(address);
  }
  if (static_cast<int>(m_addresses.size()) < m_options.addressCount) {
    *error = "no free loopback address for port " + std::to_string(m_options.port);
    return false;
  }
  return true;
}

void SambaServer::ReleaseAddresses() {
  for (int fd : m_lockFds) close(fd);  // closing drops the lock
  m_lockFds.clear();
}

bool SambaServer::WriteConfig(std::string* error) {
  std::string interfaces;
  for (const std::string& address : m_addresses) interfaces += " " + address + "/8";
  const std::string& d = m_dir;
  std::ostringstream conf;
  conf << "[global]\n";
  if (m_options.domainController) {
    // Only what a Kerberos logon to IPC$ needs: the file server, the KDC, winbindd (smbd maps
    // the logon's SIDs to ids through it) and the RPC services; no DNS, LDAP or replication.
    conf << "  server role = active directory domain controller\n"
         << "  realm = " << kRealm << "\n"
         << "  workgroup = " << kDomainName << "\n"
         << "  server services = s3fs, rpc, kdc, winbindd\n"
         << "  winbindd socket directory = " << d << "/winbindd\n";
  } else {
    conf << "  server role = standalone server\n"
         << "  workgroup = TESTWG\n"
         << "  passdb backend = tdbsam:" << d << "/private/passdb.tdb\n";
  }
  conf << "  netbios name = TESTSRV\n"
       << "  interfaces =" << interfaces << "\n"
       << "  bind interfaces only = yes\n"
       << "  smb ports = " << m_options.port << "\n"
       << "  disable netbios = yes\n"
       << "  private dir = " << d << "/private\n"
       << "  lock directory = " << d << "/lock\n"
       << "  state directory = " << d << "/state\n"
       << "  cache directory = " << d << "/cache\n"
       << "  pid directory = " << d << "/pid\n"
       << "  ncalrpc dir = " << d << "/ncalrpc\n"
       << "  binddns dir = " << d << "/binddns\n"
       << "  log file = " << d << "/log/log.%m\n"
       << "  load printers = no\n"
       << "  printing = bsd\n"
       << "  printcap name = /dev/null\n"
       << "  disable spoolss = yes\n"
       // Workers started on demand would live on after the server in their own session.
       << "  rpc start on demand helpers = no\n"
       << "  restrict anonymous = " << (m_options.allowAnonymous ? 0 : 2) << "\n";
  if (!m_options.services.empty()) {
    conf << "  svcctl list =";
    for (const std::string& service : m_options.services) conf << " " << service;
    conf << "\n";
  }
  for (const std::string& line : m_options.globalSettings) conf << "  " << line << "\n";
  for (const SambaShare& share : m_options.shares) {
    conf << "[" << share.name << "]\n"
         << "  path = " << share.path << "\n"
         << "  read only = yes\n";
    for (const std::string& line : share.settings) conf << "  " << line << "\n";
  }
  if (!WriteFile(ConfigPath(), conf.str())) {
    *error = "cannot write " + ConfigPath();
    return false;
  }
  return true;
}

std::vector<std::string> SambaServer::ExtraEnvironment() const {
  if (!m_options.domainController) return {};
  // Samba's winbind client takes another socket folder only under nss_wrapper (as here); the
  // daemons' own Kerberos library reads the domain's configuration.
  return {"SELFTEST_WINBINDD_SOCKET_DIR=" + m_dir + "/winbindd", "KRB5_CONFIG=" + Krb5Config()};
}

pid_t SambaServer::Spawn(const std::vector<std::string>& argv, const std::string& logFile,
                         bool newSession, int passFd, bool serviceScripts) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  ExecCommand command(argv, m_dir, ExtraEnvironment());
  const std::string overlay = std::string("lowerdir=") + kModulesDir + ",upperdir=" + m_dir +
                              "/modules,workdir=" + m_dir + "/modules-work";
  int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    // A test that crashes must not leave its server behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (newSession) setsid();
    // The service scripts in Samba's module folder, seen by this process and its workers only.
    if (serviceScripts && (unshare(CLONE_NEWNS) != 0 ||
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                           mount("overlay", kModulesDir, "overlay", 0, overlay.c_str()) != 0)) {
      _exit(126);
    }
    if (passFd >= 0) dup2(passFd, kReadyFd);  // dup2 clears close-on-exec on the copy
    if (null >= 0) dup2(null, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execve(command.argv[0], command.argv.data(), command.envp.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  if (null >= 0) close(null);
  return pid;
}

bool SambaServer::RunTool(const std::vector<std::string>& argv, const std::string& input,
                          std::string* output, const std::vector<std::string>& extraEnvironment) {
  ExecCommand command(argv, m_dir, extraEnvironment);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execve(command.argv[0], command.argv.data(), command.envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid > 0 && !input.empty()) {
    ssize_t ignored = write(in[1], input.data(), input.size());
    (void)ignored;
  }
  close(in[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  if (output != nullptr) *output = text;
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SambaServer::Start(const SambaOptions& options, std::string* error) {
  Stop();
  m_options = options;
  if (m_dir.empty() && !PrepareDirectory(error)) return false;
  if (std::string missing = m_options.domainController ? MissingDomainReason() : MissingReason();
      !missing.empty()) {
    *error = missing;
    return false;
  }
  if (m_options.domainController) return StartDomainController(error);
  // Another test may take an address between our check and the daemon's bind: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!ReserveAddresses(error) || !WriteConfig(error)) return false;
    // samba-dcerpcd closes the ready pipe once its workers serve; only the interfaces the tests
    // and Samba's own client use are started, which takes a fraction of the full set's time.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      *error = "pipe failed";
      return false;
    }
    std::vector<std::string> dcerpcd = {kDcerpcd,
                                        "-s",
                                        ConfigPath(),
                                        "-F",
                                        "--no-process-group",
                                        "--debug-stdout",
                                        "-d1",
                                        "--ready-signal-fd=" + std::to_string(kReadyFd),
                                        "/usr/libexec/samba/rpcd_lsad"};
    if (m_options.registryService) dcerpcd.push_back("/usr/libexec/samba/rpcd_winreg");
    const bool services = !m_options.services.empty();
    if (services) dcerpcd.push_back("/usr/libexec/samba/rpcd_classic");  // \\svcctl
    m_dcerpcd = Spawn(dcerpcd, m_dir + "/log/dcerpcd.out", true, ready[1], services);
    close(ready[1]);
    WaitClosed(ready[0], kReadyTimeout);
    close(ready[0]);
    // smbd makes its own session; it must not be given --no-process-group, or its SIGTERM
    // handling would signal our process group.
    m_smbd = Spawn({kSmbd, "-s", ConfigPath(), "-F", "--debug-stdout", "-d1"},
                   m_dir + "/log/smbd.out", false);
    if (WaitReady(error)) return true;
    Stop();
  }
  return false;
}

bool SambaServer::ProvisionDomain(std::string* error) {
  if (m_provisioned) return true;
  std::string output;
  if (!RunTool(
          {kSambaTool, "domain", "provision", "--targetdir=" + m_dir, "--server-role=dc",
           "--dns-backend=NONE", std::string("--realm=") + kRealm,
           std::string("--domain=") + kDomainName, "--host-name=testsrv",
           "--host-ip=" + m_addresses.front(), std::string("--adminpass=") + kDomainAdminPassword},
          "", &output)) {
    *error = "samba-tool domain provision: " + output;
    return false;
  }
  m_provisioned = true;
  return true;
}

bool SambaServer::StartDomainController(std::string* error) {
  mkdir((m_dir + "/winbindd").c_str(), 0755);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!ReserveAddresses(error) || !ProvisionDomain(error) || !WriteConfig(error)) return false;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      *error = "pipe failed";
      return false;
    }
    // The domain controller's own RPC server has no registry service: \winreg is served by
    // samba-dcerpcd's worker, reading the registry of the state folder as on a file server.
    m_dcerpcd =
        Spawn({kDcerpcd, "-s", ConfigPath(), "-F", "--no-process-group", "--debug-stdout", "-d1",
               "--ready-signal-fd=" + std::to_string(kReadyFd), "/usr/libexec/samba/rpcd_winreg"},
              m_dir + "/log/dcerpcd.out", true, ready[1]);
    close(ready[1]);
    WaitClosed(ready[0], kReadyTimeout);
    close(ready[0]);
    // One process for all of samba's services; it leads a session of its own, so its SIGTERM
    // to its group reaches only its own workers. smbd and winbindd end when it does.
    m_smbd = Spawn({kSamba, "-s", ConfigPath(), "-M", "single", "-F", "--debug-stdout", "-d1"},
                   m_dir + "/log/samba.out", true);
    if (WaitReady(error)) return true;
    Stop();
  }
  return false;
}

bool SambaServer::WaitReady(std::string* error) {
  // A domain controller takes longer: its databases, the KDC and winbindd all start first.
  auto deadline = std::chrono::steady_clock::now() + kReadyTimeout * 2;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Exited(m_smbd) || Exited(m_dcerpcd)) {
      m_smbd = m_dcerpcd = -1;  // already reaped
      *error = "samba exited at start; see " + m_dir + "/log";
      return false;
    }
    bool ready = true;
    for (const std::string& address : m_addresses) {
      ready = ready && Accepts(address, m_options.port);
      if (m_options.domainController) ready = ready && Accepts(address, kKerberosPort);
    }
    // smbd refuses logons until winbindd answers.
    if (m_options.domainController) ready = ready && AcceptsLocal(m_dir + "/winbindd/pipe");
    if (ready) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "samba did not accept connections in time";
  return false;
}

void SambaServer::SignalAll(int signal) {
  SignalGroup(m_smbd, signal);
  SignalGroup(m_dcerpcd, signal);
}

void SambaServer::Stop() {
  if (m_smbd <= 0 && m_dcerpcd <= 0) return;
  // A domain controller's smbd and winbindd lead sessions of their own and end when samba does;
  // their ids are in the pid folder (gone once they end).
  std::vector<pid_t> started;
  if (m_options.domainController) {
    for (const char* name : {"smbd", "winbindd"}) {
      if (pid_t pid = ReadPidFile(m_dir + "/pid/" + name + ".pid"); pid > 0) started.push_back(pid);
    }
  }
  SignalAll(SIGTERM);
  for (pid_t* pid : {&m_smbd, &m_dcerpcd}) {
    if (*pid > 0 && !WaitGone(*pid, kStopTimeout)) {
      SignalGroup(*pid, SIGKILL);
      WaitGone(*pid, kStopTimeout);
    }
    // Workers in the daemon's group that outlived it.
    if (*pid > 0) kill(-*pid, SIGKILL);
    *pid = -1;
  }
  for (pid_t pid : started) {
    auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (kill(pid, 0) == 0) SignalGroup(pid, SIGKILL);
  }
}

void SambaServer::Kill() {
  SignalAll(SIGKILL);
  for (pid_t* pid : {&m_smbd, &m_dcerpcd}) {
    if (*pid > 0) WaitGone(*pid, kStopTimeout);
    *pid = -1;
  }
}

bool SambaServer::AddUser(const std::string& name, const std::string& password,
                          std::string* error) {
  if (m_options.domainController) {
    std::string output;
    if (!RunTool({kSambaTool, "user", "create", name, password, "-s", ConfigPath(), "-H",
                  m_dir + "/private/sam.ldb"},
                 "", &output)) {
      *error = "samba-tool user create: " + output;
      return false;
    }
    return true;
  }
  static int nextId = 2001;
  const int id = nextId++;
  std::ofstream passwd(m_dir + "/nss/passwd", std::ios::app);
  passwd << name << ":x:" << id << ":" << id << "::/nonexistent:/bin/false\n";
  passwd.close();
  std::ofstream group(m_dir + "/nss/group", std::ios::app);
  group << name << ":x:" << id << ":\n";
  group.close();
  std::string output;
  if (!RunTool({kSmbpasswd, "-c", ConfigPath(), "-s", "-a", name},
               password + "\n" + password + "\n", &output)) {
    *error = "smbpasswd: " + output;
    return false;
  }
  return true;
}

bool SambaServer::AddServicePrincipal(const std::string& spn, std::string* error) {
  std::string output;
  if (!RunTool({kSambaTool, "spn", "add", spn, "TESTSRV$", "-s", ConfigPath(), "-H",
                m_dir + "/private/sam.ldb"},
               "", &output)) {
    *error = "samba-tool spn add: " + output;
    return false;
  }
  return true;
}

std::string SambaServer::Krb5Config(const std::string& kdc) const {
  const std::string path = m_dir + (kdc.empty() ? "/krb5.conf" : "/krb5-other-kdc.conf");
  // Names are taken as given: no DNS for the realm, its KDC or the server's name.
  WriteFile(path, std::string("[libdefaults]\n") + "  default_realm = " + kRealm + "\n" +
                      "  dns_lookup_kdc = false\n  dns_lookup_realm = false\n" +
                      "  dns_canonicalize_hostname = false\n  rdns = false\n" + "[realms]\n  " +
                      kRealm + " = {\n    kdc = " + (kdc.empty() ? m_addresses.front() : kdc) +
                      "\n  }\n");
  return path;
}

bool SambaServer::GetTicket(const std::string& user, const std::string& password,
                            const std::string& cache, std::string* error) {
  std::string output;
  if (!RunTool({kKinit, user + "@" + kRealm}, password + "\n", &output,
               {"KRB5_CONFIG=" + Krb5Config(), "KRB5CCNAME=" + cache})) {
    *error = "kinit: " + output;
    return false;
  }
  return true;
}

bool SambaServer::RunNet(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv = {kNet, "-s", ConfigPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, "", output);
}

bool SambaServer::CreateKey(const std::string& path, std::string* error) {
  return RunNet({"registry", "createkey", path}, error);
}

bool SambaServer::ImportRegistry(const std::vector<std::string>& lines, std::string* error) {
  // Samba's import creates a key only below an existing parent: list every ancestor first.
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  std::set<std::string> listed;
  for (const std::string& line : lines) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']' && line[1] != '-') {
      const std::string key = line.substr(1, line.size() - 2);
      for (std::size_t slash = key.find('\\'); slash != std::string::npos;
           slash = key.find('\\', slash + 1)) {
        if (listed.insert(key.substr(0, slash)).second && slash > 0 && key.find('\\') != slash) {
          text += "[" + key.substr(0, slash) + "]\r\n";
        }
      }
      if (!listed.insert(key).second) continue;
    }
    text += line + "\r\n";
  }
  text += "\r\n";  // the last key is written only when a blank line ends it

  // Samba's import rewrites a parent's subkey list for every key it adds, so large registries
  // take seconds to tens of seconds; the registry a text gives on a fresh state is kept and
  // reused (it holds no paths of its own).
  const std::string registry = m_dir + "/state/registry.tdb";
  const bool fresh = !Running() && access(registry.c_str(), F_OK) != 0;
  const std::string cached = fresh ? RegistryCachePath(text) : std::string();
  if (!cached.empty() && ReadFile(cached + ".reg") == text &&
      CopyFileTo(cached + ".tdb", registry)) {
    return true;
  }
  const std::string path = m_dir + "/import.reg";
  if (!WriteFile(path, text)) {
    *error = "cannot write " + path;
    return false;
  }
  if (!RunNet({"registry", "import", path}, error)) return false;
  if (!cached.empty()) {
    // The text is written last: a cache entry with its text is complete.
    const std::string suffix = ".tmp" + std::to_string(getpid());
    if (CopyFileTo(registry, cached + ".tdb" + suffix) &&
        std::rename((cached + ".tdb" + suffix).c_str(), (cached + ".tdb").c_str()) == 0 &&
        WriteFile(cached + ".reg" + suffix, text)) {
      std::rename((cached + ".reg" + suffix).c_str(), (cached + ".reg").c_str());
    }
    std::remove((cached + ".tdb" + suffix).c_str());
    std::remove((cached + ".reg" + suffix).c_str());
  }
  return true;
}

bool SambaServer::SetKeySecurity(const std::string& path, const std::string& sddl,
                                 std::string* error) {
  return RunNet({"registry", "setsd_sddl", path, sddl}, error);
}

std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* program = popen(command.c_str(), "r"); program != nullptr) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, program)) > 0;) {
      output.append(buffer, n);
    }
    pclose(program);
  }
  return output;
}

std::string RegeditString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string RegeditExpandString(const std::string& text) {
  std::string out = "hex(2):";
  for (char c : text) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
    out += byte;
  }
  return out + "00,00";
}

}  // namespace pw::test
