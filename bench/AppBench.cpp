// The presentation layer without a window: a scan of 2,000 objects through the scan runner to a
// view that keeps the rows, with the user-interface thread's queue turned on this thread. What
// any window pays besides its own drawing.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "app/ScanPresenter.h"
#include "platform/PlatformServices.h"
#include "platform/memory/InMemoryRegistry.h"

namespace pw::app {
namespace {

// Each scan is expected to yield one row per subkey: the registry gets the parent key plus subkeys
// {0} through {1999}, and the check after each scan demands exactly this count.
constexpr int kRows = 2000;
constexpr char kBhoKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

class NoNetwork final : public NetworkService {
 public:
  Result AddConnection(const std::string&, std::optional<std::string_view>,
                       std::optional<std::string_view>, std::uint32_t) override {
    return 53;
  }
  // Connections are refused by AddConnection's nonzero result, while cancelling always reports 0.
  Result CancelConnection(const std::string&, std::uint32_t, bool) override { return 0; }
};

class Queue final : public UiDispatcher {
 public:
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_changed.notify_one();
  }
  // Blocks while no task is queued, then runs the oldest one outside the lock, so a task that
  // calls Post does not deadlock on m_mutex.
  void RunOne() {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return !m_tasks.empty(); });
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
};

class KeepingView final : public ScannerView {
 public:
  // The only way rows is emptied, so the per-iteration size check holds only if the presenter
  // calls this at the start of every scan.
  void ClearRows() override { rows.clear(); }
  void AppendRows(const std::vector<ListRow>& batch) override {
    rows.insert(rows.end(), batch.begin(), batch.end());
  }
  void UpdateToolTips(const std::vector<std::string>&) override {}
  void ShowMessage(const std::string&) override {}
  // Every question is answered no.
  bool AskYesNo(const std::string&) override { return false; }
  void ScanRunningChanged(bool) override {}
  std::vector<ListRow> rows;
};

void BM_PresenterScan2000(benchmark::State& state) {
  InMemoryRegistry registry;
  registry.AddKey(kBhoKey);
  for (int i = 0; i < kRows; ++i) {
    registry.AddKey(std::string(kBhoKey) + "\\{" + std::to_string(i) + "}");
  }
  NoNetwork network;
  KeepingView view;
  Queue queue;
  ScanPresenter presenter({registry, network, SystemMessages(), {}, std::nullopt}, view, queue);
  // Loaded once, before timing starts, so only the scans are measured.
  presenter.LoadDatabases();
  for (auto _ : state) {
    presenter.StartScan({"127.0.0.1", CredentialMode::CurrentCredentials, "", ""});
    while (presenter.IsScanRunning()) queue.RunOne();
    if (view.rows.size() != kRows) {
      state.SkipWithError("rows missing");
      break;
    }
  }
  // For example, 5 iterations report 10,000 rows processed.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_PresenterScan2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pw::app

BENCHMARK_MAIN();
