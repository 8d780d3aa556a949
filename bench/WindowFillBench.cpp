// How fast a scan's rows reach the Qt window: a whole scan of 2,000 objects through the window
// (worker thread, rows handed to the user-interface thread), the registry walk alone that it
// contains, the same rows put into the list directly on the user-interface thread cell by cell,
// and the one batch call the window now gets. The window's own share is the whole scan less the
// walk. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ResultListCtrl.h"
#include "ScannerDialog.h"
#include "platform/PlatformServices.h"
#include "platform/memory/InMemoryRegistry.h"

namespace {

constexpr int kRows = 2000;
constexpr char kBhoKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

class NoNetwork final : public pw::NetworkService {
 public:
  pw::Result AddConnection(const std::string&, std::optional<std::string_view>,
                           std::optional<std::string_view>, std::uint32_t) override {
    return 53;
  }
  pw::Result CancelConnection(const std::string&, std::uint32_t, bool) override { return 0; }
};

struct Window {
  pw::InMemoryRegistry registry;
  NoNetwork network;
  std::unique_ptr<pw::ScannerDialog> dialog;

  Window() {
    registry.AddKey(kBhoKey);
    for (int i = 0; i < kRows; ++i) {
      char id[64];
      std::snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012d}", i, i);
      registry.AddKey(std::string(kBhoKey) + "\\" + id);
    }
    pw::ScanServices services{registry, network, pw::SystemMessages(), {}, std::nullopt};
    dialog = std::make_unique<pw::ScannerDialog>(std::move(services));
    dialog->show();
    QApplication::processEvents();
  }

  bool Scan() {
    QEventLoop loop;
    QObject::connect(dialog.get(), &pw::ScannerDialog::ScanFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, [&loop] { loop.exit(1); });
    dialog->OnScan();
    return loop.exec() == 0;
  }
};

void BM_WindowScan2000(benchmark::State& state) {
  Window window;
  for (auto _ : state) {
    if (!window.Scan() || window.dialog->ResultList()->GetItemCount() != kRows) {
      state.SkipWithError("the scan did not show every row");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_WindowScan2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Walk2000(benchmark::State& state) {
  Window window;
  for (auto _ : state) {
    pw::XmlNavigator results;
    results.SetDocument("");
    window.dialog->Scanner().ScanRegistry(results, "");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_Walk2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the rows inserted cell by cell on this thread, with no worker in between.
void BM_DirectInsert2000(benchmark::State& state) {
  Window window;
  pw::ResultListCtrl* list = window.dialog->ResultList();
  for (auto _ : state) {
    list->DeleteAllItems();
    for (int i = 0; i < kRows; ++i) {
      const int row = list->InsertItem(list->GetItemCount(), "{id}", 2);
      for (int column = 1; column <= 4; ++column) list->SetItemText(row, column, "");
    }
    QApplication::processEvents();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_DirectInsert2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The call a scan's batch of rows makes on the user-interface thread, alone.
void BM_AppendRows2000(benchmark::State& state) {
  Window window;
  pw::ResultListCtrl* list = window.dialog->ResultList();
  std::vector<pw::app::ListRow> rows(kRows);
  for (int i = 0; i < kRows; ++i) rows[static_cast<std::size_t>(i)].cells[0] = "{id}";
  for (auto _ : state) {
    list->DeleteAllItems();
    list->AppendRows(rows);
    QApplication::processEvents();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_AppendRows2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
