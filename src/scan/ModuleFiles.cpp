/*
 * Resolves and examines the module file each browser helper object names, and records its findings
 * as a ModuleFile child in the results XML. AddModuleFiles walks the BHO elements twice. The first
 * pass collects each module path and view and reads the environment values those paths may refer
 * to. The second pass resolves each path and writes what ModuleFileScan::Examine found, sharing
 * one cache of files by lowercased path. ReadModuleFile parses the element back in the shape
 * WriteModuleFile writes it. Registry reads go out in three flights: opens, queries, then closes.
 */
#include "scan/ModuleFiles.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "platform/AsciiText.h"
#include "platform/Digest.h"
#include "platform/OpenKeys.h"

namespace pw {
namespace {

constexpr char kSessionEnvironmentKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr char kNtCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kProfileListKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// What the session manager may define that a module's path commonly refers to.
constexpr std::array<std::string_view, 11> kUsualNames = {
    "SystemRoot",         "windir",       "SystemDrive",        "ProgramFiles",
    "ProgramFiles(x86)",  "ProgramW6432", "CommonProgramFiles", "CommonProgramFiles(x86)",
    "CommonProgramW6432", "ProgramData",  "ALLUSERSPROFILE"};
// A path, or a folder of one, is far shorter; a longer value is as wrong as a missing one.
constexpr std::size_t kMaxEnvironmentBytes = 16 * 1024;
// FILETIME counts 100 ns units from 1601-01-01; Unix time seconds from 1970-01-01.
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10000000;
// Seconds between the two epochs; 1601 to 1970 spans 369 years including 89 leap days.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

std::optional<std::string> TextOf(const RegistryCall& query) {
  std::string text;
  // A failed query, or data that is not text, gives no answer at all.
  if (query.result != kErrorSuccess || !RegistryValueText(query.value, &text)) return std::nullopt;
  return text;
}

template <typename Number>
std::optional<Number> NumberAttribute(XmlNavigator& results, const char* name) {
  // An absent attribute gives nullopt, so it is not confused with zero.
  if (!results.HasAttribute(name)) return std::nullopt;
  const std::string text = results.GetAttribute(name);
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Rejects empty text, overflow and trailing characters. For example, "12x" stops at 'x' and
  // gives nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::string> TextAttribute(XmlNavigator& results, const char* name) {
  if (!results.HasAttribute(name)) return std::nullopt;
  return results.GetAttribute(name);
}

void SetOptional(XmlNavigator& results, const char* name, const std::optional<std::string>& text) {
  if (text) results.SetAttribute(name, *text);
}

template <typename Enum, std::size_t N>
std::optional<Enum> EnumByName(const std::string& text, const char* (*nameOf)(Enum),
                               const std::array<Enum, N>& all) {
  // Matches the exact text against each enumerator's written name. Unknown text gives nullopt, and
  // callers default it to the name functions' catch-all value.
  for (Enum value : all) {
    if (text == nameOf(value)) return value;
  }
  return std::nullopt;
}

// Lists every enumerator that EnumByName tries when reading states back.
constexpr std::array<FileState, 4> kFileStates = {FileState::kPresent, FileState::kMissing,
                                                  FileState::kAccessDenied, FileState::kNotRead};
constexpr std::array<ModuleMachine, 6> kMachines = {ModuleMachine::kX86,   ModuleMachine::kX64,
                                                    ModuleMachine::kArm64, ModuleMachine::kArm64Ec,
                                                    ModuleMachine::kArm,   ModuleMachine::kOther};
constexpr std::array<SignatureState, 4> kSignatureStates = {
    SignatureState::kSigned, SignatureState::kUnsigned, SignatureState::kAltered,
    SignatureState::kUnreadable};

}  // namespace

const char* FileStateName(FileState state) {
  switch (state) {
    case FileState::kPresent:
      return "present";
    case FileState::kMissing:
      return "missing";
    case FileState::kAccessDenied:
      return "access denied";
    case FileState::kNotRead:
      break;
  }
  // kNotRead and any value outside the cases share the name "not read".
  return "not read";
}

const char* MachineName(ModuleMachine machine) {
  switch (machine) {
    case ModuleMachine::kX86:
      return "x86";
    case ModuleMachine::kX64:
      return "x64";
    case ModuleMachine::kArm64:
      return "arm64";
    case ModuleMachine::kArm64Ec:
      return "arm64ec";
    case ModuleMachine::kArm:
      return "arm";
    case ModuleMachine::kOther:
      break;
  }
  // kOther and any unlisted value are written as "other".
  return "other";
}

const char* SignatureStateName(SignatureState state) {
  switch (state) {
    case SignatureState::kSigned:
      return "signed";
    case SignatureState::kUnsigned:
      return "unsigned";
    case SignatureState::kAltered:
      return "altered";
    case SignatureState::kUnreadable:
      break;
  }
  // kUnreadable and any unlisted value are written as "unreadable".
  return "unreadable";
}

std::string IsoTimeFromUnix(std::int64_t seconds) {
  // Days to a civil date in the proleptic Gregorian calendar, by 400-year eras.
  std::int64_t days = seconds / 86400;
  // Truncating division rounds toward zero, so a negative remainder borrows a day. For example, -1
  // becomes day -1 at 86399 s, which is 23:59:59.
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts from a March-based year so the leap day falls last. Trace of 0 s: days 719468, era 4,
  // dayOfEra 135080, yearOfEra 369, dayOfYear 306, monthIndex 10, day 1, month 1, year 1970.
  days += 719468;  // from 1970-01-01 to 0000-03-01
  // Floors the division for negative days; each era is 146097 days.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Removes the leap days within the era before dividing by 365, giving 0 to 399.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // from March
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February belong to the next civil year, because the computed year began in March.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  // The 128-byte buffer holds any 64-bit year together with the fixed fields.
  return text;
}

std::string IsoTimeFromFiletime(std::uint64_t filetime) {
  // Drops sub-second units, then shifts epochs. For example, 116444736000000000 becomes
  // 11644473600 - 11644473600 = 0, which is 1970-01-01T00:00:00Z.
  return IsoTimeFromUnix(static_cast<std::int64_t>(filetime / kFiletimeUnitsPerSecond) -
                         kSecondsFrom1601To1970);
}

void WriteModuleFile(XmlNavigator& results, const ModuleFileRecord& record) {
  // Adds ModuleFile as a child of the current element and steps back out at the end.
  results.IntoElement();
  results.AddElement("ModuleFile");
  if (!record.path.empty()) results.SetAttribute("path", record.path);
  results.SetAttribute("state", FileStateName(record.state));
  if (!record.reason.empty()) results.SetAttribute("reason", record.reason);
  // Size and modified time are written as plain numbers, not ISO text.
  if (record.size) results.SetAttribute("size", std::to_string(*record.size));
  if (record.modified) results.SetAttribute("modified", std::to_string(*record.modified));
  SetOptional(results, "sha256", record.sha256);
  if (record.facts) {
    const ModuleFacts& facts = *record.facts;
    results.SetAttribute("pe", facts.isPe ? "true" : "false");
    // Architecture, DLL flag, version and signature appear only for a PE file; otherwise only
    // pe="false" is written.
    if (facts.isPe) {
      results.SetAttribute("machine", MachineName(facts.machine));
      results.SetAttribute("dll", facts.dll ? "true" : "false");
      results.IntoElement();
      if (facts.version) {
        const ModuleVersion& version = *facts.version;
        results.AddElement("Version");
        SetOptional(results, "fileVersion", version.fileVersion);
        SetOptional(results, "company", version.company);
        SetOptional(results, "description", version.description);
        SetOptional(results, "product", version.product);
        SetOptional(results, "originalFilename", version.originalFilename);
      }
      const ModuleSignature& signature = facts.signature;
      // Signature is always written for a PE file, after Version, which is the order
      // ReadModuleFile searches in.
      results.AddElement("Signature");
      results.SetAttribute("state", SignatureStateName(signature.state));
      if (!signature.reason.empty()) results.SetAttribute("reason", signature.reason);
      SetOptional(results, "signer", signature.signer);
      SetOptional(results, "issuer", signature.issuer);
      if (signature.signedAt) results.SetAttribute("signedAt", std::to_string(*signature.signedAt));
      if (signature.trusted) results.SetAttribute("trusted", *signature.trusted ? "true" : "false");
      results.OutOfElement();
    }
  }
  results.OutOfElement();
}

// Returns nullopt when the current element has no ModuleFile child. The navigator's position is
// restored by leaving the element at the end.
std::optional<ModuleFileRecord> ReadModuleFile(XmlNavigator& results) {
  std::optional<ModuleFileRecord> found;
  results.ResetChildPosition();  // wherever it sits among the object's children
  results.IntoElement();
  if (results.FindElement("ModuleFile")) {
    ModuleFileRecord& record = found.emplace();
    record.path = results.GetAttribute("path");
    // An unknown state reads back as kNotRead, so evidence from it changes nothing in
    // RecordDeferredLoads.
    record.state = EnumByName(results.GetAttribute("state"), FileStateName, kFileStates)
                       .value_or(FileState::kNotRead);
    record.reason = results.GetAttribute("reason");
    record.size = NumberAttribute<std::uint64_t>(results, "size");
    record.modified = NumberAttribute<std::uint64_t>(results, "modified");
    record.sha256 = TextAttribute(results, "sha256");
    // facts exist only when pe was written, mirroring WriteModuleFile.
    if (results.HasAttribute("pe")) {
      ModuleFacts& facts = record.facts.emplace();
      facts.isPe = results.GetAttribute("pe") == "true";
      if (facts.isPe) {
        // An unrecognised machine name falls back to kOther.
        facts.machine = EnumByName(results.GetAttribute("machine"), MachineName, kMachines)
                            .value_or(ModuleMachine::kOther);
        facts.dll = results.GetAttribute("dll") == "true";
        results.IntoElement();
        if (results.FindElement("Version")) {
          ModuleVersion& version = facts.version.emplace();
          version.fileVersion = TextAttribute(results, "fileVersion");
          version.company = TextAttribute(results, "company");
          version.description = TextAttribute(results, "description");
          version.product = TextAttribute(results, "product");
          version.originalFilename = TextAttribute(results, "originalFilename");
        }
        // Searched after Version, following the order WriteModuleFile uses.
        if (results.FindElement("Signature")) {
          ModuleSignature& signature = facts.signature;
          signature.state =
              EnumByName(results.GetAttribute("state"), SignatureStateName, kSignatureStates)
                  .value_or(SignatureState::kUnreadable);
          signature.reason = results.GetAttribute("reason");
          signature.signer = TextAttribute(results, "signer");
          signature.issuer = TextAttribute(results, "issuer");
          signature.signedAt = NumberAttribute<std::int64_t>(results, "signedAt");
          // trusted stays unset when absent, so an absent value is kept apart from false.
          if (results.HasAttribute("trusted")) {
            signature.trusted = results.GetAttribute("trusted") == "true";
          }
        }
        results.OutOfElement();
      }
    }
  }
  results.OutOfElement();
  return found;
}

// Four opens, then one flight of queries, then closes. A key that fails to open contributes
// nothing, and its sources stay nullopt.
EnvironmentSources ReadEnvironmentSources(RegistryService& registry, RegKey root,
                                          const std::vector<std::string>& extraNames) {
  EnvironmentSources sources;
  OpenKeys open(registry);
  std::vector<RegistryCall> calls;
  for (const char* path :
       {kSessionEnvironmentKey, kNtCurrentVersionKey, kCurrentVersionKey, kProfileListKey}) {
    calls.push_back(RegistryCall::Open(root, path, 0, kKeyQueryValue));
  }
  open.Call(calls);
  // A zero handle marks a key that did not open, and every later step skips it.
  const RegKey environment = calls[0].result == kErrorSuccess ? calls[0].opened : 0;
  const RegKey ntVersion = calls[1].result == kErrorSuccess ? calls[1].opened : 0;
  const RegKey version = calls[2].result == kErrorSuccess ? calls[2].opened : 0;
  const RegKey profiles = calls[3].result == kErrorSuccess ? calls[3].opened : 0;

  calls.clear();
  std::vector<std::string> names;
  if (environment != 0) {
    for (std::string_view name : kUsualNames) names.emplace_back(name);
    // Extra names are added once, compared ignoring ASCII case against the usual names and earlier
    // extras. Names IsUserVariable accepts are skipped.
    for (const std::string& name : extraNames) {
      bool known = IsUserVariable(name);
      for (const std::string& held : names) known = known || EqualsIgnoringAsciiCase(held, name);
      if (!known) names.push_back(name);
    }
    // The session manager queries come first in calls, so names[i] pairs with calls[i] below.
    for (const std::string& name : names) {
      calls.push_back(RegistryCall::Query(environment, name, kMaxEnvironmentBytes));
    }
  }
  struct Answer {
    RegKey key;
    const char* value;
    std::optional<std::string>* into;
  };
  const Answer answers[] = {{ntVersion, "SystemRoot", &sources.systemRoot},
                            {version, "ProgramFilesDir", &sources.programFilesDir},
                            {version, "ProgramFilesDir (x86)", &sources.programFilesDirX86},
                            {version, "CommonFilesDir", &sources.commonFilesDir},
                            {version, "CommonFilesDir (x86)", &sources.commonFilesDirX86},
                            {profiles, "ProgramData", &sources.programData}};
  // Each target paired with the index of its query, placed after the session manager queries.
  std::vector<std::pair<std::optional<std::string>*, std::size_t>> at;
  for (const Answer& answer : answers) {
    if (answer.key == 0) continue;
    at.emplace_back(answer.into, calls.size());
    calls.push_back(RegistryCall::Query(answer.key, answer.value, kMaxEnvironmentBytes));
  }
  open.Call(calls);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only names whose value came back as text are kept, in query order.
    if (std::optional<std::string> text = TextOf(calls[i])) {
      sources.sessionManager.emplace_back(names[i], std::move(*text));
    }
  }
  for (auto& [into, index] : at) *into = TextOf(calls[index]);

