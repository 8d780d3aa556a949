// The Windows backend on the system's own services. Under Wine the registry is the test
// prefix's; remote computers and the network client can only fail there (no network), so the
// error paths are what these tests see of them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewFixture.h"
#include "platform/Backends.h"
#include "platform/PlatformServices.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32HiveRegistry.h"
#include "platform/win32/Win32Network.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32ServiceControl.h"

namespace pw {
namespace {

constexpr wchar_t kTestRoot[] = L"Software\\PlugwardenTest";

// Keys of the test's own under HKLM\Software\PlugwardenTest, removed again afterwards.
class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestRoot); }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestRoot); }

  static void AddKey(const std::string& path) {
    HKEY key = nullptr;
    std::wstring full = std::wstring(kTestRoot) + L"\\" + WideText(path);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS)
        << path;
    RegCloseKey(key);
  }

  std::vector<std::string> Names(RegKey key) {
    std::vector<std::string> names;
    std::string name;
    std::uint32_t index = 0;
    Result result = kErrorSuccess;
    while ((result = m_registry.EnumKey(key, index++, &name)) == kErrorSuccess) {
      names.push_back(name);
    }
    EXPECT_EQ(result, kErrorNoMoreItems);
    return names;
  }

  Win32Registry m_registry;
};

TEST_F(Win32RegistryTest, ListsSubkeysOfTheLocalRegistryWithTheirNamesIntact) {
  const std::string longName(255, 'k');
  const std::string accented = "Caf\xC3\xA9-\xC3\xBC-\xE4\xB8\xAD";
  for (const std::string& name :
       {std::string("b"), std::string("A"), std::string("c"), longName, accented}) {
    AddKey("Run\\" + name);
  }
  RegKey hklm = 0;
  ASSERT_EQ(m_registry.ConnectRegistry(u"", &hklm), kErrorSuccess);
  RegKey run = 0;
  // Names along a path are compared without regard to case, as Windows compares them.
  ASSERT_EQ(
      m_registry.OpenKey(hklm, "software\\PLUGWARDENTEST\\run", 0, kKeyEnumerateSubKeys, &run),
      kErrorSuccess);
  std::vector<std::string> names = Names(run);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c", accented, longName}));
  EXPECT_EQ(m_registry.CloseKey(run), kErrorSuccess);
  EXPECT_EQ(m_registry.CloseKey(hklm), kErrorSuccess);
  EXPECT_EQ(m_registry.OpenHandles(), 0u);
}

