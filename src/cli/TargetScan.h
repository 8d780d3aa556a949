#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/OutputFormats.h"
#include "database/SiteDatabase.h"
#include "platform/MessageText.h"
#include "platform/NetworkService.h"
#include "platform/RegistryService.h"
#include "platform/ServiceControl.h"
#include "scan/ModuleFiles.h"
#include "scan/ObjectScanner.h"
#include "scan/ShareConnection.h"

namespace pw {

// The services a run scans with: the platform's in the program, planted ones in tests.
struct CliEnvironment {
  RegistryService* registry = nullptr;  // "" machine name: the local computer; else remote
  NetworkService* network = nullptr;    // ipc$ connections of remote targets
  const MessageTextService* messages = nullptr;
  // An offline hive with the users' hive files that go with it.
  std::function<std::unique_ptr<RegistryService>(const std::string& path,
                                                 const std::vector<std::string>& userHives)>
      openHive;
  std::vector<std::string> userHives;
  std::string_view databaseText;  // empty: the database built into the program
  SiteDatabases siteDatabases;    // looked up before it, in this order
  // databaseText indexed once for all the run's scans; not valid: each scan loads the text.
  SharedObjectDatabase database;
  // --start-remote-registry: the service control manager of remote targets (null where this
  // build has none) and whether to start their Remote Registry service for the scan.
  ServiceControlService* serviceControl = nullptr;
  bool startRemoteRegistry = false;
  unsigned operationTimeoutMs = 20000;  // how long a start or a stop is waited for
  // --modules: what each scan reads of its objects' files, the service set per target: the
  // local computer's, remote computers' (null where this build reaches none) or, for hives,
  // the system root's. None: no file is read.
  std::optional<ModuleFileOptions> moduleFiles;
  TargetFileService* localFiles = nullptr;
  TargetFileService* remoteFiles = nullptr;
  TargetFileService* hiveFiles = nullptr;
  // Set by Ctrl+C: scans stop reading and put back what they changed.
  const std::atomic<bool>* cancel = nullptr;
};

struct ScanCredentials {
  CredentialMode mode = CredentialMode::CurrentCredentials;
  std::string userName;
  const std::string* password = nullptr;  // AdminCredentials only
};

// One target through the core's scan run, with its own scanner, database and results document,
// so that scans of different targets can run at once. Messages the run would show become the
// result's error text. onObject, when given, sees each object as soon as the walk records it.
// Past stopReading the walk reads no more (the scanner's deadline).
TargetResult ScanTarget(const CliEnvironment& environment, const Target& target,
                        const ScanCredentials& credentials, const ScanOptions& scan = {},
                        const std::function<void(const ObjectRecord&)>& onObject = {},
                        std::chrono::steady_clock::time_point stopReading =
                            std::chrono::steady_clock::time_point::max());

// What the command line asks the scans to read.
ScanOptions ScanOptionsFor(const CliOptions& options);

// A target's scan as the pool runs it: `run` on the worker's own thread. A scan with a limit
// is given up when it has run that long: `late` (called from the pool's caller, while `run` may
// still be going) gives the result reported in its place, and the worker is left to end on its
// own, using only what `run` owns. Another worker takes its place.
struct BoundedScan {
  std::function<TargetResult()> run;
  std::optional<std::chrono::milliseconds> limit;
  std::function<TargetResult()> late;
};

inline BoundedScan Unbounded(std::function<TargetResult()> run) {
  BoundedScan scan;
  scan.run = std::move(run);
  return scan;
}

// Scans every target with at most `jobs` at once, one thread each, the calling thread watching
// the limits; each result is handed to onDone (with its position in `targets`) as it ends and
// then dropped, so that a long list is never held in memory whole. A target given twice is
// scanned once (two scans of one machine would share, and cancel, one connection) and its result
// reported for both. onDone is never called from two threads at once.
void ScanTargetsAsDone(
    const std::vector<Target>& targets, unsigned jobs,
    const std::function<BoundedScan(const Target&)>& prepare,
    const std::function<void(std::size_t position, const TargetResult&)>& onDone);

// The same with scans that have no limit.
void ScanTargetsAsDone(
    const std::vector<Target>& targets, unsigned jobs,
    const std::function<TargetResult(const Target&)>& scan,
    const std::function<void(std::size_t position, const TargetResult&)>& onDone);

// The same scans' results in the order of `targets`; onDone is called once per target as its
// scan ends.
std::vector<TargetResult> ScanTargets(const std::vector<Target>& targets, unsigned jobs,
                                      const std::function<BoundedScan(const Target&)>& prepare,
                                      const std::function<void(const TargetResult&)>& onDone);
std::vector<TargetResult> ScanTargets(const std::vector<Target>& targets, unsigned jobs,
                                      const std::function<TargetResult(const Target&)>& scan,
                                      const std::function<void(const TargetResult&)>& onDone);

// The same target as far as the connection table is concerned.
std::string TargetKey(const Target& target);

}  // namespace pw
