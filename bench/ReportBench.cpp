// The fleet report's build: jsonl of N computers with 20 objects each read, put together and
// written as the page, as plugwarden-report does. tools/bench-report runs each size in a
// process of its own, so the peak memory reported is that size's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report/FleetReport.h"
#include "report/ResultReader.h"

namespace pw {
namespace {

// A fleet like a real one: most objects common (the browser's own, a few products), a long tail
// of rare ones (adware, unknown helpers), a computer in fifty that could not be scanned.
std::string FleetLines(std::size_t computers) {
  std::string out;
  char line[512];
  for (std::size_t c = 0; c < computers; ++c) {
    if (c % 50 == 49) {
      std::snprintf(line, sizeof line,
                    R"j({"target":"pc-%05zu","source":"remote","status":"error",)j"
                    R"j("error":"Login Failed! (The network path was not found.)","objects":[]})j"
                    "\n",
                    c);
      out += line;
      continue;
    }
    std::snprintf(line, sizeof line,
                  R"j({"target":"pc-%05zu","source":"remote","status":"ok","error":null,)j"
                  R"j("objects":[)j",
                  c);
    out += line;
    for (std::size_t k = 0; k < 20; ++k) {
      // 14 of 40 common objects, 6 of a tail of 3,000.
      const std::size_t id = k < 14 ? (c + k * 3) % 40 : 40 + (c * 7 + k * 131) % 3000;
      const bool known = id < 40 || id % 3 == 0;
      const char* colour = id < 30 ? "green" : id < 40 ? "yellow" : "red";
      std::snprintf(line, sizeof line,
                    R"j(%s{"id":"{%08zX-0000-4000-8000-00000000BEEF}","risk":"%s","type":"BHO",)j"
                    R"j("file":"f%zu.dll","desc":"%s","link":"","colour":"%s","known":%s,)j"
                    R"j("view":"%s","registered_name":"Helper %zu","module":"C:\\Program )j"
                    R"j(Files\\Vendor %zu\\f%zu.dll","database":%s})j",
                    k == 0 ? "" : ",", id,
                    !known    ? ""
                    : id < 30 ? "L"
                    : id < 40 ? "O"
                              : "X",
                    id, known ? "A known object of the database." : "", colour,
                    known ? "true" : "false", k % 4 == 3 ? "wow64" : "native", id, id, id,
                    known ? "\"built-in\"" : "null");
      out += line;
    }
    out += "]}\n";
  }
  return out;
}

void BM_ReportBuild(benchmark::State& state) {
  const std::string lines = FleetLines(static_cast<std::size_t>(state.range(0)));
  std::size_t pageBytes = 0;
  for (auto _ : state) {
    std::vector<FleetTarget> targets;
    std::string error = ReadResultText(lines, "fleet.jsonl", targets);
    if (!error.empty()) state.SkipWithError(error.c_str());
    std::string page = BuildReportPage(BuildFleetReport(targets, nullptr), {});
    pageBytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["input_MB"] = static_cast<double>(lines.size()) / 1e6;
  state.counters["page_MB"] = static_cast<double>(pageBytes) / 1e6;
  state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ReportBuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pw

BENCHMARK_MAIN();
