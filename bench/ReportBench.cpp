// The fleet report's build: jsonl of N computers read a line at a time, put together and written
// as the page, as plugwarden-report does. Lines are made as they are fed (a fleet of 100,000 is
// gigabytes of results), so the peak memory is the builder's and the page's. tools/bench-report
// runs each size in a process of its own, so the peak memory reported is that size's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report/FleetReport.h"
#include "report/ResultReader.h"

namespace pw {
namespace {

// A fleet of a realistic mix, the same as tools/bench-report-page writes: forty common objects
// of which each computer holds about sixteen, chosen by one of 317 profiles (which also decide
// the load states), each object's file signed and the same everywhere except one object whose
// file differs and is unsigned on three computers; a rare unknown object on one computer in
// 9,973; a computer in fifty that could not be scanned.
class FleetMix {
 public:
  explicit FleetMix(std::size_t computers) : m_computers(computers) {}

  // Computer c's line, with its line feed.
  void Line(std::size_t c, std::string& out) const {
    out.clear();
    char buffer[1024];
    if (c % 50 == 49) {
      std::snprintf(buffer, sizeof buffer,
                    R"j({"target":"pc-%06zu","source":"remote","status":"error",)j"
                    R"j("error":"Login Failed! (The network path was not found.)","objects":[]})j"
                    "\n",
                    c);
      out += buffer;
      return;
    }
    std::snprintf(buffer, sizeof buffer,
                  R"j({"target":"pc-%06zu","source":"remote","status":"ok","error":null,)j"
                  R"j("objects":[)j",
                  c);
    out += buffer;
    const std::size_t profile = (c * 7919) % 317;
    bool first = true;
    for (std::size_t i = 0; i < 40; ++i) {
      if ((profile * 31 + i * 17) % 40 >= 16) continue;
      if (!first) out += ',';
      first = false;
      Object(c, profile, i, out);
    }
    if (c % 9973 == 17) {
      std::snprintf(
          buffer, sizeof buffer,
          R"j(,{"id":"{%08zX-0000-4000-8000-0000000000AA}","risk":"","type":"",)j"
          R"j("file":"","desc":"","link":"","colour":"red","known":false,)j"
          R"j("view":"native","registered_name":"","module":"C:\\Users\\Public\\r%zu.dll",)j"
          R"j("database":null,"load":null,"module_file":null})j",
          c / 9973, c / 9973);
      out += buffer;
    }
    out += "]}\n";
  }

 private:
  void Object(std::size_t c, std::size_t profile, std::size_t i, std::string& out) const {
    static const char* const kVerdicts[] = {"allowed",
                                            "allowed",
                                            "allowed",
                                            "denied by policy",
                                            "not on the allowed list",
                                            "no browser loads it"};
    const bool known = i < 36;
    const char* colour = i < 24 ? "green" : i < 32 ? "yellow" : "red";
    const char* risk = !known ? "" : i < 24 ? "L" : i < 32 ? "O" : "X";
    const bool odd =
        i == 37 && (c == m_computers / 7 || c == m_computers / 3 || c == m_computers / 2);
    const bool missing = i == 38 && profile % 29 == 0;
    char sha[65];
    for (std::size_t k = 0; k < 32; ++k) {
      std::snprintf(sha + 2 * k, 3, "%02zx", (i * 37 + k * (odd ? 11 : 7)) & 0xFF);
    }
    char buffer[2048];
    std::snprintf(
        buffer, sizeof buffer,
        R"j({"id":"{%08zX-0000-4000-8000-00000000BEEF}","risk":"%s","type":"BHO",)j"
        R"j("file":"f%zu.dll","desc":"%s","link":"","colour":"%s","known":%s,"view":"%s",)j"
        R"j("registered_name":"Helper %zu","module":"C:\\Program Files\\Vendor %zu\\f%zu.dll",)j"
        R"j("database":%s,"load":{"machine":"%s","reasons":[],"users":[{"sid":"S-1-5-21-1-1001",)j"
        R"j("name":"user","state":"%s"}]},)j",
        i, risk, i, known ? "A known object of the database." : "", colour,
        known ? "true" : "false", i % 5 == 4 ? "wow64" : "native", i, i, i,
        known ? "\"built-in\"" : "null", kVerdicts[(profile + i) % 6],
        (profile + i) % 11 == 0 ? "waiting for the user's approval" : "enabled");
    out += buffer;
    if (missing) {
      std::snprintf(buffer, sizeof buffer,
                    R"j("module_file":{"path":"C:\\Program Files\\Vendor %zu\\f%zu.dll",)j"
                    R"j("state":"missing","reason":null,"size":null,"modified":null,)j"
                    R"j("sha256":null,"machine":null,"dll":null,"version":null,)j"
                    R"j("signature":null}})j",
                    i, i);
    } else {
      std::snprintf(
          buffer, sizeof buffer,
          R"j("module_file":{"path":"C:\\Program Files\\Vendor %zu\\f%zu.dll","state":"present",)j"
          R"j("reason":null,"size":%zu,"modified":"2026-10-01T08:00:00Z","sha256":"%s",)j"
          R"j("machine":"x64","dll":true,"version":{"file_version":"1.2.0.%zu",)j"
          R"j("company":"Vendor %zu","description":"Helper %zu","product":"Vendor %zu Helper",)j"
          R"j("original_filename":"f%zu.dll"},"signature":{"state":"%s","signer":%s,)j"
          R"j("issuer":%s,"signed_at":%s,"trusted":null}}})j",
          i, i, 100000 + i * 4096, sha, i, i, i, i, i, odd ? "unsigned" : "signed",
          odd ? "null" : ("\"Vendor " + std::to_string(i) + " Ltd\"").c_str(),
          odd ? "null" : "\"Test Code Signing CA\"", odd ? "null" : "\"2026-09-01T00:00:00Z\"");
    }
    out += buffer;
  }

  std::size_t m_computers;
};

void BM_ReportBuild(benchmark::State& state) {
  const std::size_t computers = static_cast<std::size_t>(state.range(0));
  const FleetMix mix(computers);
  std::size_t pageBytes = 0, inputBytes = 0, groups = 0;
  std::string line;
  for (auto _ : state) {
    FleetBuilder builder;
    ResultStream stream("fleet.jsonl", [&](FleetTarget&& target) { builder.Add(target); });
    inputBytes = 0;
    for (std::size_t c = 0; c < computers; ++c) {
      mix.Line(c, line);
      inputBytes += line.size();
      if (std::string error = stream.Feed(line); !error.empty()) state.SkipWithError(error.c_str());
    }
    if (std::string error = stream.Finish(); !error.empty()) state.SkipWithError(error.c_str());
    FleetReport report = builder.Finish();
    groups = report.groups.size();
    std::string page = BuildReportPage(report, {});
    pageBytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["input_MB"] = static_cast<double>(inputBytes) / 1e6;
  state.counters["page_MB"] = static_cast<double>(pageBytes) / 1e6;
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ReportBuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pw

BENCHMARK_MAIN();
