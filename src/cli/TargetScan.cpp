/*
 * Scans single targets and runs many scans side by side. ScanTarget builds a scanner, database,
 * results document and connection for each target, runs the core scan and turns the messages it
 * captures into the result's error text. ScanTargetsAsDone removes duplicate targets by TargetKey
 * and starts up to `jobs` worker threads, which take jobs from a shared index. The calling thread
 * only watches the deadlines: it gives up a late worker, reports the `late` result in its place
 * and starts a replacement. All of this is coordinated through a PoolState held by shared_ptr, so
 * a detached worker can still use it after the call has returned.
 */
#include "cli/TargetScan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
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
  // Turns each run of spaces, tabs and line ends into one space and drops them at the ends;
  // messages are joined with a space. E.g. "Access\n\tdenied " becomes "Access denied".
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

// Remote names are lower-cased and lose one trailing dot: "Host.Example." gives
// "remote:host.example". Hive paths keep their case, and every local target shares a single key.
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
  // Both views sets both flags; Native and Wow64 each clear the other view's flag.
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
  // The module options are copied for each scan, so setting the file service for this target's
  // kind leaves the environment's options untouched.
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
  // Uses the database indexed once for the run when there is one; otherwise it loads the built-in
  // database when no text is given, or else the given text.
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
  // The observer captures `results` by reference and reads the object just recorded from it, so it
  // is valid only while this call runs.
  if (onObject) scanner.SetRecordObserver([&] { onObject(ReadCurrentObject(results)); });
  ShareConnection connection(*environment.network);
  // Static, so the reference handed to RunScan stays valid; it is used when no password was given.
  static const std::string kNoPassword;
  ScanParts parts{scanner, connection, results, notifier};
  std::optional<ServiceStartPlan> plan;
  // The plan lives until return, and parts.serviceStart points to it; no plan is made without a
  // service control manager.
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
  // For a failed login, the reason comes from the connection's last result rather than from the
  // captured messages.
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

