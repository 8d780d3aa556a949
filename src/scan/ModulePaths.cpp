/*
 * Turns the text an object registers for its module into a full path on the target, using only
 * values handed in. BuildModuleEnvironment derives machine-wide variables from registry values,
 * and ModuleEnvironment holds them as a list of name/value pairs, matched without regard to ASCII
 * case. ResolveModulePath expands references with that environment and refuses per-user variables.
 * It then sorts the result into a file, another computer or an unresolved case, places bare names
 * in System32, collapses "." and "..", and for the 32-bit view applies RedirectForWow64.
 */
#include "scan/ModulePaths.h"

#include <array>

#include "platform/AsciiText.h"

namespace pw {
namespace {

// Set by each user's logon (or overridden by it, as TEMP is): a machine has no one value.
constexpr std::array<std::string_view, 15> kUserVariables = {
    "USERPROFILE", "APPDATA",     "LOCALAPPDATA", "TEMP",          "TMP",
    "HOMEDRIVE",   "HOMEPATH",    "HOMESHARE",    "USERNAME",      "USERDOMAIN",
    "OneDrive",    "LOGONSERVER", "CLIENTNAME",   "USERDNSDOMAIN", "SESSIONNAME"};

// Below %windir%\System32, the folders a 32-bit process reaches unredirected.
constexpr std::array<std::string_view, 6> kRedirectExempt = {
    "catroot", "catroot2", "driverstore", "drivers\\etc", "logfiles", "spool"};

// A whole leading folder only: "C:\Windows\System32" starts with "C:\Windows", but "C:\WindowsOld"
// does not, since the next character must be the end or a backslash.
bool StartsWithFolder(std::string_view path, std::string_view folder) {
  return path.size() >= folder.size() &&
         EqualsIgnoringAsciiCase(path.substr(0, folder.size()), folder) &&
         (path.size() == folder.size() || path[folder.size()] == '\\');
}

// Only spaces and tabs are trimmed; other whitespace stays part of the name.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Replaces every %NAME% the environment defines; false with *missing set at the first it does
// not. A '%' without a partner stays as it is, as Windows leaves it.
bool Expand(std::string_view text, const ModuleEnvironment& environment, std::string* out,
            std::string* missing) {
  out->clear();
  while (!text.empty()) {
    const std::size_t open = text.find('%');
    const std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    // With no '%' left, or one without a partner, the rest is copied as it is.
    if (close == std::string_view::npos) {
      out->append(text);
      break;
    }
    out->append(text.substr(0, open));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // For "%%" one '%' is written, and the second is kept as the opener of the next search.
    if (name.empty()) {
      out->push_back('%');
      text.remove_prefix(close);
      continue;
    }
    const std::string* value = environment.Find(name);
    // A per-user name fails even when the environment defines it, so a machine value never stands
    // in for a logon's.
    if (value == nullptr || IsUserVariable(name)) {
      *missing = std::string(name);
      return false;
    }
    out->append(*value);
    text.remove_prefix(close + 1);
  }
  return true;
}

// "X:\a\.\b\..\c" as "X:\a\c": the redirection looks at folder names, so "." and ".." go first.
std::string NormalizeDrivePath(std::string_view path) {
  // The first two characters are taken as the drive, so callers pass only "X:\..." paths.
  std::string result(path.substr(0, 2));
  std::vector<std::string_view> parts;
  std::string_view rest = path.substr(2);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." above the root is dropped: "C:\..\x" gives "C:\x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (std::string_view part : parts) {
    result += '\\';
    result += part;
  }
  // A path of only the drive gives "C:\" rather than "C:".
  if (parts.empty()) result += '\\';
  return result;
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

ModulePath Unresolved(std::string reason) {
  return {ModuleLocation::kUnresolved, {}, std::move(reason)};
}

}  // namespace

// A name already held, in any case, keeps its first spelling and takes the new value; otherwise a
// pair is appended.
void ModuleEnvironment::Set(std::string_view name, std::string value) {
  for (auto& [known, held] : m_values) {
    if (EqualsIgnoringAsciiCase(known, name)) {
      held = std::move(value);
      return;
    }
  }
  m_values.emplace_back(std::string(name), std::move(value));
}

const std::string* ModuleEnvironment::Find(std::string_view name) const {
  for (const auto& [known, value] : m_values) {
    if (EqualsIgnoringAsciiCase(known, name)) return &value;
  }
  return nullptr;
}

bool IsUserVariable(std::string_view name) {
  for (std::string_view user : kUserVariables) {
    if (EqualsIgnoringAsciiCase(user, name)) return true;
  }
  return false;
}

std::vector<std::string> ReferencedVariables(std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t open = text.find('%'); open != std::string_view::npos;) {
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      // This pairs '%' signs as Expand does, so the names listed are those Expand would look up.
      open = close;
      continue;
    }
    bool seen = false;
    for (const std::string& known : names) seen = seen || EqualsIgnoringAsciiCase(known, name);
    if (!seen) names.emplace_back(name);
    // The search resumes after the closing '%', so "%A%B%" lists only A.
    open = text.find('%', close + 1);
  }
  return names;
}

