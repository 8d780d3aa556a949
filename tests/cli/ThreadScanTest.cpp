#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "CliFixture.h"
#include "cli/ThreadScan.h"

namespace pw {
namespace {

using test::kGreenId;
using test::kRedId;
using test::World;

TEST(ScanInThread, GivesTheScansResultAndPassesTheCredentials) {
  World world;
  test::AddObjects(world.registry, {kRedId, kGreenId});
  const std::string password = "s3cret";
  NetworkScan request{
      {TargetKind::Remote, "10.0.0.7"}, CredentialMode::AdminCredentials, "CORP\\admin", 20000};
  TargetResult result =
      ScanInThread(world.Environment(), request, &password, std::chrono::seconds(60));
  EXPECT_TRUE(result.Scanned()) << result.error;
  EXPECT_EQ(result.target.name, "10.0.0.7");
  ASSERT_EQ(result.objects.size(), 2u);
  EXPECT_EQ(result.objects[0].id, kRedId);
  EXPECT_EQ(result.objects[1].id, kGreenId);
  std::vector<test::FakeNetwork::Call> calls = world.network.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].userName, "CORP\\admin");
  EXPECT_EQ(calls[0].password, "s3cret");
  EXPECT_EQ(world.network.Cancels(), 1);

  // The request's scan options reach the scan: the objects are all in the native view.
  request.scan.nativeView = false;
  result = ScanInThread(world.Environment(), request, &password, std::chrono::seconds(60));
  EXPECT_TRUE(result.Scanned()) << result.error;
  EXPECT_TRUE(result.objects.empty());
}

TEST(ScanInThread, AScanPastItsDeadlineIsGivenUpWithoutWaitingForIt) {
  // The scan thread outlives this call, so what it uses must outlive the test.
  static World world;
  test::AddObjects(world.registry, {kRedId});
  world.network.SetDelay(std::chrono::milliseconds(1500));
  NetworkScan request{{TargetKind::Remote, "10.0.0.8"}, CredentialMode::NullSession, "", 100};
  TargetResult result =
      ScanInThread(world.Environment(), request, nullptr, std::chrono::milliseconds(200));
  // The connection is still open: the call did not wait for the scan to end.
  EXPECT_EQ(world.network.Cancels(), 0);
  EXPECT_FALSE(result.Scanned());
  EXPECT_EQ(result.outcome, ScanOutcome::Abandoned);
  EXPECT_EQ(result.target.name, "10.0.0.8");
  EXPECT_EQ(result.error, "no result within 1 seconds; the scan was given up");
  EXPECT_TRUE(result.objects.empty());
  // The given-up scan still ends in its own time and cancels its connection.
  for (int i = 0; i < 200 && world.network.Cancels() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(world.network.Cancels(), 1);
}

// Passes every call through, but holds the enumeration at a given index until released.
class HoldingRegistry final : public RegistryService {
 public:
  HoldingRegistry(RegistryService& inner, std::uint32_t holdAt)
      : m_inner(inner), m_holdAt(holdAt) {}
  Result ConnectRegistry(const std::u16string& m, RegKey* k) override {
    return m_inner.ConnectRegistry(m, k);
  }
  Result EnumKey(RegKey k, std::uint32_t index, std::string* name) override {
    if (index == m_holdAt) {
      std::unique_lock lock(m_mutex);
      m_released.wait(lock, [&] { return m_release; });
    }
    return m_inner.EnumKey(k, index, name);
  }
  Result OpenKey(RegKey k, const std::string& s, std::uint32_t o, std::uint32_t a,
                 RegKey* r) override {
    return m_inner.OpenKey(k, s, o, a, r);
  }
  Result QueryValue(RegKey k, const std::string& n, std::size_t m, RegValue* v) override {
    return m_inner.QueryValue(k, n, m, v);
  }
  Result CloseKey(RegKey k) override { return m_inner.CloseKey(k); }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_release = true;
    m_released.notify_all();
  }

 private:
  RegistryService& m_inner;
  std::uint32_t m_holdAt;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_release = false;
};