namespace {

using Clock = std::chrono::steady_clock;

// What the workers and the watching caller share. A worker given up holds on to it alone, so
// that it may end after the call has returned.
struct PoolState {
  // busy is set while a scan runs, and givenUp once the caller has reported in its place. deadline
  // is max for scans without a limit. late is the function the caller uses for the replacement
  // result.
  struct Worker {
    bool busy = false;
    bool givenUp = false;
    std::size_t job = 0;
    Clock::time_point deadline = Clock::time_point::max();
    std::function<TargetResult()> late;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next job to take
  std::size_t working = 0;  // workers neither given up nor out of jobs
  std::deque<Worker> workers;
};

// The caller's side of a run: what a worker reads while it has not been given up.
struct PoolRun {
  const std::vector<Target>& targets;
  const std::vector<std::size_t>& unique;  // the position of each job's target
  const std::function<BoundedScan(const Target&)>& prepare;
  std::function<void(std::size_t job, TargetResult&& result)> report;
};

TargetResult AbandonedResult(const Target& target, std::string error) {
  TargetResult result;
  result.target = target;
  result.outcome = ScanOutcome::Abandoned;
  result.error = std::move(error);
  return result;
}

// Each worker takes the next job index under the lock until none remain, so every distinct target
// is scanned once.
void Work(std::shared_ptr<PoolState> state, std::size_t self, const PoolRun& run) {
  for (;;) {
    std::size_t job;
    {
      std::lock_guard lock(state->mutex);
      // Notifies so that the caller's loop can see working drop to zero and end.
      if (state->next >= run.unique.size()) {
        --state->working;
        state->changed.notify_all();
        return;
      }
      job = state->next++;
    }
    TargetResult result;
    std::optional<std::string> failure;
    {
      BoundedScan scan;
      try {
        // prepare runs outside the lock, and busy is set only after it returns, so the limit
        // counts from the start of run. An exception from prepare is caught like one from run.
        scan = run.prepare(run.targets[run.unique[job]]);
        {
          std::lock_guard lock(state->mutex);
          PoolState::Worker& worker = state->workers[self];
          worker.busy = true;
          worker.job = job;
          worker.deadline = scan.limit ? Clock::now() + *scan.limit : Clock::time_point::max();
          worker.late = scan.late;
          state->changed.notify_all();
        }
        result = scan.run();
      } catch (const std::exception& error) {
        // One target's failure must not end the others' scans.
        failure = std::string("the scan was abandoned: ") + error.what();
      } catch (...) {
        failure = "the scan was abandoned because of an unexpected error";
      }
      // The lock is held while givenUp is checked. A worker that was given up returns without
      // touching `run`, which refers to the caller's stack; the shared state stays alive through
      // its shared_ptr.
      std::lock_guard lock(state->mutex);
      PoolState::Worker& worker = state->workers[self];
      // Given up: its result has been reported and another worker has taken its place; the
      // caller's side may be gone.
      if (worker.givenUp) return;
      worker.busy = false;
      worker.late = nullptr;
    }
    if (failure) result = AbandonedResult(run.targets[run.unique[job]], std::move(*failure));
    // The report is made outside the pool's lock; report itself takes doneMutex.
    run.report(job, std::move(result));
  }
}

}  // namespace

// E.g. targets [A, b, a], where A and a have the same key, give unique = [0, 1] and users = [[0,
// 2], [1]]: A's result is reported at both positions 0 and 2.
void ScanTargetsAsDone(
    const std::vector<Target>& targets, unsigned jobs,
    const std::function<BoundedScan(const Target&)>& prepare,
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
  if (unique.empty()) return;

  std::mutex doneMutex;
  // Sets result.target before each position's report, so every report carries the target as it was
  // given there.
  PoolRun run{targets, unique, prepare, [&](std::size_t job, TargetResult&& result) {
                std::lock_guard<std::mutex> lock(doneMutex);
                for (std::size_t position : users[job]) {
                  result.target = targets[position];
                  onDone(position, result);
                }
              }};
  // One thread per scan under way: the caller only watches the limits.
  auto state = std::make_shared<PoolState>();
  std::vector<std::thread> threads;
  // A deque, so adding a slot does not move the Worker entries that running threads refer to by
  // index.
  auto start = [&] {
    state->workers.emplace_back();
    ++state->working;
    threads.emplace_back(Work, state, state->workers.size() - 1, std::cref(run));
  };
  std::unique_lock lock(state->mutex);
  // A jobs value of 0 is taken as 1, and no more threads start than there are distinct targets:
  // jobs 8 with 3 targets starts 3.
  const std::size_t count = std::min<std::size_t>(jobs == 0 ? 1 : jobs, unique.size());
  threads.reserve(count);
  for (std::size_t t = 0; t < count; ++t) start();
  // Waits until the soonest deadline of a busy worker, or until a change when no worker has a
  // deadline.
  while (state->working > 0) {
    Clock::time_point soonest = Clock::time_point::max();
    for (const PoolState::Worker& worker : state->workers) {
      if (worker.busy && !worker.givenUp) soonest = std::min(soonest, worker.deadline);
    }
    if (soonest == Clock::time_point::max()) {
      state->changed.wait(lock);
    } else {
      state->changed.wait_until(lock, soonest);
    }
    std::vector<std::pair<std::size_t, std::function<TargetResult()>>> late;
    const Clock::time_point now = Clock::now();
    for (std::size_t w = 0; w < state->workers.size(); ++w) {
      PoolState::Worker& worker = state->workers[w];
      // A worker past its deadline is marked as given up, its `late` is taken and its thread is
      // detached. A new worker replaces it only while jobs remain.
      if (!worker.busy || worker.givenUp || worker.deadline > now) continue;
      worker.givenUp = true;
      --state->working;
      late.emplace_back(worker.job, std::move(worker.late));
      // Left to end on its own; the program ends without waiting for it.
      threads[w].detach();
      if (state->next < unique.size()) start();
    }
    if (late.empty()) continue;
    // The lock is released while reporting, so workers can take jobs and finish; without a `late`,
    // the reported result is an abandoned one.
    lock.unlock();
    for (auto& [job, result] : late) {
      run.report(
          job, result ? result() : AbandonedResult(targets[unique[job]], "the scan was given up"));
    }
    lock.lock();
  }
  // Detached threads are not joinable, so only the workers that finished are joined.
  lock.unlock();
  // Finished workers are joined, so that a program ending after the run has no thread of its
  // own still ending: Wine kills a process that exits while one is (status 137).
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void ScanTargetsAsDone(
    const std::vector<Target>& targets, unsigned jobs,
    const std::function<TargetResult(const Target&)>& scan,
    const std::function<void(std::size_t position, const TargetResult&)>& onDone) {
  // Each scan is wrapped with no limit; the target is copied into the closure and `scan` is
  // captured by reference.
  ScanTargetsAsDone(
      targets, jobs,
      [&scan](const Target& target) { return Unbounded([&scan, target] { return scan(target); }); },
      onDone);
}

std::vector<TargetResult> ScanTargets(const std::vector<Target>& targets, unsigned jobs,
                                      const std::function<BoundedScan(const Target&)>& prepare,
                                      const std::function<void(const TargetResult&)>& onDone) {
  std::vector<TargetResult> results(targets.size());
  // Each result is stored at its own position, so the vector follows the order of `targets`
  // whatever order the scans end in.
  ScanTargetsAsDone(targets, jobs, prepare, [&](std::size_t position, const TargetResult& result) {
    results[position] = result;
    if (onDone) onDone(results[position]);
  });
  return results;
}

std::vector<TargetResult> ScanTargets(const std::vector<Target>& targets, unsigned jobs,
                                      const std::function<TargetResult(const Target&)>& scan,
                                      const std::function<void(const TargetResult&)>& onDone) {
  return ScanTargets(
      targets, jobs,
      [&scan](const Target& target) { return Unbounded([&scan, target] { return scan(target); }); },
      onDone);
}

}  // namespace pw