  calls.clear();
  for (RegKey key : {environment, ntVersion, version, profiles}) {
    if (key != 0) calls.push_back(RegistryCall::Close(key));
  }
  open.Call(calls);
  return sources;
}

ModuleFileScan::ModuleFileScan(std::unique_ptr<TargetFiles> files, std::string unreachable,
                               const ModuleFileOptions& options)
    : m_files(std::move(files)), m_unreachable(std::move(unreachable)), m_options(options) {}

// Results are cached by lowercased path, so two objects naming one file in different case read it
// once.
ModuleFileRecord ModuleFileScan::Examine(const ModulePath& where) {
  ModuleFileRecord record;
  record.reason = where.reason;
  // A non-file location gets only its path and reason; nothing is read.
  if (where.location != ModuleLocation::kFile) {
    record.path = where.path;
    return record;
  }
  const std::string key = AsciiLowerCase(where.path);
  if (auto seen = m_seen.find(key); seen != m_seen.end()) {
    // The same file, named as this object names it.
    ModuleFileRecord again = seen->second;
    // The cached findings keep this object's own spelling of the path.
    again.path = where.path;
    return again;
  }
  record.path = where.path;
  if (!m_files) {
    // Without target files, only the reason says why the file could not be read.
    record.reason = m_unreachable;
  } else {
    FileRead read = m_files->Read(where.path, m_options.maxBytes);
    record.state = read.state;
    record.reason = std::move(read.reason);
    record.size = read.size;
    record.modified = read.modified;
    // The digest and facts come only from a present file's bytes. The facts hook is optional.
    if (read.state == FileState::kPresent) {
      const Sha256Digest digest = Sha256(read.bytes);
      record.sha256 = LowerHex(digest.data(), digest.size());
      if (m_options.readFacts) record.facts = m_options.readFacts(read.bytes);
    }
  }
  // Failed reads are cached too, so a missing file is not read again.
  m_seen.emplace(key, record);
  return record;
}

