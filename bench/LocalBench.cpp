// Figures for the local backends: reading and walking a Wine system.reg of about 2 MB, and a
// scan of a SOFTWARE hive of tens of MB.
//
//   pw_bench_local [benchmark options]   the figures (the hive is built in /tmp unless
//                                        PW_BENCH_HIVE names one)
//   pw_bench_local --make-hive FILE      write the large hive and exit
//   pw_bench_local --list-hive FILE      print the Browser Helper Objects of a hive and exit;
//                                        tools/bench-local times this against other readers
#include <benchmark/benchmark.h>
#include <hivex.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/MessageText.h"
#include "platform/Notifier.h"
#include "platform/PlatformServices.h"
#include "platform/hive/HiveRegistry.h"
#include "platform/wine/WineRegistry.h"
#include "platform/wine/WineRegistryFile.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

constexpr char kNoDatabase[] = "<?xml version=\"1.0\"?><dataroot></dataroot>";
constexpr int kObjects = 25;

class SilentNotifier : public Notifier {
 public:
  void ShowMessage(const std::string& text) override { std::cerr << text << "\n"; }
};

std::string Guid(unsigned group, unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-4000-8000-%012X}", n * 2654435761u, group, n);
  return text;
}

// A system.reg shaped like Wine's own: sections sorted as Wine writes them, with timestamps,
// time options and values, most of them class registrations, and a Browser Helper Objects key.
std::string MakeSystemReg(std::size_t targetSize) {
  std::vector<std::string> guids;
  for (unsigned n = 0; n < targetSize / 300; ++n) guids.push_back(Guid(1, n));
  std::sort(guids.begin(), guids.end());  // upper-case hex: the same order as Wine's
  std::string text =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  for (std::size_t n = 0; n < guids.size(); ++n) {
    std::string key = "[Software\\\\Classes\\\\CLSID\\\\" + guids[n];
    text += key + "] 1700000000\n#time=1da2b3c4d5e6f70\n@=\"Component n\\xe9" + std::to_string(n) +
            "\"\n\n";
    text += key + "\\\\InprocServer32] 1700000000\n#time=1da2b3c4d5e6f70\n" +
            "@=\"C:\\\\windows\\\\system32\\\\component" + std::to_string(n) +
            ".dll\"\n\"ThreadingModel\"=\"Both\"\n\n";
  }
  for (int n = 0; n < kObjects; ++n) {
    text +=
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Browser Helper "
        "Objects\\\\" +
        Guid(2, static_cast<unsigned>(n)) + "] 1700000000\n#time=1da2b3c4d5e6f70\n\n";
  }
  return text;
}

hive_node_h Child(hive_h* hive, hive_node_h parent, const std::string& name) {
  hive_node_h child = hivex_node_get_child(hive, parent, name.c_str());
  if (child == 0) child = hivex_node_add_child(hive, parent, name.c_str());
  if (child == 0) throw std::runtime_error("hivex_node_add_child failed: " + name);
  return child;
}

// A SOFTWARE hive of about 30 MB: 40 000 class registrations with a 256-byte value each in
// groups of 50 (hivex leaves the old subkey list behind at every insertion, so long lists
// would make the file grow with their square), 300 vendor keys beside Microsoft's, and the
// Browser Helper Objects key.
void MakeHive(const std::string& path) {
  std::filesystem::copy_file(PW_MINIMAL_HIVE, path,
                             std::filesystem::copy_options::overwrite_existing);
  hive_h* hive = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
  if (hive == nullptr) throw std::runtime_error("hivex_open failed");
  hive_node_h root = hivex_root(hive);
  std::vector<char> blob(256, '\x5A');
  hive_set_value value{const_cast<char*>("Data"), hive_t_REG_BINARY, blob.size(), blob.data()};
  hive_node_h clsid = Child(hive, Child(hive, root, "Classes"), "CLSID");
  for (unsigned group = 0; group < 800; ++group) {
    hive_node_h bucket = Child(hive, clsid, "Group" + std::to_string(group));
    for (unsigned n = 0; n < 50; ++n) {
      hive_node_h key = Child(hive, bucket, Guid(group, n));
      if (hivex_node_set_values(hive, key, 1, &value, 0) != 0) {
        throw std::runtime_error("hivex_node_set_values failed");
      }
    }
  }
  for (unsigned n = 0; n < 300; ++n) Child(hive, root, "Vendor" + std::to_string(n));
  hive_node_h bho = root;
  for (const char* name :
       {"Microsoft", "Windows", "CurrentVersion", "Explorer", "Browser Helper Objects"}) {
    bho = Child(hive, bho, name);
  }
  for (int n = 0; n < kObjects; ++n) Child(hive, bho, Guid(2, static_cast<unsigned>(n)));
  if (hivex_commit(hive, nullptr, 0) != 0) throw std::runtime_error("hivex_commit failed");
  hivex_close(hive);
}