TEST_F(Win32RegistryTest, GivesTheSystemsCodesForMissingKeysAndUnknownHandles) {
  AddKey("Run");
  RegKey hklm = 0;
  ASSERT_EQ(m_registry.ConnectRegistry(u"", &hklm), kErrorSuccess);
  RegKey key = 0;
  std::string name;
  struct Case {
    const char* what;
    Result got;
    Result expected;
  };
  const Case cases[] = {
      {"missing key", m_registry.OpenKey(hklm, "Software\\PlugwardenTest\\Gone", 0, 8, &key),
       kErrorFileNotFound},
      {"past the last subkey",
       m_registry.OpenKey(hklm, "Software\\PlugwardenTest\\Run", 0, 8, &key) == kErrorSuccess
           ? m_registry.EnumKey(key, 0, &name)
           : kErrorSuccess,
       kErrorNoMoreItems},
      {"enumerate an unknown handle", m_registry.EnumKey(9999, 0, &name), kErrorInvalidHandle},
      {"open below an unknown handle", m_registry.OpenKey(9999, "x", 0, 8, &key),
       kErrorInvalidHandle},
      {"close an unknown handle", m_registry.CloseKey(9999), kErrorInvalidHandle},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(m_registry.CloseKey(key), kErrorSuccess);
  EXPECT_EQ(m_registry.CloseKey(key), kErrorInvalidHandle) << "closed twice";
  EXPECT_EQ(m_registry.CloseKey(hklm), kErrorSuccess);
}

// The key below Software\Classes\CLSID or a Browser Helper Objects key that a path of the
// shape starts, so the test can take away exactly what it made.
std::wstring ShapeRoot(const std::string& path) {
  std::size_t close = path.find('}');
  return WideText(path.substr(0, close + 1));
}

void SetDefault(const test::DefaultValue& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, WideText(value.key).c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << value.key;
  std::wstring text = WideText(value.text);
  RegSetValueExW(key, nullptr, 0, value.type, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Both views and the class reads on the system's registry (Wine keeps the 32-bit classes
// behind a link, as Windows does).
TEST(Win32RegistryViews, ScansBothViewsWithRegisteredNamesAndModules) {
  // The scan must see the shape alone, so the object keys go first: only in a test prefix.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
    GTEST_SKIP() << "replaces the computer's Browser Helper Objects keys: only under Wine";
  }
  test::RegistryShape shape = test::BothViewsShape();
  auto clean = [&shape] {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, WideText(test::kNativeObjects).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, WideText(test::kWow64Objects).c_str());
    for (const std::string& key : shape.keys)
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, ShapeRoot(key).c_str());
    for (const test::DefaultValue& value : shape.values) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, ShapeRoot(value.key).c_str());
    }
  };
  clean();
  for (const std::string& path : shape.keys) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, WideText(path).c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    RegCloseKey(key);
  }
  for (const test::DefaultValue& value : shape.values) SetDefault(value);

  Win32Registry registry;
  EXPECT_EQ(test::DescribeViews(registry, SystemMessages(), ""), test::kBothViewsRows);

  // The value contract the scan relies on: type and size without the data past maxBytes.
  RegKey hklm = 0, key = 0;
  ASSERT_EQ(registry.ConnectRegistry(u"", &hklm), kErrorSuccess);
  ASSERT_EQ(
      registry.OpenKey(hklm, std::string(test::kNativeClasses) + "\\{1A}", 0, kKeyQueryValue, &key),
      kErrorSuccess);
  RegValue value;
  EXPECT_EQ(registry.QueryValue(key, "", 4, &value), kErrorMoreData);
  EXPECT_EQ(value.type, static_cast<std::uint32_t>(kRegSz));
  EXPECT_EQ(value.size, sizeof(u"Alpha Helper"));
  EXPECT_TRUE(value.data.empty());
  EXPECT_EQ(registry.QueryValue(key, "", 4096, &value), kErrorSuccess);
  EXPECT_EQ(value.data.size(), sizeof(u"Alpha Helper"));
  EXPECT_EQ(registry.QueryValue(key, "NoSuchValue", 4096, &value), kErrorFileNotFound);
  EXPECT_EQ(registry.QueryValue(9999, "", 4096, &value), kErrorInvalidHandle);
  registry.CloseKey(key);
  registry.CloseKey(hklm);
  EXPECT_EQ(registry.OpenHandles(), 0u);
  clean();
}

TEST(Win32RemoteRegistry, NamesTheMachineAsTheSystemWantsIt) {
  struct Case {
    std::u16string given;
    std::wstring expected;
  };
  const Case cases[] = {
      {u"", L""},
      {u"10.0.0.7", L"\\\\10.0.0.7"},
      {u"\\\\host", L"\\\\host"},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoteMachineName(c.given), c.expected);
}

