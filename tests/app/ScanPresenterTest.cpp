// The scan runner without a window: the test's thread is the user-interface thread and turns a
// plain queue of posted tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "FakeServiceManager.h"
#include "WindowTestDoubles.h"
#include "app/ScanPresenter.h"
#include "platform/memory/InMemoryRegistry.h"

namespace pw::app {
namespace {

using namespace std::chrono_literals;

using test::EndlessRegistry;
using test::FixedMessages;
using test::GatedRegistry;
using test::kBhoKey;
using test::ScriptedNetwork;
constexpr const char* kDatabase = test::kWindowDatabase;

const char* const kIds[] = {
    "{11111111-1111-1111-1111-111111111111}", "{22222222-2222-2222-2222-222222222222}",
    "{33333333-3333-3333-3333-333333333333}", "{99999999-9999-9999-9999-999999999999}"};

// The user-interface thread's queue: tasks run only when the test turns it.
class QueueDispatcher final : public UiDispatcher {
 public:
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_changed.notify_all();
  }
  // Runs tasks until done() holds; false when it did not within the time.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_until(lock, end, [this] { return !m_tasks.empty(); })) return false;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
    }
    return true;
  }
  void RunPending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tasks.empty()) return;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
    }
  }
  // Waits, without running anything, until this many tasks are queued.
  bool WaitForQueued(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_tasks.size() >= count; });
  }
  std::size_t Queued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
};

// The window: what it was asked to show, in order.
class RecordingView final : public ScannerView {
 public:
  void ClearRows() override {
    rows.clear();
    events.push_back("clear");
  }
  void AppendRows(const std::vector<ListRow>& batch) override {
    ASSERT_EQ(std::this_thread::get_id(), uiThread);
    rows.insert(rows.end(), batch.begin(), batch.end());
    batches.push_back(batch.size());
    events.push_back("rows " + std::to_string(batch.size()));
  }
  void UpdateToolTips(const std::vector<std::string>& tips) override {
    ASSERT_EQ(std::this_thread::get_id(), uiThread);
    toolTips = tips;
    events.push_back("tool tips " + std::to_string(tips.size()));
  }
  void ShowMessage(const std::string& text) override {
    ASSERT_EQ(std::this_thread::get_id(), uiThread);
    messages.push_back(text);
    events.push_back("message");
  }
  void ScanRunningChanged(bool isRunning) override {
    running = isRunning;
    events.push_back(isRunning ? "running" : "ended");
  }
  bool AskYesNo(const std::string& question) override {
    EXPECT_EQ(std::this_thread::get_id(), uiThread);
    questions.push_back(question);
    events.push_back("question");
    if (onQuestion) onQuestion();
    return answer;
  }

  std::thread::id uiThread = std::this_thread::get_id();
  std::vector<ListRow> rows;
  std::vector<std::size_t> batches;
  std::vector<std::string> toolTips;
  std::vector<std::string> messages;
  std::vector<std::string> events;
  bool running = false;
  std::vector<std::string> questions;
  bool answer = false;               // to every question
  std::function<void()> onQuestion;  // while the question is open
};

class ScanPresenterTest : public ::testing::Test {
 protected:
  ScanPresenterTest() {
    m_registry.AddKey(kBhoKey);
    for (const char* id : kIds) m_registry.AddKey(std::string(kBhoKey) + "\\" + id);
  }
  std::unique_ptr<ScanPresenter> Make(
      RegistryService* registry = nullptr, std::string database = kDatabase,
      std::chrono::milliseconds limit = WholeScanLimit(kDefaultOperationTimeoutMs)) {
    ScanServices services{
        registry ? *registry : m_registry, m_network, m_messages, {}, std::move(database), limit};
    auto presenter = std::make_unique<ScanPresenter>(std::move(services), m_view, m_ui);
    presenter->LoadDatabases();
    return presenter;
  }
  static ScanRequest Local() { return {"127.0.0.1", CredentialMode::CurrentCredentials, "", ""}; }
  static ScanRequest Remote(CredentialMode mode, std::string user = "", std::string pw = "") {
    return {"10.0.0.5", mode, std::move(user), std::move(pw)};
  }
  bool Scan(ScanPresenter& presenter, const ScanRequest& request) {
    if (!presenter.StartScan(request)) return false;
    return m_ui.RunUntil([&] { return !presenter.IsScanRunning(); });
  }

