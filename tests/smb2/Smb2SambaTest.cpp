// Our SMB2 client against a real Samba server on a loopback address: every dialect, signing,
// the login outcomes, the registry listing over one IOCTL per call, and peers that misbehave.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "SambaServer.h"
#include "platform/MessageText.h"
#include "platform/TextEncoding.h"
#include "platform/remote/RemoteRegistry.h"
#include "platform/remote/Smb2Pipe.h"
#include "platform/remote/SmbConnectionTable.h"
#include "platform/remote/SmbSettings.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/WinregStubs.h"
#include "platform/smb2/Smb2Client.h"

namespace pw::smb2 {
namespace {

using test::SambaOptions;
using test::SambaServer;
using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "scanuser";
constexpr char kPassword[] = "Pw-4-scan";
constexpr char16_t kBhoPath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
const std::vector<std::string> kObjects = {"{0055C089-8582-441B-A0BF-17B458C2A3A8}",
                                           "{000123B4-9B42-4900-B3F7-F4B073EFC214}",
                                           "{11111111-2222-3333-4444-555555555555}", "Zürich-Ω"};

NtlmIdentity User(const std::string& name, const std::string& password) {
  std::u16string pw = Utf8ToUtf16(password);
  return MakeIdentity(Utf8ToUtf16(name), u"", &pw);
}
NtlmIdentity Anonymous() { return MakeIdentity(u"", u"", nullptr); }

// The listing of a key through the RPC channel over our transport.
struct Listing {
  Result result = kErrorSuccess;
  std::vector<std::string> names;
  std::uint64_t roundTrips = 0;  // SMB requests the calls took
  std::uint64_t calls = 0;       // RPC calls, the bind included
};

// The production pipe over a client the test keeps.
std::shared_ptr<Smb2Client> Borrowed(Smb2Client& client) {
  return std::shared_ptr<Smb2Client>(&client, [](Smb2Client*) {});
}

Listing ListKey(Smb2Client& client, const std::u16string& path) {
  Listing out;
  const std::uint64_t before = client.RoundTrips();
  Smb2Pipe pipe(Borrowed(client));
  rpc::RpcChannel channel(pipe);
  auto finish = [&](Result r) {
    out.result = r;
    out.roundTrips = client.RoundTrips() - before;
    out.calls = channel.Calls();
    return out;
  };
  if (Result r = channel.Bind(rpc::kWinregInterface); r != kErrorSuccess) return finish(r);
  rpc::Bytes stub;
  rpc::PolicyHandle hklm{}, key{};
  if (Result r = channel.Call(rpc::kOpOpenHklm, rpc::EncodeOpenHklm(rpc::kMaximumAllowed), &stub);
      r != kErrorSuccess) {
    return finish(r);
  }
  if (Result r = rpc::DecodeHandleResponse(stub, &hklm); r != kErrorSuccess) return finish(r);
  if (Result r = channel.Call(rpc::kOpOpenKey, rpc::EncodeOpenKey(hklm, path, 0, 0x0008), &stub);
      r != kErrorSuccess) {
    return finish(r);
  }
  if (Result r = rpc::DecodeHandleResponse(stub, &key); r != kErrorSuccess) return finish(r);
  for (std::uint32_t index = 0;; ++index) {
    if (Result r = channel.Call(rpc::kOpEnumKey, rpc::EncodeEnumKey(key, index), &stub);
        r != kErrorSuccess) {
      return finish(r);
    }
    std::u16string name;
    Result r = rpc::DecodeEnumKeyResponse(stub, &name);
    if (r == kErrorNoMoreItems) break;
    if (r != kErrorSuccess) return finish(r);
    out.names.push_back(Utf16ToUtf8(name));
  }
  for (const rpc::PolicyHandle* h : {&key, &hklm}) {
    if (Result r = channel.Call(rpc::kOpCloseKey, rpc::EncodeCloseKey(*h), &stub);
        r != kErrorSuccess) {
      return finish(r);
    }
  }
  return finish(kErrorSuccess);
}

// A TCP relay on 127.0.0.1 between our client and the server that counts what crosses it —
// messages each way and turns (the client speaking again after the server answered) — and can
// spoil one byte of a chosen server message.
class Relay {
 public:
  Relay(const std::string& address, int port) : m_target(address), m_targetPort(port) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(m_listener, 1);
    socklen_t length = sizeof sa;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &length);
    m_port = ntohs(sa.sin_port);
    if (pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { Run(); });
  }
  ~Relay() {
    char c = 0;
    if (write(m_wake[1], &c, 1) < 0) {
    }
    m_thread.join();
    for (int fd : {m_listener, m_wake[0], m_wake[1]}) close(fd);
  }
  int Port() const { return m_port; }
  // The n-th message from the server (1-based) gets one byte flipped: its last one, or the one
  // at the given offset into the message (framing not counted).
  void Spoil(int n, std::size_t at = SIZE_MAX) {
    m_spoilAt = at;
    m_spoil = n;
  }
  // The next n answers to a CREATE say STATUS_PIPE_NOT_AVAILABLE, as Windows Server's do while
  // its Remote Registry service starts on demand (Samba has no such state). Only for sessions
  // without signing, whose answers may be changed on the way.
  void PipeStarting(int n) { m_starting = n; }
  int ClientMessages() const { return m_clientMessages; }
  int Creates() const { return m_creates; }
  int Turns() const { return m_turns; }