TEST(Win32RemoteRegistry, AnUnreachableComputerGivesACodeWithTheSystemsText) {
  Win32Registry registry;
  RegKey hklm = 0;
  Result result = registry.ConnectRegistry(u"127.0.0.9", &hklm);
  ASSERT_NE(result, kErrorSuccess);
  EXPECT_EQ(hklm, 0u);
  EXPECT_FALSE(SystemMessages().FormatMessageText(result).empty()) << result;
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

// The system finds no network path to a computer's registry when its Remote Registry service
// is stopped, as it does for a computer not there at all; only with an ipc$ connection held to
// it does the code mean the service. Wine answers every remote registry with that code.
TEST(Win32RemoteRegistry, NoNetworkPathBehindAHeldConnectionIsTheServiceNotRunning) {
  struct Case {
    const char* name;
    bool held;
    bool withPredicate;
    Result expected;
  };
  const Case cases[] = {
      {"connection held", true, true, kPwRemoteRegistryUnavailable},
      {"no connection held", false, true, kErrorBadNetPath},
      {"nobody asked", false, false, kErrorBadNetPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    std::optional<Win32Registry> registry;
    if (c.withPredicate) {
      registry.emplace([&](std::string_view machine) {
        asked.emplace_back(machine);
        return c.held;
      });
    } else {
      registry.emplace();
    }
    RegKey hklm = 0;
    EXPECT_EQ(registry->ConnectRegistry(u"127.0.0.9", &hklm), c.expected);
    EXPECT_EQ(hklm, 0u);
    EXPECT_EQ(registry->OpenHandles(), 0u);
    if (c.withPredicate) {
      EXPECT_EQ(asked, std::vector<std::string>{"\\\\127.0.0.9"});
    }
  }
  // The local registry is never asked about.
  bool asked = false;
  Win32Registry local([&](std::string_view) { return asked = true; });
  RegKey hklm = 0;
  ASSERT_EQ(local.ConnectRegistry(u"", &hklm), kErrorSuccess);
  local.CloseKey(hklm);
  EXPECT_FALSE(asked);
}

TEST(Win32Network, OnlyIpcConnectionsNameTheirMachine) {
  struct Case {
    const char* remoteName;
    const char* machine;
  };
  const Case cases[] = {
      {"\\\\10.0.0.7\\ipc$", "10.0.0.7"},
      {"\\\\Host\\IPC$", "host"},
      {"\\\\host\\c$", ""},
      {"\\\\host", ""},
      {"host\\ipc$", ""},
      {"\\\\\\ipc$", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IpcMachineOf(c.remoteName), c.machine) << c.remoteName;
  // Under Wine no connection succeeds, so none is held afterwards.
  Win32Network network;
  network.AddConnection("\\\\127.0.0.9\\ipc$", std::nullopt, std::nullopt, 0);
  EXPECT_FALSE(network.HoldsIpcConnection("127.0.0.9"));
}

// The service control manager of a computer that cannot be reached: the system's code, and no
// service handed out. The rights asked for are exactly those the start and its undoing use.
TEST(Win32ServiceControl, AnUnreachableComputerGivesTheSystemsCode) {
  EXPECT_EQ(ServiceManagerName("10.0.0.7"), L"\\\\10.0.0.7");
  EXPECT_EQ(ServiceManagerName("\\\\host"), L"\\\\host");
  Win32ServiceControl control;
  std::unique_ptr<ServiceHandle> service;
  const Result result = control.OpenService("127.0.0.9", "RemoteRegistry", &service);
  EXPECT_NE(result, kErrorSuccess);
  EXPECT_EQ(service, nullptr);
  EXPECT_FALSE(MessageTextOrCode(SystemMessages(), result).empty());
  EXPECT_NE(DefaultPlatform().serviceControl, nullptr);
}

TEST(Win32Network, ConnectionsFailWithTheSystemsCodeOrForAnotherPort) {
  Win32Network network;
  const std::string remote = "\\\\127.0.0.9\\ipc$";
  // The logged-on user's credentials (none given) and an anonymous session (two empty texts).
  EXPECT_NE(network.AddConnection(remote, std::nullopt, std::nullopt, 0), kErrorSuccess);
  EXPECT_NE(network.AddConnection(remote, std::string_view(""), std::string_view(""), 0),
            kErrorSuccess);
  struct Case {
    std::optional<unsigned> port;
    bool refused;
  };
  const Case cases[] = {{1445, true}, {445, false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    Win32Network onPort(c.port);
    Result result = onPort.AddConnection(remote, std::nullopt, std::nullopt, 0);
    EXPECT_EQ(result == kPwPortNotSelectable, c.refused) << (c.port ? *c.port : 0);
  }
  EXPECT_NE(network.CancelConnection(remote, kConnectUpdateProfile, true), kErrorSuccess);
}

TEST(Win32MessageText, SystemTextsWithoutLineBreaksAndTheProgramsOwnTexts) {
  const MessageTextService& messages = SystemMessages();
  for (Result code : {kErrorFileNotFound, kErrorAccessDenied, kErrorBadNetPath,
                      static_cast<Result>(ERROR_NO_NETWORK)}) {
    std::string text = messages.FormatMessageText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), ' ') << text;
  }
  for (Result code : {kPwHiveLoadUnavailable, kPwPortNotSelectable, kPwNotHive}) {
    EXPECT_EQ(messages.FormatMessageText(code), OwnMessageText(code)) << code;
    EXPECT_FALSE(OwnMessageText(code).empty()) << code;
  }
  EXPECT_EQ(messages.FormatMessageText(0x2000FFFFu), "");
  EXPECT_EQ(MessageTextOrCode(messages, 0x2000FFFFu), "Unknown error 536936447 (0x2000FFFF).");
}

class Win32HiveTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& path : m_files) DeleteFileW(WideText(path).c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
    m_files.push_back(name);
    return name;
  }
  std::vector<std::string> m_files;
};