ModuleEnvironment BuildModuleEnvironment(const EnvironmentSources& sources, bool wow64View) {
  ModuleEnvironment environment;
  // SystemRoot comes first because later values, such as ProgramData, may refer to it.
  if (sources.systemRoot) {
    environment.Set("SystemRoot", *sources.systemRoot);
    environment.Set("windir", *sources.systemRoot);
    const std::string& root = *sources.systemRoot;
    if (root.size() >= 2 && IsDriveLetter(root[0]) && root[1] == ':') {
      environment.Set("SystemDrive", root.substr(0, 2));
    }
  }
  // The (x86) folders exist on 64-bit Windows only; there the 32-bit view's processes see them
  // as ProgramFiles and CommonProgramFiles, and every process sees the native ones as *W6432.
  auto setFolders = [&](const std::optional<std::string>& native,
                        const std::optional<std::string>& x86, std::string_view name,
                        std::string_view x86Name, std::string_view nativeName) {
    if (native) environment.Set(name, *native);
    if (x86) {
      environment.Set(x86Name, *x86);
      // Example: with native "C:\Program Files", x86 "C:\Program Files (x86)" and wow64View,
      // ProgramFiles becomes the (x86) folder and ProgramW6432 the native one.
      if (wow64View) environment.Set(name, *x86);
      if (native) environment.Set(nativeName, *native);
    }
  };
  setFolders(sources.programFilesDir, sources.programFilesDirX86, "ProgramFiles",
             "ProgramFiles(x86)", "ProgramW6432");
  setFolders(sources.commonFilesDir, sources.commonFilesDirX86, "CommonProgramFiles",
             "CommonProgramFiles(x86)", "CommonProgramW6432");
  std::string expanded, missing;
  // ProgramData is stored with references, so it is expanded here; if that fails, neither it nor
  // ALLUSERSPROFILE is set.
  if (sources.programData && Expand(*sources.programData, environment, &expanded, &missing)) {
    environment.Set("ProgramData", expanded);
    environment.Set("ALLUSERSPROFILE", expanded);
  }
  // The session manager's own definitions win; one may refer to another (windir=%SystemRoot%),
  // so a second pass settles those defined after their use.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [name, value] : sources.sessionManager) {
      if (IsUserVariable(name)) continue;
      // In the 32-bit view the session manager's ProgramFiles would undo the (x86) value set
      // above, so it is skipped.
      if (wow64View && sources.programFilesDirX86 && EqualsIgnoringAsciiCase(name, "ProgramFiles"))
        continue;
      if (wow64View && sources.commonFilesDirX86 &&
          EqualsIgnoringAsciiCase(name, "CommonProgramFiles"))
        continue;
      // A value whose reference cannot be expanded is left out, or keeps what an earlier pass set.
      if (Expand(value, environment, &expanded, &missing)) environment.Set(name, expanded);
    }
  }
  return environment;
}

