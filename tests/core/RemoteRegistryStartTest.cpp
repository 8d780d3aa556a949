/*
 * Drives RemoteRegistryStarter and the scan run against a fake service manager. The tests set the
 * fake's state, start type and poll counts, and its log records each call in order. Prepare opens
 * the service, reads its state and configuration, and sets a disabled service to manual. It then
 * starts the service and polls until it runs, or until the clock's wait budget is spent or
 * cancelled. Restore stops what was started and puts back the start type, once. The message
 * builders read the report these fill, and a scan fixture shares one log between service calls and
 * share connections so their order shows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "FakeServiceManager.h"
#include "TestSupport.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/RemoteRegistryStart.h"
#include "scan/ScanRun.h"
#include "xml/XmlError.h"

namespace pw {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Registry key whose subkeys the scan fixture creates, so a walk that completes yields one row for
// each.
constexpr char kBhoPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
// The open call as the fake logs it, naming the target address and the service; it heads each
// expected log below.
const std::string kOpen = "open 10.0.0.5 RemoteRegistry";

TEST(RemoteRegistryStarter, StartsWhatIsNeededAndPutsBackExactlyWhatChanged) {
  // One table row: the fake's starting state, start type and poll count, the calls to fail with
  // their error, what Prepare and Restore should return, the expected log, and how the service
  // should be left.
  struct Case {
    const char* name;
    ServiceState state;
    ServiceStartType startType;
    // Number of further state queries that still see the service pending after a start: 1 gives
    // the two queries after start in the manual row, 0 gives one, and -1 means it never runs.
    int pollsToRun;
    // Keys name the call to fail, as the log's first word; restore fails only the change that puts
    // the start type back, as the last row shows.
    std::map<std::string, Result> fail;
    bool runs, putBack;
    Log log;  // every call, Prepare's and Restore's
    ServiceState leftState;
    ServiceStartType leftStartType;
  };
  const auto stopped = ServiceState::Stopped, running = ServiceState::Running;
  const auto manual = ServiceStartType::Demand, disabled = ServiceStartType::Disabled;
  // The manual row traces as: start, two polls until running, then Restore stops it and polls
  // twice before close. The disabled row adds a change to manual before the start and a change
  // back after the stop. Only the changes made so far are undone: a refused start still puts
  // disabled back, a refused change leaves nothing to undo, and a failed stop still restores the
  // start type but leaves the service running, so putBack is false.
  const Case cases[] = {
      {"already running",
       running,
       ServiceStartType::Automatic,
       0,
       {},
       true,
       true,
       {kOpen, "state", "config", "close"},
       running,
       ServiceStartType::Automatic},
      {"stopped, manual",
       stopped,
       manual,
       1,
       {},
       true,
       true,
       {kOpen, "state", "config", "start", "state", "state", "stop", "state", "state", "close"},
       stopped,
       manual},
      {"disabled",
       stopped,
       disabled,
       0,
       {},
       true,
       true,
       {kOpen, "state", "config", "change manual", "start", "state", "stop", "state", "state",
        "change disabled", "close"},
       stopped,
       disabled},
      {"start refused",
       stopped,
       disabled,
       0,
       {{"start", 1069}},
       false,
       true,
       {kOpen, "state", "config", "change manual", "start", "change disabled", "close"},
       stopped,
       disabled},
      {"never reaches running", stopped, manual, -1, {}, false, true, {}, stopped, manual},
      {"service calls refused",
       stopped,
       disabled,
       0,
       {{"open", kErrorAccessDenied}},
       false,
       true,
       {kOpen},
       stopped,
       manual},
      {"start type cannot be changed",
       stopped,
       disabled,
       0,
       {{"change", kErrorAccessDenied}},
       false,
       true,
       {kOpen, "state", "config", "change manual", "close"},
       stopped,
       disabled},
      {"stop fails",
       stopped,
       disabled,
       0,
       {{"stop", kErrorAccessDenied}},
       true,
       false,
       {kOpen, "state", "config", "change manual", "start", "state", "stop", "state",
        "change disabled", "close"},
       running,
       disabled},
      {"start type cannot be put back",
       stopped,
       disabled,
       0,
       {{"restore", 1}},
       true,
       false,
       {kOpen, "state", "config", "change manual", "start", "state", "stop", "state", "state",
        "change disabled", "close"},
       stopped,
       manual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeServiceManager manager;
    manager.state = c.state;
    manager.startType = c.startType;
    manager.pollsToRun = c.pollsToRun;
    manager.fail = c.fail;
    test::FakeClock clock;
    // The wait budget comes from the clock, which records how long the starter slept, as
    // clock.slept shows in the next test.
    RemoteRegistryStarter starter(manager, "10.0.0.5", clock.Waits(5s));
    EXPECT_EQ(starter.Prepare(), c.runs);
    EXPECT_EQ(starter.Restore(), c.putBack);
    // The never-running row gives no log, since how many polls fit into the budget depends on the
    // wait schedule; the next test bounds that count instead.
    if (!c.log.empty()) {
      EXPECT_EQ(manager.Log(), c.log);
    }
    const ServiceStartReport& report = starter.Report();
    EXPECT_EQ(report.putBack, c.putBack);
    // Found state and start type are known only after a successful open and queries; in the
    // refused-open row the report is not checked, so that row's leftStartType is never compared
    // with the fake.
    if (report.checked) {
      EXPECT_EQ(report.state, c.state);
      EXPECT_EQ(report.startType, c.startType);
      // Where nothing was left changed the service is as found; else as the report says.
      EXPECT_EQ(report.leftState, c.leftState);
      EXPECT_EQ(report.leftStartType, c.leftStartType);
    }
    // The fake's state is compared in every row, so it shows what the starter really left and not
    // only what it reported.
    EXPECT_EQ(manager.state, c.leftState);
    if (report.checked) {
      EXPECT_EQ(manager.startType, c.leftStartType);
    }
    EXPECT_EQ(starter.Restore(), c.putBack);  // once only
    // After any successful open the last entry is close; a refused open logs only itself, so
    // nothing is closed, and the second Restore adds no calls.
    EXPECT_EQ(manager.Log().back(), manager.Log().size() == 1 ? kOpen : "close");
  }
}

// With the service never running, Prepare gives up with kErrorTimeout after exactly the
// five-second budget, and the failure message names that limit.
TEST(RemoteRegistryStarter, AStartThatNeverEndsIsWaitedForOnlyTheLimit) {
  test::FakeServiceManager manager;
  manager.startType = ServiceStartType::Disabled;
  manager.pollsToRun = -1;
  test::FakeClock clock;
  {
    // No Restore is called here; the scope ends the starter so the checks after it see what its
    // destructor did.
    RemoteRegistryStarter starter(manager, "10.0.0.5", clock.Waits(5s));
    EXPECT_FALSE(starter.Prepare());
    EXPECT_EQ(starter.Report().error, kErrorTimeout);
    EXPECT_EQ(clock.slept, 5s);
    // Polls grow apart: a five-second wait is a handful of round trips, not fifty.
    const Log log = manager.Log();
    EXPECT_LE(std::count(log.begin(), log.end(), "state"), 10);
    EXPECT_NE(ServiceStartFailureMessage(test::FakeMessages(), starter.Report())
                  .find("did not start within 5 seconds"),
              std::string::npos);
  }  // put back by the destructor: stopped and disabled again
  EXPECT_EQ(manager.state, ServiceState::Stopped);
  EXPECT_EQ(manager.startType, ServiceStartType::Disabled);
}

// A service found StartPending is only polled, not started again, and Restore leaves it running
// because the starter did not start it; with pollsToRun 2 the log shows three state queries and
// started stays false.
TEST(RemoteRegistryStarter, AServiceStartingOnDemandIsWaitedForAndLeftRunning) {
  test::FakeServiceManager manager;
  manager.state = ServiceState::StartPending;
  manager.pollsToRun = 2;
  test::FakeClock clock;
  RemoteRegistryStarter starter(manager, "10.0.0.5", clock.Waits(5s));
  // Its own pending start counts down from the first query.
  EXPECT_TRUE(starter.Prepare());
  EXPECT_TRUE(starter.Restore());
  EXPECT_EQ(manager.Log(), (Log{kOpen, "state", "config", "state", "state", "close"}));
  EXPECT_EQ(manager.state, ServiceState::Running);
  EXPECT_FALSE(starter.Report().started);
  EXPECT_EQ(DescribeServiceStart(starter.Report()),
            "the Remote Registry service was found starting, start type manual; nothing was "
            "changed");
}

// Cancellation comes through the atomic the clock's wait watches: the fake raises it on the second
// state query, so Prepare stops with kErrorCancelled after under a second of a 20-second budget.
TEST(RemoteRegistryStarter, CtrlCDuringTheStartStopsWaitingAndPutsBack) {
  test::FakeServiceManager manager;
  manager.startType = ServiceStartType::Disabled;
  manager.pollsToRun = -1;
  std::atomic<bool> cancel{false};
  int queries = 0;
  manager.onQuery = [&] {
    if (++queries == 2) cancel = true;
  };
  test::FakeClock clock;
  RemoteRegistryStarter starter(manager, "10.0.0.5", clock.Waits(20s, &cancel));
  EXPECT_FALSE(starter.Prepare());
  EXPECT_EQ(starter.Report().error, kErrorCancelled);
  EXPECT_LT(clock.slept, 1s);
  // From here the first query after the stop sees the service stopped, so Restore's wait ends even
  // though cancel is still set.
  manager.pollsToStop = 0;
  EXPECT_TRUE(starter.Restore());  // the stop is waited for, Ctrl+C or not
  EXPECT_EQ(manager.state, ServiceState::Stopped);
  EXPECT_EQ(manager.startType, ServiceStartType::Disabled);
}

// Connect messages depend on the error: unavailable points to the service and the command-line
// option, denied explains who may read a remote registry, and any other code gets its plain text.
TEST(RemoteRegistryMessages, SayWhatIsWrongAndWhatToDo) {
  test::FakeMessages messages;
  const std::string notRunning =
      RemoteRegistryConnectMessage(messages, kPwRemoteRegistryUnavailable);
  for (const char* part : {"Remote Registry service", "disabled", "--start-remote-registry"}) {
    EXPECT_NE(notRunning.find(part), std::string::npos) << part;
  }
  // The command line has no window to point at.
  EXPECT_EQ(notRunning.find("window"), std::string::npos) << notRunning;
  const std::string denied = RemoteRegistryConnectMessage(messages, kErrorAccessDenied);
  // The system's access-denied code and the program's own denied code give the same text.
  EXPECT_EQ(RemoteRegistryConnectMessage(messages, kPwRemoteRegistryDenied), denied);
  for (const char* part :
       {"administrators", "backup operators", "LocalAccountTokenFilterPolicy", "null session"}) {
    EXPECT_NE(denied.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(RemoteRegistryConnectMessage(messages, kRpcCallFailed),
            MessageTextOrCode(messages, kRpcCallFailed));
  EXPECT_TRUE(RemoteRegistryNotRunning(kPwRemoteRegistryUnavailable));
  EXPECT_FALSE(RemoteRegistryNotRunning(kErrorAccessDenied));

  // Start failures are worded by the failed step: a refused open says an administrator is needed,
  // while a refused start quotes the error.
  ServiceStartReport report;
  report.error = kErrorAccessDenied;
  report.failedStep = ServiceStep::kOpen;
  EXPECT_NE(ServiceStartFailureMessage(messages, report).find("only an administrator"),
            std::string::npos);
  report.error = 1069;
  report.failedStep = ServiceStep::kStart;
  // FakeMessages has no text for 1069, so the code is shown in decimal and eight-digit hex, 1069
  // being 0x42D.
  EXPECT_EQ(ServiceStartFailureMessage(messages, report),
            "The Remote Registry service could not be started (Unknown error 1069 "
            "(0x0000042D).)");
  // Reset to a report of a start that changed the service and could not undo it; report.state
  // keeps its default, which the texts below read as stopped.
  report = {};
  report.checked = true;
  report.startType = ServiceStartType::Disabled;
  report.startTypeChanged = report.started = true;
  report.putBack = false;
  report.restoreError = kErrorAccessDenied;
  report.leftState = ServiceState::Running;
  report.leftStartType = ServiceStartType::Demand;
  EXPECT_EQ(ServiceRestoreFailureMessage(messages, report),
            "The Remote Registry service could not be put back as it was found (Access is "
            "denied.): it is left running, start type manual, where it was stopped, start type "
            "disabled.");
  // The same report told whole: what was found, what was changed and how the service is left.
  EXPECT_EQ(DescribeServiceStart(report),
            "the Remote Registry service was found stopped, start type disabled; it was set to "
            "start manually and started for the scan, and could not be put back: it is left "
            "running, start type manual");
}

// The scan run with a start asked for: the registry answers only while the fake's service runs,
// as a Windows computer's does.
class ServiceRegistry final : public test::ForwardingRegistry {
 public:
  ServiceRegistry(RegistryService& inner, test::FakeServiceManager& manager)
      : ForwardingRegistry(inner), m_manager(manager) {}
  // Any connect while the fake service is not running fails as an unavailable Remote Registry, so
  // keys are read only between the start and the stop.
  Result ConnectRegistry(const std::u16string& m, RegKey* k) override {
    if (!m_manager.Running()) return kPwRemoteRegistryUnavailable;
    return m_inner.ConnectRegistry(m, k);
  }
  Result EnumKey(RegKey k, std::uint32_t i, std::string* n) override {
    // Hook run before each enumeration, letting a test cancel or throw in the middle of the walk.
    if (onEnum) onEnum();
    return m_inner.EnumKey(k, i, n);
  }
  std::function<void()> onEnum;

 private:
  test::FakeServiceManager& m_manager;
};

// Connections written to the service manager's log, so the order of the two shows.
class LoggingNetwork final : public NetworkService {
 public:
  // The log is the fake service manager's own vector, so connect and disconnect fall between its
  // service calls in the order they happen.
  explicit LoggingNetwork(std::vector<std::string>& log) : m_log(log) {}
  Result AddConnection(const std::string&, std::optional<std::string_view>,
                       std::optional<std::string_view>, std::uint32_t) override {
    m_log.push_back("connect");
    return kErrorSuccess;
  }
  Result CancelConnection(const std::string&, std::uint32_t, bool) override {
    m_log.push_back("disconnect");
    return kErrorSuccess;
  }

 private:
  std::vector<std::string>& m_log;
};

class ScanWithServiceStart : public ::testing::Test {
 protected:
  // Members are built in declaration order: manager comes before network and registry, which take
  // it, memory before registry, and clock and cancel before plan; reordering the fields would hand
  // out references to unbuilt objects.
  ScanWithServiceStart() : network(manager.log), connection(network), registry(memory, manager) {
    for (const char* id : {"{A}", "{B}"}) memory.AddKey(std::string(kBhoPath) + "\\" + id);
    // Disabled, so a requested start must change the start type first and put it back afterwards.
    manager.startType = ServiceStartType::Disabled;
  }
  // ask false leaves serviceStart null so the scan may not touch the service; the default address
  // is remote, since a local scan starts nothing.
  ScanOutcome Run(bool ask = true, const std::string& address = "10.0.0.5") {
    ObjectScanner scanner(registry, messages, notifier);
    scanner.SetCancel(&cancel);
    // Clears the results document so each run begins from an empty one.
    results.SetDocument("");
    ScanParts parts{scanner, connection, results, notifier};
    parts.serviceStart = ask ? &plan : nullptr;
    return RunScan(parts, address, CredentialMode::AdminCredentials, "admin", "pw",
                   [this](const ObjectRecord& r) { rows.push_back(r.id); });
  }

  test::FakeServiceManager manager;
  LoggingNetwork network;
  ShareConnection connection;
  InMemoryRegistry memory;
  ServiceRegistry registry;
  test::FakeMessages messages;
  test::RecordingNotifier notifier;
  XmlNavigator results;
  test::FakeClock clock;
  std::atomic<bool> cancel{false};
  // The plan the scan uses when asked; used and report show afterwards whether it ran and what it
  // did.
  ServiceStartPlan plan{manager, clock.Waits(20s, &cancel)};
  std::vector<std::string> rows;
};

// The log's order shows the put-back happens while the share connection is still up: change back
// to disabled, close, then disconnect.
TEST_F(ScanWithServiceStart, ADisabledServiceIsStartedForTheScanAndPutBackBeforeDisconnecting) {
  EXPECT_EQ(Run(), ScanOutcome::Completed);
  EXPECT_EQ(rows, (std::vector<std::string>{"{A}", "{B}"}));
  EXPECT_TRUE(notifier.messages.empty());
  const Log log = manager.Log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log.front(), "connect");
  EXPECT_EQ(log[log.size() - 3], "change disabled");
  EXPECT_EQ(log[log.size() - 2], "close");
  EXPECT_EQ(log.back(), "disconnect");
  EXPECT_TRUE(plan.used);
  EXPECT_TRUE(plan.report.started);
  EXPECT_TRUE(plan.report.startTypeChanged);
  EXPECT_TRUE(plan.report.putBack);
  EXPECT_EQ(manager.state, ServiceState::Stopped);
  EXPECT_EQ(manager.startType, ServiceStartType::Disabled);
}

TEST_F(ScanWithServiceStart, WithoutTheOptionTheServiceIsNeitherAskedNorTouched) {
  EXPECT_EQ(Run(false), ScanOutcome::RegistryUnavailable);
  EXPECT_EQ(manager.Log(), (Log{"connect", "disconnect"}));
  EXPECT_EQ(notifier.messages, std::vector<std::string>{RemoteRegistryConnectMessage(
                                   messages, kPwRemoteRegistryUnavailable)});
  EXPECT_FALSE(plan.used);
  // The local computer has no service to start, option or not.
  manager.state = ServiceState::Running;
  // The service now runs, so the local scan can complete, yet plan.used stays false.
  EXPECT_EQ(Run(true, "127.0.0.1"), ScanOutcome::Completed);
  EXPECT_FALSE(plan.used);
}

TEST_F(ScanWithServiceStart, CtrlCDuringTheWalkEndsItAndPutsTheServiceBack) {
  // Cancel is raised on the first enumeration, so the walk ends Incomplete, yet the service is put
  // back before the disconnect.
  registry.onEnum = [this] { cancel = true; };
  EXPECT_EQ(Run(), ScanOutcome::Incomplete);
  EXPECT_TRUE(plan.report.putBack);
  EXPECT_EQ(manager.state, ServiceState::Stopped);
  EXPECT_EQ(manager.startType, ServiceStartType::Disabled);
  ASSERT_EQ(notifier.messages.size(), 1u);
  EXPECT_EQ(manager.Log().back(), "disconnect");
}

TEST_F(ScanWithServiceStart, AWalkThatThrowsStillPutsTheServiceBack) {
  // An XmlError thrown mid-walk ends the scan as Abandoned; the service is restored on that path
  // too.
  registry.onEnum = [] { throw XmlError(kEOutOfMemory, "simulated"); };
  EXPECT_EQ(Run(), ScanOutcome::Abandoned);
  EXPECT_TRUE(plan.report.putBack);
  EXPECT_EQ(manager.state, ServiceState::Stopped);
  EXPECT_EQ(manager.startType, ServiceStartType::Disabled);
}

TEST_F(ScanWithServiceStart, AServiceLeftChangedFailsTheTargetAndSaysHowItIsLeft) {
  // Fails only the change back to disabled, so the service ends stopped with start type manual and
  // the scan reports ServiceNotRestored, though both rows were read.
  manager.fail["restore"] = kErrorAccessDenied;
  EXPECT_EQ(Run(), ScanOutcome::ServiceNotRestored);
  EXPECT_EQ(rows.size(), 2u);  // the objects are still reported
  ASSERT_EQ(notifier.messages.size(), 1u);
  EXPECT_NE(notifier.messages[0].find("left stopped, start type manual"), std::string::npos);
  EXPECT_FALSE(plan.report.putBack);
}

TEST_F(ScanWithServiceStart, AStartThatFailsReadsNoRegistryAndPutsBackTheStartType) {
  // A refused start leaves the registry unavailable; the change of start type is undone and the
  // disconnect still comes last.
  manager.fail["start"] = 1069;
  EXPECT_EQ(Run(), ScanOutcome::RegistryUnavailable);
  EXPECT_TRUE(rows.empty());
  ASSERT_EQ(notifier.messages.size(), 1u);
  EXPECT_EQ(notifier.messages[0].rfind("The Remote Registry service could not be started", 0), 0u);
  EXPECT_EQ(manager.startType, ServiceStartType::Disabled);
  EXPECT_EQ(manager.Log().back(), "disconnect");
}

}  // namespace
}  // namespace pw
