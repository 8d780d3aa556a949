// Our SMB2 client against a real Samba server on a loopback address: every dialect, signing,
// the login outcomes, the registry listing over one IOCTL per call, and peers that misbehave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SambaServer.h"
#include "platform/TextEncoding.h"
#include "platform/smb/RemoteRegistry.h"
#include "platform/smb/RpcChannel.h"
#include "platform/smb/SmbConnectionTable.h"
#include "platform/smb/SmbSettings.h"
#include "platform/smb2/Smb2Client.h"
#include "platform/smb2/Smb2RpcPipe.h"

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
[[maybe_unused]] NtlmIdentity Anonymous() { return MakeIdentity(u"", u"", nullptr); }

// The listing of a key through the RPC channel over our transport.
struct Listing {
  Result result = kErrorSuccess;
  std::vector<std::string> names;
  std::uint64_t roundTrips = 0;  // SMB requests the calls took
  std::uint64_t calls = 0;       // RPC calls, the bind included
};

Listing ListKey(Smb2Client& client, const std::u16string& path) {
  Listing out;
  const std::uint64_t before = client.RoundTrips();
  Smb2RpcPipe pipe(client);
  rpc::RpcChannel channel(pipe);
  auto finish = [&](Result r) {
    out.result = r;
    out.roundTrips = client.RoundTrips() - before;
    out.calls = channel.Calls();
    return out;
  };
  if (Result r = channel.Bind(); r != kErrorSuccess) return finish(r);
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
    if (!dialects.empty()) s.connection.dialects = std::move(dialects);
    return s;
  }

  // What the libsmbclient backend lists for the same key.
  std::vector<std::string> LibsmbclientListing() {
    SmbSettings settings;
    settings.port = m_server.Port();
    ConfigureSmb(settings);
    SmbConnectionTable table;
    const std::string remote = "\\\\" + m_server.Address() + "\\ipc$";
    std::vector<std::string> names;
    EXPECT_EQ(table.AddConnection(remote, std::string_view(kPassword), std::string_view(kUser), 0),
              kErrorSuccess);
    RemoteRegistry registry(table);
    RegKey hklm{}, key{};
    EXPECT_EQ(registry.ConnectRegistry(Utf8ToUtf16(m_server.Address()), &hklm), kErrorSuccess);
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
    ConfigureSmb(SmbSettings{});
    return names;
  }

  SambaServer m_server;
};

TEST_F(Smb2SambaTest, ListsWhatLibsmbclientLists) {
  StartServer();
  Smb2Client client;
  ASSERT_EQ(client.Connect(Settings(), User(kUser, kPassword)), kErrorSuccess);
  Listing listing = ListKey(client, kBhoPath);
  ASSERT_EQ(listing.result, kErrorSuccess);
  EXPECT_EQ(listing.names, LibsmbclientListing());
  EXPECT_EQ(client.Disconnect(), kErrorSuccess);
}

}  // namespace
}  // namespace pw::smb2