  InMemoryRegistry m_registry;
  ScriptedNetwork m_network;
  FixedMessages m_messages;
  RecordingView m_view;
  QueueDispatcher m_ui;
};

TEST_F(ScanPresenterTest, LocalScanShowsEveryObjectRated) {
  auto presenter = Make();
  ASSERT_TRUE(Scan(*presenter, Local()));
  ASSERT_EQ(m_view.rows.size(), 4u);
  const int images[] = {kImageGreen, kImageYellow, kImageRed, kImageRed};
  const char* types[] = {"BHO", "TB", "BHO", ""};
  for (std::size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(m_view.rows[r].cells[0], kIds[r]);
    EXPECT_EQ(m_view.rows[r].cells[1], types[r]);
    EXPECT_EQ(m_view.rows[r].image, images[r]);
  }
  EXPECT_EQ(m_view.rows[2].cells[4], "https://bad.example/");
  EXPECT_TRUE(m_view.messages.empty());
  EXPECT_EQ(m_network.connects, 0);  // 127.0.0.1 is scanned without a connection
  EXPECT_EQ(m_view.events.front(), "clear");
  EXPECT_EQ(m_view.events[1], "running");
  EXPECT_EQ(m_view.events.back(), "ended");
}

// The password reaches the connection from one buffer of the presenter's, which holds nothing of
// it once the scan has ended, however it ended; a password too long for it starts no scan.
TEST_F(ScanPresenterTest, ThePasswordIsWipedWhenTheScanEnds) {
  const std::string password = "S3cret-pw";
  struct Case {
    const char* what;
    Result connect;
  } cases[] = {{"completed", kErrorSuccess}, {"login refused", kErrorLogonFailure}};
  auto presenter = Make();
  for (const Case& c : cases) {
    m_network.connectResult = c.connect;
    m_network.passwordAt = {};
    ASSERT_TRUE(Scan(*presenter, Remote(CredentialMode::AdminCredentials, "admin", password)))
        << c.what;
    EXPECT_EQ(m_network.lastPassword, password) << c.what;
    ASSERT_EQ(m_network.passwordAt.size(), password.size()) << c.what;
    const std::string left(m_network.passwordAt.data(), password.size());
    EXPECT_EQ(left, std::string(password.size(), '\0')) << c.what;
  }
  const int connects = m_network.connects;
  EXPECT_FALSE(presenter->StartScan(
      Remote(CredentialMode::AdminCredentials, "admin", std::string(Secret::kMaxLength + 1, 'x'))));
  EXPECT_EQ(m_view.messages.back(), "The password is longer than 1023 characters.");
  EXPECT_FALSE(presenter->IsScanRunning());
  EXPECT_EQ(m_network.connects, connects);
}

// Files named by path, each read counted; what a target's drive holds.
class PlantedFiles final : public TargetFileService {
 public:
  std::unique_ptr<TargetFiles> Open(const std::string& machine, Result*, std::string*) override {
    machines.push_back(machine);
    return std::make_unique<Files>(*this);
  }
  std::map<std::string, std::string> contents;
  std::vector<std::string> machines, reads;

 private:
  struct Files final : TargetFiles {
    explicit Files(PlantedFiles& planted) : owner(planted) {}
    FileRead Read(const std::string& path, std::uint64_t) override {
      owner.reads.push_back(path);
      FileRead read;
      auto found = owner.contents.find(path);
      read.state = found == owner.contents.end() ? FileState::kMissing : FileState::kPresent;
      if (found != owner.contents.end()) {
        read.bytes = found->second;
        read.size = read.bytes.size();
      }
      return read;
    }
    PlantedFiles& owner;
  };
};