 private:
  void Run() {
    pollfd first[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(first, 2, 30000) <= 0 || !(first[0].revents & POLLIN)) return;
    int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(m_targetPort));
    inet_pton(AF_INET, m_target.c_str(), &sa.sin_addr);
    if (client < 0 || connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(client);
      close(server);
      return;
    }
    Bytes fromClient, fromServer;
    bool serverSpokeLast = true;
    int serverMessages = 0;
    std::uint8_t buffer[65536];
    for (;;) {
      pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (poll(p, 3, 30000) <= 0 || p[2].revents) break;
      if (p[0].revents) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        if (serverSpokeLast) ++m_turns;
        serverSpokeLast = false;
        fromClient.insert(fromClient.end(), buffer, buffer + n);
        while (fromClient.size() >= 4) {
          std::size_t length =
              std::size_t{fromClient[1]} << 16 | fromClient[2] << 8 | fromClient[3];
          if (fromClient.size() < 4 + length) break;
          ++m_clientMessages;
          fromClient.erase(fromClient.begin(), fromClient.begin() + 4 + length);
        }
        if (send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      if (p[1].revents) {
        ssize_t n = read(server, buffer, sizeof buffer);
        if (n <= 0) break;
        serverSpokeLast = true;
        fromServer.insert(fromServer.end(), buffer, buffer + n);
        // Whole messages only, so that one can be spoiled before it goes on.
        while (fromServer.size() >= 4) {
          std::size_t length =
              std::size_t{fromServer[1]} << 16 | fromServer[2] << 8 | fromServer[3];
          if (fromServer.size() < 4 + length) break;
          if (++serverMessages == m_spoil && length > 0) {
            fromServer[4 + std::min<std::size_t>(m_spoilAt, length - 1)] ^= 0x01;
          }
          if (length >= 64 && (fromServer[4 + 12] | fromServer[4 + 13] << 8) == kCreate) {
            ++m_creates;
            if (m_starting > 0) {
              --m_starting;
              const std::uint32_t status = kStatusPipeNotAvailable;
              for (int i = 0; i < 4; ++i) {
                fromServer[4 + 8 + i] = static_cast<std::uint8_t>(status >> (8 * i));
              }
            }
          }
          if (send(client, fromServer.data(), 4 + length, MSG_NOSIGNAL) !=
              static_cast<ssize_t>(4 + length)) {
            break;
          }
          fromServer.erase(fromServer.begin(), fromServer.begin() + 4 + length);
        }
      }
    }
    close(client);
    close(server);
  }

  std::string m_target;
  int m_targetPort;
  int m_listener = -1;
  int m_port = 0;
  int m_wake[2] = {-1, -1};
  std::atomic<int> m_spoil{0};
  std::atomic<std::size_t> m_spoilAt{SIZE_MAX};
  std::atomic<int> m_clientMessages{0};
  std::atomic<int> m_starting{0};
  std::atomic<int> m_creates{0};
  std::atomic<int> m_turns{0};
  std::thread m_thread;
};

// A listener on 127.0.0.1 that accepts and then answers with the given bytes to whatever
// arrives (nothing at all when empty), at once or a byte every 100 ms, then waits for the
// client to go or hangs up at once.
class FakeServer {
 public:
  explicit FakeServer(Bytes answer, bool hangUp = false, bool trickle = false)
      : m_answer(std::move(answer)), m_hangUp(hangUp), m_trickle(trickle) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(m_listener, 4);
    socklen_t length = sizeof sa;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &length);
    m_port = ntohs(sa.sin_port);
    if (!m_answer.empty()) {
      m_thread = std::thread([this] {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::uint8_t buffer[4096];
        bool sent = read(fd, buffer, sizeof buffer) > 0;
        const std::size_t step = m_trickle ? 1 : m_answer.size();
        for (std::size_t at = 0; sent && at < m_answer.size(); at += step) {
          sent = send(fd, m_answer.data() + at, step, MSG_NOSIGNAL) == static_cast<ssize_t>(step);
          if (m_trickle) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (sent && !m_hangUp) {
          pollfd q{fd, POLLIN, 0};
          poll(&q, 1, 5000);  // until the client gives up
        }
        close(fd);
      });
    }
  }
  ~FakeServer() {
    shutdown(m_listener, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    close(m_listener);
  }
  int Port() const { return m_port; }

 private:
  Bytes m_answer;
  bool m_hangUp;
  bool m_trickle;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
};

