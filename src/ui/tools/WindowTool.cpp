// Renders the main window after a scan of a sample target ("screenshot <file.png>"), or
// measures the window's start-up and row filling ("bench"). Run with QT_QPA_PLATFORM=offscreen.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "ResultListCtrl.h"
#include "ScannerDialog.h"
#include "platform/PlatformServices.h"
#include "platform/memory/InMemoryRegistry.h"

namespace {

// Registry key that both modes fill with one subkey per sample entry; Bench expects one result row
// per subkey it adds.
constexpr char kBhoKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

// Milliseconds since this process started, from the kernel's record of its start.
double MillisecondsSinceProcessStart() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QString text = QString::fromLatin1(stat.readAll());
  // The command name in parentheses may hold spaces, so the split starts two characters past the
  // last ')', where the state field begins.
  const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  // Index 0 here is field 3 of the line, so index 19 is field 22, the start time in clock ticks
  // since boot.
  const double startTicks = fields.value(19).toDouble();  // field 22 of the full line
  timespec now{};
  // Boot time, so that it has the same origin as the start time in ticks.
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs =
      static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  // Example: a start at 500 ticks with 100 ticks per second is 5000 ms; at 7300 ms of boot time
  // the result is 2300 ms.
  return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakRssKilobytes() {
  rusage usage{};
  // On Linux ru_maxrss is in kilobytes.
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// True when ScanFinished quits the loop with 0; the 60-second timer exits it with 1, which gives
// false.
bool WaitForScan(pw::ScannerDialog& dialog) {
  QEventLoop loop;
  QObject::connect(&dialog, &pw::ScannerDialog::ScanFinished, &loop, &QEventLoop::quit);
  QTimer::singleShot(60000, &loop, [&loop] { loop.exit(1); });
  dialog.OnScan();
  return loop.exec() == 0;
}

// Every connection attempt fails with result 53, and every cancellation succeeds with 0.
class NoNetwork final : public pw::NetworkService {
 public:
  pw::Result AddConnection(const std::string&, std::optional<std::string_view>,
                           std::optional<std::string_view>, std::uint32_t) override {
    return 53;
  }
  pw::Result CancelConnection(const std::string&, std::uint32_t, bool) override { return 0; }
};

// Returns 1 when the scan does not finish within the timeout or the image cannot be saved.
int Screenshot(const QString& path) {
  pw::InMemoryRegistry registry;
  registry.AddKey(kBhoKey);
  for (const char* id :
       {"{0055C089-8582-441B-A0BF-17B458C2A3A8}", "{06849E9F-C8D7-4D59-B87D-784B7D6BE0B3}",
        "{000123B4-9B42-4900-B3F7-F4B073EFC214}", "{02478D38-C3F9-4efb-9B51-7695ECA05670}",
        "{00000000-0000-0000-0000-000000000001}", "{0C8B0F6A-3D6E-4F57-A1B2-5D2C0E9A7B11}"}) {
    registry.AddKey(std::string(kBhoKey) + "\\" + id);
  }
  NoNetwork network;
  pw::ScanServices services{registry, network, pw::SystemMessages(), {}, std::nullopt};
  pw::ScannerDialog dialog(std::move(services));
  dialog.show();
  if (!WaitForScan(dialog)) return 1;
  // Lets the window handle the events still queued before it is grabbed.
  QApplication::processEvents();
  if (!dialog.grab().save(path)) return 1;
  std::printf("%s: %d rows\n", qPrintable(path), dialog.ResultList()->GetItemCount());
  return 0;
}

int Bench() {
  double shownMs = 0;
  {
    // The inner scope destroys this dialog before the measured scans start.
    pw::ScannerDialog dialog;  // the program's own path: platform services, embedded database
    dialog.show();
    // Waits until the window is actually on screen, not just asked to show.
    while (dialog.windowHandle() == nullptr || !dialog.windowHandle()->isExposed()) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    shownMs = MillisecondsSinceProcessStart();
  }
  std::printf("start to window shown (database included): %.0f ms\n", shownMs);

  pw::InMemoryRegistry registry;
  registry.AddKey(kBhoKey);
  for (int i = 0; i < 2000; ++i) {
    char id[64];
    // Each i gives a distinct identifier. For example, 26 gives
    // "{0000001A-0000-4000-8000-000000000026}".
    std::snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012d}", i, i);
    registry.AddKey(std::string(kBhoKey) + "\\" + id);
  }
  NoNetwork network;
  pw::ScanServices services{registry, network, pw::SystemMessages(), {}, std::nullopt};
  pw::ScannerDialog dialog(std::move(services));
  dialog.show();
  // The walk alone, for subtraction from the whole scan.
  QElapsedTimer walk;
  walk.start();
  {
    // The navigator lives only for this walk, so freeing it is not counted in the whole-scan time.
    pw::XmlNavigator results;
    results.SetDocument("");
    dialog.Scanner().ScanRegistry(results, "");
  }
  const double walkMs = static_cast<double>(walk.nsecsElapsed()) / 1e6;
  QElapsedTimer whole;
  whole.start();
  if (!WaitForScan(dialog)) return 1;
  const double wholeMs = static_cast<double>(whole.nsecsElapsed()) / 1e6;
  // The last figure is the difference: for example, a whole scan of 900 ms and a walk of 300 ms
  // give 600 ms.
  std::printf("2000 rows: whole scan %.0f ms, walk %.0f ms, rows shown after the walk %.0f ms\n",
              wholeMs, walkMs, wholeMs - walkMs);
  // The same rows put in directly on this thread, without the worker's round trips.
  QElapsedTimer direct;
  direct.start();
  pw::ResultListCtrl* list = dialog.ResultList();
  // Empties the list so that the direct fill starts from zero rows.
  list->DeleteAllItems();
  for (int i = 0; i < 2000; ++i) {
    const int row = list->InsertItem(list->GetItemCount(), "{id}", 2);
    for (int column = 1; column <= 4; ++column) list->SetItemText(row, column, "");
  }
  QApplication::processEvents();
  std::printf("2000 rows put in directly: %.0f ms\n",
              static_cast<double>(direct.nsecsElapsed()) / 1e6);
  std::printf("peak memory: %.1f MB\n", static_cast<double>(PeakRssKilobytes()) / 1024.0);
  // Exit code 0 only if the direct fill left exactly 2000 rows.
  return dialog.ResultList()->GetItemCount() == 2000 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() == 3 && args[1] == QStringLiteral("screenshot")) return Screenshot(args[2]);
  if (args.size() == 2 && args[1] == QStringLiteral("bench")) return Bench();
  // Any other argument list prints the usage and exits with 2.
  std::fprintf(stderr, "usage: %s screenshot <file.png> | bench\n", argv[0]);
  return 2;
}