// The list is shown first; the files are read after it and told in the rows' tool tips, for
// the local computer and an administrator's logon only.
TEST_F(ScanPresenterTest, ModuleFilesComeToTheToolTipsAfterTheList) {
  m_registry.SetString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot",
                       "C:\\Windows");
  m_registry.SetString(std::string("SOFTWARE\\Classes\\CLSID\\") + kIds[0] + "\\InprocServer32", "",
                       "%SystemRoot%\\good.dll", kRegExpandSz);
  m_registry.SetString(std::string("SOFTWARE\\Classes\\CLSID\\") + kIds[1] + "\\InprocServer32", "",
                       "gone.dll");
  PlantedFiles files;
  files.contents["C:\\Windows\\good.dll"] = "abc";
  ScanServices services{m_registry,
                        m_network,
                        m_messages,
                        {},
                        std::string(kDatabase),
                        WholeScanLimit(kDefaultOperationTimeoutMs)};
  services.files = &files;
  auto presenter = std::make_unique<ScanPresenter>(std::move(services), m_view, m_ui);
  presenter->LoadDatabases();
  ASSERT_TRUE(Scan(*presenter, Local()));
  // However the rows were batched, the tool tips came after all of them.
  std::vector<std::string> events;
  for (const std::string& event : m_view.events) {
    if (event.starts_with("rows") && !events.empty() && events.back() == "rows") continue;
    events.push_back(event.starts_with("rows") ? "rows" : event);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"clear", "running", "rows", "tool tips 4", "ended"}));
  EXPECT_EQ(m_view.rows.size(), 4u);
  ASSERT_EQ(m_view.toolTips.size(), 4u);
  EXPECT_EQ(m_view.toolTips[0],
            "Module: %SystemRoot%\\good.dll\nFile: present (C:\\Windows\\good.dll)\n"
            "SHA-256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
            "Loads: allowed");
  EXPECT_EQ(m_view.toolTips[1],
            "Module: gone.dll\nFile: missing (C:\\Windows\\System32\\gone.dll)\nLoads: allowed");
  EXPECT_EQ(m_view.toolTips[2],
            "File: not read: the object's class names no module\nLoads: allowed");
  // The row as first shown knew nothing of the file.
  EXPECT_EQ(m_view.rows[0].toolTip, "Module: %SystemRoot%\\good.dll\nLoads: allowed");
  EXPECT_EQ(files.machines, std::vector<std::string>{""});
  EXPECT_EQ(files.reads.size(), 2u);

  // A null session or the current logon reads no file of a remote computer.
  m_view.events.clear();
  ASSERT_TRUE(Scan(*presenter, Remote(CredentialMode::NullSession)));
  EXPECT_EQ(files.machines.size(), 1u);
  EXPECT_EQ(std::count(m_view.events.begin(), m_view.events.end(), "tool tips 4"), 0);
  // An administrator's logon reads the remote computer's files through the same service.
  m_view.events.clear();
  ASSERT_TRUE(Scan(*presenter, Remote(CredentialMode::AdminCredentials, "admin", "pw")));
  EXPECT_EQ(files.machines, (std::vector<std::string>{"", "10.0.0.5"}));
  EXPECT_EQ(std::count(m_view.events.begin(), m_view.events.end(), "tool tips 4"), 1);
}

// Rows are handed over in batches: while the window's thread is busy, every row found waits in
// one batch, so the window gets one call for all of them, not one per row or cell.
TEST_F(ScanPresenterTest, RowsArriveInBatchesNotOneCallPerRow) {
  InMemoryRegistry many;
  many.AddKey(kBhoKey);
  for (int i = 0; i < 2000; ++i)
    many.AddKey(std::string(kBhoKey) + "\\{" + std::to_string(i) + "}");
  auto presenter = Make(&many);
  ASSERT_TRUE(presenter->StartScan(Local()));
  ASSERT_TRUE(m_ui.WaitForQueued(2));  // the first batch's task and the end
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(m_ui.Queued(), 2u);
  ASSERT_TRUE(m_ui.RunUntil([&] { return !presenter->IsScanRunning(); }));
  EXPECT_EQ(m_view.batches, std::vector<std::size_t>{2000});
  EXPECT_EQ(m_view.rows[1999].cells[0], "{1999}");
  EXPECT_EQ(m_view.events, (std::vector<std::string>{"clear", "running", "rows 2000", "ended"}));
}