struct Files {
  std::filesystem::path dir;
  std::string systemReg;
  std::string hive;
  Files() {
    dir = std::filesystem::temp_directory_path() / ("pw-bench-local-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    systemReg = MakeSystemReg(2 << 20);  // about 2 MB
    std::ofstream((dir / "system.reg").string(), std::ios::binary) << systemReg;
    if (const char* given = std::getenv("PW_BENCH_HIVE"); given != nullptr && *given != '\0') {
      hive = given;
    } else {
      hive = (dir / "SOFTWARE").string();
      MakeHive(hive);
    }
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

// Every key below key, depth first: what a full walk of the registry costs.
std::size_t WalkAll(RegistryService& registry, RegKey key) {
  std::size_t count = 0;
  std::string name;
  for (std::uint32_t i = 0; registry.EnumKey(key, i, &name) == kErrorSuccess; ++i) {
    RegKey child = 0;
    if (registry.OpenKey(key, name, 0, kKeyEnumerateSubKeys, &child) != kErrorSuccess) continue;
    count += 1 + WalkAll(registry, child);
    registry.CloseKey(child);
  }
  return count;
}

std::size_t ScanObjects(RegistryService& registry) {
  SilentNotifier notifier;
  ObjectScanner scanner(registry, SystemMessages(), notifier);
  scanner.LoadDatabase(kNoDatabase, sizeof kNoDatabase - 1);
  XmlNavigator results(&notifier);
  results.SetDocument("");
  scanner.ScanRegistry(results, "");
  return ReadResults(results).size();
}

void BM_ParseSystemReg(benchmark::State& state) {
  const std::string& text = TheFiles().systemReg;
  for (auto _ : state) {
    WineFileContents contents = ParseWineRegistry(text);
    benchmark::DoNotOptimize(contents.tree.keys.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_ParseSystemReg)->Unit(benchmark::kMillisecond);

void BM_ConnectAndWalkSystemReg(benchmark::State& state) {
  WineRegistry registry([] { return TheFiles().dir.string(); });
  std::size_t keys = 0;
  for (auto _ : state) {
    RegKey hklm = 0;
    if (registry.ConnectRegistry(u"", &hklm) != kErrorSuccess) {
      state.SkipWithError("connect failed");
      break;
    }
    keys = WalkAll(registry, hklm);
    registry.CloseKey(hklm);
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_ConnectAndWalkSystemReg)->Unit(benchmark::kMillisecond);

void BM_ScanSystemReg(benchmark::State& state) {
  WineRegistry registry([] { return TheFiles().dir.string(); });
  std::size_t objects = 0;
  for (auto _ : state) objects = ScanObjects(registry);
  if (objects != kObjects) state.SkipWithError("wrong number of objects");
}
BENCHMARK(BM_ScanSystemReg)->Unit(benchmark::kMillisecond);

void BM_ScanLargeHive(benchmark::State& state) {
  HiveRegistry registry(TheFiles().hive);
  std::size_t objects = 0;
  for (auto _ : state) objects = ScanObjects(registry);
  state.counters["MB"] =
      static_cast<double>(std::filesystem::file_size(TheFiles().hive)) / (1 << 20);
  if (objects != kObjects) state.SkipWithError("wrong number of objects");
}
BENCHMARK(BM_ScanLargeHive)->Unit(benchmark::kMillisecond);

int ListHive(const char* path) {
  HiveRegistry registry(path);
  SilentNotifier notifier;
  ObjectScanner scanner(registry, SystemMessages(), notifier);
  scanner.LoadDatabase(kNoDatabase, sizeof kNoDatabase - 1);
  XmlNavigator results(&notifier);
  results.SetDocument("");
  if (scanner.ScanRegistry(results, "") == 0) return 1;
  for (const ObjectRecord& record : ReadResults(results)) std::printf("%s\n", record.id.c_str());
  return 0;
}

}  // namespace
}  // namespace pw

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make-hive") == 0) {
    pw::MakeHive(argv[2]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--list-hive") == 0) return pw::ListHive(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
