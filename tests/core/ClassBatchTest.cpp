// Class reads in batches: the scan reads the classes of the names one enumeration exchange
// gives in a few batches per chunk, and its rows are those of reading object by object.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ViewFixture.h"
#include "platform/RoutingRegistry.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

using Kind = RegistryCall::Kind;

// The class reads alone: the load state's reads ride in the same batches (tested below).
const ScanOptions kClassesOnly{true, true, true, false};

// Passes everything to an in-memory registry, as a remote backend would shape it: up to
// `atHand` names per enumeration exchange, and each batch's calls made in reverse order, so that
// a batch whose calls depend on each other gives wrong answers. Records what the scan asked.
class BatchingRegistry final : public RegistryService {
 public:
  BatchingRegistry(InMemoryRegistry& inner, std::uint32_t atHand)
      : m_inner(inner), m_atHand(atHand) {}
  Result ConnectRegistry(const std::u16string& m, RegKey* k) override {
    return m_inner.ConnectRegistry(m, k);
  }
  Result ConnectUsers(const std::u16string& m, RegKey* k) override {
    return m_inner.ConnectUsers(m, k);
  }
  Result EnumKey(RegKey k, std::uint32_t index, std::string* name) override {
    ++singleEnums;
    return m_inner.EnumKey(k, index, name);
  }
  Result OpenKey(RegKey k, const std::string& s, std::uint32_t o, std::uint32_t a,
                 RegKey* r) override {
    ++singleCalls;
    return m_inner.OpenKey(k, s, o, a, r);
  }
  Result QueryValue(RegKey k, const std::string& n, std::size_t m, RegValue* v) override {
    ++singleCalls;
    return m_inner.QueryValue(k, n, m, v);
  }
  Result CloseKey(RegKey k) override {
    ++singleCalls;
    return m_inner.CloseKey(k);
  }
  Result EnumKeys(RegKey key, std::uint32_t index, std::uint32_t maxCount,
                  std::vector<std::string>* names) override {
    ++enumExchanges;
    if (duringExchange) duringExchange(enumExchanges + batches.size());
    names->clear();
    for (std::string name; names->size() < std::min(maxCount, m_atHand); name.clear()) {
      Result r = m_inner.EnumKey(key, index + static_cast<std::uint32_t>(names->size()), &name);
      if (r != kErrorSuccess) return r;
      names->push_back(name);
    }
    return kErrorSuccess;
  }
  void CallMany(std::vector<RegistryCall>& calls) override {
    std::vector<Kind> kinds;
    for (const RegistryCall& call : calls) kinds.push_back(call.kind);
    batches.push_back(kinds);
    if (duringExchange) duringExchange(enumExchanges + batches.size());
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
      if (++batchedCalls == throwAt) throw std::runtime_error("planted");
      MakeCall(m_inner, *call);
    }
  }

  std::vector<std::vector<Kind>> batches;
  // Called as each enumeration or batch starts, with its number (from 1).
  std::function<void(std::size_t)> duringExchange;
  std::uint64_t throwAt = 0;  // the batched call that throws, from 1
  std::uint64_t batchedCalls = 0, singleCalls = 0, singleEnums = 0, enumExchanges = 0;

 private:
  InMemoryRegistry& m_inner;
  std::uint32_t m_atHand;
};

// Native and 32-bit objects (70 and 6 unless asked) whose classes mix every case a class read
// meets; `rows` is what reading them one by one must give, worked out from the same rules.
struct MixedClasses {
  InMemoryRegistry registry;
  std::string rows;
  std::vector<std::string> nativeIds;
};

