// The README's recipe for a fleet scanned from several machines: GNU parallel hands shards of
// the target list to scanning machines over ssh, brings each shard's jsonl back, and
// plugwarden-report merges them into the page that one run over the whole list makes. The
// scanning machines are this one, reached through an sshd the test starts on loopback with its
// own configuration, host key and authorized key in a temporary folder (stopped by its PID); the
// targets are the loopback addresses of a real Samba server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SambaServer.h"

extern char** environ;

namespace pw {
namespace {

namespace fs = std::filesystem;

constexpr char kBhoKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
    "Objects";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A shell command's status and what it wrote to standard output and error.
struct ShellRun {
  int status = -1;
  std::string output;
};

ShellRun Shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof where;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) == 0) {
    port = ntohs(where.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  close(fd);
  return ok;
}

// An sshd of the test's own on 127.0.0.1: its host key, the one key it lets in (this user's
// login) and its settings in `dir`; stopped by its PID.
class LoopbackSshd {
 public:
  ~LoopbackSshd() { Stop(); }

  bool Start(const std::string& dir, std::string* error) {
    m_dir = dir;
    m_port = FreeLoopbackPort();
    std::string user = Shell("id -un").output;
    user = user.substr(0, user.find('\n'));
    for (const char* key : {"host_key", "id"}) {
      ShellRun made =
          Shell("ssh-keygen -q -t ed25519 -N '' -C plugwarden-test -f " + Quoted(dir + "/" + key));
      if (made.status != 0) return *error = made.output, false;
    }
    WriteText(dir + "/authorized_keys", ReadText(dir + "/id.pub"));
    WriteText(dir + "/known_hosts",
              "[127.0.0.1]:" + std::to_string(m_port) + " " + ReadText(dir + "/host_key.pub"));
    WriteText(dir + "/sshd_config",
              "ListenAddress 127.0.0.1:" + std::to_string(m_port) + "\nHostKey " + dir +
                  "/host_key\nPidFile " + dir + "/sshd.pid" + "\nAuthorizedKeysFile " + dir +
                  "/authorized_keys" + "\nAllowUsers " + user +
                  "\nPermitRootLogin prohibit-password\nPasswordAuthentication no"
                  "\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no"
                  "\nX11Forwarding no\nAllowTcpForwarding no\nPrintMotd no\n");
    WriteText(dir + "/ssh_config",
              "Host shard-a shard-b\n  HostName 127.0.0.1\n  Port " + std::to_string(m_port) +
                  "\n  User " + user + "\n  IdentityFile " + dir +
                  "/id\n  IdentitiesOnly yes\n  UserKnownHostsFile " + dir +
                  "/known_hosts\n  StrictHostKeyChecking yes\n  BatchMode yes\n");
    // sshd running as root wants its privilege-separation folder.
    if (geteuid() == 0) mkdir("/run/sshd", 0755);
    const std::string config = dir + "/sshd_config", log = dir + "/sshd.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<const char*> argv = {"/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), nullptr};
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr,
                                    const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return *error = "cannot start sshd", false;
    for (int i = 0; i < 100; ++i) {
      if (Accepts(m_port)) return true;
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_pid = -1;
    *error = "sshd did not start: " + ReadText(log);
    return false;
  }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  std::string SshCommand() const { return "ssh -F " + m_dir + "/ssh_config"; }

 private:
  std::string m_dir;
  int m_port = -1;
  pid_t m_pid = -1;
};

// The page without the line that says when and from which files it was made.
std::string WithoutMadeLine(std::string page) {
  const std::size_t start = page.find("<p class=\"generated\">");
  if (start != std::string::npos) page.erase(start, page.find("</p>", start) + 4 - start);
  return page;
}