class Smb2SambaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = SambaServer::MissingReason(); !missing.empty()) {
      GTEST_SKIP() << "Samba is needed for these tests: " << missing;
    }
  }

  void StartServer(SambaOptions options = {}, std::size_t objectCount = kObjects.size()) {
    std::string error;
    ASSERT_TRUE(m_server.AddUser(kUser, kPassword, &error)) << error;
    std::vector<std::string> lines = {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Aardvark]"};
    ASSERT_TRUE(m_server.ImportRegistry(lines, &error)) << error;
    const std::string base = "HKLM\\" + Utf16ToUtf8(kBhoPath);
    for (std::size_t i = 0; i < objectCount; ++i) {
      std::string name = i < kObjects.size() ? kObjects[i] : "key" + std::to_string(i);
      ASSERT_TRUE(m_server.CreateKey(base + "\\" + name, &error)) << error;
    }
    ASSERT_TRUE(m_server.Start(options, &error)) << error;
  }

  ClientSettings Settings(std::vector<std::uint16_t> dialects = {}) {
    ClientSettings s;
    s.address = m_server.Address();
    s.port = m_server.Port();
    s.timeout = std::chrono::milliseconds(5000);
    s.connection.server = Utf8ToUtf16(m_server.Address());
    s.connection.pipe = u"winreg";
    if (!dialects.empty()) s.connection.dialects = std::move(dialects);
    return s;
  }

  // What the registry backend lists for the same key through its connection table (through a
  // relay on 127.0.0.1 when given, which the machine name may also name).
  std::vector<std::string> TableListing(const Relay* relay = nullptr,
                                        const std::string& machine = "127.0.0.1",
                                        SessionFigures* figures = nullptr) {
    SmbSettings settings;
    settings.port = relay != nullptr ? relay->Port() : m_server.Port();
    SmbConnectionTable table(settings);
    const std::string address = relay != nullptr ? machine : m_server.Address();
    const std::string remote = "\\\\" + address + "\\ipc$";
    std::vector<std::string> names;
    EXPECT_EQ(table.AddConnection(remote, std::string_view(kPassword), std::string_view(kUser), 0),
              kErrorSuccess);
    RemoteRegistry registry(table);
    RegKey hklm{}, key{};
    EXPECT_EQ(registry.ConnectRegistry(Utf8ToUtf16(address), &hklm), kErrorSuccess);
    EXPECT_EQ(registry.OpenKey(hklm, Utf16ToUtf8(kBhoPath), 0, 0x0008, &key), kErrorSuccess);
    for (std::uint32_t i = 0;; ++i) {
      std::string name;
      Result r = registry.EnumKey(key, i, &name);
      if (r != kErrorSuccess) {
        EXPECT_EQ(r, kErrorNoMoreItems);
        break;
      }
      names.push_back(name);
    }
    registry.CloseKey(key);
    registry.CloseKey(hklm);
    table.CancelConnection(remote, 0, true);
    if (figures != nullptr) *figures = table.Figures();
    return names;
  }

  SambaServer m_server;
};

TEST_F(Smb2SambaTest, ListsOverOneIoctlPerCall) {
  StartServer();
  Relay relay(m_server.Address(), m_server.Port());
  ClientSettings settings = Settings();
  settings.address = "127.0.0.1";
  settings.port = relay.Port();
  Smb2Client client;
  ASSERT_EQ(client.Connect(settings, User(kUser, kPassword)), kErrorSuccess);
  EXPECT_EQ(client.Connection()->Dialect(), kSmb311);
  EXPECT_TRUE(client.Connection()->Signing());
  // Negotiate, two session setups, tree connect, create: each one turn of the conversation.
  EXPECT_EQ(relay.ClientMessages(), 5);
  EXPECT_EQ(relay.Turns(), 5);
  const int loginTurns = relay.Turns();

  Listing listing = ListKey(client, kBhoPath);
  ASSERT_EQ(listing.result, kErrorSuccess);
  std::vector<std::string> expected = kObjects;
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> sorted = listing.names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected);
  // bind, OpenHKLM, OpenKey, one EnumKey per name and the last, two CloseKeys.
  EXPECT_EQ(listing.calls, 3 + kObjects.size() + 1 + 2);
  EXPECT_EQ(listing.roundTrips, listing.calls);
  const int ourCallTurns = relay.Turns() - loginTurns;
  EXPECT_EQ(ourCallTurns, static_cast<int>(listing.calls));
  EXPECT_EQ(client.Disconnect(), kErrorSuccess);
  // The pipe's close goes in the logoff's flight: one message more, no round trip more.
  EXPECT_EQ(relay.ClientMessages(), 5 + static_cast<int>(listing.calls) + 2);
  // The registry backend lists the same, in the same order.
  EXPECT_EQ(listing.names, TableListing());
}

// Independent calls go out together: one round trip for a whole run of EnumKeys, their answers
// in order, a FAULT only for its own call, and the channel still in step afterwards.
TEST_F(Smb2SambaTest, SeveralCallsInOneFlight) {
  StartServer();
  Relay relay(m_server.Address(), m_server.Port());
  ClientSettings settings = Settings();
  settings.address = "127.0.0.1";
  settings.port = relay.Port();
  Smb2Client client;
  ASSERT_EQ(client.Connect(settings, User(kUser, kPassword)), kErrorSuccess);
  Smb2Pipe pipe(Borrowed(client));
  rpc::RpcChannel channel(pipe);
  ASSERT_TRUE(channel.CanCallMany());
  ASSERT_EQ(channel.Bind(rpc::kWinregInterface), kErrorSuccess);
  rpc::Bytes stub;
  rpc::PolicyHandle hklm{}, key{};
  ASSERT_EQ(channel.Call(rpc::kOpOpenHklm, rpc::EncodeOpenHklm(rpc::kMaximumAllowed), &stub),
            kErrorSuccess);
  ASSERT_EQ(rpc::DecodeHandleResponse(stub, &hklm), kErrorSuccess);
  ASSERT_EQ(channel.Call(rpc::kOpOpenKey, rpc::EncodeOpenKey(hklm, kBhoPath, 0, 0x0008), &stub),
            kErrorSuccess);
  ASSERT_EQ(rpc::DecodeHandleResponse(stub, &key), kErrorSuccess);

  const int before = relay.Turns();
  std::vector<rpc::Bytes> stubs;
  for (std::uint32_t i = 0; i < kObjects.size() + 3; ++i)
    stubs.push_back(rpc::EncodeEnumKey(key, i));
  std::vector<std::pair<Result, rpc::Bytes>> results;
  ASSERT_EQ(channel.CallMany(rpc::kOpEnumKey, stubs, &results), kErrorSuccess);
  EXPECT_EQ(relay.Turns() - before, 1);
  ASSERT_EQ(results.size(), stubs.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_EQ(results[i].first, kErrorSuccess);
    std::u16string name;
    Result r = rpc::DecodeEnumKeyResponse(results[i].second, &name);
    if (i < kObjects.size()) {
      EXPECT_EQ(r, kErrorSuccess) << i;
      names.push_back(Utf16ToUtf8(name));
    } else {
      EXPECT_EQ(r, kErrorNoMoreItems) << i;
    }
  }
  EXPECT_EQ(names, TableListing());

  // An operation the server does not serve faults by itself; its neighbours still answer.
  std::vector<rpc::Bytes> mixed = {rpc::EncodeEnumKey(key, 0), rpc::Bytes{1, 2, 3},
                                   rpc::EncodeEnumKey(key, 1)};
  ASSERT_EQ(channel.CallMany(rpc::kOpEnumKey, mixed, &results), kErrorSuccess);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].first, kErrorSuccess);
  EXPECT_NE(results[1].first, kErrorSuccess);
  EXPECT_EQ(results[2].first, kErrorSuccess);
  ASSERT_EQ(channel.Call(rpc::kOpCloseKey, rpc::EncodeCloseKey(key), &stub), kErrorSuccess);
  EXPECT_EQ(rpc::DecodeCloseKeyResponse(stub), kErrorSuccess);
}