void BuildMixedClasses(MixedClasses& m, int nativeCount = 70, int wow64Count = 6) {
  auto add = [&](const std::string& view, const std::string& objects, const std::string& classes,
                 int count) {
    for (int i = 0; i < count; ++i) {
      const std::string id = "{" + view + "-" + std::to_string(100 + i) + "}";
      if (view == "native") m.nativeIds.push_back(id);
      m.registry.AddKey(objects + "\\" + id);
      const std::string key = classes + "\\" + id, server = key + "\\InprocServer32";
      const std::string name = "Name " + std::to_string(i), module = "m" + std::to_string(i);
      std::string shownName, shownModule;
      switch (i % 8) {
        case 0:  // no class key
          break;
        case 1:  // a name, no module key
          m.registry.SetString(key, "", name);
          shownName = name;
          break;
        case 2:  // a number as the name, an expandable module
          m.registry.SetValue(key, "", kRegDword, {7, 0, 0, 0});
          m.registry.SetString(server, "", "%SystemRoot%\\" + module, kRegExpandSz);
          shownModule = "%SystemRoot%\\" + module;
          break;
        case 3:  // a class key that cannot be opened hides its readable module key too
          m.registry.SetString(key, "", name);
          m.registry.SetString(server, "", module);
          m.registry.FailOpen(key, kErrorAccessDenied);
          break;
        case 4:  // a name that cannot be read, a module key without a default value
          m.registry.SetString(key, "", name);
          m.registry.FailQuery(key, kRpcCallFailed);
          m.registry.SetString(server, "ThreadingModel", "Both");
          shownName.clear();
          break;
        case 5:  // a module key that cannot be opened
          m.registry.SetString(key, "", name);
          m.registry.SetString(server, "", module);
          m.registry.FailOpen(server, kErrorAccessDenied);
          shownName = name;
          break;
        case 6:  // a name too long to read, a module that cannot be read
          m.registry.SetString(key, "", std::string(kMaxClassValueBytes, 'n'));
          m.registry.SetString(server, "", module);
          m.registry.FailQuery(server, kRpcCallFailed);
          break;
        case 7:  // both
          m.registry.SetString(key, "", name);
          m.registry.SetString(server, "", module);
          shownName = name;
          shownModule = module;
          break;
      }
      m.rows += view + " " + id + " name=" + shownName + " module=" + shownModule + "\n";
    }
  };
  add("native", test::kNativeObjects, test::kNativeClasses, nativeCount);
  add("wow64", test::kWow64Objects, test::kWow64Classes, wow64Count);
}

TEST(ClassReadBatches, AFewBatchesPerChunkGiveTheRowsOfReadingOneByOne) {
  test::FakeMessages messages;
  // One by one: the backend's own single calls, one name per enumeration.
  MixedClasses plain;
  BuildMixedClasses(plain);
  EXPECT_EQ(test::DescribeViews(plain.registry, messages, "", kClassesOnly), plain.rows);
  EXPECT_EQ(plain.registry.OpenHandles(), 0u);

  struct Case {
    std::uint32_t atHand;
    std::size_t exchanges;  // enumerations of the 70 native and the 6 32-bit objects
    std::size_t chunks;     // those of them that gave names
  };
  for (const Case& c : {Case{64, 3, 3}, Case{7, 12, 11}, Case{1000, 3, 3}}) {
    SCOPED_TRACE("names at hand " + std::to_string(c.atHand));
    MixedClasses m;
    BuildMixedClasses(m);
    BatchingRegistry batching(m.registry, c.atHand);
    EXPECT_EQ(test::DescribeViews(batching, messages, "", kClassesOnly), m.rows);
    EXPECT_EQ(m.registry.OpenHandles(), 0u);
    EXPECT_EQ(batching.enumExchanges, c.exchanges);
    EXPECT_EQ(batching.singleEnums, 0u);
    // Both views' object keys are opened in one batch. Per chunk: open the class keys; read
    // their names and open their module keys; read the modules and close the class keys. The
    // module keys' closes ride the next chunk's first batch, and the last ones the scan's closing
    // batch with the object keys and HKLM. Nothing is called alone.
    ASSERT_EQ(batching.batches.size(), 1 + 3 * c.chunks + 1);
    EXPECT_EQ(batching.batches[0], std::vector<Kind>(2, Kind::OpenKey));
    EXPECT_EQ(batching.singleCalls, 0u);
    const auto isOpen = [](Kind kind) { return kind == Kind::OpenKey; };
    for (std::size_t b = 1; b + 1 < batching.batches.size(); b += 3) {
      const std::vector<Kind>& opens = batching.batches[b];
      const std::vector<Kind>& second = batching.batches[b + 1];
      const std::vector<Kind>& third = batching.batches[b + 2];
      EXPECT_TRUE(std::is_partitioned(opens.begin(), opens.end(), isOpen));
      EXPECT_EQ(std::count(opens.begin(), opens.end(), Kind::OpenKey) +
                    std::count(opens.begin(), opens.end(), Kind::CloseKey),
                std::ssize(opens));
      EXPECT_EQ(std::count(second.begin(), second.end(), Kind::QueryValue) * 2, std::ssize(second));
      EXPECT_EQ(std::count(third.begin(), third.end(), Kind::OpenKey), 0);
      EXPECT_GT(std::count(third.begin(), third.end(), Kind::CloseKey), 0);
    }
    const std::vector<Kind>& closing = batching.batches.back();
    EXPECT_EQ(std::count(closing.begin(), closing.end(), Kind::CloseKey), std::ssize(closing));
    EXPECT_EQ(std::count(batching.batches[1].begin(), batching.batches[1].end(), Kind::OpenKey),
              std::min<std::ptrdiff_t>(c.atHand, kClassReadChunk));
  }

  // Without class reads there are no batches but the object keys' and the closing one, and the
  // rows are the names alone.
  MixedClasses lean;
  BuildMixedClasses(lean);
  BatchingRegistry batching(lean.registry, 64);
  std::string rows = test::DescribeViews(batching, messages, "", {true, true, false, false});
  EXPECT_EQ(batching.batches.size(), 2u);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 76);
  EXPECT_EQ(rows.find("name=N"), std::string::npos);
}

