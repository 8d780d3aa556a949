#include "cli/ScanCommand.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/WideText.h"
#else
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "cli/ThreadScan.h"
#include "module/TrustStore.h"
#include "platform/LocalFiles.h"
#include "platform/OutputFile.h"
#include "platform/WholeInput.h"

namespace pw {
namespace {

std::string Prefixed(std::string_view text) {
  return std::string(kProgramName) + ": " + std::string(text) + "\n";
}

// A hive that cannot be opened is a mistake on the command line, found before any scan.
#ifdef _WIN32
bool CheckHive(const std::string& path, std::string* error) {
  HANDLE file = CreateFileW(WideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot read the hive " + TerminalSafe(path) + ": " +
             MessageTextOrCode(SystemMessages(), GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  if (!regular) {
    *error = "cannot read the hive " + TerminalSafe(path) + ": not a regular file";
    return false;
  }
  return true;
}
#else
bool CheckHive(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot read the hive " + TerminalSafe(path) + ": " + strerror(errno);
    return false;
  }
  struct stat info {};
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  if (!regular) {
    *error = "cannot read the hive " + TerminalSafe(path) + ": not a regular file";
    return false;
  }
  return true;
}
#endif

bool AnyTargetOf(const std::vector<Target>& targets, TargetKind kind) {
  return std::any_of(targets.begin(), targets.end(),
                     [kind](const Target& target) { return target.kind == kind; });
}

// Every site database is read and checked whole before anything else happens.
bool ReadSiteDatabases(const CliOptions& options, CliEnvironment& environment, std::string* error) {
  for (const std::string& path : options.databases) {
    SiteDatabaseLoad load = ReadSiteDatabase(path);
    if (!load.database) {
      *error = TerminalSafe(load.error);
      return false;
    }
    environment.siteDatabases.push_back(std::move(load.database));
  }
  return true;
}

bool CheckHiveFiles(const CliOptions& options, std::string* error) {
  for (const Target& target : options.targets) {
    if (target.kind == TargetKind::Hive && !CheckHive(target.name, error)) return false;
  }
  // Users' hives belong to an offline computer: they go with its SOFTWARE hive.
  if (!options.userHives.empty() && !AnyTargetOf(options.targets, TargetKind::Hive)) {
    *error =
        "--user-hive goes with --hive: a user's hive file is read beside the offline SOFTWARE "
        "hive of the same computer";
    return false;
  }
  for (const std::string& path : options.userHives) {
    if (!CheckHive(path, error)) return false;
  }
  return true;
}

// The scans' credentials. Only a network target needs the password: none is asked for that
// would not be used.
bool ObtainCredentials(const CliOptions& options, bool anyRemote, CommandIo& io,
                       ScanCredentials& credentials, Secret& password, std::string* error) {
  if (options.nullSession) {
    credentials.mode = CredentialMode::NullSession;
    return true;
  }
  if (!options.userName) return true;
  credentials.mode = CredentialMode::AdminCredentials;
  credentials.userName = *options.userName;
  credentials.password = &password.Value();
  if (!anyRemote) return true;
  std::string warning;
  bool obtained = ObtainPassword(options.passwordFile, *options.userName, io.passwords, password,
                                 &warning, error);
  if (!warning.empty()) io.writeErr(Prefixed(TerminalSafe(warning)));
  if (!obtained) *error = TerminalSafe(*error);
  return obtained;
}

// Where the results go: standard output, or FILE written whole through a temporary file, or
// for jsonl FILE itself, line by line, to be watched as it grows.
struct ResultsOutput {
  bool toFile = false;
  std::optional<OutputFile> document;
  std::ofstream lines;
};

bool OpenOutput(const CliOptions& options, CommandIo& io, ResultsOutput& output,
                std::string* error) {
  output.toFile = options.outputPath && *options.outputPath != "-";
  if (!output.toFile) return true;
  if (options.format == OutputFormat::JsonLines) {
    output.lines.open(*options.outputPath, std::ios::binary | std::ios::trunc);
    if (!output.lines) {
      *error = "cannot write " + TerminalSafe(*options.outputPath) + ": " + strerror(errno);
      return false;
    }
    return true;
  }
  output.document.emplace(*options.outputPath);
  if (!output.document->Open(error)) {
    *error = TerminalSafe(*error);
    return false;
  }
  if (io.onTemporaryFile) io.onTemporaryFile(output.document->TemporaryPath());
  return true;
}

// --start-remote-registry, for runs with network targets: from here on Ctrl+C asks the scans to
// put back what they changed.
bool PrepareServiceStart(const CliOptions& options, bool anyRemote, CommandIo& io,
                         CliEnvironment& environment, std::string* error) {
  if (!options.startRemoteRegistry || !anyRemote) return true;
  if (environment.serviceControl == nullptr) {
    *error = "--start-remote-registry is not available in this build";
    return false;
  }
  environment.startRemoteRegistry = true;
  environment.operationTimeoutMs = options.timeoutMs;
  if (io.catchInterrupt) environment.cancel = io.catchInterrupt();
  return true;
}

// What the environment's module reading uses: the trust store its signatures are judged by and
// the system root of hive targets.
struct ModuleReading {
  std::unique_ptr<TrustStore> trust;
  std::unique_ptr<TargetFileService> systemRoot;
};

bool PrepareModuleFiles(const CliOptions& options, CliEnvironment& environment,
                        ModuleReading& reading, std::string* error) {
  if (options.trustStore) {
    // A store that cannot be read whole would judge wrongly: the run stops before any scan.
    std::string reason;
    std::optional<std::string> pem =
        ReadWholeInput(*options.trustStore, "the trust store", &reason);
    if (pem) reading.trust = TrustStore::FromPem(*pem, &reason);
    if (!reading.trust) {
      *error = "--trust-store " + TerminalSafe(*options.trustStore) + ": " + TerminalSafe(reason);
      return false;
    }
  }
  if (options.modules) {
    ModuleFileOptions modules;
    modules.maxBytes = options.maxModuleBytes;
    modules.readFacts = [store = reading.trust.get()](std::string_view bytes) {
      return ReadModuleFacts(bytes, store);
    };
    environment.moduleFiles = modules;
    reading.systemRoot = CreateSystemRootFiles(options.systemRoot);
    environment.hiveFiles = reading.systemRoot.get();
  }
  return true;
}

using TargetScanPreparer = std::function<BoundedScan(const Target&)>;

// One target's scan: none once the run is interrupted; a network one is given up at the
// whole-scan limit however the network behaves (both systems' clients may be used from several
// threads at once).
BoundedScan PrepareScan(const CliEnvironment& environment, const Target& target,
                        const ScanCredentials& credentials, const ScanOptions& scan,
                        unsigned timeoutMs) {
  if (environment.cancel != nullptr && environment.cancel->load()) {
    return Unbounded([target] {
      TargetResult skipped;
      skipped.target = target;
      skipped.outcome = ScanOutcome::Abandoned;
      skipped.error = "not scanned: the run was interrupted";
      return skipped;
    });
  }
  if (target.kind != TargetKind::Remote) {
    return Unbounded([&environment, &credentials, &scan, target] {
      return ScanTarget(environment, target, credentials, scan);
    });
  }
  NetworkScan request{target, credentials.mode, credentials.userName, timeoutMs, scan};
  return BoundNetworkScan(
      environment, request,
      credentials.mode == CredentialMode::AdminCredentials ? credentials.password : nullptr,
      WholeScanLimit(timeoutMs));
}

std::string FailureLine(const TargetResult& result) {
  return Prefixed(TerminalSafe(result.target.name) + ": " + TerminalSafe(result.error));
}

// A service changed on a target is always told, -q or not.
std::string ServiceLine(const TargetResult& result) {
  return Prefixed(TerminalSafe(result.target.name) + ": " + DescribeServiceStart(*result.service));
}

// jsonl: each target's line is written and flushed as its scan ends and then forgotten, so a
// long run can be watched and cut, and holds no more than the scans in progress.
int ScanAndWriteLines(const CliOptions& options, const TargetScanPreparer& prepare,
                      Progress& progress, ResultsOutput& output, Secret& password, CommandIo& io) {
  int status = kExitClean;
  bool writeFailed = false;
  std::string writeError;
  std::vector<std::string> failures;
  ScanTargetsAsDone(options.targets, options.jobs, prepare,
                    [&](std::size_t, const TargetResult& result) {
                      progress.TargetDone(!result.Scanned());
                      status = std::max(status, ExitStatusFor(result));
                      if (result.service) failures.push_back(ServiceLine(result));
                      if (!result.Scanned()) failures.push_back(FailureLine(result));
                      if (writeFailed) return;
                      std::string line = JsonLine(result);
                      if (output.lines.is_open()) {
                        output.lines.write(line.data(), static_cast<std::streamsize>(line.size()));
                        output.lines.flush();
                        writeFailed = !output.lines;
                      } else {
                        writeFailed = !io.writeOut(line);
                      }
                      if (writeFailed) writeError = strerror(errno);
                    });
  progress.Finish();
  password.Wipe();
  for (const std::string& failure : failures) io.writeErr(failure);
  if (writeFailed) {
    io.writeErr(
        Prefixed("cannot write " +
                 (output.toFile ? TerminalSafe(*options.outputPath) : "to standard output") + ": " +
                 writeError));
    return kExitFailure;
  }
  return status;
}

// The table's look on a terminal, and the html page's line saying when it was made.
TableStyle StyleFor(const CliOptions& options, bool terminal, bool colourAllowed) {
  TableStyle style;
  style.moduleFiles = options.modules;
  if (terminal) {
    style.colour = colourAllowed;
    style.descriptionWidth = kTerminalDescriptionWidth;
    style.terminal = true;
  }
  if (options.format == OutputFormat::Html) {
    std::time_t now = std::time(nullptr);
    char when[32] = "";
    if (const std::tm* utc = std::gmtime(&now)) {
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", utc);
    }
    style.generated = std::string("Made ") + when + " by " + kProgramName;
  }
  return style;
}

// The other formats: one document of every target's result, written when the last scan ends.
int ScanAndWriteDocument(const CliOptions& options, const TargetScanPreparer& prepare,
                         Progress& progress, ResultsOutput& output, Secret& password,
                         CommandIo& io) {
  std::vector<TargetResult> results =
      ScanTargets(options.targets, options.jobs, prepare,
                  [&](const TargetResult& result) { progress.TargetDone(!result.Scanned()); });
  progress.Finish();
  password.Wipe();

  for (const TargetResult& result : results) {
    if (result.service) io.writeErr(ServiceLine(result));
    if (!result.Scanned()) io.writeErr(FailureLine(result));
  }

  int status = ExitStatusFor(results);
  const bool terminal = !output.document && io.outIsTerminal;
  std::string text =
      FormatResults(options.format, results, StyleFor(options, terminal, io.colourAllowed));
  if (output.document) {
    std::string error;
    bool committed = output.document->Commit(text, &error);
    if (io.onTemporaryFile) io.onTemporaryFile("");
    if (!committed) {
      io.writeErr(Prefixed(TerminalSafe(error)));
      return kExitFailure;
    }
  } else if (!io.writeOut(text)) {
    io.writeErr(Prefixed(std::string("cannot write to standard output: ") + strerror(errno)));
    return kExitFailure;
  }
  return status;
}

}  // namespace

Progress::Progress(std::function<void(std::string_view)> write, std::size_t total, bool enabled)
    : m_write(std::move(write)), m_total(total), m_enabled(enabled) {
  Show();
}

void Progress::TargetDone(bool failed) {
  ++m_done;
  if (failed) ++m_failed;
  Show();
}

void Progress::Show() {
  if (!m_enabled) return;
  std::string line = "\r" + std::string(kProgramName) + ": " + std::to_string(m_done) + "/" +
                     std::to_string(m_total) + " targets scanned";
  if (m_failed > 0) line += ", " + std::to_string(m_failed) + " failed";
  m_write(line);
}

void Progress::Finish() {
  if (m_enabled) m_write("\n");
}

int ExitStatusFor(const TargetResult& result) {
  if (!result.Scanned()) return kExitFailure;
  for (const ObjectRecord& object : result.objects) {
    if (RatingOf(object) == Rating::Red) return kExitRedFound;
  }
  return kExitClean;
}

int ExitStatusFor(const std::vector<TargetResult>& results) {
  int status = kExitClean;
  for (const TargetResult& result : results) status = std::max(status, ExitStatusFor(result));
  return status;
}

int RunCommand(const std::vector<std::string>& args, const EnvironmentMaker& makeEnvironment,
               CommandIo& io) {
  ParseOutcome parsed = ParseArguments(args);
  if (!parsed.options) {
    io.writeErr(Prefixed(TerminalSafe(parsed.error)));
    return kExitFailure;
  }
  const CliOptions& options = *parsed.options;
  if (options.help || options.version) {
    return io.writeOut(options.help ? HelpText() : VersionText()) ? kExitClean : kExitFailure;
  }

  // Everything a scan needs is checked, read and opened before the first scan starts.
  CliEnvironment environment = makeEnvironment(NetworkSettings{options.timeoutMs, options.port});
  const bool anyRemote = AnyTargetOf(options.targets, TargetKind::Remote);
  ScanCredentials credentials;
  Secret password;
  ResultsOutput output;
  ModuleReading modules;
  std::string error;
  if (!ReadSiteDatabases(options, environment, &error) || !CheckHiveFiles(options, &error) ||
      !ObtainCredentials(options, anyRemote, io, credentials, password, &error) ||
      !OpenOutput(options, io, output, &error) ||
      !PrepareServiceStart(options, anyRemote, io, environment, &error) ||
      !PrepareModuleFiles(options, environment, modules, &error)) {
    io.writeErr(Prefixed(error));
    return kExitFailure;
  }
  environment.userHives = options.userHives;
  // One index of the object database for every target, built by the first scan that needs it.
  if (!environment.database.valid()) {
    environment.database = ShareDatabase(environment.databaseText);
  }

  const ScanOptions scan = ScanOptionsFor(options);
  const TargetScanPreparer prepare = [&](const Target& target) {
    return PrepareScan(environment, target, credentials, scan, options.timeoutMs);
  };
  Progress progress(io.writeErr, options.targets.size(), io.errIsTerminal && !options.quiet);
  if (options.format == OutputFormat::JsonLines) {
    return ScanAndWriteLines(options, prepare, progress, output, password, io);
  }
  return ScanAndWriteDocument(options, prepare, progress, output, password, io);
}

}  // namespace pw