// The registry backend's own sessions: a host name is resolved, and the listing costs the
// login, then one round trip per RPC call except the EnumKeys, which go out together (a run of
// 8 covers this key), then one to log off, which also closes the pipe and so the keys.
// A \winreg pipe "not available" while its service starts is asked for again on the same
// session until it is there; the walk then reads the registry.
TEST_F(Smb2SambaTest, APipeStillStartingIsOpenedAgainOnTheSameLogin) {
  StartServer();
  Relay relay(m_server.Address(), m_server.Port());
  relay.PipeStarting(2);
  SmbSettings settings;
  settings.port = relay.Port();
  settings.timeoutMs = 5000;
  SmbConnectionTable table(settings);
  const std::string remote = "\\\\127.0.0.1\\ipc$";
  ASSERT_EQ(table.AddConnection(remote, std::string_view(), std::string_view(), 0), kErrorSuccess);
  RemoteRegistry registry(table);
  RegKey hklm{}, key{};
  ASSERT_EQ(registry.ConnectRegistry(u"127.0.0.1", &hklm), kErrorSuccess);
  EXPECT_EQ(registry.OpenKey(hklm, Utf16ToUtf8(kBhoPath), 0, 0x0008, &key), kErrorSuccess);
  std::string name;
  EXPECT_EQ(registry.EnumKey(key, 0, &name), kErrorSuccess);
  // Two refused, the third open; all on the one connection the relay carries (a second login
  // would find nobody listening).
  EXPECT_EQ(relay.Creates(), 3);
  registry.CloseKey(key);
  registry.CloseKey(hklm);
  table.CancelConnection(remote, 0, true);
}

TEST_F(Smb2SambaTest, RegistryBackendResolvesNamesAndSendsTheEnumerationTogether) {
  StartServer();
  Relay relay(m_server.Address(), m_server.Port());
  SessionFigures figures;
  std::vector<std::string> ours = TableListing(&relay, "localhost", &figures);
  const std::uint64_t calls = figures.rpcCalls;
  EXPECT_EQ(ours, TableListing());
  // bind, OpenHKLM, OpenKey, 8 EnumKeys; the two closes go with the pipe.
  EXPECT_EQ(calls, 3u + 8);
  EXPECT_EQ(relay.Turns(), 5 + 3 + 1 + 1);
  EXPECT_EQ(figures.roundTrips, relay.Turns());
}

// A batch of the registry backend's calls is one flight: one round trip for all of them, each
// answered on its own.
TEST_F(Smb2SambaTest, RegistryBackendSendsABatchInOneFlight) {
  StartServer();
  Relay relay(m_server.Address(), m_server.Port());
  SmbSettings settings;
  settings.port = relay.Port();
  SmbConnectionTable table(settings);
  const std::string remote = "\\\\127.0.0.1\\ipc$";
  ASSERT_EQ(table.AddConnection(remote, std::string_view(kPassword), std::string_view(kUser), 0),
            kErrorSuccess);
  RemoteRegistry registry(table);
  RegKey hklm{}, key{};
  ASSERT_EQ(registry.ConnectRegistry(u"127.0.0.1", &hklm), kErrorSuccess);
  ASSERT_EQ(registry.OpenKey(hklm, Utf16ToUtf8(kBhoPath), 0, kKeyQueryValue, &key), kErrorSuccess);
  std::vector<RegistryCall> calls;
  for (const std::string& name : kObjects) {
    calls.push_back(RegistryCall::Open(key, name, 0, kKeyQueryValue));
  }
  calls.push_back(RegistryCall::Open(key, "missing", 0, kKeyQueryValue));
  calls.push_back(RegistryCall::Query(key, "", 64));  // the key has no default value
  int before = relay.Turns();
  registry.CallMany(calls);
  EXPECT_EQ(relay.Turns() - before, 1);
  std::vector<RegistryCall> closes;
  for (std::size_t i = 0; i < kObjects.size(); ++i) {
    EXPECT_EQ(calls[i].result, kErrorSuccess) << kObjects[i];
    closes.push_back(RegistryCall::Close(calls[i].opened));
  }
  EXPECT_EQ(calls[kObjects.size()].result, kErrorFileNotFound);
  EXPECT_EQ(calls[kObjects.size() + 1].result, kErrorFileNotFound);
  // The closes wait for the next flight: none of their own.
  before = relay.Turns();
  registry.CallMany(closes);
  EXPECT_EQ(relay.Turns() - before, 0);
  for (const RegistryCall& close : closes) EXPECT_EQ(close.result, kErrorSuccess);
  EXPECT_EQ(registry.CloseKey(key), kErrorSuccess);
  EXPECT_EQ(registry.CloseKey(hklm), kErrorSuccess);
  table.CancelConnection(remote, 0, true);
}