// A walk that could not read everything: its rows first, then the message, then the end.
TEST_F(ScanPresenterTest, MessagesFollowTheRowsBeforeThem) {
  m_registry.FailEnum(kBhoKey, 2, 1460);
  auto presenter = Make();
  ASSERT_TRUE(Scan(*presenter, Local()));
  ASSERT_EQ(m_view.messages.size(), 1u);
  EXPECT_NE(m_view.messages[0].find("system text 1460"), std::string::npos);
  EXPECT_NE(m_view.messages[0].find("incomplete"), std::string::npos);
  // However the rows were batched, they all came before the message.
  std::vector<std::string> events;
  for (const std::string& event : m_view.events) {
    if (event.starts_with("rows") && !events.empty() && events.back() == "rows") continue;
    events.push_back(event.starts_with("rows") ? "rows" : event);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"clear", "running", "rows", "message", "ended"}));
  EXPECT_EQ(m_view.rows.size(), 2u);
}

TEST_F(ScanPresenterTest, FailuresShowOneMessageAndNoRows) {
  struct Case {
    const char* name;
    ScanRequest request;
    Result connectResult;
    bool brokenRegistry;
    const char* message;
    int connects;
    int cancels;
    const char* user;
  };
  const Case cases[] = {
      {"logon refused, null session", Remote(CredentialMode::NullSession), 1326, false,
       "Login Failed!", 1, 0, ""},
      {"logon refused, current logon", Remote(CredentialMode::CurrentCredentials), 1326, false,
       "Login Failed!", 1, 0, "<current>"},
      {"empty address entry",
       {"0.0.0.0", CredentialMode::NullSession, "", ""},
       0,
       false,
       "Login Failed!",
       0,
       0,
       ""},
      {"broadcast",
       {"255.255.255.255", CredentialMode::NullSession, "", ""},
       0,
       false,
       "Login Failed!",
       0,
       0,
       ""},
      {"unreachable registry", Remote(CredentialMode::AdminCredentials, "admin", "pw"), 0, true,
       "system text 53", 1, 1, "admin"},
  };
  InMemoryRegistry broken;
  broken.FailConnect(53);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_network.connectResult = c.connectResult;
    m_network.connects = m_network.cancels = 0;
    m_network.lastUser.clear();
    m_view.messages.clear();
    auto presenter = Make(c.brokenRegistry ? &broken : nullptr);
    m_view.rows = {ListRow{}};  // from an earlier scan
    ASSERT_TRUE(Scan(*presenter, c.request));
    EXPECT_EQ(m_view.messages, std::vector<std::string>{c.message});
    EXPECT_TRUE(m_view.rows.empty());
    EXPECT_EQ(m_network.connects, c.connects);
    EXPECT_EQ(m_network.cancels, c.cancels);
    EXPECT_EQ(m_network.lastUser, c.user);
  }
}

// One scan at a time, with the credentials of its start; the window shows that one runs.
TEST_F(ScanPresenterTest, RunningScanIsGuarded) {
  GatedRegistry gated(m_registry);
  auto presenter = Make(&gated);
  ASSERT_TRUE(presenter->StartScan(Remote(CredentialMode::AdminCredentials, "first", "pw")));
  EXPECT_TRUE(presenter->IsScanRunning());
  EXPECT_TRUE(m_view.running);
  gated.WaitUntilHeld();
  EXPECT_FALSE(presenter->StartScan(Remote(CredentialMode::AdminCredentials, "second", "pw")));
  EXPECT_EQ(m_view.events, (std::vector<std::string>{"clear", "running"}));  // list kept
  gated.Open();
  ASSERT_TRUE(m_ui.RunUntil([&] { return !presenter->IsScanRunning(); }));
  EXPECT_EQ(m_network.connects, 1);
  EXPECT_EQ(m_network.lastUser, "first");
  EXPECT_EQ(m_view.rows.size(), 4u);
  EXPECT_FALSE(m_view.running);
  // Once it has ended, the next one may start.
  ASSERT_TRUE(Scan(*presenter, Local()));
  EXPECT_EQ(m_view.rows.size(), 4u);
}

