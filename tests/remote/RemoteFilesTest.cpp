// Module files of a remote target through its administrative share, on the scan's own login,
// against a real Samba whose C$ is a folder laid out like a Windows volume. The DLLs are the
// module reference test's (MinGW builds, one signed by a certificate authority it makes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "SambaServer.h"
#include "platform/AsciiText.h"
#include "platform/TextEncoding.h"
#include "platform/remote/RemoteTargetFiles.h"
#include "platform/remote/SmbConnectionTable.h"
#include "platform/smb2/Smb2Client.h"

namespace pw {
namespace {

using test::SambaOptions;
using test::SambaServer;

constexpr char kUser[] = "scanuser";
constexpr char kPassword[] = "Scan-pw-1";
constexpr char kBho[] = "Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";
constexpr std::uint64_t kMaxBytes = 64ull * 1024 * 1024;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Sha256Sum(const std::string& path) {
  return test::CommandOutput("sha256sum '" + path + "'").substr(0, 64);
}

// One object's part of the JSON output, from its id to the next object's.
std::string ObjectJson(const std::string& json, const std::string& id) {
  const std::size_t at = json.find("{\"id\":\"" + id + "\"");
  if (at == std::string::npos) return {};
  return json.substr(at, json.find("{\"id\":", at + 1) - at);
}

class RemoteFilesTest : public ::testing::Test {
 protected:
  // The DLLs, built once for all the cases.
  static void SetUpTestSuite() {
    s_dlls =
        std::filesystem::temp_directory_path() / ("pw-remote-dlls-" + std::to_string(getpid()));
    test::CommandOutput("/usr/bin/python3 -B " PW_SOURCE_DIR
                        "/tests/module/make_module_files.py '" +
                        s_dlls.string() + "' x64.dll x86.dll sha256.dll >/dev/null 2>&1");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(s_dlls); }

  void SetUp() override {
    if (std::string missing = SambaServer::MissingReason(); !missing.empty()) {
      GTEST_SKIP() << "Samba is needed for these tests: " << missing;
    }
    if (!std::filesystem::exists(s_dlls / "sha256.dll")) {
      GTEST_SKIP() << "MinGW, osslsigncode and pefile are needed to build the test's DLLs";
    }
  }

  std::string Volume(const std::string& path = "") const {
    return m_server.Directory() + "/volume" + (path.empty() ? "" : "/" + path);
  }
  void Place(const std::string& dll, const std::string& path, std::size_t padTo = 0) {
    std::filesystem::create_directories(std::filesystem::path(Volume(path)).parent_path());
    std::string bytes = ReadBytes((s_dlls / dll).string());
    // Bytes past the image, as an installer's appended payload: the file is just larger.
    if (bytes.size() < padTo) {
      for (std::size_t i = bytes.size(); i < padTo; ++i) bytes.push_back(static_cast<char>(i * 7));
    }
    std::ofstream(Volume(path), std::ios::binary) << bytes;
  }

  // C$ over the volume (writable, as Windows' is).
  void Start(const std::vector<std::string>& globalSettings = {},
             const std::vector<std::string>& shareSettings = {}) {
    std::filesystem::create_directories(Volume("Windows/System32"));
    std::string error;
    ASSERT_TRUE(m_server.AddUser(kUser, kPassword, &error)) << error;
    SambaOptions options;
    options.globalSettings = globalSettings;
    std::vector<std::string> share = {"read only = no"};
    share.insert(share.end(), shareSettings.begin(), shareSettings.end());
    options.shares.push_back({"C$", Volume(), share});
    options.shares.insert(options.shares.end(), m_otherShares.begin(), m_otherShares.end());
    ASSERT_TRUE(m_server.Start(options, &error)) << error;
  }

  // The test user's ipc$ session in a table made for the server, as a scan logs in.
  void LogIn() {
    m_table = std::make_unique<SmbConnectionTable>(SmbSettings{5000, m_server.Port()});
    ASSERT_EQ(m_table->AddConnection("\\\\" + m_server.Address() + "\\ipc$",
                                     std::string_view(kPassword), std::string_view(kUser), 0),
              kErrorSuccess);
  }

  // The target's files on the login of LogIn; null, with a failure added, where refused.
  std::unique_ptr<TargetFiles> OpenFiles() {
    m_service = CreateRemoteFiles(*m_table);
    Result code = kErrorSuccess;
    std::string reason;
    std::unique_ptr<TargetFiles> files = m_service->Open(m_server.Address(), &code, &reason);
    EXPECT_NE(files, nullptr) << reason;
    return files;
  }

  std::string Scan(const std::string& credentials) {
    return test::CommandOutput("PLUGWARDEN_PASSWORD='" + std::string(kPassword) + "' " +
                               PW_CLI_PROGRAM + " --port " + std::to_string(m_server.Port()) +
                               " --timeout 5 " + credentials + " --modules -f json " +
                               m_server.Address() + " 2>&1");
  }