void AddModuleFiles(XmlNavigator& results, RegistryService& registry, RegKey root,
                    const std::string& machineName, const ModuleFileOptions& options,
                    const std::function<bool()>& mustStop) {
  struct Named {
    std::string module;
    bool wow64;
  };
  std::vector<Named> objects;
  std::vector<std::string> referenced;
  // Each pass restarts at the document's top; without BrowserHelperObjects, no object is visited.
  auto eachObject = [&](const auto& visit) {
    results.ResetPosition();
    if (!results.FindElement("BrowserHelperObjects")) return;
    results.IntoElement();
    while (results.FindElement("BHO")) visit();
  };
  eachObject([&] {
    // The view attribute "wow64" selects the 32-bit environment and path rules.
    objects.push_back({results.GetAttribute("module"), results.GetAttribute("view") == "wow64"});
    for (std::string& name : ReferencedVariables(objects.back().module)) {
      referenced.push_back(std::move(name));
    }
  });
  bool anyModule = false;
  for (const Named& object : objects) anyModule = anyModule || !object.module.empty();
  EnvironmentSources sources;
  // When no object names a module, the environment is not read and the target's files are not
  // opened.
  if (anyModule) sources = ReadEnvironmentSources(registry, root, referenced);
  const ModuleEnvironment native = BuildModuleEnvironment(sources, false);
  const ModuleEnvironment wow64 = BuildModuleEnvironment(sources, true);
  std::unique_ptr<TargetFiles> files;
  // Kept when no file service is given. Otherwise it is cleared and left for Open to explain a
  // failure.
  std::string unreachable = "this build cannot read the target's files";
  if (options.service != nullptr && anyModule) {
    Result code = kErrorSuccess;
    unreachable.clear();
    files = options.service->Open(machineName, &code, &unreachable);
    // Open's own explanation is kept when it gave one.
    if (!files && unreachable.empty()) unreachable = "the target's files cannot be reached";
  }
  ModuleFileScan scan(std::move(files), std::move(unreachable), options);
  std::size_t index = 0;
  // The second pass meets the same BHO elements in the same order, so index tracks objects.
  // Writing a child does not change the sequence of BHO elements.
  eachObject([&] {
    const Named& object = objects[index++];
    if (object.module.empty()) {
      ModuleFileRecord none;
      none.reason = "the object's class names no module";
      WriteModuleFile(results, none);
      return;
    }
    const ModulePath where =
        ResolveModulePath(object.module, object.wow64 ? wow64 : native, object.wow64);
    // Checked per object after resolving, so a timed-out record still shows the resolved path.
    if (mustStop && mustStop()) {
      ModuleFileRecord record;
      record.path = where.path;
      record.reason = "the scan ran out of time";
      WriteModuleFile(results, record);
      return;
    }
    WriteModuleFile(results, scan.Examine(where));
  });
}

void AddModuleFilesAfterWalk(XmlNavigator& results, RegistryService& registry,
                             const std::string& machineName, const ModuleFileOptions& options,
                             const std::function<bool()>& mustStop) {
  RegKey root = 0;
  // If the registry cannot be reached, no ModuleFile elements are written.
  if (registry.ConnectRegistry(std::u16string(machineName.begin(), machineName.end()), &root) !=
      kErrorSuccess) {
    return;
  }
  OpenKeys open(registry, root);
  AddModuleFiles(results, registry, root, machineName, options, mustStop);
  // Runs after AddModuleFiles, once every read through root is done.
  open.Close();
}

}  // namespace pw