TEST_F(Win32HiveTest, RefusesWhatIsNoHiveBeforeTheSystemSeesIt) {
  struct Case {
    const char* what;
    std::string path;
    Result expected;
  };
  const Case cases[] = {
      {"missing file", "no-such.hive", kPwHiveUnreadable},
      {"empty file", Write("empty.hive", ""), kPwNotHive},
      {"text file", Write("text.hive", "Windows Registry Editor Version 5.00\r\n"), kPwNotHive},
  };
  for (const Case& c : cases) {
    std::unique_ptr<RegistryService> hive = CreateHiveRegistry(c.path);
    RegKey hklm = 0;
    EXPECT_EQ(hive->ConnectRegistry(u"", &hklm), c.expected) << c.what;
  }
}

TEST_F(Win32HiveTest, AHiveIsEitherReallyReadOrReportedAsUnavailable) {
  std::unique_ptr<RegistryService> hive =
      CreateHiveRegistry(std::string(PW_LOCAL_TEST_DATA) + "/minimal.hive");
  RegKey hklm = 0;
  Result result = hive->ConnectRegistry(u"", &hklm);
  if (result == kPwHiveLoadUnavailable) {
    // Wine's RegLoadAppKeyW claims success for any file without loading it.
    GTEST_SKIP() << "this system cannot load a hive file";
  }
  ASSERT_EQ(result, kErrorSuccess);
  std::string name;
  ASSERT_EQ(hive->EnumKey(hklm, 0, &name), kErrorSuccess);
  EXPECT_EQ(name, "SOFTWARE");
  EXPECT_EQ(hive->EnumKey(hklm, 1, &name), kErrorNoMoreItems);
  RegKey software = 0;
  ASSERT_EQ(hive->OpenKey(hklm, "software", 0, kKeyEnumerateSubKeys, &software), kErrorSuccess);
  EXPECT_EQ(hive->EnumKey(software, 0, &name), kErrorNoMoreItems);  // the hive holds a root only
  EXPECT_EQ(hive->CloseKey(software), kErrorSuccess);
  EXPECT_EQ(hive->CloseKey(hklm), kErrorSuccess);
}

// Users' hive files beside the SOFTWARE hive: refused as the SOFTWARE hive is, before the system
// sees them, and never reported as read where the system cannot load them.
TEST_F(Win32HiveTest, UsersHivesAreCheckedAndLoadedLikeTheSoftwareHive) {
  const std::string hive = std::string(PW_LOCAL_TEST_DATA) + "/minimal.hive";
  struct Case {
    const char* what;
    std::vector<std::string> users;
    std::vector<Result> expected;  // the one code, or either of two where the system decides
  };
  const Case cases[] = {
      {"no users' hives", {}, {kErrorNotSupported}},
      {"missing file", {"no-such.dat"}, {kPwHiveUnreadable}},
      {"text file", {Write("text.dat", "not a hive")}, {kPwNotHive}},
      {"a good one, then a missing one",
       {hive, "no-such.dat"},
       {kPwHiveUnreadable, kPwHiveLoadUnavailable}},
      // Wine's RegLoadAppKeyW claims success without loading anything.
      {"a real hive", {hive}, {kErrorSuccess, kPwHiveLoadUnavailable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Win32HiveRegistry registry(hive, c.users);
    RegKey hku = 0;
    const Result result = registry.ConnectUsers(u"", &hku);
    EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), result), c.expected.end()) << result;
    if (result == kErrorSuccess) {
      std::string name;
      EXPECT_EQ(registry.EnumKey(hku, 0, &name), kErrorSuccess);
      EXPECT_EQ(registry.CloseKey(hku), kErrorSuccess);
    }
    EXPECT_EQ(registry.OpenHandles(), 0u);
  }
}