  static inline std::filesystem::path s_dlls;
  SambaServer m_server;
  std::unique_ptr<SmbConnectionTable> m_table;
  std::unique_ptr<TargetFileService> m_service;  // of OpenFiles
  std::vector<test::SambaShare> m_otherShares;   // beside C$
};

// Objects naming their modules every way a registry does, read by plugwarden-scan over C$:
// each state, and the hashes as sha256sum gives them.
TEST_F(RemoteFilesTest, TheScanReadsEachModuleThroughTheAdministrativeShare) {
  struct Case {
    const char* id;
    bool wow64;
    std::string registered;  // an expandable string where it names a variable
    const char* path;        // as the target names it, after expansion and redirection
    const char* dll;         // placed at path; none: not there
    const char* state;
    const char* machine;
    std::size_t padTo = 0;  // a larger file than one 64 KiB READ
  };
  const Case cases[] = {
      {"{A1111111-1111-1111-1111-111111111111}", false, "%ProgramFiles%\\Example\\signed.dll",
       "C:\\Program Files\\Example\\signed.dll", "sha256.dll", "present", "x64"},
      {"{A2222222-2222-2222-2222-222222222222}", false, "%SystemRoot%\\System32\\native.dll",
       "C:\\Windows\\System32\\native.dll", "x64.dll", "present", "x64"},
      {"{A3333333-3333-3333-3333-333333333333}", false, "bare.dll",
       "C:\\Windows\\System32\\bare.dll", "x64.dll", "present", "x64"},
      {"{A4444444-4444-4444-4444-444444444444}", true, "C:\\Windows\\System32\\old.dll",
       "C:\\Windows\\SysWOW64\\old.dll", "x86.dll", "present", "x86"},
      {"{A5555555-5555-5555-5555-555555555555}", false, "%ProgramFiles%\\Gone\\gone.dll",
       "C:\\Program Files\\Gone\\gone.dll", nullptr, "missing", nullptr},
      {"{A6666666-6666-6666-6666-666666666666}", false, "C:\\Program Files\\Example\\large.dll",
       "C:\\Program Files\\Example\\large.dll", "x64.dll", "present", "x64", 5 * 1024 * 1024 + 1},
  };
  Start();
  std::vector<std::string> lines = {
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]",
      "\"SystemRoot\"=" + test::RegeditString("C:\\Windows"),
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]",
      "\"ProgramFilesDir\"=" + test::RegeditString("C:\\Program Files"),
      "\"ProgramFilesDir (x86)\"=" + test::RegeditString("C:\\Program Files (x86)")};
  for (const Case& c : cases) {
    const std::string view = c.wow64 ? "SOFTWARE\\Wow6432Node\\" : "SOFTWARE\\";
    lines.push_back("[HKEY_LOCAL_MACHINE\\" + view + kBho + c.id + "]");
    lines.push_back("[HKEY_LOCAL_MACHINE\\" + view + "Classes\\CLSID\\" + c.id +
                    "\\InprocServer32]");
    lines.push_back("@=" + (c.registered.find('%') != std::string::npos
                                ? test::RegeditExpandString(c.registered)
                                : test::RegeditString(c.registered)));
    if (c.dll != nullptr) {
      std::string local = std::string(c.path).substr(3);
      std::replace(local.begin(), local.end(), '\\', '/');
      Place(c.dll, local, c.padTo);
    }
  }
  std::string error;
  ASSERT_TRUE(m_server.ImportRegistry(lines, &error)) << error;

  const std::string json = Scan(std::string("-U ") + kUser);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string object = ObjectJson(json, c.id);
    // JSON escapes a backslash as regedit does. Samba's own SystemRoot ("c:\Windows") wins over
    // the one imported: the drive letter's case is the target's.
    EXPECT_NE(AsciiLowerCase(object).find(
                  AsciiLowerCase("\"module_file\":{\"path\":" + test::RegeditString(c.path) +
                                 ",\"state\":\"" + c.state + "\"")),
              std::string::npos)
        << json;
    if (c.dll == nullptr) continue;
    std::string local = Volume(std::string(c.path).substr(3));
    std::replace(local.begin(), local.end(), '\\', '/');
    EXPECT_NE(object.find("\"size\":" + std::to_string(std::filesystem::file_size(local)) + ","),
              std::string::npos)
        << object;
    EXPECT_NE(object.find("\"sha256\":\"" + Sha256Sum(local) + "\""), std::string::npos) << object;
    EXPECT_NE(object.find(std::string("\"machine\":\"") + c.machine + "\""), std::string::npos)
        << object;
  }
  EXPECT_NE(ObjectJson(json, cases[0].id).find("\"signature\":{\"state\":\"signed\""),
            std::string::npos)
      << json;

  // A null session reaches no administrative share: said for the target, nothing asked.
  const std::string anonymous = Scan("-N");
  const std::string reason =
      "\"state\":\"not read\",\"reason\":\"a null session cannot reach "
      "the administrative share C$\"";
  for (const Case& c : cases) {
    EXPECT_NE(ObjectJson(anonymous, c.id).find(reason), std::string::npos) << anonymous;
  }
}