TEST_F(Smb2SambaTest, OnePollLoopDrivesManyConnections) {
  StartServer();
  // One thread, one poll: each connection logs in, binds winreg and says goodbye, interleaved
  // as their answers arrive.
  struct Target {
    int fd = -1;
    std::unique_ptr<Smb2Connection> connection;
    bool bound = false;
    Bytes answer;
  };
  std::vector<Target> targets(8);
  for (Target& t : targets) {
    t.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(m_server.Port()));
    inet_pton(AF_INET, m_server.Address().c_str(), &sa.sin_addr);
    ASSERT_TRUE(connect(t.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ||
                errno == EINPROGRESS);
    ConnectionOptions options;
    options.server = Utf8ToUtf16(m_server.Address());
    options.pipe = u"winreg";
    t.connection = std::make_unique<Smb2Connection>(options, User(kUser, kPassword));
    t.connection->Start();
  }
  auto finished = [](const Target& t) {
    auto phase = t.connection->CurrentPhase();
    return phase == Smb2Connection::Phase::Done || phase == Smb2Connection::Phase::Failed;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && !std::all_of(targets.begin(), targets.end(), finished)) {
    std::vector<pollfd> fds;
    for (const Target& t : targets) {
      short events = finished(t) ? 0 : POLLIN;
      if (!t.connection->Output().empty()) events |= POLLOUT;
      fds.push_back({t.fd, events, 0});
    }
    ASSERT_GT(poll(fds.data(), fds.size(), 5000), 0);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      Target& t = targets[i];
      if (fds[i].revents & POLLOUT) {
        ssize_t n =
            send(t.fd, t.connection->Output().data(), t.connection->Output().size(), MSG_NOSIGNAL);
        if (n > 0) t.connection->OutputSent(static_cast<std::size_t>(n));
      }
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        std::uint8_t buffer[4096];
        ssize_t n = recv(t.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          t.connection->Input(ByteView(buffer, static_cast<std::size_t>(n)));
        } else if (n == 0) {
          t.connection->InputClosed();
        }
      }
      if (t.connection->CurrentPhase() == Smb2Connection::Phase::Ready) {
        if (!t.bound) {
          t.bound = true;
          rpc::Bytes bind = rpc::EncodeBind(1, rpc::kWinregInterface);
          ASSERT_EQ(t.connection->StartTransceive(bind), kErrorSuccess);
        } else {
          t.answer = t.connection->Response();
          t.connection->StartShutdown();
        }
      }
    }
  }
  for (Target& t : targets) {
    EXPECT_EQ(t.connection->CurrentPhase(), Smb2Connection::Phase::Done);
    std::uint16_t maxXmit = 0;
    EXPECT_EQ(rpc::ParseBindAck(t.answer, 1, &maxXmit), kErrorSuccess);
    // Log in and open (5), bind (1), the pipe's close and the logoff together (2).
    EXPECT_EQ(t.connection->Requests(), 8u);
    EXPECT_EQ(t.connection->Flights(), 7u);
    close(t.fd);
  }
}

TEST_F(Smb2SambaTest, EveryDialectListsAndSigns) {
  StartServer();
  struct Case {
    std::uint16_t dialect;
    bool requireSigning;
    bool expectSigning;
  };
  // Samba does not ask for signing here: it is on because we ask for it, off when we do not.
  const Case cases[] = {
      {kSmb202, true, true},   {kSmb210, true, true}, {kSmb300, true, true},
      {kSmb302, true, true},   {kSmb311, true, true}, {kSmb202, false, false},
      {kSmb311, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dialect << " signing " << c.requireSigning);
    ClientSettings settings = Settings({c.dialect});
    settings.connection.requireSigning = c.requireSigning;
    Smb2Client client;
    ASSERT_EQ(client.Connect(settings, User(kUser, kPassword)), kErrorSuccess);
    EXPECT_EQ(client.Connection()->Dialect(), c.dialect);
    EXPECT_EQ(client.Connection()->Signing(), c.expectSigning);
    Listing listing = ListKey(client, kBhoPath);
    EXPECT_EQ(listing.result, kErrorSuccess);
    EXPECT_EQ(listing.names.size(), kObjects.size());
    EXPECT_EQ(client.Disconnect(), kErrorSuccess);
  }
}

