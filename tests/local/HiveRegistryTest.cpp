/*
 * Tests HiveRegistry, which serves a registry hive file through registry-style calls.
 * ConnectRegistry gives a root handle whose one child, SOFTWARE, maps to the hive's root. OpenKey
 * follows backslash paths without regard to letter case, EnumKey lists children until
 * kErrorNoMoreItems, and CloseKey frees handles, with OpenHandles counting those still open. Hives
 * are built with test::BuildHive and checked against hivex directly. They are also damaged
 * byte-wise, truncated or rewritten after connecting, and read from several threads at once.
 */
#include <gtest/gtest.h>
#include <hivex.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LocalTestSupport.h"
#include "platform/PlatformServices.h"
#include "platform/hive/HiveRegistry.h"

namespace pw {
namespace {

// Ends in a backslash, so kBho + "{AAAA}" names a key one level below the path.
const std::string kBho = std::string(test::kBhoPath) + "\\";

class HiveRegistryTest : public ::testing::Test {
 protected:
  // Reads indices from 0 up to the first code other than success, which is passed out through last
  // when given. A failure at index 0 gives an empty list.
  std::vector<std::string> Enumerate(HiveRegistry& registry, RegKey key, Result* last = nullptr) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t i = 0;; ++i) {
      Result r = registry.EnumKey(key, i, &name);
      if (r != kErrorSuccess) {
        if (last != nullptr) *last = r;
        break;
      }
      names.push_back(name);
    }
    return names;
  }

  // The names hivex itself lists below the hive's root, in its order.
  static std::vector<std::string> HivexRootChildren(const std::string& path) {
    std::vector<std::string> names;
    // Each call opens and closes its own hivex handle. The child array ends with 0, and it and
    // each name are released with free; an open failure yields an empty list.
    hive_h* hive = hivex_open(path.c_str(), 0);
    if (hive == nullptr) return names;
    hive_node_h* children = hivex_node_children(hive, hivex_root(hive));
    for (hive_node_h* it = children; it != nullptr && *it != 0; ++it) {
      char* name = hivex_node_name(hive, *it);
      names.emplace_back(name);
      std::free(name);
    }
    std::free(children);
    hivex_close(hive);
    return names;
  }

  test::TempDir dir;
  // Declared after dir, so dir is built before Path is called on it.
  std::string path = dir.Path("SOFTWARE");
};

TEST_F(HiveRegistryTest, PresentsTheHiveRootAsTheSoftwareKey) {
  test::BuildHive(path, {kBho + "{bbbb}", kBho + "{AAAA}", "Zeta", "alpha", "Classes\\CLSID"});
  HiveRegistry registry(path);
  RegKey hklm = 0, software = 0, bho = 0, again = 0;
  // A non-empty machine name still connects to the file.
  ASSERT_EQ(registry.ConnectRegistry(u"192.0.2.1", &hklm), kErrorSuccess);
  Result end = kErrorSuccess;
  EXPECT_EQ(Enumerate(registry, hklm, &end), std::vector<std::string>{"SOFTWARE"});
  EXPECT_EQ(end, kErrorNoMoreItems);

  // "Software" differs in case from the "SOFTWARE" listed above and still opens.
  ASSERT_EQ(registry.OpenKey(hklm, "Software", 0, kKeyEnumerateSubKeys, &software), kErrorSuccess);
  std::vector<std::string> top = Enumerate(registry, software);
  // The order must equal hivex's own; sorting afterwards checks only the set. "Microsoft" appears
  // because the built BHO keys lie below it.
  EXPECT_EQ(top, HivexRootChildren(path));
  std::vector<std::string> sorted = top;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"Classes", "Microsoft", "Zeta", "alpha"}));

  // Several levels in mixed case are opened in one call.
  ASSERT_EQ(registry.OpenKey(software,
                             "MICROSOFT\\windows\\CurrentVersion\\explorer\\"
                             "browser helper objects",
                             0, kKeyEnumerateSubKeys, &bho),
            kErrorSuccess);
  std::vector<std::string> ids = Enumerate(registry, bho);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"{AAAA}", "{bbbb}"}));
  // An empty subpath opens the same key again as a separate handle.
  ASSERT_EQ(registry.OpenKey(bho, "", 0, kKeyEnumerateSubKeys, &again), kErrorSuccess);
  EXPECT_EQ(Enumerate(registry, again), Enumerate(registry, bho));

  RegKey missing = 0;
  EXPECT_EQ(registry.OpenKey(software, "Nope", 0, kKeyEnumerateSubKeys, &missing),
            kErrorFileNotFound);
  EXPECT_EQ(registry.OpenKey(hklm, "SYSTEM", 0, kKeyEnumerateSubKeys, &missing),
            kErrorFileNotFound);
  // A doubled backslash makes an empty path segment, which gives kErrorBadPathName rather than
  // not-found.
  EXPECT_EQ(registry.OpenKey(software, "Classes\\\\CLSID", 0, kKeyEnumerateSubKeys, &missing),
            kErrorBadPathName);

  // Each handle closes once. Reusing a closed handle gives kErrorInvalidHandle, and no handles
  // remain open afterwards.
  for (RegKey key : {again, bho, software, hklm}) EXPECT_EQ(registry.CloseKey(key), kErrorSuccess);
  std::string name;
  EXPECT_EQ(registry.CloseKey(hklm), kErrorInvalidHandle);
  EXPECT_EQ(registry.EnumKey(software, 0, &name), kErrorInvalidHandle);
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