TEST(ClassReadBatches, ADeadlineDuringTheReadsKeepsEveryNameRead) {
  // The object keys' batch (1), the first chunk's enumeration (2), then its three batches (3 to
  // 5).
  for (std::size_t cutDuring = 2; cutDuring <= 5; ++cutDuring) {
    SCOPED_TRACE("deadline passed during exchange " + std::to_string(cutDuring));
    MixedClasses m;
    BuildMixedClasses(m);
    BatchingRegistry batching(m.registry, 64);
    test::RecordingNotifier notifier;
    test::FakeMessages messages;
    ObjectScanner scanner(batching, messages, notifier);
    scanner.SetOptions(kClassesOnly);
    std::vector<ObjectRecord> seen;
    XmlNavigator results;
    results.SetDocument("");
    scanner.SetRecordObserver([&] { seen.push_back(ReadCurrentObject(results)); });
    batching.duringExchange = [&](std::size_t exchange) {
      if (exchange == cutDuring) scanner.SetDeadline(std::chrono::steady_clock::now());
    };
    scanner.ScanRegistry(results, "");
    EXPECT_EQ(scanner.WalkError(), kErrorTimeout);
    // The names that exchange gave are all kept and nothing is read past it; classes cut
    // short show nothing; once the modules are read (exchange 5) only closes are left.
    ASSERT_EQ(seen.size(), 64u);
    std::string rows;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].id, m.nativeIds[i]);
      if (cutDuring < 5) {
        EXPECT_EQ(seen[i].registeredName + seen[i].module, "") << seen[i].id;
      }
      rows += "native " + seen[i].id + " name=" + seen[i].registeredName +
              " module=" + seen[i].module + "\n";
    }
    if (cutDuring >= 5) {
      EXPECT_EQ(rows, m.rows.substr(0, rows.size()));
    }
    EXPECT_EQ(m.registry.OpenHandles(), 0u);
    EXPECT_EQ(batching.enumExchanges, 1u);
  }
}