TEST_F(Smb2SambaTest, ServerSettingsDecideDialectAndSigning) {
  struct Case {
    const char* setting;
    std::vector<std::uint16_t> offered;
    bool requireSigning;
    Result expected;
    std::uint16_t dialect;
    bool signing;
  };
  const Case cases[] = {
      {"server signing = mandatory", {}, false, kErrorSuccess, kSmb311, true},
      {"server signing = mandatory", {kSmb210}, false, kErrorSuccess, kSmb210, true},
      {"server min protocol = SMB3_11", {}, true, kErrorSuccess, kSmb311, true},
      {"server min protocol = SMB3_11",
       {kSmb202, kSmb210, kSmb300, kSmb302},
       true,
       kErrorNotSupported,
       0,
       false},
      {"server max protocol = SMB2_02", {}, true, kErrorSuccess, kSmb202, true},
      {"server max protocol = SMB2_02", {kSmb311}, true, kErrorNotSupported, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SambaServer server;
    std::string error;
    ASSERT_TRUE(server.AddUser(kUser, kPassword, &error)) << error;
    SambaOptions options;
    options.globalSettings = {c.setting};
    ASSERT_TRUE(server.Start(options, &error)) << error;
    ClientSettings settings;
    settings.address = server.Address();
    settings.port = server.Port();
    settings.timeout = std::chrono::milliseconds(5000);
    settings.connection.server = Utf8ToUtf16(server.Address());
    settings.connection.pipe = u"winreg";
    if (!c.offered.empty()) settings.connection.dialects = c.offered;
    settings.connection.requireSigning = c.requireSigning;
    Smb2Client client;
    ASSERT_EQ(client.Connect(settings, User(kUser, kPassword)), c.expected);
    if (c.expected != kErrorSuccess) continue;
    EXPECT_EQ(client.Connection()->Dialect(), c.dialect);
    EXPECT_EQ(client.Connection()->Signing(), c.signing);
    Listing listing = ListKey(client, u"SOFTWARE");
    EXPECT_EQ(listing.result, kErrorSuccess);
    EXPECT_FALSE(listing.names.empty());
  }
}

// On 3.0 and 3.0.2 the login asks the server to confirm what NEGOTIATE said, signed, in the
// flight that opens the pipe: one request more, no round trip more. 3.1.1 needs no such check.
TEST_F(Smb2SambaTest, NegotiateIsValidatedOn30And302WithoutARoundTripMore) {
  struct Case {
    const char* setting;
    bool requireSigning;
    std::uint16_t dialect;
    std::uint64_t requests;
  };
  const Case cases[] = {
      {"server max protocol = SMB3_02", true, kSmb302, 6},
      {"server max protocol = SMB3_02", false, kSmb302, 6},
      {"server max protocol = SMB3_00", true, kSmb300, 6},
      {"server max protocol = SMB3_00", false, kSmb300, 6},
      {"server max protocol = SMB3_11", true, kSmb311, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " signing " << c.requireSigning);
    SambaServer server;
    std::string error;
    ASSERT_TRUE(server.AddUser(kUser, kPassword, &error)) << error;
    SambaOptions options;
    options.globalSettings = {c.setting};
    ASSERT_TRUE(server.Start(options, &error)) << error;
    Relay relay(server.Address(), server.Port());
    ClientSettings settings;
    settings.address = "127.0.0.1";
    settings.port = relay.Port();
    settings.timeout = std::chrono::milliseconds(5000);
    settings.connection.server = Utf8ToUtf16(server.Address());
    settings.connection.pipe = u"winreg";
    settings.connection.requireSigning = c.requireSigning;
    Smb2Client client;
    ASSERT_EQ(client.Connect(settings, User(kUser, kPassword)), kErrorSuccess);
    EXPECT_EQ(client.Connection()->Dialect(), c.dialect);
    EXPECT_EQ(client.Connection()->Signing(), c.requireSigning);
    EXPECT_EQ(client.Connection()->Requests(), c.requests);
    EXPECT_EQ(client.RoundTrips(), 5u);
    EXPECT_EQ(relay.Turns(), 5);
    EXPECT_EQ(client.Connection()->NegotiateValidated(), c.dialect != kSmb311);
    Listing listing = ListKey(client, u"SOFTWARE");
    EXPECT_EQ(listing.result, kErrorSuccess);
    EXPECT_FALSE(listing.names.empty());
    if (c.dialect == kSmb311) continue;
    // Someone on the way changes the server's NEGOTIATE answer (a bit of its capabilities, of
    // its guid): the login itself goes through, the check does not.
    for (std::size_t at : {kHeaderSize + 24, kHeaderSize + 8}) {
      SCOPED_TRACE(at);
      Relay tampering(server.Address(), server.Port());
      tampering.Spoil(1, at);
      settings.port = tampering.Port();
      Smb2Client victim;
      EXPECT_EQ(victim.Connect(settings, User(kUser, kPassword)), kProtocolError);
    }
  }
}

TEST_F(Smb2SambaTest, LoginOutcomes) {
  StartServer();
  struct Case {
    const char* what;
    std::string user, password;
    Result expected;
  };
  const Case cases[] = {
      {"wrong password", kUser, "not-the-password", kErrorLogonFailure},
      {"unknown user", "nosuchuser", kPassword, kErrorLogonFailure},
      {"empty password", kUser, "", kErrorLogonFailure},
      {"anonymous, allowed", "", "", kErrorSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Smb2Client client;
    EXPECT_EQ(client.Connect(Settings(), User(c.user, c.password)), c.expected);
    if (c.expected == kErrorSuccess) {
      EXPECT_FALSE(client.Connection()->Signing());  // the null session has no key
      Listing listing = ListKey(client, kBhoPath);
      EXPECT_EQ(listing.result, kErrorSuccess);
      EXPECT_EQ(listing.names.size(), kObjects.size());
    }
  }
}

TEST_F(Smb2SambaTest, AnonymousRefused) {
  SambaOptions options;
  options.allowAnonymous = false;
  StartServer(options);
  Smb2Client client;
  EXPECT_EQ(client.Connect(Settings(), Anonymous()), kErrorAccessDenied);
  Smb2Client named;
  EXPECT_EQ(named.Connect(Settings(), User(kUser, kPassword)), kErrorSuccess);
}

TEST_F(Smb2SambaTest, NoRegistryService) {
  SambaOptions options;
  options.registryService = false;
  StartServer(options);
  Smb2Client client;
  EXPECT_EQ(client.Connect(Settings(), User(kUser, kPassword)), kPipeUnavailable);
}

TEST_F(Smb2SambaTest, EncryptedWhenTheServerRequiresIt) {
  SambaOptions options;
  options.globalSettings = {"server smb encrypt = required"};
  StartServer(options);
  struct Case {
    std::uint16_t dialect;
    std::vector<std::uint16_t> ciphers;
    Result expected;
    std::uint16_t cipher;
  };
  const Case cases[] = {
      {kSmb311, {kCipherAes128Gcm, kCipherAes128Ccm}, kErrorSuccess, kCipherAes128Gcm},
      {kSmb311, {kCipherAes128Ccm}, kErrorSuccess, kCipherAes128Ccm},
      {kSmb311, {kCipherAes128Gcm}, kErrorSuccess, kCipherAes128Gcm},
      {kSmb302, {kCipherAes128Gcm, kCipherAes128Ccm}, kErrorSuccess, kCipherAes128Ccm},
      {kSmb300, {kCipherAes128Ccm}, kErrorSuccess, kCipherAes128Ccm},
      // No way to encrypt: a clear error rather than a session in the clear.
      {kSmb300, {kCipherAes128Gcm}, kPwEncryptionRequired, 0},
      // Without a cipher agreed on 3.1.1, or below 3.0, Samba refuses the login itself
      // ("access denied"), which cannot be told from other refusals.
      {kSmb311, {}, kErrorLogonFailure, 0},
      {kSmb210, {kCipherAes128Ccm}, kErrorLogonFailure, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dialect << " " << c.ciphers.size());
    ClientSettings settings = Settings({c.dialect});
    settings.connection.ciphers = c.ciphers;
    Smb2Client client;
    ASSERT_EQ(client.Connect(settings, User(kUser, kPassword)), c.expected);
    if (c.expected != kErrorSuccess) continue;
    EXPECT_EQ(client.Connection()->Encryption(), c.cipher);
    Listing listing = ListKey(client, kBhoPath);
    EXPECT_EQ(listing.result, kErrorSuccess);
    EXPECT_EQ(listing.names.size(), kObjects.size());
    EXPECT_EQ(client.Disconnect(), kErrorSuccess);
  }
  EXPECT_NE(OwnMessageText(kPwEncryptionRequired), "");
}

// The 256-bit ciphers, when the server prefers (or only takes) them; our own list, in our order,
// gets 128-bit GCM from a server that takes everything.
TEST_F(Smb2SambaTest, EncryptedWith256BitKeysWhenTheServerWantsThem) {
  struct Case {
    const char* algorithms;  // the server's, in its order of preference
    std::vector<std::uint16_t> offered;
    Result expected;
    std::uint16_t cipher;
  };
  const ConnectionOptions defaults;
  const Case cases[] = {
      {"AES-256-GCM", defaults.ciphers, kErrorSuccess, kCipherAes256Gcm},
      {"AES-256-CCM", defaults.ciphers, kErrorSuccess, kCipherAes256Ccm},
      {"AES-256-CCM, AES-256-GCM", {kCipherAes256Gcm}, kErrorSuccess, kCipherAes256Gcm},
      {"AES-256-GCM, AES-128-GCM", defaults.ciphers, kErrorSuccess, kCipherAes256Gcm},
      {"AES-128-GCM, AES-128-CCM, AES-256-GCM, AES-256-CCM", defaults.ciphers, kErrorSuccess,
       kCipherAes128Gcm},
      // Nothing in common: Samba refuses the login.
      {"AES-256-GCM", {kCipherAes128Gcm, kCipherAes128Ccm}, kErrorLogonFailure, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.algorithms << ", offered " << c.offered.size());
    SambaServer server;
    std::string error;
    ASSERT_TRUE(server.AddUser(kUser, kPassword, &error)) << error;
    const std::string base = "HKLM\\" + Utf16ToUtf8(kBhoPath);
    for (const std::string& name : kObjects) {
      ASSERT_TRUE(server.CreateKey(base + "\\" + name, &error)) << error;
    }
    SambaOptions options;
    options.globalSettings = {"server smb encrypt = required",
                              std::string("server smb3 encryption algorithms = ") + c.algorithms};
    ASSERT_TRUE(server.Start(options, &error)) << error;
    ClientSettings settings;
    settings.address = server.Address();
    settings.port = server.Port();
    settings.timeout = std::chrono::milliseconds(5000);
    settings.connection.server = Utf8ToUtf16(server.Address());
    settings.connection.pipe = u"winreg";
    settings.connection.ciphers = c.offered;
    Smb2Client client;
    ASSERT_EQ(client.Connect(settings, User(kUser, kPassword)), c.expected);
    if (c.expected != kErrorSuccess) continue;
    EXPECT_EQ(client.Connection()->Dialect(), kSmb311);
    EXPECT_EQ(client.Connection()->Encryption(), c.cipher);
    Listing listing = ListKey(client, kBhoPath);
    EXPECT_EQ(listing.result, kErrorSuccess);
    std::vector<std::string> names = listing.names, expected = kObjects;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(client.Disconnect(), kErrorSuccess);
  }
}

TEST_F(Smb2SambaTest, LongAnswersContinueWithReads) {
  StartServer();
  for (std::uint16_t dialect : {kSmb202, kSmb311}) {
    ClientSettings settings = Settings({dialect});
    settings.connection.maxOutput = 48;  // smaller than any answer: each needs READs
    Smb2Client client;
    ASSERT_EQ(client.Connect(settings, User(kUser, kPassword)), kErrorSuccess);
    Listing listing = ListKey(client, kBhoPath);
    ASSERT_EQ(listing.result, kErrorSuccess);
    EXPECT_EQ(listing.names.size(), kObjects.size());
    EXPECT_GT(listing.roundTrips, 2 * listing.calls);
  }
}

TEST_F(Smb2SambaTest, SpoiledSignatureIsRefused) {
  StartServer();
  // The server's messages: 3 is the last session setup answer (its mechListMIC and the first
  // SMB signature), 4 the tree connect, 7 an IOCTL with an RPC answer.
  for (int message : {3, 4, 7}) {
    SCOPED_TRACE(message);
    Relay relay(m_server.Address(), m_server.Port());
    relay.Spoil(message);
    ClientSettings settings = Settings();
    settings.address = "127.0.0.1";
    settings.port = relay.Port();
    Smb2Client client;
    Result r = client.Connect(settings, User(kUser, kPassword));
    if (message < 7) {
      EXPECT_EQ(r, kProtocolError);
      continue;
    }
    ASSERT_EQ(r, kErrorSuccess);
    EXPECT_EQ(ListKey(client, kBhoPath).result, kRpcProtocolError);
  }
}

TEST_F(Smb2SambaTest, ServerKilledMidCall) {
  StartServer();
  Smb2Client client;
  ASSERT_EQ(client.Connect(Settings(), User(kUser, kPassword)), kErrorSuccess);
  ASSERT_EQ(ListKey(client, kBhoPath).result, kErrorSuccess);
  m_server.Kill();
  const auto start = Clock::now();
  Listing listing = ListKey(client, kBhoPath);
  EXPECT_EQ(listing.result, kRpcServerUnavailable);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));  // not the 5 s timeout
  Bytes response;
  EXPECT_EQ(client.Transceive(Bytes{1, 2, 3}, &response), kConnectionLost);
}

