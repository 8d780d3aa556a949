// Figures for the core: database load, lookups, and a whole walk over an in-memory registry.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ReferenceWalks.h"
#include "database/EmbeddedDatabase.h"
#include "platform/PlatformServices.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

class SilentNotifier : public Notifier {
 public:
  // Drops every message, so a scan prints nothing while it is being timed.
  void ShowMessage(const std::string&) override {}
};

// The identifiers of the first and the last entry of the shipped text.
std::string NthId(bool last) {
  std::string_view text = EmbeddedDatabaseText();
  // Finds the first or the last "<id>" tag. The value starts after its four characters and ends at
  // the next "</id>". This assumes the text holds at least one entry.
  std::size_t at = last ? text.rfind("<id>") : text.find("<id>");
  std::size_t end = text.find("</id>", at);
  return std::string(text.substr(at + 4, end - at - 4));
}

std::vector<std::string> AllIds() {
  std::vector<std::string> ids;
  std::string_view text = EmbeddedDatabaseText();
  // Each search restarts just past the previous tag, so the ids come out in document order.
  for (std::size_t at = text.find("<id>"); at != std::string_view::npos;
       at = text.find("<id>", at + 4)) {
    std::size_t end = text.find("</id>", at);
    ids.emplace_back(text.substr(at + 4, end - at - 4));
  }
  return ids;
}

struct Fixture {
  InMemoryRegistry registry;
  SilentNotifier notifier;
  // Declared after registry and notifier, so both are already constructed when they are passed to
  // the scanner.
  ObjectScanner scanner{registry, SystemMessages(), notifier};
};

void BM_LoadDatabase(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.scanner.LoadDatabase());
  // Throughput counts the whole database text once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(EmbeddedDatabaseText().size()));
}
BENCHMARK(BM_LoadDatabase)->Unit(benchmark::kMillisecond);

void Lookup(benchmark::State& state, const std::string& id) {
  Fixture f;
  // Loaded once, outside the timed loop, so only Find is measured.
  f.scanner.LoadDatabase();
  for (auto _ : state) benchmark::DoNotOptimize(f.scanner.Databases().Find(id));
}
void BM_LookupFirst(benchmark::State& state) { Lookup(state, NthId(false)); }
void BM_LookupLast(benchmark::State& state) { Lookup(state, NthId(true)); }
void BM_LookupUnknown(benchmark::State& state) {
  // An identifier expected to be absent from the database, so the lookup runs to a failed result.
  Lookup(state, "{00000000-DEAD-BEEF-0000-000000000000}");
}
// The walk over the entries that the index stands in for: its cost grows with the position.
void BM_WalkLookupLast(benchmark::State& state) {
  XmlNavigator database;
  database.SetDocument(EmbeddedDatabaseText());
  const std::string id = NthId(true);
  for (auto _ : state) benchmark::DoNotOptimize(test::FindByWalk(database, id));
}
BENCHMARK(BM_WalkLookupLast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupFirst)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupLast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupUnknown)->Unit(benchmark::kMicrosecond);

void BM_WalkFiftyObjects(benchmark::State& state) {
  Fixture f;
  f.scanner.LoadDatabase();
  const std::string bho =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";
  // Half known (spread over the database), half unknown: every unknown one walks it all.
  const std::vector<std::string> ids = AllIds();
  for (std::size_t i = 0; i < 50; ++i) {
    f.registry.AddKey("SOFTWARE\\Vendor" + std::to_string(i));
    // Even i takes ids[(i/2)*size/25]. With 100 ids, i = 0, 2, …, 48 gives indices 0, 4, …, 96.
    // Odd i gets an identifier that is not in the database. Fifty vendor keys are added beside
    // them.
    f.registry.AddKey(bho + (i % 2 == 0 ? ids[(i / 2) * ids.size() / 25]
                                        : "{UNKNOWN-" + std::to_string(i) + "}"));
  }
  XmlNavigator results;
  for (auto _ : state) {
    // Resets the results document each iteration, so rows from earlier runs do not accumulate.
    results.SetDocument("");
    benchmark::DoNotOptimize(f.scanner.ScanRegistry(results, ""));
  }
}
BENCHMARK(BM_WalkFiftyObjects)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pw

// The benchmark library's standard main runs every registered benchmark.
BENCHMARK_MAIN();