TEST(ClassReadBatches, EveryKeyIsClosedWhenACallThrows) {
  test::FakeMessages messages;
  // Throw at every call of every batch in turn, until a scan runs through.
  bool finished = false;
  for (std::uint64_t throwAt = 1; !finished; ++throwAt) {
    SCOPED_TRACE("throwing at batched call " + std::to_string(throwAt));
    MixedClasses m;
    BuildMixedClasses(m, 12, 3);
    BatchingRegistry batching(m.registry, 8);
    batching.throwAt = throwAt;
    try {
      test::DescribeViews(batching, messages, "");
      finished = true;
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(m.registry.OpenHandles(), 0u);
    ASSERT_LT(throwAt, 200u);
  }
}

TEST(ClassReadBatches, TheLoadStateRidesInTheSameBatches) {
  MixedClasses m;
  BuildMixedClasses(m);
  const std::string policies = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext";
  m.registry.SetString(policies + "\\CLSID", m.nativeIds[0], "0");
  m.registry.SetValue(policies, "RestrictToList", kRegDword, {0, 0, 0, 0});
  for (const std::string user : {"HKEY_USERS\\S-1-5-21-7-1001", "HKEY_USERS\\S-1-5-21-7-1002"}) {
    m.registry.SetString(
        user + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext\\CLSID",
        m.nativeIds[1], "0");
    const std::string settings = user +
                                 "\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" +
                                 m.nativeIds[70 - 1];
    m.registry.SetValue(settings, "Flags", kRegDword, {1, 0, 0, 0});
    m.registry.SetString(settings, "Version", "*");
    // Each user approved every object but the third, which only the first approved.
    for (std::size_t i = 0; i < m.nativeIds.size(); ++i) {
      if (i == 2 && user.ends_with("1002")) continue;
      m.registry.SetValue(user + "\\Software\\Microsoft\\Internet Explorer\\Approved Extensions",
                          m.nativeIds[i], kRegBinary, {1});
    }
  }
  BatchingRegistry batching(m.registry, 64);
  test::RecordingNotifier notifier;
  test::FakeMessages messages;
  ObjectScanner scanner(batching, messages, notifier);
  XmlNavigator results;
  results.SetDocument("");
  scanner.ScanRegistry(results, "");
  std::vector<ObjectRecord> records = ReadResults(results);
  ASSERT_EQ(records.size(), 76u);
  // Every batch made its calls in reverse order, so a read that depended on another in its own
  // batch would show here.
  auto states = [](const ObjectRecord& r) {
    std::string text = VerdictTextOf(r.load);
    for (const UserLoad& user : r.load.users)
      text += std::string(" / ") + UserStateText(user.state);
    return text;
  };
  EXPECT_EQ(states(records[0]), "denied by policy / denied by policy / denied by policy");
  EXPECT_EQ(states(records[1]), "allowed / denied by policy / denied by policy");
  EXPECT_EQ(states(records[2]), "allowed / enabled / waiting for the user's approval");
  EXPECT_EQ(states(records[69]), "allowed / disabled by the user / disabled by the user");
  EXPECT_EQ(m.registry.OpenHandles(), 0u);
  // HKEY_USERS is listed in one enumeration more; the scan's own settings take two batches
  // more than the class reads (the machine's keys ride with the object keys; the machine's
  // values with the users' keys; the users' values; their closes in the scan's closing batch),
  // and each chunk keeps its three.
  EXPECT_EQ(batching.enumExchanges, 3u + 1u);
  EXPECT_EQ(batching.batches.size(), 1u + 3u * 3u + 1u + 2u);
  EXPECT_EQ(batching.singleEnums, 0u);
}

TEST(ClassReadBatches, TheRoutingRegistryHandsEachBackendItsOwnBatch) {
  test::FakeMessages messages;
  MixedClasses m;
  BuildMixedClasses(m);
  BatchingRegistry remote(m.registry, 64);
  InMemoryRegistry local;
  local.AddKey("SOFTWARE\\Local");
  RoutingRegistry routing(local, remote);
  EXPECT_EQ(test::DescribeViews(routing, messages, "10.0.0.1", kClassesOnly), m.rows);
  EXPECT_EQ(remote.batches.size(), 1u + 9u + 1u);
  EXPECT_EQ(remote.singleEnums, 0u);
  EXPECT_EQ(m.registry.OpenHandles(), 0u);

  // Keys of both backends in one batch: each answers its own, the handles are the routing's.
  RegKey here = 0, there = 0;
  ASSERT_EQ(routing.ConnectRegistry(u"", &here), kErrorSuccess);
  ASSERT_EQ(routing.ConnectRegistry(u"10.0.0.1", &there), kErrorSuccess);
  remote.batches.clear();
  std::vector<RegistryCall> calls = {
      RegistryCall::Open(here, "SOFTWARE\\Local", 0, kKeyQueryValue),
      RegistryCall::Open(there, test::kNativeClasses, 0, kKeyQueryValue),
      RegistryCall::Open(there, "SOFTWARE\\Local", 0, kKeyQueryValue),
      RegistryCall::Open(0xBAD, "SOFTWARE", 0, kKeyQueryValue),
  };
  routing.CallMany(calls);
  EXPECT_EQ(remote.batches.size(), 1u);
  EXPECT_EQ(calls[0].result, kErrorSuccess);
  EXPECT_EQ(calls[1].result, kErrorSuccess);
  EXPECT_EQ(calls[2].result, kErrorFileNotFound);
  EXPECT_EQ(calls[3].result, kErrorInvalidHandle);
  std::vector<std::string> names;
  EXPECT_EQ(routing.EnumKeys(calls[1].opened, 0, 3, &names), kErrorSuccess);
  EXPECT_EQ(names.size(), 3u);
  std::vector<RegistryCall> closes = {RegistryCall::Close(calls[0].opened),
                                      RegistryCall::Close(calls[1].opened),
                                      RegistryCall::Close(here), RegistryCall::Close(there)};
  routing.CallMany(closes);
  for (const RegistryCall& close : closes) EXPECT_EQ(close.result, kErrorSuccess);
  EXPECT_EQ(local.OpenHandles(), 0u);
  EXPECT_EQ(m.registry.OpenHandles(), 0u);
  // Closed handles are forgotten.
  EXPECT_EQ(routing.CloseKey(here), kErrorInvalidHandle);
}

}  // namespace
}  // namespace pw