// A file larger than one READ comes whole in flights of several READs (the server offers 64 KiB
// reads here): at most open, close and one round trip per flight, each byte read once.
TEST_F(RemoteFilesTest, ALargeFileComesInFlightsOfReads) {
  Start({"smb2 max read = 65536"});
  const std::size_t size = 3 * 1024 * 1024 + 123;
  Place("x64.dll", "Program Files/Big/big.dll", size);
  LogIn();
  std::unique_ptr<TargetFiles> files = OpenFiles();
  ASSERT_NE(files, nullptr);

  const SessionFigures before = m_table->Figures();
  FileRead read = files->Read("C:\\Program Files\\Big\\big.dll", kMaxBytes);
  const SessionFigures after = m_table->Figures();
  ASSERT_EQ(read.state, FileState::kPresent) << read.reason;
  EXPECT_TRUE(read.bytes == ReadBytes(Volume("Program Files/Big/big.dll")));  // not printed
  EXPECT_EQ(read.size, size);
  EXPECT_EQ(after.fileBytes - before.fileBytes, size);
  const std::uint64_t reads = (size + 65535) / 65536;
  const std::uint64_t trips = after.roundTrips - before.roundTrips;
  // Open, close, and far fewer flights than READs.
  EXPECT_GE(trips, 3u);
  EXPECT_LE(trips, 2 + reads / 4) << reads << " READs";
  // What the registry and the file say of it.
  struct stat info;
  ASSERT_EQ(::stat(Volume("Program Files/Big/big.dll").c_str(), &info), 0);
  EXPECT_EQ(read.modified,
            (static_cast<std::uint64_t>(info.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100);

  // Too large: its size, and not one byte read.
  const SessionFigures beforeLimit = m_table->Figures();
  read = files->Read("C:\\Program Files\\Big\\big.dll", size - 1);
  EXPECT_EQ(read.state, FileState::kNotRead);
  EXPECT_EQ(read.size, size);
  EXPECT_EQ(read.reason, "larger than " + std::to_string(size - 1) + " bytes");
  EXPECT_EQ(m_table->Figures().fileBytes, beforeLimit.fileBytes);
  EXPECT_EQ(m_table->Figures().roundTrips - beforeLimit.roundTrips, 2u);  // open and close
}

// What the share and the server say of each file, and the drive whose share is not there: asked
// once, then said for each of its files without another round trip.
TEST_F(RemoteFilesTest, StatesOfFilesAndOfShares) {
  // D$ lets in another account only; there is no E$.
  m_otherShares.push_back({"D$", Volume(), {"valid users = root"}});
  Start();
  Place("x64.dll", "Windows/System32/here.dll");
  Place("x64.dll", "Windows/System32/locked.dll");
  ::chmod(Volume("Windows/System32/locked.dll").c_str(), 0);
  std::filesystem::create_directories(Volume("Windows/System32/folder.dll"));
  LogIn();
  std::unique_ptr<TargetFiles> files = OpenFiles();
  ASSERT_NE(files, nullptr);

  struct Case {
    const char* path;
    FileState state;
    const char* reason;
  };
  const Case cases[] = {
      {"c:\\WINDOWS\\system32\\HERE.DLL", FileState::kPresent, ""},
      {"C:\\Windows\\System32\\none.dll", FileState::kMissing, ""},
      {"C:\\Windows\\Nowhere\\none.dll", FileState::kMissing, ""},
      {"C:\\Windows\\System32\\locked.dll", FileState::kAccessDenied, "Access is denied."},
      {"C:\\Windows\\System32\\folder.dll", FileState::kMissing, "a folder, not a file"},
      {"C:\\Windows\\..\\..\\etc\\passwd", FileState::kNotRead, "not a full path on a drive"},
      {"D:\\Windows\\x.dll", FileState::kAccessDenied,
       "the administrative share D$ cannot be reached: Access is denied."},
      {"e:\\Windows\\x.dll", FileState::kNotRead,
       "the administrative share E$ cannot be reached: The network name cannot be found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FileRead read = files->Read(c.path, kMaxBytes);
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.reason, c.reason);
  }
  const std::uint64_t trips = m_table->Figures().roundTrips;
  EXPECT_EQ(files->Read("D:\\other.dll", kMaxBytes).state, FileState::kAccessDenied);
  EXPECT_EQ(files->Read("E:\\other.dll", kMaxBytes).state, FileState::kNotRead);
  EXPECT_EQ(m_table->Figures().roundTrips, trips);
}

// The read shares the file with every other opener: one that holds it open to write and delete
// it (as an installer may) neither stops the read nor is stopped by it.
TEST_F(RemoteFilesTest, AFileHeldOpenByAnotherIsStillRead) {
  Start();
  Place("x64.dll", "Shared/held.dll");
  ::chmod(Volume("Shared").c_str(), 0777);
  ::chmod(Volume("Shared/held.dll").c_str(), 0666);
  LogIn();
  // The other opener: its own login, DELETE and FILE_WRITE_DATA, sharing everything.
  std::shared_ptr<SmbSession> other;
  ASSERT_EQ(
      SmbSession::Open(m_server.Address(), std::string_view(kUser), std::string_view(kPassword),
                       SmbSettings{5000, m_server.Port()}, &other),
      kErrorSuccess);
  std::vector<smb2::ExchangeAnswer> answers;
  auto exchange = [&](std::uint16_t command, std::uint32_t tree, Bytes body) {
    return other->UseConnection([&](smb2::Smb2Client& client) {
      return client.Exchange({{command, tree, std::move(body), 0}}, &answers);
    });
  };
  ASSERT_EQ(exchange(smb2::kTreeConnect, 0,
                     smb2::EncodeTreeConnect(Utf8ToUtf16("\\\\" + m_server.Address() + "\\C$"))),
            kErrorSuccess);
  ASSERT_EQ(answers.front().status, smb2::kStatusSuccess);
  const std::uint32_t tree = answers.front().treeId;
  Bytes create = smb2::EncodeOpenFileForReading(u"Shared\\held.dll");
  const std::uint32_t access = 0x00110002;  // DELETE | SYNCHRONIZE | FILE_WRITE_DATA
  for (int i = 0; i < 4; ++i) create[24 + i] = static_cast<std::uint8_t>(access >> (8 * i));
  ASSERT_EQ(exchange(smb2::kCreate, tree, create), kErrorSuccess);
  ASSERT_EQ(answers.front().status, smb2::kStatusSuccess) << std::hex << answers.front().status;

  std::unique_ptr<TargetFiles> files = OpenFiles();
  ASSERT_NE(files, nullptr);
  const FileRead read = files->Read("C:\\Shared\\held.dll", kMaxBytes);
  EXPECT_EQ(read.state, FileState::kPresent) << read.reason;
  EXPECT_TRUE(read.bytes == ReadBytes(Volume("Shared/held.dll")));  // not printed
  other->Shutdown();
}

// A share that wants its traffic sealed (the login itself does not): from its tree connect on,
// the login's messages are encrypted, and the file still comes whole.
TEST_F(RemoteFilesTest, AShareThatWantsEncryptionIsReadSealed) {
  Start({}, {"smb encrypt = required"});
  Place("x64.dll", "Windows/System32/sealed.dll");
  LogIn();
  std::shared_ptr<SmbSession> session = m_table->FindSession(m_server.Address());
  ASSERT_NE(session, nullptr);
  auto cipher = [&] {
    std::uint16_t value = 0;
    session->UseConnection([&](smb2::Smb2Client& client) {
      value = client.Connection()->Encryption();
      return kErrorSuccess;
    });
    return value;
  };
  ASSERT_EQ(cipher(), 0);
  std::unique_ptr<TargetFiles> files = OpenFiles();
  ASSERT_NE(files, nullptr);
  EXPECT_NE(cipher(), 0);
  const FileRead read = files->Read("C:\\Windows\\System32\\sealed.dll", kMaxBytes);
  EXPECT_EQ(read.state, FileState::kPresent) << read.reason;
  EXPECT_TRUE(read.bytes == ReadBytes(Volume("Windows/System32/sealed.dll")));  // not printed
}

// C$ refusing the login is said once, for the whole target, when its files are opened.
TEST_F(RemoteFilesTest, ACShareThatRefusesTheLoginIsSaidForTheTarget) {
  Start({}, {"valid users = root"});
  LogIn();
  std::unique_ptr<TargetFileService> service = CreateRemoteFiles(*m_table);
  Result code = kErrorSuccess;
  std::string reason;
  EXPECT_EQ(service->Open(m_server.Address(), &code, &reason), nullptr);
  EXPECT_EQ(code, kErrorAccessDenied);
  EXPECT_EQ(reason, "the administrative share C$ cannot be reached: Access is denied.");
  // No session for a machine: nothing to read its files on.
  EXPECT_EQ(service->Open("127.0.0.1", &code, &reason), nullptr);
  EXPECT_EQ(code, kPwNotConnected);
}

}  // namespace
}  // namespace pw
