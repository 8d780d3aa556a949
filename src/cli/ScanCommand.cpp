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

  // Every site database is read and checked whole before anything else happens.
  CliEnvironment scanEnvironment =
      makeEnvironment(NetworkSettings{options.timeoutMs, options.port});
  for (const std::string& path : options.databases) {
    SiteDatabaseLoad load = ReadSiteDatabase(path);
    if (!load.database) {
      io.writeErr(Prefixed(TerminalSafe(load.error)));
      return kExitFailure;
    }
    scanEnvironment.siteDatabases.push_back(std::move(load.database));
  }

  std::string error;
  bool anyRemote = false;
  bool anyHive = false;
  for (const Target& target : options.targets) {
    if (target.kind == TargetKind::Hive && !CheckHive(target.name, &error)) {
      io.writeErr(Prefixed(error));
      return kExitFailure;
    }
    anyRemote = anyRemote || target.kind == TargetKind::Remote;
    anyHive = anyHive || target.kind == TargetKind::Hive;
  }
  // Users' hives belong to an offline computer: they go with its SOFTWARE hive.
  if (!options.userHives.empty() && !anyHive) {
    io.writeErr(
        Prefixed("--user-hive goes with --hive: a user's hive file is read beside the "
                 "offline SOFTWARE hive of the same computer"));
    return kExitFailure;
  }
  for (const std::string& path : options.userHives) {
    if (!CheckHive(path, &error)) {
      io.writeErr(Prefixed(error));
      return kExitFailure;
    }
  }
  scanEnvironment.userHives = options.userHives;

  ScanCredentials credentials;
  Secret password;
  if (options.nullSession) {
    credentials.mode = CredentialMode::NullSession;
  } else if (options.userName) {
    credentials.mode = CredentialMode::AdminCredentials;
    credentials.userName = *options.userName;
    credentials.password = &password.Value();
    // Only a network target needs the password; do not ask for one that will not be used.
    if (anyRemote) {
      std::string warning;
      bool obtained = ObtainPassword(options.passwordFile, *options.userName, io.passwords,
                                     password, &warning, &error);
      if (!warning.empty()) io.writeErr(Prefixed(TerminalSafe(warning)));
      if (!obtained) {
        io.writeErr(Prefixed(TerminalSafe(error)));
        return kExitFailure;
      }
    }
  }

  const bool lines = options.format == OutputFormat::JsonLines;
  const bool toFile = options.outputPath && *options.outputPath != "-";
  std::optional<OutputFile> output;
  std::ofstream lineFile;  // jsonl goes into FILE line by line, to be watched as it grows
  if (toFile && lines) {
    lineFile.open(*options.outputPath, std::ios::binary | std::ios::trunc);
    if (!lineFile) {
      io.writeErr(
          Prefixed("cannot write " + TerminalSafe(*options.outputPath) + ": " + strerror(errno)));
      return kExitFailure;
    }
  } else if (toFile) {
    output.emplace(*options.outputPath);
    if (!output->Open(&error)) {
      io.writeErr(Prefixed(TerminalSafe(error)));
      return kExitFailure;
    }
    if (io.onTemporaryFile) io.onTemporaryFile(output->TemporaryPath());
  }

  if (options.startRemoteRegistry && anyRemote) {
    if (scanEnvironment.serviceControl == nullptr) {
      io.writeErr(Prefixed("--start-remote-registry is not available in this build"));
      return kExitFailure;
    }
    scanEnvironment.startRemoteRegistry = true;
    scanEnvironment.operationTimeoutMs = options.timeoutMs;
    if (io.catchInterrupt) scanEnvironment.cancel = io.catchInterrupt();
  }

  std::unique_ptr<TargetFileService> systemRoot;
  std::unique_ptr<TrustStore> trust;
  if (options.trustStore) {
    // A store that cannot be read whole would judge wrongly: the run stops before any scan.
    std::optional<std::string> pem = ReadWholeInput(*options.trustStore, "the trust store", &error);
    if (pem) trust = TrustStore::FromPem(*pem, &error);
    if (!trust) {
      io.writeErr(Prefixed("--trust-store " + TerminalSafe(*options.trustStore) + ": " +
                           TerminalSafe(error)));
      return kExitFailure;
    }
  }
  if (options.modules) {
    ModuleFileOptions modules;
    modules.maxBytes = options.maxModuleBytes;
    modules.readFacts = [store = trust.get()](std::string_view bytes) {
      return ReadModuleFacts(bytes, store);
    };
    scanEnvironment.moduleFiles = modules;
    systemRoot = CreateSystemRootFiles(options.systemRoot);
    scanEnvironment.hiveFiles = systemRoot.get();
  }

  // One index of the object database for every target, built by the first scan that needs it.
  if (!scanEnvironment.database.valid()) {
    scanEnvironment.database = ShareDatabase(scanEnvironment.databaseText);
  }
  const ScanOptions scan = ScanOptionsFor(options);
  Progress progress(io.writeErr, options.targets.size(), io.errIsTerminal && !options.quiet);
  auto scanOne = [&](const Target& target) -> BoundedScan {
    if (scanEnvironment.cancel != nullptr && scanEnvironment.cancel->load()) {
      return Unbounded([target] {
        TargetResult skipped;
        skipped.target = target;
        skipped.outcome = ScanOutcome::Abandoned;
        skipped.error = "not scanned: the run was interrupted";
        return skipped;
      });
    }
    if (target.kind != TargetKind::Remote) {
      return Unbounded(
          [&, target] { return ScanTarget(scanEnvironment, target, credentials, scan); });
    }
    // Each network scan is given up at the whole-scan limit however the network behaves (both
    // systems' clients may be used from several threads at once).
    NetworkScan request{target, credentials.mode, credentials.userName, options.timeoutMs, scan};
    return BoundNetworkScan(
        scanEnvironment, request,
        credentials.mode == CredentialMode::AdminCredentials ? credentials.password : nullptr,
        WholeScanLimit(options.timeoutMs));
  };
  auto failureLine = [](const TargetResult& result) {
    return Prefixed(TerminalSafe(result.target.name) + ": " + TerminalSafe(result.error));
  };
  // A service changed on a target is always told, -q or not.
  auto serviceLine = [](const TargetResult& result) {
    return Prefixed(TerminalSafe(result.target.name) + ": " +
                    DescribeServiceStart(*result.service));
  };

  if (lines) {
    // Each target's line is written and flushed as its scan ends and then forgotten, so a long
    // run can be watched and cut, and holds no more than the scans in progress.
    int status = kExitClean;
    bool writeFailed = false;
    std::string writeError;
    std::vector<std::string> failures;
    ScanTargetsAsDone(options.targets, options.jobs, scanOne,
                      [&](std::size_t, const TargetResult& result) {
                        progress.TargetDone(!result.Scanned());
                        status = std::max(status, ExitStatusFor(result));
                        if (result.service) failures.push_back(serviceLine(result));
                        if (!result.Scanned()) failures.push_back(failureLine(result));
                        if (writeFailed) return;
                        std::string line = JsonLine(result);
                        if (lineFile.is_open()) {
                          lineFile.write(line.data(), static_cast<std::streamsize>(line.size()));
                          lineFile.flush();
                          writeFailed = !lineFile;
                        } else {
                          writeFailed = !io.writeOut(line);
                        }
                        if (writeFailed) writeError = strerror(errno);
                      });
    progress.Finish();
    password.Wipe();
    for (const std::string& failure : failures) io.writeErr(failure);
    if (writeFailed) {
      io.writeErr(Prefixed("cannot write " +
                           (toFile ? TerminalSafe(*options.outputPath) : "to standard output") +
                           ": " + writeError));
      return kExitFailure;
    }
    return status;
  }

  std::vector<TargetResult> results =
      ScanTargets(options.targets, options.jobs, scanOne,
                  [&](const TargetResult& result) { progress.TargetDone(!result.Scanned()); });
  progress.Finish();
  password.Wipe();

  for (const TargetResult& result : results) {
    if (result.service) io.writeErr(serviceLine(result));
    if (!result.Scanned()) io.writeErr(failureLine(result));
  }

  int status = ExitStatusFor(results);
  TableStyle style;
  style.moduleFiles = options.modules;
  if (!output && io.outIsTerminal) {
    style.colour = io.colourAllowed;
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
  std::string text = FormatResults(options.format, results, style);
  if (output) {
    bool committed = output->Commit(text, &error);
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

}  // namespace pw