TEST(Smb2Peers, NothingListening) {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t length = sizeof sa;
  getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &length);
  close(probe);  // the port is free and nobody listens on it
  ClientSettings settings;
  settings.address = "127.0.0.1";
  settings.port = ntohs(sa.sin_port);
  settings.timeout = std::chrono::milliseconds(5000);
  const auto start = Clock::now();
  Smb2Client client;
  EXPECT_EQ(client.Connect(settings, Anonymous()), kErrorBadNetPath);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  for (const char* bad : {"", "not-an-address", "127.0.0.1; rm -rf /"}) {
    settings.address = bad;
    EXPECT_EQ(client.Connect(settings, Anonymous()), kErrorBadNetPath) << bad;
  }
}

TEST(Smb2Peers, SilentListenerTimesOut) {
  FakeServer silent({});
  ClientSettings settings;
  settings.address = "127.0.0.1";
  settings.port = silent.Port();
  settings.timeout = std::chrono::milliseconds(1000);
  Smb2Client client;
  // A name that would add to the tree path is refused before anything is sent (a silent peer
  // would otherwise make this a timeout).
  for (const char16_t* bad : {u"h\\evil", u"h/evil", u"h\nx"}) {
    settings.connection.server = bad;
    EXPECT_EQ(client.Connect(settings, Anonymous()), kErrorBadNetPath);
  }
  settings.connection.server.clear();  // then the address names it
  const auto start = Clock::now();
  EXPECT_EQ(client.Connect(settings, Anonymous()), kErrorTimeout);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(Smb2Peers, TricklingPeerTimesOutLikeASilentOne) {
  Bytes slow = {0, 0, 0, 64, 0xFE, 'S', 'M', 'B'};
  slow.resize(4 + 64, 0);
  FakeServer trickle(slow, false, true);  // the whole frame would take 6.8 s
  ClientSettings settings;
  settings.address = "127.0.0.1";
  settings.port = trickle.Port();
  settings.timeout = std::chrono::milliseconds(1000);
  const auto start = Clock::now();
  Smb2Client client;
  EXPECT_EQ(client.Connect(settings, Anonymous()), kErrorTimeout);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(Smb2Peers, GarbageAnswers) {
  struct Case {
    const char* what;
    Bytes answer;
    Result expected;
    bool hangUp = false;
  };
  Bytes header = {0, 0, 0, 64, 0xFE, 'S', 'M', 'B', 64, 0};
  header.resize(4 + 64, 0);
  header[4 + 16] = 1;  // a response, but the wrong message id and no body
  header[4 + 24] = 9;
  const Case cases[] = {
      {"text", Bytes{'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2', '0', '0', '\r', '\n'},
       kProtocolError},
      {"SMB1", Bytes{0, 0, 0, 40, 0xFF, 'S', 'M', 'B', 0x72}, kProtocolError},
      {"huge frame", Bytes{0, 0xFF, 0xFF, 0xFF, 0xFE, 'S', 'M', 'B'}, kProtocolError},
      {"stranger's message id", header, kProtocolError},
      {"cut short then silent", Bytes{0, 0, 1, 0, 0xFE, 'S', 'M', 'B'}, kErrorTimeout},
      {"cut short then closed", Bytes{0, 0, 1, 0, 0xFE, 'S', 'M', 'B'}, kErrorBadNetPath, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer garbage(c.answer, c.hangUp);
    ClientSettings settings;
    settings.address = "127.0.0.1";
    settings.port = garbage.Port();
    settings.timeout = std::chrono::milliseconds(3000);
    Smb2Client client;
    EXPECT_EQ(client.Connect(settings, Anonymous()), c.expected);
    // The session says the same for a broken server during the login, but as an unexpected
    // network error rather than an RPC failure, which would name the service.
    FakeServer again(c.answer, c.hangUp);
    SmbConnectionTable table(SmbSettings{3000, again.Port()});
    EXPECT_EQ(table.AddConnection("\\\\127.0.0.1\\ipc$", std::string_view(kPassword),
                                  std::string_view(kUser), 0),
              c.expected == kProtocolError ? kErrorUnexpectedNetworkError : c.expected);
  }
}

}  // namespace
}  // namespace pw::smb2
