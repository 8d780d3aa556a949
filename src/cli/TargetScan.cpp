#include "cli/TargetScan.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/AsciiText.h"
#include "platform/Notifier.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

// Keeps the messages a scan would show, one line each.
class CapturingNotifier final : public Notifier {
 public:
  void ShowMessage(const std::string& text) override {
    std::string line;
    bool space = false;
    for (char c : text) {
      if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
        space = !line.empty();
        continue;
      }
      if (space) line += ' ';
      space = false;
      line += c;
    }
    if (!m_text.empty()) m_text += ' ';
    m_text += line;
  }
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

}  // namespace

std::string TargetKey(const Target& target) {
  switch (target.kind) {
    case TargetKind::Local:
      return "local";
    case TargetKind::Hive:
      return "hive:" + target.name;
    case TargetKind::Remote:
      break;
  }
  std::string key = "remote:";
  key += AsciiLowerCase(target.name);
  if (key.back() == '.') key.pop_back();
  return key;
}

ScanOptions ScanOptionsFor(const CliOptions& options) {
  ScanOptions scan;
  scan.nativeView = options.views != ViewChoice::Wow64;
  scan.wow64View = options.views != ViewChoice::Native;
  scan.classInfo = options.classInfo;
  scan.loadState = options.loadState;
  return scan;
}

TargetResult ScanTarget(const CliEnvironment& environment, const Target& target,
                        const ScanCredentials& credentials, const ScanOptions& scan,
                        const std::function<void(const ObjectRecord&)>& onObject,
                        std::chrono::steady_clock::time_point stopReading) {
  TargetResult result;
  result.target = target;
  CapturingNotifier notifier;
  std::unique_ptr<RegistryService> hive;
  RegistryService* registry = environment.registry;
  std::string address = target.name;
  if (target.kind == TargetKind::Hive) {
    hive = environment.openHive(target.name, environment.userHives);
    if (!hive) {
      result.outcome = ScanOutcome::RegistryUnavailable;
      result.error = "offline hives cannot be read by this build";
      return result;
    }
    registry = hive.get();
    address = kLocalAddress;  // an offline file: no connection, the walk starts at its root
  }
  ObjectScanner scanner(*registry, *environment.messages, notifier);
  ScanOptions options = scan;
  std::optional<ModuleFileOptions> modules = environment.moduleFiles;
  if (modules) {
    modules->service = target.kind == TargetKind::Hive    ? environment.hiveFiles
                       : target.kind == TargetKind::Local ? environment.localFiles
                                                          : environment.remoteFiles;
    options.moduleFiles = &*modules;
  }
  scanner.SetOptions(options);
  scanner.SetDeadline(stopReading);
  scanner.SetCancel(environment.cancel);
  if (environment.database.valid()) {
    scanner.UseDatabase(environment.database);
  } else if (environment.databaseText.empty()) {
    scanner.LoadDatabase();
  } else {
    scanner.LoadDatabase(environment.databaseText.data(), environment.databaseText.size());
  }
  scanner.SetSiteDatabases(environment.siteDatabases);
  XmlNavigator results(&notifier);
  results.SetDocument("");
  if (onObject) scanner.SetRecordObserver([&] { onObject(ReadCurrentObject(results)); });
  ShareConnection connection(*environment.network);
  static const std::string kNoPassword;
  ScanParts parts{scanner, connection, results, notifier};
  std::optional<ServiceStartPlan> plan;
  if (environment.startRemoteRegistry && environment.serviceControl != nullptr) {
    ServiceWaits waits;
    waits.limit = std::chrono::milliseconds(environment.operationTimeoutMs);
    waits.cancel = environment.cancel;
    plan.emplace(ServiceStartPlan{*environment.serviceControl, std::move(waits)});
    parts.serviceStart = &*plan;
  }
  result.outcome = RunScan(parts, address, credentials.mode, credentials.userName,
                           credentials.password ? *credentials.password : kNoPassword,
                           [&](const ObjectRecord& record) { result.objects.push_back(record); });
  if (plan && plan->used) result.service = plan->report;
  result.browser = scanner.Browser();
  if (result.outcome == ScanOutcome::LoginFailed) {
    // The window says no more; here the reason goes beside it.
    result.error = std::string(kLoginFailedText) + " (" +
                   MessageTextOrCode(*environment.messages, connection.LastConnectResult()) + ")";
  } else if (result.outcome != ScanOutcome::Completed) {
    result.error = notifier.Text();
    if (result.error.empty()) result.error = "the scan did not complete";
  }
  return result;
}

void ScanTargetsAsDone(
    const std::vector<Target>& targets, unsigned jobs,
    const std::function<TargetResult(const Target&)>& scan,
    const std::function<void(std::size_t position, const TargetResult&)>& onDone) {
  // Each distinct target once; `users` lists the positions that report it.
  std::vector<std::size_t> unique;
  std::vector<std::vector<std::size_t>> users;
  std::map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto [it, inserted] = byKey.emplace(TargetKey(targets[i]), unique.size());
    if (inserted) {
      unique.push_back(i);
      users.emplace_back();
    }
    users[it->second].push_back(i);
  }

  std::atomic<std::size_t> next{0};
  std::mutex doneMutex;
  auto worker = [&] {
    for (std::size_t job = next++; job < unique.size(); job = next++) {
      TargetResult result;
      try {
        result = scan(targets[unique[job]]);
      } catch (const std::exception& error) {
        // One target's failure must not end the others' scans.
        result.target = targets[unique[job]];
        result.outcome = ScanOutcome::Abandoned;
        result.error = std::string("the scan was abandoned: ") + error.what();
      } catch (...) {
        result.target = targets[unique[job]];
        result.outcome = ScanOutcome::Abandoned;
        result.error = "the scan was abandoned because of an unexpected error";
      }
      std::lock_guard<std::mutex> lock(doneMutex);
      for (std::size_t position : users[job]) {
        result.target = targets[position];
        onDone(position, result);
      }
    }
  };
  std::size_t threads = std::min<std::size_t>(jobs == 0 ? 1 : jobs, unique.size());
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& thread : pool) thread.join();
  }
}

std::vector<TargetResult> ScanTargets(const std::vector<Target>& targets, unsigned jobs,
                                      const std::function<TargetResult(const Target&)>& scan,
                                      const std::function<void(const TargetResult&)>& onDone) {
  std::vector<TargetResult> results(targets.size());
  ScanTargetsAsDone(targets, jobs, scan, [&](std::size_t position, const TargetResult& result) {
    results[position] = result;
    if (onDone) onDone(results[position]);
  });
  return results;
}

}  // namespace pw