std::string RedirectForWow64(const std::string& path, std::string_view windowsFolder) {
  while (!windowsFolder.empty() && windowsFolder.back() == '\\') windowsFolder.remove_suffix(1);
  // A path equal to the Windows folder itself, or outside it, is returned unchanged.
  if (windowsFolder.empty() || !StartsWithFolder(path, windowsFolder) ||
      path.size() == windowsFolder.size()) {
    return path;
  }
  const std::string head = path.substr(0, windowsFolder.size() + 1);  // "C:\Windows\"
  const std::string_view rest = std::string_view(path).substr(head.size());
  if (StartsWithFolder(rest, "Sysnative")) {
    // The alias a 32-bit process uses to reach the real system folder.
    return head + "System32" + std::string(rest.substr(9));
  }
  if (StartsWithFolder(rest, "System32")) {
    // The part after "System32\" is checked against the exempt folders:
    // "C:\Windows\System32\drivers\etc\hosts" stays, and "C:\Windows\System32\x.dll" becomes
    // "C:\Windows\SysWOW64\x.dll".
    const std::string_view below = rest.size() > 9 ? rest.substr(9) : std::string_view();
    for (std::string_view exempt : kRedirectExempt) {
      if (StartsWithFolder(below, exempt)) return path;
    }
    return head + "SysWOW64" + std::string(rest.substr(8));
  }
  if (StartsWithFolder(rest, "lastgood\\System32")) {
    // "lastgood\" is 9 characters and "lastgood\System32" is 17, so only the System32 part is
    // replaced.
    return head + std::string(rest.substr(0, 9)) + "SysWOW64" + std::string(rest.substr(17));
  }
  // Only regedit.exe directly in the Windows folder is redirected to SysWOW64.
  if (EqualsIgnoringAsciiCase(rest, "regedit.exe")) return head + "SysWOW64\\" + std::string(rest);
  return path;
}

ModulePath ResolveModulePath(std::string_view module, const ModuleEnvironment& environment,
                             bool wow64View) {
  std::string_view text = Trim(module);
  // A quoted name ends at the next quote, so anything after it is dropped; an unclosed quote takes
  // the rest.
  if (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
    text = Trim(text.substr(0, text.find('"')));
  }
  if (text.empty()) return Unresolved("no file is named");
  std::string path, missing;
  if (!Expand(text, environment, &path, &missing)) {
    // The same failure is reported two ways: a per-user variable, or a machine variable the target
    // does not define.
    if (IsUserVariable(missing)) {
      return Unresolved("%" + missing +
                        "% depends on the user who loads it: no one file for the whole machine");
    }
    return Unresolved("%" + missing + "% is not defined for the whole machine on the target");
  }
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // "\\?\UNC\server\share" becomes "\\server\share", and a plain "\\?\" prefix is removed, so both
  // forms meet the checks below.
  if (path.starts_with("\\\\?\\UNC\\") || path.starts_with("\\\\?\\unc\\")) {
    path = "\\\\" + path.substr(8);
  } else if (path.starts_with("\\\\?\\")) {
    path = path.substr(4);
  } else if (path.starts_with("\\\\.\\")) {
    return Unresolved("a device path, not a file");
  }
  if (path.starts_with("\\\\")) {
    // The server is the text between the leading "\\" and the next backslash, or the rest if there
    // is none.
    const std::string server = path.substr(2, path.find('\\', 2) - 2);
    return {ModuleLocation::kOtherComputer, path,
            "on another computer (\\\\" + server + "): not followed"};
  }
  const bool drive = path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
  // "C:" or "C:x.dll" names no folder of its own.
  if (drive && (path.size() == 2 || path[2] != '\\')) {
    return Unresolved("relative to a drive's current folder, which depends on the loading process");
  }
  if (!drive && path.front() == '\\') {
    return Unresolved("relative to the current drive, which depends on the loading process");
  }
  if (!drive && path.find('\\') != std::string::npos) {
    return Unresolved("a relative path: its folder depends on the loading process");
  }
  // Example: "shdocvw.dll" with SystemRoot "C:\Windows\" gives "C:\Windows\System32\shdocvw.dll".
  if (!drive) {
    // A bare name: the loader finds a COM server in the system folder.
    const std::string* root = environment.Find("SystemRoot");
    if (root == nullptr) return Unresolved("the target's system folder is not known");
    std::string folder = *root;
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    path = folder + "\\System32\\" + path;
  }
  // Normalizing comes before redirection because redirection compares folder names, which "." or
  // ".." would hide.
  path = NormalizeDrivePath(path);
  if (wow64View) {
    const std::string* windows = environment.Find("windir");
    if (windows == nullptr) windows = environment.Find("SystemRoot");
    // The Windows folder is normalized too, so "C:\Windows\" compares equal to the head of a
    // normalized path.
    if (windows != nullptr) path = RedirectForWow64(path, NormalizeDrivePath(*windows));
  }
  return {ModuleLocation::kFile, path, {}};
}

}  // namespace pw