TEST_F(HiveRegistryTest, FilesThatAreNoReadableHiveFailCleanly) {
  test::BuildHive(dir.Path("good"), {kBho + "{AAAA}"});
  const std::string good = test::ReadFile(dir.Path("good"));
  std::string badMagic = good;
  badMagic[0] = 'x';
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Result code;
  };
  // Paths that cannot be read give kPwHiveUnreadable. Readable files that are no hive give
  // kPwNotHive, including just the 4096-byte header, or the header plus 100 bytes of a block.
  const Case cases[] = {
      {"missing file", [] {}, kPwHiveUnreadable},
      {"a folder", [&] { std::filesystem::create_directory(path); }, kPwHiveUnreadable},
      {"empty file", [&] { test::WriteFile(path, ""); }, kPwNotHive},
      {"Wine text file", [&] { test::WriteFile(path, "WINE REGISTRY Version 2\n[A]\n"); },
       kPwNotHive},
      {"header only", [&] { test::WriteFile(path, good.substr(0, 4096)); }, kPwNotHive},
      {"cut in a block", [&] { test::WriteFile(path, good.substr(0, 4096 + 100)); }, kPwNotHive},
      {"wrong signature", [&] { test::WriteFile(path, badMagic); }, kPwNotHive},
  };
  for (const Case& c : cases) {
    // Clears the previous case's file or folder before the next arrangement.
    std::filesystem::remove_all(path);
    c.arrange();
    HiveRegistry registry(path);
    RegKey hklm = 0;
    EXPECT_EQ(registry.ConnectRegistry(u"", &hklm), c.code) << c.what;
    // A failed connect must leave no handle open.
    EXPECT_EQ(registry.OpenHandles(), 0u) << c.what;
  }
}

TEST_F(HiveRegistryTest, DamagedBytesAnywhereNeverCrashTheWalk) {
  test::BuildHive(path, {kBho + "{AAAA}", kBho + "{BBBB}", "Classes\\CLSID\\{CCCC}"});
  const std::string good = test::ReadFile(path);
  int connected = 0;
  // Overwrites four bytes with 0xFF every 32 bytes across the file. Each copy must either be
  // refused with one of the two codes, or give a walk in which every step returns a code.
  for (std::size_t offset = 0; offset + 4 <= good.size(); offset += 32) {
    std::string damaged = good;
    for (std::size_t i = 0; i < 4; ++i) damaged[offset + i] = static_cast<char>(0xFF);
    test::WriteFile(path, damaged);
    HiveRegistry registry(path);
    RegKey hklm = 0;
    Result r = registry.ConnectRegistry(u"", &hklm);
    if (r != kErrorSuccess) {
      EXPECT_TRUE(r == kPwNotHive || r == kPwHiveUnreadable) << offset;
      continue;
    }
    ++connected;
    // Descend as far as the damage allows; every step succeeds or returns a code.
    std::vector<RegKey> open{hklm};
    for (const char* name : {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Explorer",
                             "Browser Helper Objects"}) {
      RegKey next = 0;
      if (registry.OpenKey(open.back(), name, 0, kKeyEnumerateSubKeys, &next) != kErrorSuccess) {
        break;
      }
      open.push_back(next);
    }
    Enumerate(registry, open.back());
    // Every handle the walk obtained must still close successfully.
    for (RegKey key : open) EXPECT_EQ(registry.CloseKey(key), kErrorSuccess);
  }
  EXPECT_GT(connected, 0);  // most of the file is cell data, so many damaged copies still open
}