// Closing during a scan: nothing more is shown, and the presenter goes without the window's
// thread turning its queue, even while the worker waits for a message box to be answered.
TEST_F(ScanPresenterTest, ClosingDuringAScanDropsItsRowsAndMessagesAndDoesNotHang) {
  {
    GatedRegistry gated(m_registry);
    auto presenter = Make(&gated);
    ASSERT_TRUE(presenter->StartScan(Local()));
    gated.WaitUntilHeld();
    presenter->Close();
    std::thread opener([&] {
      std::this_thread::sleep_for(20ms);
      gated.Open();
    });
    presenter.reset();  // waits for the worker; no task runs meanwhile
    opener.join();
  }
  {
    InMemoryRegistry failing;
    failing.FailConnect(53);
    auto presenter = Make(&failing);
    ASSERT_TRUE(presenter->StartScan(Local()));
    ASSERT_TRUE(m_ui.WaitForQueued(1));  // the message, waiting for the window's thread
    presenter->Close();
    presenter.reset();
  }
  m_ui.RunPending();  // tasks left over from the presenters that are gone do nothing
  EXPECT_TRUE(m_view.rows.empty());
  EXPECT_TRUE(m_view.messages.empty());
  EXPECT_EQ(m_view.events, (std::vector<std::string>{"clear", "running", "clear", "running"}));
}

// A worker still running while the window's loop turns after Close: its rows are not shown and
// the end arrives, so a window can wait for it by turning its loop.
TEST_F(ScanPresenterTest, AfterCloseTheEndStillArrives) {
  GatedRegistry gated(m_registry);
  auto presenter = Make(&gated);
  ASSERT_TRUE(presenter->StartScan(Local()));
  gated.WaitUntilHeld();
  presenter->Close();
  gated.Open();
  ASSERT_TRUE(m_ui.RunUntil([&] { return !presenter->IsScanRunning(); }));
  EXPECT_TRUE(m_view.rows.empty());
  EXPECT_TRUE(m_view.messages.empty());
  EXPECT_EQ(m_view.events.back(), "ended");
}

// A target that lists names without end: the scan stops at its limit with the rows read so far
// and says the list is incomplete.
TEST_F(ScanPresenterTest, EndlessTargetIsBoundedAsAWhole) {
  EndlessRegistry endless(m_registry);
  auto presenter = Make(&endless, kDatabase, 300ms);
  ASSERT_TRUE(Scan(*presenter, Local()));
  ASSERT_EQ(m_view.messages.size(), 1u);
  EXPECT_NE(m_view.messages[0].find("system text 1460"), std::string::npos);
  EXPECT_FALSE(m_view.rows.empty());
  EXPECT_LT(m_view.rows.size(), kMaxSubkeysPerKey);
}

// Told once, when the window's loop runs; scans still work and rate nothing.
TEST_F(ScanPresenterTest, UnloadableDatabaseIsToldOnceAndScansGoOn) {
  for (const char* database : {"<dataroot><BHO>", "<?xml version=\"1.0\"?><other/>"}) {
    SCOPED_TRACE(database);
    m_view.messages.clear();
    auto presenter = Make(nullptr, database);
    EXPECT_TRUE(m_view.messages.empty());  // not before the loop runs
    m_ui.RunPending();
    ASSERT_EQ(m_view.messages.size(), 1u);
    EXPECT_NE(m_view.messages[0].find("database could not be loaded"), std::string::npos);
    ASSERT_TRUE(Scan(*presenter, Local()));
    ASSERT_EQ(m_view.rows.size(), 4u);
    for (const ListRow& row : m_view.rows) EXPECT_EQ(row.image, kImageRed);
    EXPECT_EQ(m_view.messages.size(), 1u);
  }
  m_view.messages.clear();
  auto good = Make();
  m_ui.RunPending();
  EXPECT_TRUE(m_view.messages.empty());
}

// The test sink takes the messages instead of the window's box.
TEST_F(ScanPresenterTest, TheSinkReceivesMessagesInsteadOfTheWindow) {
  std::vector<std::string> sunk;
  ScanServices services{m_registry, m_network, m_messages,
                        [&](const std::string& text) { sunk.push_back(text); }, kDatabase};
  ScanPresenter presenter(std::move(services), m_view, m_ui);
  presenter.LoadDatabases();
  ASSERT_TRUE(presenter.StartScan({"0.0.0.0", CredentialMode::NullSession, "", ""}));
  ASSERT_TRUE(m_ui.RunUntil([&] { return !presenter.IsScanRunning(); }));
  EXPECT_EQ(sunk, std::vector<std::string>{"Login Failed!"});
  EXPECT_TRUE(m_view.messages.empty());
}