TEST(ScanInThread, AScanGivenUpKeepsTheObjectsReadUntilThen) {
  // The scan is held after its first object until given up. A machine too busy to read that
  // object before the deadline is no fault of the scan: the attempt is made again with twice the
  // time, so the outcome does not depend on the machine's speed. The scan threads outlive this
  // call, and may still run while the program ends: what they use is never destroyed.
  static std::deque<World>& worlds = *new std::deque<World>;
  static std::deque<HoldingRegistry>& holdings = *new std::deque<HoldingRegistry>;
  TargetResult result;
  World* world = nullptr;
  for (auto deadline = std::chrono::milliseconds(300); deadline <= std::chrono::seconds(10);
       deadline *= 2) {
    world = &worlds.emplace_back();
    HoldingRegistry& holding = holdings.emplace_back(world->registry, 1);
    test::AddObjects(world->registry, {kRedId, kGreenId});
    CliEnvironment environment = world->Environment();
    environment.registry = &holding;
    // The operation timeout sets how long before the deadline the walk stops reading.
    NetworkScan request{{TargetKind::Remote, "10.0.0.9"},
                        CredentialMode::NullSession,
                        "",
                        static_cast<unsigned>(deadline.count() / 3)};
    result = ScanInThread(environment, request, nullptr, deadline);
    holding.Release();
    if (!result.objects.empty()) break;
  }
  EXPECT_EQ(result.outcome, ScanOutcome::Abandoned);
  ASSERT_EQ(result.objects.size(), 1u);
  EXPECT_EQ(result.objects[0].id, kRedId);
  // Released past its reading time, the scan ends at once, saying so with the system's message
  // texts: it must be done before the program ends and they are gone.
  for (int i = 0; i < 200 && world->network.Cancels() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(world->network.Cancels(), 1);
}

// Passes every call through, but gives all names of a key in one exchange and takes `delay`
// for each batch of calls, as a slow remote target does.
class SlowBatchRegistry final : public RegistryService {
 public:
  SlowBatchRegistry(RegistryService& inner, std::chrono::milliseconds delay)
      : m_inner(inner), m_delay(delay) {}
  Result ConnectRegistry(const std::u16string& m, RegKey* k) override {
    return m_inner.ConnectRegistry(m, k);
  }
  Result EnumKey(RegKey k, std::uint32_t index, std::string* name) override {
    return m_inner.EnumKey(k, index, name);
  }
  Result EnumKeys(RegKey k, std::uint32_t index, std::uint32_t maxCount,
                  std::vector<std::string>* names) override {
    names->clear();
    for (std::string name; names->size() < maxCount; name.clear()) {
      Result r = m_inner.EnumKey(k, index + static_cast<std::uint32_t>(names->size()), &name);
      if (r != kErrorSuccess) return r;
      names->push_back(name);
    }
    return kErrorSuccess;
  }
  Result OpenKey(RegKey k, const std::string& s, std::uint32_t o, std::uint32_t a,
                 RegKey* r) override {
    return m_inner.OpenKey(k, s, o, a, r);
  }
  Result QueryValue(RegKey k, const std::string& n, std::size_t m, RegValue* v) override {
    return m_inner.QueryValue(k, n, m, v);
  }
  Result CloseKey(RegKey k) override { return m_inner.CloseKey(k); }
  void CallMany(std::vector<RegistryCall>& calls) override {
    std::this_thread::sleep_for(m_delay);
    RegistryService::CallMany(calls);
  }

 private:
  RegistryService& m_inner;
  std::chrono::milliseconds m_delay;
};

TEST(ScanInThread, NamesWhoseClassesAreStillBeingReadAtTheEndAreKept) {
  // Reading both objects' classes takes four batches of 1.1 s, longer than the scan may take
  // (4 s). The walk stops reading two operation timeouts (1 s each) before then: after the
  // second batch, it closes what it opened and reports both names, without their classes,
  // before the scan is given up.
  static World& world = *new World;
  static SlowBatchRegistry& slow =
      *new SlowBatchRegistry(world.registry, std::chrono::milliseconds(1100));
  test::AddObjects(world.registry, {kRedId, kGreenId});
  world.registry.SetString(std::string("SOFTWARE\\Classes\\CLSID\\") + kRedId, "", "Red Helper");
  CliEnvironment environment = world.Environment();
  environment.registry = &slow;
  NetworkScan request{{TargetKind::Remote, "10.0.0.10"}, CredentialMode::NullSession, "", 1000};
  TargetResult result = ScanInThread(environment, request, nullptr, std::chrono::seconds(4));
  EXPECT_EQ(result.outcome, ScanOutcome::Incomplete) << result.error;
  ASSERT_EQ(result.objects.size(), 2u);
  EXPECT_EQ(result.objects[0].id, kRedId);
  EXPECT_EQ(result.objects[0].registeredName, "");
  EXPECT_EQ(result.objects[1].id, kGreenId);
  EXPECT_EQ(world.registry.OpenHandles(), 0u);
}

}  // namespace
}  // namespace pw