// Stands in for RegLoadAppKeyW, which Wine does not have: each file's "hive" is a key the test
// made under HKCU\Software\PlugwardenTest\Hives, named by the file's name without its folder.
LONG WINAPI LoadTestHive(const wchar_t* path, HKEY* key, REGSAM access, DWORD, DWORD) {
  std::wstring name(path);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  return RegOpenKeyExW(HKEY_CURRENT_USER, (L"Software\\PlugwardenTest\\Hives\\" + name).c_str(), 0,
                       access, key);
}

class Win32UserHiveTest : public Win32HiveTest {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\PlugwardenTest"); }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\PlugwardenTest");
    Win32HiveTest::TearDown();
  }
  // A file that passes for a hive, and its stand-in key holding the given subkeys.
  std::string Hive(const std::string& file, const std::vector<std::string>& keys) {
    const std::string path = Write(file, "regf and the rest of a hive");
    for (const std::string& key : keys) {
      HKEY made = nullptr;
      const std::wstring full =
          L"Software\\PlugwardenTest\\Hives\\" + WideText(file) + L"\\" + WideText(key);
      EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &made, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(made);
    }
    return path;
  }
};

// HKEY_USERS holds one key per file, named by the path as given ("\" shown as "/"), found
// without regard to case; below each, the user's own hive.
TEST_F(Win32UserHiveTest, EachUsersHiveIsAKeyOfHkeyUsers) {
  const std::string software = Hive("software.hiv", {"Microsoft"});
  const std::string alice = Hive("alice.dat", {"Software\\Microsoft\\Internet Explorer"});
  const std::string bob = Hive("bob.dat", {"Software\\Policies"});
  const std::string bobAsGiven = ".\\" + bob;
  Win32HiveRegistry registry(software, {alice, bobAsGiven}, LoadTestHive);
  RegKey hku = 0;
  ASSERT_EQ(registry.ConnectUsers(u"", &hku), kErrorSuccess);
  std::vector<std::string> names;
  std::string name;
  for (std::uint32_t index = 0; registry.EnumKey(hku, index, &name) == kErrorSuccess; ++index)
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{alice, "./" + bob}));

  struct Case {
    std::string path;
    Result expected;
    std::string firstSubkey;
  };
  const Case cases[] = {
      {alice + "\\Software\\Microsoft", kErrorSuccess, "Internet Explorer"},
      {"./BOB.DAT\\software", kErrorSuccess, "Policies"},
      {alice, kErrorSuccess, "Software"},
      {".\\" + bob + "\\Software", kErrorFileNotFound, ""},  // the name is the one shown
      {"carol.dat\\Software", kErrorFileNotFound, ""},
      {alice + "\\Software\\Nothing", kErrorFileNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RegKey key = 0;
    ASSERT_EQ(registry.OpenKey(hku, c.path, 0, kKeyEnumerateSubKeys, &key), c.expected);
    if (c.expected != kErrorSuccess) continue;
    ASSERT_EQ(registry.EnumKey(key, 0, &name), kErrorSuccess);
    EXPECT_EQ(name, c.firstSubkey);
    EXPECT_EQ(registry.CloseKey(key), kErrorSuccess);
  }
  RegValue value;
  EXPECT_EQ(registry.QueryValue(hku, "", 64, &value), kErrorFileNotFound);
  EXPECT_EQ(registry.CloseKey(hku), kErrorSuccess);
  EXPECT_EQ(registry.OpenHandles(), 0u);

  // The SOFTWARE hive beside them, through the same loader.
  RegKey hklm = 0;
  ASSERT_EQ(registry.ConnectRegistry(u"", &hklm), kErrorSuccess);
  RegKey microsoft = 0;
  EXPECT_EQ(registry.OpenKey(hklm, "SOFTWARE\\Microsoft", 0, kKeyEnumerateSubKeys, &microsoft),
            kErrorSuccess);
  EXPECT_EQ(registry.CloseKey(microsoft), kErrorSuccess);
  EXPECT_EQ(registry.CloseKey(hklm), kErrorSuccess);
}

}  // namespace
}  // namespace pw