// The window's offer to start a stopped Remote Registry service: a computer that serves its
// registry only while the service runs, and a service manager played by hand.
class ServiceStartOfferTest : public ScanPresenterTest {
 protected:
  ServiceStartOfferTest() : m_gated(m_registry, [this] { return m_service.Running(); }) {}
  std::unique_ptr<ScanPresenter> MakeOffering(bool withServiceControl = true) {
    ScanServices services{m_gated, m_network, m_messages, {}, std::string(kDatabase)};
    if (withServiceControl) services.serviceControl = &m_service;
    services.serviceWaits = m_clock.Waits(5s);
    auto presenter = std::make_unique<ScanPresenter>(std::move(services), m_view, m_ui);
    presenter->LoadDatabases();
    return presenter;
  }
  std::vector<std::string> ServiceCalls() {
    std::vector<std::string> calls;
    for (const std::string& entry : m_service.Log()) {
      if (entry != "state" && entry != "config") calls.push_back(entry);
    }
    return calls;
  }

  test::FakeServiceManager m_service;
  test::FakeClock m_clock;
  test::ServiceGatedRegistry m_gated;
};

TEST_F(ServiceStartOfferTest, TheRuleAsksForAdministratorsOfRemoteComputersOnly) {
  struct Case {
    ScanRequest request;
    Result connectResult;
    bool offers;
  };
  const Case cases[] = {
      {Remote(CredentialMode::AdminCredentials, "admin", "pw"), kPwRemoteRegistryUnavailable, true},
      {Remote(CredentialMode::AdminCredentials, "admin", ""), kPwRemoteRegistryUnavailable, true},
      // No name: the session is anonymous and can start nothing.
      {Remote(CredentialMode::AdminCredentials, "", ""), kPwRemoteRegistryUnavailable, false},
      {Remote(CredentialMode::AdminCredentials, "", "pw"), kPwRemoteRegistryUnavailable, false},
      {Remote(CredentialMode::CurrentCredentials), kPwRemoteRegistryUnavailable, false},
      {Remote(CredentialMode::NullSession), kPwRemoteRegistryUnavailable, false},
      {{"127.0.0.1", CredentialMode::AdminCredentials, "admin", "pw"},
       kPwRemoteRegistryUnavailable,
       false},
      {Remote(CredentialMode::AdminCredentials, "admin", "pw"), kPwRemoteRegistryDenied, false},
      {Remote(CredentialMode::AdminCredentials, "admin", "pw"), 53, false},
      {Remote(CredentialMode::AdminCredentials, "admin", "pw"), kErrorSuccess, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.request.mode)) + " " + c.request.address + " '" +
                 c.request.userName + "' " + std::to_string(c.connectResult));
    EXPECT_EQ(OffersServiceStart(c.request, c.connectResult), c.offers);
  }
  EXPECT_EQ(ServiceStartQuestion("10.0.0.5"),
            "The Remote Registry service is not running on 10.0.0.5. Start it for this scan? It "
            "is stopped again afterwards.");
}

// Yes: asked once, on the window's thread, then scanned with the service started and put back
// as found (a disabled one disabled again); the first failure's message is not shown.
TEST_F(ServiceStartOfferTest, YesScansWithTheServiceStartedAndPutBack) {
  for (ServiceStartType found : {ServiceStartType::Demand, ServiceStartType::Disabled}) {
    SCOPED_TRACE(ServiceStartTypeName(found));
    m_service.state = ServiceState::Stopped;
    m_service.startType = found;
    m_service.log.clear();
    m_view = RecordingView{};
    m_view.answer = true;
    auto presenter = MakeOffering();
    ASSERT_TRUE(Scan(*presenter, Remote(CredentialMode::AdminCredentials, "admin", "pw")));
    EXPECT_EQ(m_view.questions, std::vector<std::string>{ServiceStartQuestion("10.0.0.5")});
    EXPECT_TRUE(m_view.messages.empty()) << m_view.messages.front();
    ASSERT_EQ(m_view.rows.size(), 4u);
    EXPECT_EQ(m_view.rows[0].cells[0], kIds[0]);
    std::vector<std::string> expected{"open 10.0.0.5 RemoteRegistry", "start", "stop", "close"};
    if (found == ServiceStartType::Disabled) {
      expected = {"open 10.0.0.5 RemoteRegistry",
                  "change manual",
                  "start",
                  "stop",
                  "change disabled",
                  "close"};
    }
    EXPECT_EQ(ServiceCalls(), expected);
    EXPECT_EQ(m_service.state, ServiceState::Stopped);
    EXPECT_EQ(m_service.startType, found);
    EXPECT_EQ(m_view.events.back(), "ended");
  }
  EXPECT_EQ(m_network.lastUser, "admin");  // the second scan logs on as the first did
}

