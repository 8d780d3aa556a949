/*
 * Tests the registry reader for a Wine prefix and the local registry service built on it. The
 * fixture writes a small system.reg into a temporary prefix. The registry is given a callback that
 * returns the fixture's prefix string, so a test can rearrange that folder before it connects.
 * Each test connects, opens keys by path, enumerates subkeys and checks the exact result codes.
 * The destructor requires that no handle is left open, so every test closes every key it opens,
 * roots included.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LocalTestSupport.h"
#include "platform/Backends.h"
#include "platform/PlatformServices.h"
#include "platform/wine/WineRegistry.h"

namespace pw {
namespace {

// Backslashes are doubled in the file format, so each "\\\\" here is one separator in a key name.
// The two Browser Helper Objects subkeys are written {BBBB} first, but the tests expect {aaaa}
// first, which differs from both file order and byte order. Software\Microsoft and its chain have
// no lines of their own, yet they appear as keys.
constexpr char kSystemReg[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n#arch=win64\n\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Browser Helper "
    "Objects\\\\{BBBB}] 1700000000\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Browser Helper "
    "Objects\\\\{aaaa}] 1700000000\n"
    "[Software\\\\Wine] 1700000000\n"
    "[System\\\\Select] 1700000000\n";

class WineRegistryTest : public ::testing::Test {
 protected:
  // Members are built in declaration order (dir, prefix, registry), so prefix already exists when
  // the lambda captures this. The lambda reads prefix only when called, so the path assigned in
  // the body is the one used.
  WineRegistryTest() : registry([this] { return prefix; }) {
    prefix = dir.Path("prefix");
    std::filesystem::create_directory(prefix);
    test::WriteFile(SystemReg(), kSystemReg);
  }
  // Any handle left open, including a connection root, fails the test here.
  ~WineRegistryTest() override { EXPECT_EQ(registry.OpenHandles(), 0u); }
  std::string SystemReg() const { return prefix + "/system.reg"; }

  // Names of the subkeys of an open key, in enumeration order.
  std::vector<std::string> Enumerate(RegKey key) {
    std::vector<std::string> names;
    std::string name;
    // Walks indexes from 0 until kErrorNoMoreItems. Any other error is recorded and stops the
    // walk, so a broken EnumKey cannot loop forever.
    for (std::uint32_t i = 0;; ++i) {
      Result r = registry.EnumKey(key, i, &name);
      if (r == kErrorNoMoreItems) break;
      EXPECT_EQ(r, kErrorSuccess);
      if (r != kErrorSuccess) break;
      names.push_back(name);
    }
    return names;
  }

  // dir is declared first, so it is built before the prefix path is taken from it and destroyed
  // after the registry.
  test::TempDir dir;
  std::string prefix;
  WineRegistry registry;
};

TEST_F(WineRegistryTest, PresentsSystemRegAsTheLocalMachineKey) {
  RegKey hklm = 0;
  // An empty machine name connects to the prefix's own system.reg as the machine root.
  ASSERT_EQ(registry.ConnectRegistry(u"", &hklm), kErrorSuccess);
  EXPECT_EQ(Enumerate(hklm), (std::vector<std::string>{"Software", "System"}));

  // Names are found without regard to case, several at a time as RegOpenKeyEx allows.
  RegKey software = 0, bho = 0, again = 0;
  // "SOFTWARE" matches the stored "Software"; the enumeration below still returns names as stored.
  ASSERT_EQ(registry.OpenKey(hklm, "SOFTWARE", 0, kKeyEnumerateSubKeys, &software), kErrorSuccess);
  EXPECT_EQ(Enumerate(software), (std::vector<std::string>{"Microsoft", "Wine"}));
  ASSERT_EQ(registry.OpenKey(software, test::kBhoPath, 0, kKeyEnumerateSubKeys, &bho),
            kErrorSuccess);
  EXPECT_EQ(Enumerate(bho), (std::vector<std::string>{"{aaaa}", "{BBBB}"}));
  // An empty subpath opens a second, independent handle to the same key.
  ASSERT_EQ(registry.OpenKey(bho, "", 0, kKeyEnumerateSubKeys, &again), kErrorSuccess);
  EXPECT_EQ(Enumerate(again), Enumerate(bho));

  RegKey missing = 0;
  EXPECT_EQ(registry.OpenKey(software, "Microsoft\\Nope", 0, kKeyEnumerateSubKeys, &missing),
            kErrorFileNotFound);
  // "Microsoft\\\\Windows" holds an empty component between two separators. That is
  // kErrorBadPathName, a different code from a name that is merely absent.
  EXPECT_EQ(registry.OpenKey(software, "Microsoft\\\\Windows", 0, kKeyEnumerateSubKeys, &missing),
            kErrorBadPathName);
  // Failed opens leave the output handle untouched at 0.
  EXPECT_EQ(missing, 0u);

  for (RegKey key : {again, bho, software, hklm}) EXPECT_EQ(registry.CloseKey(key), kErrorSuccess);
  // A closed handle is dead for every operation.
  std::string name;
  // bho was already closed in the loop above, so this second close must fail.
  EXPECT_EQ(registry.CloseKey(bho), kErrorInvalidHandle);
  EXPECT_EQ(registry.EnumKey(bho, 0, &name), kErrorInvalidHandle);
  EXPECT_EQ(registry.OpenKey(hklm, "Software", 0, kKeyEnumerateSubKeys, &missing),
            kErrorInvalidHandle);
}

// Wine keeps Wow6432Node\Classes as a link to Classes\Wow6432Node, as Windows does; opening a
// path through it arrives at the target, with values and all.
TEST_F(WineRegistryTest, OpensPathsThroughWinesLinks) {
  // Builds one key block marked #link whose SymbolicLinkValue is hex(6) data: the target's UTF-16
  // code units written low byte then high byte, comma-separated. For example, u'\\' (0x5c) gives
  // "5c,00,".
  auto link = [](const char* key, const std::u16string& target) {
    std::string hex;
    for (char16_t unit : target) {
      char pair[8];
      std::snprintf(pair, sizeof pair, "%02x,%02x,", unit & 0xFF, unit >> 8);
      hex += pair;
    }
    // Drops the comma after the last byte; the targets passed here are never empty.
    hex.resize(hex.size() - 1);
    return std::string("[") + key + "] 1700000000\n#time=1d9a0b0c0d0e0f0\n#link\n" +
           "\"SymbolicLinkValue\"=hex(6):" + hex + "\n";
  };
  // The file holds a Wow6432Node link to the Classes side, a link that names itself (Loop), a link
  // into the User root, and NotALink, which carries the value but no #link mark.
  test::WriteFile(SystemReg(),
                  "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n" +
                      link("Software\\\\Wow6432Node\\\\Classes",
                           u"\\REGISTRY\\Machine\\Software\\Classes\\Wow6432Node") +
                      "[Software\\\\Classes\\\\Wow6432Node\\\\CLSID\\\\{A}] 1\n@=\"Thirty-two\"\n" +
                      link("Software\\\\Loop", u"\\Registry\\Machine\\Software\\Loop") +
                      link("Software\\\\Elsewhere", u"\\Registry\\User\\S-1-5-18") +
                      "[Software\\\\Elsewhere\\\\Own] 1\n" +
                      "[Software\\\\NotALink] "
                      "1\n\"SymbolicLinkValue\"=hex(6):5c,00\n[Software\\\\NotALink\\\\Kid] 1\n");
  RegKey hklm = 0, key = 0, classes = 0;
  ASSERT_EQ(registry.ConnectRegistry(u"", &hklm), kErrorSuccess);
  // The path crosses the link and differs in case from the stored "{A}".
  ASSERT_EQ(registry.OpenKey(hklm, "SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{a}", 0, 1, &key),
            kErrorSuccess);
  RegValue value;
  // The empty name reads the key's default value, written "@=" in the file.
  ASSERT_EQ(registry.QueryValue(key, "", 100, &value), kErrorSuccess);
  std::string text;
  ASSERT_TRUE(RegistryValueText(value, &text));
  EXPECT_EQ(text, "Thirty-two");
  EXPECT_EQ(registry.CloseKey(key), kErrorSuccess);
  // The link itself, opened: its target's subkeys.
  ASSERT_EQ(registry.OpenKey(hklm, "Software\\Wow6432Node\\Classes", 0, 8, &classes),
            kErrorSuccess);
  EXPECT_EQ(Enumerate(classes), std::vector<std::string>{"CLSID"});
  EXPECT_EQ(registry.CloseKey(classes), kErrorSuccess);
  // Loop resolves to itself, so following it ends in kErrorBadPathName instead of looping.
  EXPECT_EQ(registry.OpenKey(hklm, "Software\\Loop\\X", 0, 8, &key), kErrorBadPathName);
  // A link to another root or without the #link mark is an ordinary key.
  EXPECT_EQ(registry.OpenKey(hklm, "Software\\Elsewhere\\Own", 0, 8, &key), kErrorSuccess);
  EXPECT_EQ(registry.CloseKey(key), kErrorSuccess);
  EXPECT_EQ(registry.OpenKey(hklm, "Software\\NotALink\\Kid", 0, 8, &key), kErrorSuccess);
  EXPECT_EQ(registry.CloseKey(key), kErrorSuccess);
  EXPECT_EQ(registry.CloseKey(hklm), kErrorSuccess);
}

// Each failure case maps to one code; the test also checks that no root handle is handed out.
TEST_F(WineRegistryTest, FailedConnectionsSayWhatIsWrong) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Result code;
  };
  const Case cases[] = {
      {"no prefix folder", [&] { std::filesystem::remove_all(prefix); }, kPwNoWinePrefix},
      {"prefix without system.reg", [&] { std::filesystem::remove(SystemReg()); }, kPwNoWinePrefix},
      {"prefix is a file",
       [&] {
         std::filesystem::remove_all(prefix);
         test::WriteFile(prefix, kSystemReg);
       },
       kPwNoWinePrefix},
      {"system.reg is a folder",
       [&] {
         std::filesystem::remove(SystemReg());
         std::filesystem::create_directory(SystemReg());
       },
       kPwRegistryFileUnreadable},
      {"system.reg is a pipe nobody writes to",
       [&] {
         std::filesystem::remove(SystemReg());
         // Opening a FIFO for reading normally blocks until a writer appears. This case finishes
         // only if the reader reports it as unreadable without waiting.
         ASSERT_EQ(mkfifo(SystemReg().c_str(), 0600), 0);
       },
       kPwRegistryFileUnreadable},
      {"empty system.reg", [&] { test::WriteFile(SystemReg(), ""); }, kPwNotWineRegistry},
      {"a hive in its place",
       [&] { test::WriteFile(SystemReg(), test::ReadFile(PW_LOCAL_TEST_DATA "/minimal.hive")); },
       kPwNotWineRegistry},
  };
  // Each case starts again from a fresh prefix holding a valid system.reg, so only the arranged
  // change differs.
  for (const Case& c : cases) {
    std::filesystem::remove_all(prefix);
    std::filesystem::create_directory(prefix);
    test::WriteFile(SystemReg(), kSystemReg);
    c.arrange();
    RegKey hklm = 0;
    EXPECT_EQ(registry.ConnectRegistry(u"", &hklm), c.code) << c.what;
    EXPECT_EQ(hklm, 0u) << c.what;
  }
}

TEST_F(WineRegistryTest, EachConnectionKeepsTheFileAsItWasRead) {
  RegKey first = 0;
  ASSERT_EQ(registry.ConnectRegistry(u"", &first), kErrorSuccess);
  // The rewrite comes after the first connect, so the first root must keep showing what was read
  // then.
  test::WriteFile(SystemReg(), "WINE REGISTRY Version 2\n[Changed]\n");
  EXPECT_EQ(Enumerate(first), (std::vector<std::string>{"Software", "System"}));

  RegKey second = 0;
  ASSERT_EQ(registry.ConnectRegistry(u"", &second), kErrorSuccess);
  // A new connection reads the file again and sees only the rewritten content.
  EXPECT_EQ(Enumerate(second), std::vector<std::string>{"Changed"});
  // Keys opened before the first connection's root is closed outlive it.
  RegKey software = 0;
  // software is opened from first and used after first is closed, showing that a child key keeps
  // its data alive.
  ASSERT_EQ(registry.OpenKey(first, "Software", 0, kKeyEnumerateSubKeys, &software), kErrorSuccess);
  EXPECT_EQ(registry.CloseKey(first), kErrorSuccess);
  EXPECT_EQ(Enumerate(software), (std::vector<std::string>{"Microsoft", "Wine"}));
  EXPECT_EQ(registry.CloseKey(software), kErrorSuccess);
  EXPECT_EQ(registry.CloseKey(second), kErrorSuccess);
}

// Eight threads share one registry, each doing 20 connect, open, enumerate and close rounds. good
// must reach 8 × 20 = 160, so any round that fails or sees another thread's data shows in the
// count.
TEST_F(WineRegistryTest, ConnectionsFromManyThreadsStayApart) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        RegKey hklm = 0, bho = 0;
        // Returning early skips the remaining rounds, which leaves good short and fails the test.
        if (registry.ConnectRegistry(u"", &hklm) != kErrorSuccess) return;
        if (registry.OpenKey(hklm, std::string("Software\\") + test::kBhoPath, 0,
                             kKeyEnumerateSubKeys, &bho) == kErrorSuccess) {
          std::string a, b, end;
          if (registry.EnumKey(bho, 0, &a) == kErrorSuccess && a == "{aaaa}" &&
              registry.EnumKey(bho, 1, &b) == kErrorSuccess && b == "{BBBB}" &&
              registry.EnumKey(bho, 2, &end) == kErrorNoMoreItems) {
            ++good;
          }
          registry.CloseKey(bho);
        }
        registry.CloseKey(hklm);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 8 * 20);
}

TEST(LocalRegistryTest, ReadsThePrefixNamedByWinePrefixAndSaysWhereItLooked) {
  test::TempDir dir;
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const char* saved = std::getenv("WINEPREFIX");
  std::string savedValue = saved != nullptr ? saved : "";
  // The temporary directory has no system.reg yet, so connecting must fail with kPwNoWinePrefix.
  // The message text must name the directory it looked in.
  setenv("WINEPREFIX", dir.Path().c_str(), 1);

  std::unique_ptr<RegistryService> local = CreateLocalRegistry();
  RegKey hklm = 0;
  Result missing = local->ConnectRegistry(u"", &hklm);
  EXPECT_EQ(missing, kPwNoWinePrefix);
  std::string text = SystemMessages().FormatMessageText(missing);
  EXPECT_NE(text.find(dir.Path()), std::string::npos) << text;

  // The same service object now succeeds, since the prefix is read at connect time.
  test::WriteFile(dir.Path("system.reg"), kSystemReg);
  ASSERT_EQ(local->ConnectRegistry(u"", &hklm), kErrorSuccess);
  std::string name;
  EXPECT_EQ(local->EnumKey(hklm, 0, &name), kErrorSuccess);
  EXPECT_EQ(name, "Software");
  EXPECT_EQ(local->CloseKey(hklm), kErrorSuccess);

  // Restores WINEPREFIX as it was, removing it if it was unset before.
  if (saved != nullptr) {
    setenv("WINEPREFIX", savedValue.c_str(), 1);
  } else {
    unsetenv("WINEPREFIX");
  }
}

// Each failure code must format to a non-empty text that no earlier code shares. The vector
// collects the texts seen so far for that check.
TEST(LocalRegistryTest, EveryFailureHasItsOwnPlainText) {
  const Result codes[] = {kPwNoWinePrefix, kPwRegistryFileUnreadable, kPwNotWineRegistry,
                          kPwHiveUnreadable, kPwNotHive};
  std::vector<std::string> texts;
  for (Result code : codes) {
    std::string text = SystemMessages().FormatMessageText(code);
    EXPECT_FALSE(text.empty()) << FormatResultCode(code);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    texts.push_back(text);
  }
}

}  // namespace
}  // namespace pw