TEST(FleetShards, ShardsScannedThroughParallelMakeTheOneRunsPage) {
  if (std::string missing = test::SambaServer::MissingReason(); !missing.empty()) {
    GTEST_SKIP() << "Samba is needed: " << missing;
  }
  for (const char* tool : {"parallel", "ssh", "ssh-keygen", "rsync", "split"}) {
    if (Shell(std::string("command -v ") + tool).status != 0) GTEST_SKIP() << tool << " is needed";
  }
  if (access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "sshd (openssh-server) is needed";

  char pattern[] = "/tmp/pw-shards-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};
  for (const char* sub : {"ssh", "work", "remote", "home"}) fs::create_directory(dir + "/" + sub);

  test::SambaServer server;
  std::string error;
  std::vector<std::string> lines = {std::string("[") + kBhoKey + "]"};
  for (const char* id :
       {"{00000000-0000-0000-0000-000000000001}", "{01E04581-4EEE-11d0-BFE9-00AA005B4383}",
        "{DEADBEEF-0000-4000-8000-00000000C0DE}"}) {
    lines.push_back(std::string("[") + kBhoKey + "\\" + id + "]");
  }
  ASSERT_TRUE(server.ImportRegistry(lines, &error)) << error;
  test::SambaOptions options;
  options.addressCount = 5;
  ASSERT_TRUE(server.Start(options, &error)) << error;

  LoopbackSshd sshd;
  ASSERT_TRUE(sshd.Start(dir + "/ssh", &error)) << error;

  // The target list: the server's addresses and one where nothing answers.
  std::string targets;
  for (const std::string& address : server.Addresses()) targets += address + "\n";
  targets += "127.0.0.1\n";  // no SMB server there: a failed scan the page must show too
  const std::string work = dir + "/work";
  WriteText(work + "/targets.txt", targets);

  const std::string scan = PW_CLI_PROGRAM, report = PW_REPORT_PROGRAM;
  const std::string scanArgs = " -N --port " + std::to_string(server.Port()) + " --timeout 5";
  // The recipe: shards of the list, each scanned on a machine of --sshlogin, its jsonl brought
  // back; plugwarden-scan exits 1 where it found a red object, which is no failure here.
  ShellRun sharded =
      Shell("cd " + Quoted(work) + " && split -n l/3 -d targets.txt shard- && HOME=" +
            Quoted(dir + "/home") + " parallel --will-cite --ssh " + Quoted(sshd.SshCommand()) +
            " -S 1/shard-a,1/shard-b --workdir " + Quoted(dir + "/remote") +
            " --transferfile {} --return {}.jsonl --cleanup " +
            Quoted(scan + scanArgs + " -f jsonl -T {} > {}.jsonl; [ $? -le 2 ]") + " ::: shard-*");
  ASSERT_EQ(sharded.status, 0) << sharded.output;
  std::vector<std::string> shards;
  for (const auto& entry : fs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("shard-", 0) == 0 && entry.path().extension() == ".jsonl") {
      shards.push_back(entry.path().string());
    }
  }
  std::sort(shards.begin(), shards.end());
  ASSERT_EQ(shards.size(), 3u) << sharded.output;
  for (const std::string& shard : shards) EXPECT_FALSE(ReadText(shard).empty()) << shard;
  // Nothing of the shards is left on the scanning machines.
  EXPECT_TRUE(!fs::exists(dir + "/remote") || fs::is_empty(dir + "/remote")) << sharded.output;

  std::string merge = report + " -o " + Quoted(work + "/merged.html");
  for (const std::string& shard : shards) merge += " " + Quoted(shard);
  ShellRun merged = Shell(merge);
  ASSERT_EQ(merged.status, 0) << merged.output;

  ShellRun one = Shell(scan + scanArgs + " -f jsonl -T " + Quoted(work + "/targets.txt") + " > " +
                       Quoted(work + "/one.jsonl") + "; " + report + " -o " +
                       Quoted(work + "/one.html") + " " + Quoted(work + "/one.jsonl"));
  ASSERT_EQ(one.status, 0) << one.output;

  const std::string page = ReadText(work + "/merged.html");
  EXPECT_NE(
      page.find("id=\"count-computers\">" + std::to_string(server.Addresses().size() + 1) + "<"),
      std::string::npos);
  EXPECT_NE(page.find("id=\"count-failed\">1<"), std::string::npos);
  EXPECT_EQ(WithoutMadeLine(page), WithoutMadeLine(ReadText(work + "/one.html")));
  sshd.Stop();
  server.Stop();
}

}  // namespace
}  // namespace pw