// No, and every case the rule leaves out: the service's message, nothing asked of the service.
// After No the message does not offer the start again; where the window did not ask but would
// with an administrator's name, it says so.
TEST_F(ServiceStartOfferTest, WithoutYesTheFailureIsToldWithoutAskingAgain) {
  const std::string notRunning = OwnMessageText(kPwRemoteRegistryUnavailable);
  const std::string hinted = WindowConnectMessage(m_messages, kPwRemoteRegistryUnavailable, true);
  struct Case {
    const char* name;
    ScanRequest request;
    bool withServiceControl;
    int questions;
    std::string message;
  };
  const Case cases[] = {
      {"answered No", Remote(CredentialMode::AdminCredentials, "admin", "pw"), true, 1, notRunning},
      {"administrator mode without a name", Remote(CredentialMode::AdminCredentials, "", ""), true,
       0, hinted},
      {"null session", Remote(CredentialMode::NullSession), true, 0, hinted},
      {"current logon", Remote(CredentialMode::CurrentCredentials), true, 0, hinted},
      {"no service control in this build", Remote(CredentialMode::AdminCredentials, "admin", "pw"),
       false, 0, notRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_view = RecordingView{};
    m_view.answer = false;
    m_network.connects = 0;
    auto presenter = MakeOffering(c.withServiceControl);
    ASSERT_TRUE(Scan(*presenter, c.request));
    EXPECT_EQ(m_view.questions.size(), static_cast<std::size_t>(c.questions));
    EXPECT_EQ(m_view.messages, std::vector<std::string>{c.message});
    EXPECT_TRUE(m_view.rows.empty());
    EXPECT_TRUE(m_service.Log().empty());
    EXPECT_EQ(m_network.connects, 1);
  }
  EXPECT_EQ(notRunning,
            "The Remote Registry service of that computer is not running (Windows client editions "
            "ship with it disabled).");
  EXPECT_EQ(hinted.rfind(notRunning + " Start it there, or scan with an administrator's name", 0),
            0u)
      << hinted;
  EXPECT_EQ(notRunning.find("offers"), std::string::npos);
}

// Other failures are not the service's: no question, their own message.
TEST_F(ServiceStartOfferTest, OtherFailuresAreNotAsked) {
  struct Case {
    const char* name;
    Result connectFailure;
    Result logonFailure;
    std::string message;
  };
  const Case cases[] = {
      // A refusal has the system's text, exactly, whichever route it came by.
      {"registry refused", kErrorAccessDenied, 0, "system text 5"},
      {"winreg pipe refused", kPwRemoteRegistryDenied, 0, "system text 5"},
      {"network path not found", 53, 0, "system text 53"},
      {"logon refused", 0, 1326, "Login Failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_view = RecordingView{};
    m_view.answer = true;
    InMemoryRegistry failing;
    failing.FailConnect(c.connectFailure);
    m_network.connectResult = c.logonFailure;
    ScanServices services{c.connectFailure != 0 ? static_cast<RegistryService&>(failing)
                                                : static_cast<RegistryService&>(m_gated),
                          m_network,
                          m_messages,
                          {},
                          std::string(kDatabase)};
    services.serviceControl = &m_service;
    ScanPresenter presenter(std::move(services), m_view, m_ui);
    presenter.LoadDatabases();
    ASSERT_TRUE(Scan(presenter, Remote(CredentialMode::AdminCredentials, "admin", "pw")));
    EXPECT_TRUE(m_view.questions.empty());
    EXPECT_EQ(m_view.messages, std::vector<std::string>{c.message});
    EXPECT_TRUE(m_service.Log().empty());
  }
}

// After Yes, however the scan with the service ends, nothing is asked again; what went wrong
// is told as the command line tells it, and what was changed is put back.
TEST_F(ServiceStartOfferTest, AfterYesFailuresAreToldAndNeverAskedAgain) {
  struct Case {
    const char* name;
    std::map<std::string, Result> fail;
    int pollsToRun;
    bool servesWhenRunning;
    std::size_t rows;
    const char* messageStart;
  };
  const Case cases[] = {
      {"the start is refused",
       {{"start", kErrorAccessDenied}},
       1,
       true,
       0,
       "Access to the Remote Registry service was denied"},
      {"it never reaches running", {}, -1, true, 0, "The Remote Registry service"},
      {"it runs but the registry is still not served",
       {},
       1,
       false,
       0,
       "The Remote Registry service of that computer is not running"},
      {"it cannot be stopped again",
       {{"stop", kErrorAccessDenied}},
       1,
       true,
       4,
       "The Remote Registry service could not be put back as it was found (system text 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_service.state = ServiceState::Stopped;
    m_service.startType = ServiceStartType::Demand;
    m_service.fail = c.fail;
    m_service.pollsToRun = c.pollsToRun;
    m_service.log.clear();
    m_view = RecordingView{};
    m_view.answer = true;
    bool serves = false;
    test::ServiceGatedRegistry registry(m_registry, [&] { return serves && m_service.Running(); });
    serves = c.servesWhenRunning;
    ScanServices services{registry, m_network, m_messages, {}, std::string(kDatabase)};
    services.serviceControl = &m_service;
    services.serviceWaits = m_clock.Waits(5s);
    ScanPresenter presenter(std::move(services), m_view, m_ui);
    presenter.LoadDatabases();
    ASSERT_TRUE(Scan(presenter, Remote(CredentialMode::AdminCredentials, "admin", "pw")));
    EXPECT_EQ(m_view.questions.size(), 1u);
    ASSERT_FALSE(m_view.messages.empty());
    EXPECT_TRUE(m_view.messages.back().starts_with(c.messageStart)) << m_view.messages.back();
    EXPECT_EQ(m_view.messages.size(), 1u);
    EXPECT_EQ(m_view.rows.size(), c.rows);
    const std::vector<std::string> log = m_service.Log();
    EXPECT_EQ(log.back(), "close");
    // A service it started is stopped again, or was asked to be.
    if (std::find(log.begin(), log.end(), "start") != log.end() && !c.fail.contains("start")) {
      EXPECT_NE(std::find(log.begin(), log.end(), "stop"), log.end());
    }
  }
}

// The window closes while its question waits to be asked: the worker is let go with No, and
// the presenter goes without the window's thread turning.
TEST_F(ServiceStartOfferTest, ClosingBeforeTheQuestionLetsTheWorkerGo) {
  m_view.answer = true;
  auto presenter = MakeOffering();
  ASSERT_TRUE(presenter->StartScan(Remote(CredentialMode::AdminCredentials, "admin", "pw")));
  ASSERT_TRUE(m_ui.WaitForQueued(1));  // the question, waiting for the window's thread
  presenter->Close();
  presenter.reset();
  m_ui.RunPending();
  EXPECT_TRUE(m_view.questions.empty());
  EXPECT_TRUE(m_view.messages.empty());
  EXPECT_TRUE(m_service.Log().empty());
}

// Closed while the question is open: Yes given after the close starts nothing.
TEST_F(ServiceStartOfferTest, YesAfterTheWindowClosedStartsNothing) {
  m_view.answer = true;
  auto presenter = MakeOffering();
  m_view.onQuestion = [&] { presenter->Close(); };
  ASSERT_TRUE(presenter->StartScan(Remote(CredentialMode::AdminCredentials, "admin", "pw")));
  ASSERT_TRUE(m_ui.RunUntil([&] { return !presenter->IsScanRunning(); }));
  EXPECT_EQ(m_view.questions.size(), 1u);
  EXPECT_TRUE(m_service.Log().empty());
  EXPECT_TRUE(m_view.messages.empty());
}

}  // namespace
}  // namespace pw::app
