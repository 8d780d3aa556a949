/*
 * Tests ScanTarget, which scans one remote, local or hive target through a test World, and
 * ScanTargets, which runs many scans on worker threads. The ScanTarget tests check several things:
 * the objects read and their order, risk and known flags; the credentials passed to the network
 * connection; the connection being cancelled afterwards; and how each failure becomes the result's
 * outcome and error text. The ScanTargets tests check that results keep the given order, that the
 * job count bounds concurrency and is fully used, and that one failing or throwing scan touches
 * only its own result. They also check that duplicate targets are scanned once, and that a
 * BoundedScan past its limit is replaced by its late result while another worker continues.
 * ThreadCount and Gate let the tests count threads and hold scans until enough are under way.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "CliFixture.h"

namespace pw {
namespace {

using test::FakeNetwork;
using test::kGreenId;
using test::kRedId;
using test::kUnknownId;
using test::World;

TEST(ScanTarget, RatesObjectsInEnumerationOrderForEveryKindOfTarget) {
  World world;
  // The objects include one unknown id, and every target kind must report them in this order. The
  // hive holds only the green object.
  test::AddObjects(world.registry, {kRedId, kUnknownId, kGreenId});
  world.hives["disk.hive"] = {kGreenId};
  CliEnvironment environment = world.Environment();

  TargetResult remote = ScanTarget(environment, {TargetKind::Remote, "10.0.0.7"}, {});
  EXPECT_TRUE(remote.Scanned()) << remote.error;
  ASSERT_EQ(remote.objects.size(), 3u);
  EXPECT_EQ(remote.objects[0].id, kRedId);
  EXPECT_EQ(remote.objects[0].file, "bad.dll");
  EXPECT_TRUE(remote.objects[0].known);
  EXPECT_EQ(remote.objects[1].id, kUnknownId);
  EXPECT_FALSE(remote.objects[1].known);
  EXPECT_EQ(remote.objects[1].risk, "");
  // An unknown object gets an empty risk, while the green one is rated "L".
  EXPECT_EQ(remote.objects[2].risk, "L");

  TargetResult local = ScanTarget(environment, {TargetKind::Local, "127.0.0.1"}, {});
  EXPECT_TRUE(local.Scanned());
  EXPECT_EQ(local.objects.size(), 3u);

  TargetResult hive = ScanTarget(environment, {TargetKind::Hive, "disk.hive"}, {});
  EXPECT_TRUE(hive.Scanned());
  ASSERT_EQ(hive.objects.size(), 1u);
  EXPECT_EQ(hive.objects[0].id, kGreenId);

  // Only the network target connected: to its ipc$ share, and cancelled it afterwards; the
  // local and hive scans asked their registries for the local computer.
  auto calls = world.network.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].remoteName, "\\\\10.0.0.7\\ipc$");
  EXPECT_EQ(world.network.Cancels(), 1);
  // The remote name and then the empty name for the local target were connected. No key handle
  // opened by any of the three scans is left open.
  EXPECT_EQ(world.registry.ConnectedMachines(), (std::vector<std::u16string>{u"10.0.0.7", u""}));
  EXPECT_EQ(world.hivesOpened, std::vector<std::string>{"disk.hive"});
  EXPECT_EQ(world.registry.OpenHandles(), 0u);
}

TEST(ScanTarget, PassesEachCredentialModesNamesToTheConnection) {
  World world;
  test::AddObjects(world.registry, {});
  CliEnvironment environment = world.Environment();
  const std::string password = "pw-value";
  // The third field points to the password and is null for the modes that take none.
  ScanTarget(environment, {TargetKind::Remote, "a"}, {CredentialMode::NullSession, "", nullptr});
  ScanTarget(environment, {TargetKind::Remote, "b"},
             {CredentialMode::CurrentCredentials, "", nullptr});
  ScanTarget(environment, {TargetKind::Remote, "c"},
             {CredentialMode::AdminCredentials, "CORP\\admin", &password});
  auto calls = world.network.Calls();
  ASSERT_EQ(calls.size(), 3u);
  // NullSession passes an empty user name and password. CurrentCredentials passes neither field at
  // all, and AdminCredentials passes both as given.
  EXPECT_EQ(calls[0].userName, "");
  EXPECT_EQ(calls[0].password, "");
  EXPECT_FALSE(calls[1].userName);
  EXPECT_FALSE(calls[1].password);
  EXPECT_EQ(calls[2].userName, "CORP\\admin");
  EXPECT_EQ(calls[2].password, "pw-value");
}

TEST(ScanTarget, TurnsEveryFailureIntoTheTargetsOwnErrorText) {
  World world;
  test::AddObjects(world.registry, {kGreenId, kRedId});
  // Connecting to the name "refused" fails with a logon failure.
  world.network.Fail("refused", kErrorLogonFailure);
  CliEnvironment environment = world.Environment();

  TargetResult login = ScanTarget(environment, {TargetKind::Remote, "refused"}, {});
  EXPECT_EQ(login.outcome, ScanOutcome::LoginFailed);
  EXPECT_EQ(login.error,
            "Login Failed! (" + SystemMessages().FormatMessageText(kErrorLogonFailure) + ")");
  EXPECT_TRUE(login.objects.empty());
  // A connection that never succeeded is not cancelled.
  EXPECT_EQ(world.network.Cancels(), 0);

  // Enumerating the BHO key fails at index 1, so exactly one object is read before the failure.
  world.registry.FailEnum(test::kSoftwareBhoPath, 1, kErrorAccessDenied);
  TargetResult partial = ScanTarget(environment, {TargetKind::Remote, "host"}, {});
  EXPECT_EQ(partial.outcome, ScanOutcome::Incomplete);
  ASSERT_EQ(partial.objects.size(), 1u);  // what was read before the failure stays
  EXPECT_NE(partial.error.find(SystemMessages().FormatMessageText(kErrorAccessDenied)),
            std::string::npos);
  // However the failure is described, the error text must stay on one line.
  EXPECT_EQ(partial.error.find('\n'), std::string::npos) << partial.error;

  world.registry.FailConnect(kRpcServerUnavailable);
  TargetResult unreachable = ScanTarget(environment, {TargetKind::Remote, "host"}, {});
  EXPECT_EQ(unreachable.outcome, ScanOutcome::RegistryUnavailable);
  EXPECT_EQ(unreachable.error, SystemMessages().FormatMessageText(kRpcServerUnavailable));
  // The partial scan and this one both connected, so there are two cancels in all.
  EXPECT_EQ(world.network.Cancels(), 2);  // connected targets are disconnected whatever happened
}

// Builds remote targets in the order the names are given.
std::vector<Target> Hosts(std::initializer_list<const char*> names) {
  std::vector<Target> targets;
  for (const char* name : names) targets.push_back({TargetKind::Remote, name});
  return targets;
}

TEST(ScanTargets, KeepsTheGivenOrderWhateverOrderScansEndIn) {
  std::vector<Target> targets = Hosts({"h0", "h1", "h2", "h3", "h4", "h5"});
  std::vector<std::string> finished;
  std::atomic<int> othersDone{0};
  auto results = ScanTargets(
      targets, 3,
      [&](const Target& target) {
        // The first target ends only after all the others have.
        if (target.name == "h0") {
          // h0 waits up to 500 × 10 ms = 5 s for the other five to finish, so its scan ends last
          // whatever the thread timing.
          for (int i = 0; i < 500 && othersDone < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
        TargetResult result;
        result.objects.push_back({target.name, "L", "", "", "", "", true});
        if (target.name != "h0") ++othersDone;
        return result;
      },
      [&](const TargetResult& result) { finished.push_back(result.target.name); });
  ASSERT_EQ(results.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(results[i].target.name, targets[i].name);
    ASSERT_EQ(results[i].objects.size(), 1u);
    EXPECT_EQ(results[i].objects[0].id, targets[i].name);  // each result is its own target's
  }
  ASSERT_EQ(finished.size(), targets.size());
  // h0 last in finished shows the callback ran in completion order, even though results[0] is h0.
  EXPECT_EQ(finished.back(), "h0");
}

TEST(ScanTargets, RunsAtMostJobsScansAtOnceAndUsesThemAll) {
  for (unsigned jobs : {1u, 3u, 8u}) {
    World world;
    test::AddObjects(world.registry, {kGreenId});
    world.network.SetDelay(std::chrono::milliseconds(5));
    world.network.SetConcurrencyGate(static_cast<int>(jobs));
    CliEnvironment environment = world.Environment();
    std::vector<Target> targets;
    for (int i = 0; i < 12; ++i) targets.push_back({TargetKind::Remote, "h" + std::to_string(i)});
    auto results = ScanTargets(
        targets, jobs, [&](const Target& t) { return ScanTarget(environment, t, {}); }, nullptr);
    // MaxOpen must equal jobs exactly: never more scans open at once, and never fewer than
    // allowed.
    EXPECT_EQ(world.network.MaxOpen(), static_cast<int>(jobs)) << jobs;
    for (const TargetResult& result : results) EXPECT_TRUE(result.Scanned()) << jobs;
  }
}

TEST(ScanTargets, OneFailingOrThrowingTargetLeavesTheOthersAlone) {
  World world;
  test::AddObjects(world.registry, {kGreenId});
  world.network.Fail("h2", kErrorBadNetPath);
  CliEnvironment environment = world.Environment();
  auto results = ScanTargets(
      Hosts({"h1", "h2", "h3", "boom", "h5"}), 4,
      [&](const Target& t) {
        // A throw from the scan function must become that target's error, carrying the exception's
        // message, without stopping the others.
        if (t.name == "boom") throw std::runtime_error("planted");
        return ScanTarget(environment, t, {});
      },
      nullptr);
  ASSERT_EQ(results.size(), 5u);
  // h2 fails to connect and boom throws, so indices 1 and 3 are unscanned and have no objects.
  const bool scanned[] = {true, false, true, false, true};
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].Scanned(), scanned[i]) << i;
    EXPECT_EQ(results[i].objects.size(), scanned[i] ? 1u : 0u) << i;
  }
  EXPECT_EQ(results[3].target.name, "boom");
  EXPECT_NE(results[3].error.find("planted"), std::string::npos);
  EXPECT_NE(results[1].error.find("Login Failed!"), std::string::npos);
}

TEST(ScanTargets, ScansTheSameTargetOnceAndReportsItWhereverItWasGiven) {
  World world;
  test::AddObjects(world.registry, {kGreenId});
  world.network.SetDelay(std::chrono::milliseconds(10));
  CliEnvironment environment = world.Environment();
  std::vector<Target> targets = Hosts({"Host", "10.0.0.1", "host", "HOST.", "10.0.0.1"});
  targets.push_back({TargetKind::Local, "127.0.0.1"});
  targets.push_back({TargetKind::Local, "127.0.0.1"});
  targets.push_back({TargetKind::Hive, "x"});
  targets.push_back({TargetKind::Hive, "x"});
  int done = 0;
  auto results = ScanTargets(
      targets, 8, [&](const Target& t) { return ScanTarget(environment, t, {}); },
      [&](const TargetResult&) { ++done; });
  EXPECT_EQ(done, 9);
  EXPECT_EQ(world.network.Calls().size(), 2u);
  // No two connections to the same name were ever open at once.
  EXPECT_EQ(world.network.MaxSameName(), 1);
  EXPECT_EQ(world.hivesOpened.size(), 1u);
  ASSERT_EQ(results.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Each result carries its target's name as given, for example "HOST." rather than "Host".
    EXPECT_EQ(results[i].target.name, targets[i].name) << i;  // reported as given
    EXPECT_TRUE(results[i].Scanned()) << i;
  }
}

// The threads of this process.
std::size_t ThreadCount() {
  std::size_t count = 0;
#ifdef _WIN32
  // The snapshot lists every thread on the system, so only those owned by this process are
  // counted. If the snapshot fails, the count is 0.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
#else
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
#endif
  return count;
}

// Scans held until as many are under way as asked for, or released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t inside = 0;
  bool open = false;
  // Counts the caller in and wakes all waiters, then blocks until the gate is opened or until at
  // least `until` callers are inside. The caller that reaches the count releases everyone.
  void Enter(std::size_t until) {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    changed.wait(lock, [&] { return open || inside >= until; });
  }
  void WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside >= count; });
  }
  // Releases every holder, whatever the count inside.
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(ScanTargets, EachScanUnderWayHasOneThreadBesideTheCaller) {
  for (unsigned jobs : {1u, 4u, 16u}) {
    // Taken before ScanTargets starts any worker, as the baseline for the difference checked
    // below.
    const std::size_t before = ThreadCount();
    std::atomic<std::size_t> most{0};
    Gate gate;
    std::vector<Target> targets;
    // Twice as many targets as jobs, so a second round follows the held first one.
    for (unsigned i = 0; i < 2 * jobs; ++i)
      targets.push_back({TargetKind::Remote, "h" + std::to_string(i)});
    auto results = ScanTargets(
        targets, jobs,
        [&](const Target& target) {
          BoundedScan scan;
          scan.limit = std::chrono::seconds(60);
          // The 60 s limit is not expected to be reached, so the late result is never used.
          scan.late = [] { return TargetResult{}; };
          scan.run = [&, target] {
            // Counted once every scan of the first round is under way, before any ends.
            gate.Enter(jobs);
            std::size_t now = ThreadCount();
            // Raises most to now only if now is larger. On failure, compare_exchange_weak reloads
            // seen, and the loop ends once most is at least now.
            for (std::size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            TargetResult result;
            result.objects.push_back({target.name, "L", "", "", "", "", true});
            return result;
          };
          return scan;
        },
        nullptr);
    // While the first round is held, the process has exactly jobs threads more than before, one
    // per scan under way.
    EXPECT_EQ(most - before, jobs);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      ASSERT_EQ(results[i].objects.size(), 1u) << jobs;
      EXPECT_EQ(results[i].objects[0].id, targets[i].name) << jobs;
    }
  }
}

TEST(ScanTargets, AScanPastItsLimitIsReportedLateAndAnotherWorkerTakesItsPlace) {
  // The held scan outlives the call: what its thread uses is its own.
  auto hold = std::make_shared<Gate>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Alone, one worker would take 800 ms over the others, well past the stuck scan's limit.
  std::vector<Target> targets = Hosts({"stuck", "a", "b", "c", "d", "e", "f", "g", "h"});
  std::vector<std::string> reported;
  std::atomic<int> running{0}, mostRunning{0};
  auto results = ScanTargets(
      targets, 2,
      [&](const Target& target) {
        BoundedScan scan;
        // Only the stuck scan gets a short limit, 300 ms. The others have 60 s and always finish
        // in time.
        scan.limit = std::chrono::milliseconds(target.name == "stuck" ? 300 : 60000);
        // This Abandoned result, naming its target, is what ScanTargets reports in place of the
        // stuck run.
        scan.late = [target] {
          TargetResult late;
          late.target = target;
          late.outcome = ScanOutcome::Abandoned;
          late.error = "given up";
          return late;
        };
        if (target.name == "stuck") {
          scan.run = [hold, ended] {
            hold->Enter(2);  // never two: held until opened
            *ended = true;
            TargetResult never;
            // This text must never reach the results: results[0] carries "given up".
            never.error = "reported after all";
            return never;
          };
        } else {
          scan.run = [&, target] {
            int now = ++running;
            for (int seen = mostRunning;
                 now > seen && !mostRunning.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            --running;
            TargetResult result;
            result.objects.push_back({target.name, "L", "", "", "", "", true});
            return result;
          };
        }
        return scan;
      },
      [&](const TargetResult& result) { reported.push_back(result.target.name); });
  ASSERT_EQ(results.size(), targets.size());
  EXPECT_EQ(results[0].outcome, ScanOutcome::Abandoned);
  EXPECT_EQ(results[0].error, "given up");
  for (std::size_t i = 1; i < targets.size(); ++i) {
    EXPECT_TRUE(results[i].Scanned()) << i;
    ASSERT_EQ(results[i].objects.size(), 1u) << i;
    EXPECT_EQ(results[i].objects[0].id, targets[i].name);
  }
  // The stuck scan held one worker only until its limit: the others went on beside it.
  EXPECT_EQ(mostRunning, 2);
  EXPECT_EQ(reported.size(), targets.size());
  // When ScanTargets returns, the stuck run is still held inside the gate.
  EXPECT_FALSE(*ended);
  // Released, the given-up scan ends without its result reaching anyone.
  hold->Open();
  for (int i = 0; i < 200 && !*ended; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(*ended);
  // Another 50 ms after the run ended gives any late report time to arrive. The reported count
  // must not change.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reported.size(), targets.size());
}

}  // namespace
}  // namespace pw