// Another program may cut or rewrite the file while a scan runs; the scan reads what the file
// held when it connected and never faults on pages that are gone.
TEST_F(HiveRegistryTest, AFileCutOrRewrittenDuringTheScanIsNotReadUnderIt) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"cut to nothing", [&] { std::filesystem::resize_file(path, 0); }},
      {"cut after the header", [&] { std::filesystem::resize_file(path, 4096); }},
      {"rewritten", [&] { test::WriteFile(path, std::string(64 * 1024, '\xff')); }},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, since the previous case cut or overwrote the file.
    test::BuildHive(path, {kBho + "{AAAA}", kBho + "{BBBB}"});
    HiveRegistry registry(path);
    RegKey hklm = 0, software = 0, bho = 0;
    ASSERT_EQ(registry.ConnectRegistry(u"", &hklm), kErrorSuccess) << c.what;
    ASSERT_EQ(registry.OpenKey(hklm, "SOFTWARE", 0, kKeyEnumerateSubKeys, &software),
              kErrorSuccess);
    // The change comes after SOFTWARE is opened but before the deeper path is opened and listed.
    // Both must still see the two keys present at connect time.
    c.change();
    ASSERT_EQ(registry.OpenKey(software, test::kBhoPath, 0, kKeyEnumerateSubKeys, &bho),
              kErrorSuccess)
        << c.what;
    std::vector<std::string> ids = Enumerate(registry, bho);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"{AAAA}", "{BBBB}"})) << c.what;
    for (RegKey key : {bho, software, hklm}) registry.CloseKey(key);
  }
}

TEST_F(HiveRegistryTest, AFileThatChangesWhileItIsReadIsReportedAsChanged) {
  // Its size says 0 bytes and reading gives more: as a file that grows while it is copied.
  HiveRegistry registry("/proc/self/status");
  RegKey hklm = 0;
  // The status file reports size 0 yet yields bytes when read, which must give kPwHiveChanged with
  // no handle left open.
  EXPECT_EQ(registry.ConnectRegistry(u"", &hklm), kPwHiveChanged);
  EXPECT_EQ(registry.OpenHandles(), 0u);
  // The code must have message text of its own.
  EXPECT_FALSE(SystemMessages().FormatMessageText(kPwHiveChanged).empty());
}

// The registry limits a key name to 255 UTF-16 units; a longer one comes from a damaged hive.
TEST_F(HiveRegistryTest, AKeyNameLongerThanTheRegistryAllowsIsCorruption) {
  struct Case {
    std::string name;
    Result code;
  };
  // 255 characters are listed normally. 256 give kErrorRegistryCorrupt from EnumKey, while
  // connecting and opening still succeed.
  const Case cases[] = {
      {std::string(255, 'k'), kErrorSuccess},
      {std::string(256, 'k'), kErrorRegistryCorrupt},
  };
  for (const Case& c : cases) {
    test::BuildHive(path, {kBho + c.name});
    HiveRegistry registry(path);
    RegKey hklm = 0, bho = 0;
    ASSERT_EQ(registry.ConnectRegistry(u"", &hklm), kErrorSuccess);
    ASSERT_EQ(registry.OpenKey(hklm, "SOFTWARE\\" + std::string(test::kBhoPath), 0,
                               kKeyEnumerateSubKeys, &bho),
              kErrorSuccess);
    std::string name;
    EXPECT_EQ(registry.EnumKey(bho, 0, &name), c.code) << c.name.size();
    if (c.code == kErrorSuccess) {
      EXPECT_EQ(name, c.name);
    }
    registry.CloseKey(bho);
    registry.CloseKey(hklm);
  }
}

// Six threads share one HiveRegistry object, each running ten rounds of connect, open, list and
// close. A thread whose connect fails returns early, so its remaining rounds never reach the count
// of 60.
TEST_F(HiveRegistryTest, ManyThreadsCanScanOneFile) {
  test::BuildHive(path, {kBho + "{AAAA}", kBho + "{BBBB}"});
  HiveRegistry registry(path);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        RegKey hklm = 0, bho = 0;
        if (registry.ConnectRegistry(u"", &hklm) != kErrorSuccess) return;
        if (registry.OpenKey(hklm, "SOFTWARE\\" + std::string(test::kBhoPath), 0,
                             kKeyEnumerateSubKeys, &bho) == kErrorSuccess) {
          std::vector<std::string> ids = Enumerate(registry, bho);
          std::sort(ids.begin(), ids.end());
          if (ids == std::vector<std::string>{"{AAAA}", "{BBBB}"}) ++good;
          registry.CloseKey(bho);
        }
        registry.CloseKey(hklm);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 6 * 10);
  // Every handle opened by every thread must be closed by the end.
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

}  // namespace
}  // namespace pw
