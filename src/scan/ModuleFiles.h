#pragma once
// Each object's module file in a scan: where it is (scan/ModulePaths.h), read once per target
// through the platform's TargetFiles, and what it is (module/ModuleFacts.h), recorded as a
// ModuleFile element below the object's BHO element.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/ModuleFacts.h"
#include "platform/RegistryService.h"
#include "platform/TargetFiles.h"
#include "scan/ModulePaths.h"
#include "xml/XmlNavigator.h"

namespace pw {

inline constexpr std::uint64_t kDefaultMaxModuleBytes = 64ull * 1024 * 1024;

// What a module's bytes say; ReadModuleFacts with the run's trust store in the programs.
using ModuleFactsReader = std::function<ModuleFacts(std::string_view bytes)>;

// What reading the module files of a scan's objects is given.
struct ModuleFileOptions {
  TargetFileService* service = nullptr;  // null: this platform cannot reach the target's files
  std::uint64_t maxBytes = kDefaultMaxModuleBytes;
  ModuleFactsReader readFacts;  // null: the facts are not read (path, state, size, hash only)
};

// One object's module file, as the results document records it. Text is made at output.
struct ModuleFileRecord {
  std::string path;  // as read on the target, or the UNC path named; "" when none can be named
  FileState state = FileState::kNotRead;
  std::string reason;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> modified;  // FILETIME
  std::optional<std::string> sha256;      // lowercase hex
  std::optional<ModuleFacts> facts;       // present files that were read for their facts
};

const char* FileStateName(FileState state);  // "present", "missing", "access denied", "not read"
const char* MachineName(ModuleMachine machine);        // "x86", "x64", "arm64", ...
const char* SignatureStateName(SignatureState state);  // "signed", "unsigned", ...
// ISO-8601 UTC to the second ("2026-12-14T20:58:32Z").
std::string IsoTimeFromFiletime(std::uint64_t filetime);
std::string IsoTimeFromUnix(std::int64_t seconds);

// The module file element of the BHO element the navigator is on, and back.
void WriteModuleFile(XmlNavigator& results, const ModuleFileRecord& record);
std::optional<ModuleFileRecord> ReadModuleFile(XmlNavigator& results);

// The registry values the target's environment is made of: the keys opened in one flight, the
// values read in a second, the keys closed in a third. extraNames: variables the modules refer
// to beyond the usual ones, looked for in the session manager's environment.
EnvironmentSources ReadEnvironmentSources(RegistryService& registry, RegKey root,
                                          const std::vector<std::string>& extraNames);

// Reads the module files of one target, each distinct path once however many objects name it.
class ModuleFileScan {
 public:
  // files: null when the target's files cannot be reached; unreachable says why.
  ModuleFileScan(std::unique_ptr<TargetFiles> files, std::string unreachable,
                 const ModuleFileOptions& options);
  ModuleFileRecord Examine(const ModulePath& where);

 private:
  std::unique_ptr<TargetFiles> m_files;
  std::string m_unreachable;
  const ModuleFileOptions& m_options;
  std::map<std::string, ModuleFileRecord> m_seen;  // by path, letter case folded
};

// After the walk, with the target's HKEY_LOCAL_MACHINE still open: every BHO element of the
// results document gets its ModuleFile element ("not read" where its class names no module). Once
// mustStop says so no more files are read (the scan's deadline); those left are "not read".
void AddModuleFiles(XmlNavigator& results, RegistryService& registry, RegKey root,
                    const std::string& machineName, const ModuleFileOptions& options,
                    const std::function<bool()>& mustStop = {});

// The same once the walk has closed its keys: HKEY_LOCAL_MACHINE is opened again for it.
void AddModuleFilesAfterWalk(XmlNavigator& results, RegistryService& registry,
                             const std::string& machineName, const ModuleFileOptions& options,
                             const std::function<bool()>& mustStop = {});

}  // namespace pw
