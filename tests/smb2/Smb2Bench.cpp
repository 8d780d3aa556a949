// Our SMB2 client against the libsmbclient backend on the same Samba registry, in one process:
// log in, open \winreg, bind, list the Browser Helper Objects key (20 objects), close, log
// off. Timed directly and through a relay that holds each server message back by a fixed
// delay (a slow network). Round trips are counted at the relay. Figures are printed, never
// asserted.
//
//   pw_smb2_bench [runs] [delay-ms]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "SambaServer.h"
#include "platform/TextEncoding.h"
#include "platform/smb/RemoteRegistry.h"
#include "platform/smb/RpcChannel.h"
#include "platform/smb/SmbConnectionTable.h"
#include "platform/smb/SmbSettings.h"
#include "platform/smb2/Smb2Client.h"
#include "platform/smb2/Smb2RpcPipe.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pw;

// main adds these credentials to the Samba server, and both clients log in with them.
constexpr char kUser[] = "benchuser";
constexpr char kPassword[] = "Bench-pw-1";
// main fills this key with 20 subkeys, and each client lists them.
constexpr char16_t kBhoPath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

// Forwards one connection at a time between 127.0.0.1:port and the server, holding each chunk
// from the server back by the delay, and counts turns (the client speaking after an answer).
class DelayRelay {
 public:
  // The address is zero-initialised, so port 0 lets the kernel choose a free port, which
  // getsockname reads back. The thread starts last, once m_listenPort is set.
  DelayRelay(const std::string& address, int port, std::chrono::milliseconds delay)
      : m_address(address), m_port(port), m_delay(delay) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(m_listener, 8);
    socklen_t length = sizeof sa;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &length);
    m_listenPort = ntohs(sa.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  // Run and Pump check m_stop between polls of 100 ms, so the join returns once the current poll,
  // read or delay has ended.
  ~DelayRelay() {
    m_stop = true;
    m_thread.join();
    close(m_listener);
  }
  int Port() const { return m_listenPort; }
  // Returns the turns counted since the last call and resets the count, so each run is counted on
  // its own.
  int TakeTurns() { return m_turns.exchange(0); }

 private:
  // A new upstream socket is opened for each accepted client. While one pair is being pumped,
  // later clients wait in the listen backlog.
  void Run() {
    while (!m_stop) {
      pollfd p{m_listener, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<std::uint16_t>(m_port));
      inet_pton(AF_INET, m_address.c_str(), &sa.sin_addr);
      // No Nagle delay on either leg: the relay must add only the delay it is asked for.
      int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        Pump(client, server);
      }
      close(client);
      close(server);
    }
  }
  // `answered` starts true, so the client's first bytes count as a turn. Only the first server
  // chunk after the client speaks is delayed. For example, a request answered in two reads costs
  // one turn and one delay.
  void Pump(int client, int server) {
    bool answered = true;
    std::vector<std::uint8_t> buffer(65536);
    while (!m_stop) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 100) < 0) return;
      if (p[0].revents) {
        ssize_t n = read(client, buffer.data(), buffer.size());
        if (n <= 0) return;
        if (answered) ++m_turns;
        answered = false;
        if (send(server, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
      if (p[1].revents) {
        ssize_t n = read(server, buffer.data(), buffer.size());
        if (n <= 0) return;
        if (!answered && m_delay.count() > 0) std::this_thread::sleep_for(m_delay);
        answered = true;
        if (send(client, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  std::string m_address;
  int m_port;
  std::chrono::milliseconds m_delay;
  int m_listener = -1;
  int m_listenPort = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_turns{0};
  std::thread m_thread;
};

// Returns the number of subkeys, or -1 if connecting, binding, opening or any enumeration call
// fails. The first index whose answer does not decode ends the list. The password buffer is passed
// by pointer and may be cleared by MakeIdentity.
int ListOurs(const std::string& address, int port) {
  smb2::ClientSettings settings;
  settings.address = address;
  settings.port = port;
  std::u16string password = Utf8ToUtf16(kPassword);
  smb2::Smb2Client client;
  if (client.Connect(settings, smb2::MakeIdentity(Utf8ToUtf16(kUser), u"", &password)) != 0) {
    return -1;
  }
  smb2::Smb2RpcPipe pipe(client);
  rpc::RpcChannel channel(pipe);
  rpc::Bytes stub;
  rpc::PolicyHandle hklm{}, key{};
  if (channel.Bind() != 0 ||
      channel.Call(rpc::kOpOpenHklm, rpc::EncodeOpenHklm(rpc::kMaximumAllowed), &stub) != 0 ||
      rpc::DecodeHandleResponse(stub, &hklm) != 0 ||
      channel.Call(rpc::kOpOpenKey, rpc::EncodeOpenKey(hklm, kBhoPath, 0, 8), &stub) != 0 ||
      rpc::DecodeHandleResponse(stub, &key) != 0) {
    return -1;
  }
  int count = 0;
  for (std::uint32_t i = 0;; ++i) {
    std::u16string name;
    if (channel.Call(rpc::kOpEnumKey, rpc::EncodeEnumKey(key, i), &stub) != 0) return -1;
    if (rpc::DecodeEnumKeyResponse(stub, &name) != 0) break;
    ++count;
  }
  // The close results are ignored because the count is already final.
  channel.Call(rpc::kOpCloseKey, rpc::EncodeCloseKey(key), &stub);
  channel.Call(rpc::kOpCloseKey, rpc::EncodeCloseKey(hklm), &stub);
  client.Disconnect();
  return count;
}

// The registry lives in its own scope, so it is destroyed before CancelConnection tears down the
// IPC$ connection it uses.
int ListLibsmbclient(const std::string& address, int port) {
  SmbSettings settings;
  settings.port = port;
  settings.useLibsmbclient = true;
  ConfigureSmb(settings);
  SmbConnectionTable table;
  const std::string remote = "\\\\" + address + "\\ipc$";
  if (table.AddConnection(remote, std::string_view(kPassword), std::string_view(kUser), 0) != 0) {
    return -1;
  }
  int count = 0;
  {
    RemoteRegistry registry(table);
    RegKey hklm{}, key{};
    if (registry.ConnectRegistry(Utf8ToUtf16(address), &hklm) != 0 ||
        registry.OpenKey(hklm, Utf16ToUtf8(kBhoPath), 0, 8, &key) != 0) {
      return -1;
    }
    for (std::uint32_t i = 0;; ++i) {
      std::string name;
      if (registry.EnumKey(key, i, &name) != 0) break;
      ++count;
    }
    registry.CloseKey(key);
    registry.CloseKey(hklm);
  }
  table.CancelConnection(remote, 0, true);
  return count;
}

// Takes the upper middle for an even count: of four sorted values, index 2. An empty list gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments, the defaults are 15 runs and a 10 ms delay.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const int delayMs = argc > 2 ? std::atoi(argv[2]) : 10;
  test::SambaServer server;
  std::string error;
  if (!server.AddUser(kUser, kPassword, &error))
    return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  std::vector<std::string> lines;
  // Key ids run from 0x1000 to 0x1013 in the first group, written as eight hex digits.
  for (int i = 0; i < 20; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "{%08X-0000-4000-8000-000000000000}", 0x1000 + i);
    lines.push_back(std::string("[HKEY_LOCAL_MACHINE\\") + Utf16ToUtf8(kBhoPath) + "\\" + id + "]");
  }
  if (!server.ImportRegistry(lines, &error) || !server.Start({}, &error)) {
    return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  }
  // Both passes go through a relay, so round trips are counted even when the delay is 0.
  for (int delay : {0, delayMs}) {
    DelayRelay relay(server.Address(), server.Port(), std::chrono::milliseconds(delay));
    struct Client {
      const char* name;
      int (*list)(const std::string&, int);
      std::vector<double> ms;
      int turns = 0, listed = 0;
    } clients[] = {{"ours", ListOurs, {}}, {"libsmbclient", ListLibsmbclient, {}}};
    // The warm-up results are discarded, and TakeTurns drops the turns they made.
    for (Client& c : clients) c.list("127.0.0.1", relay.Port());  // warm up the server's workers
    relay.TakeTurns();
    for (int run = 0; run < runs; ++run) {
      for (Client& c : clients) {
        auto start = Clock::now();
        c.listed = c.list("127.0.0.1", relay.Port());
        c.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // The pause gives the relay time to forward the last bytes before the turns are read.
        // `turns` and `listed` keep only the last run, while `ms` keeps every run.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the relay settle
        c.turns = relay.TakeTurns();
      }
    }
    std::printf("delay %d ms per answer, median of %d:\n", delay, runs);
    for (const Client& c : clients) {
      std::printf("  %-13s %8.2f ms  %3d round trips  %d objects\n", c.name, Median(c.ms), c.turns,
                  c.listed);
    }
    // A ratio above 1 means our client's median time was the slower of the two.
    std::printf("  ratio ours/libsmbclient: %.2f\n", Median(clients[0].ms) / Median(clients[1].ms));
  }
  return 0;
}
