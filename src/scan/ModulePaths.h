#pragma once
// Where an object's module file is on its target: the registered path expanded with the target's
// own machine-wide environment, a bare name placed in the system folder, and the 32-bit view's
// paths redirected as a 32-bit process sees them. Pure functions: no registry, no files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw {

// Environment variables by name, compared without regard to ASCII case as Windows compares them.
class ModuleEnvironment {
 public:
  void Set(std::string_view name, std::string value);
  const std::string* Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> m_values;
};

// The registry values a target's machine-wide environment is made of, as stored (references in
// them unexpanded); absent where the target has no such value.
struct EnvironmentSources {
  // SYSTEM\CurrentControlSet\Control\Session Manager\Environment, by variable name.
  std::vector<std::pair<std::string, std::string>> sessionManager;
  // SOFTWARE\Microsoft\Windows NT\CurrentVersion
  std::optional<std::string> systemRoot;
  // SOFTWARE\Microsoft\Windows\CurrentVersion
  std::optional<std::string> programFilesDir, programFilesDirX86;
  std::optional<std::string> commonFilesDir, commonFilesDirX86;
  // SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList
  std::optional<std::string> programData;
};

// The variables a process of the view sees: the session manager's where it defines them, else
// what the system derives from the SOFTWARE values. A 32-bit process sees ProgramFiles and
// CommonProgramFiles as their (x86) folders.
ModuleEnvironment BuildModuleEnvironment(const EnvironmentSources& sources, bool wow64View);

// Variables that belong to a user's logon, never resolved for the whole machine.
bool IsUserVariable(std::string_view name);

// The names of the %references% in text, in order, each once.
std::vector<std::string> ReferencedVariables(std::string_view text);

enum class ModuleLocation : std::uint8_t {
  kFile,           // path is a full path on the target: "C:\Windows\SysWOW64\x.dll"
  kOtherComputer,  // path is a UNC path: named, never followed
  kUnresolved,     // no file can be named without guessing; reason says why
};

struct ModulePath {
  ModuleLocation location = ModuleLocation::kUnresolved;
  std::string path;
  std::string reason;  // kOtherComputer and kUnresolved
};

// module: the default value of the object's InprocServer32 key (quoted or not).
ModulePath ResolveModulePath(std::string_view module, const ModuleEnvironment& environment,
                             bool wow64View);

// A full path as a 32-bit process on 64-bit Windows reaches it, given the Windows folder.
std::string RedirectForWow64(const std::string& path, std::string_view windowsFolder);

}  // namespace pw
