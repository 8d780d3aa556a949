// Each object's module file in a scan: the path resolved with the target's own environment, the
// file read once per target through the Wine prefix's drives, and the facts in the results
// document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "TestSupport.h"
#include "platform/LocalFiles.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ModuleFiles.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// The native registry view's list of Browser Helper Objects; AddObject uses it when wow64 is
// false, and pairs it with the native SOFTWARE\Classes\CLSID.
constexpr char kObjects[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
// The same list under Wow6432Node, the 32-bit view; objects added here get their class under
// Wow6432Node\Classes\CLSID and have their module paths resolved as a 32-bit process would see
// them.
constexpr char kObjects32[] =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

// A folder of its own, removed with everything in it.
class TemporaryFolder {
 public:
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so each instance gets a
  // fresh, unique folder; pattern.data() is writable since C++17. Failure throws, so a test never
  // runs against a folder that does not exist.
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "pw-modules-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    m_path = pattern;
  }
  ~TemporaryFolder() {
    // The error_code overload of remove_all keeps the destructor from throwing, even if the folder
    // was already removed or cannot be removed.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  // Missing parent folders are created first, so callers can name files deep in a drive without
  // making each folder.
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before any later read. Binary mode keeps the bytes exactly as given, so sizes match
  // the string lengths.
  std::ofstream(path, std::ios::binary) << bytes;
}

// What sha256sum, the system's own tool, says of a file.
std::string Sha256Sum(const fs::path& path) {
  // The path is quoted for the shell; the temporary paths used here contain spaces, such as
  // "Program Files (x86)".
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty digest comes back when the tool cannot be started or prints nothing.
  if (pipe == nullptr) return {};
  char line[256] = "";
  // Only the first line is read. If a long path truncates it, nothing is lost, because the first
  // 64 characters are always the hex digest.
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::string(line).substr(0, 64) : std::string();
}

// A Wine prefix made by the test: dosdevices\c: leads to drive_c, whose folders are in the
// letter case Wine gives them (the registry names them otherwise).
struct Prefix {
  // folder is declared before drive, so it is constructed first and drive's initializer can use
  // folder.Path().
  TemporaryFolder folder;
  fs::path drive;
  Prefix() : drive(folder.Path() / "drive_c") {
    fs::create_directories(folder.Path() / "dosdevices");
    // The link target is relative to the dosdevices folder, so c: resolves to the sibling drive_c.
    // This is the only drive the prefix maps, which is why Q: is unmapped in the LocalFiles test.
    fs::create_directory_symlink("../drive_c", folder.Path() / "dosdevices" / "c:");
    fs::create_directories(drive);
  }
};

// Counts the reads of each path, passing them to the real files.
class CountingFiles final : public TargetFileService {
 public:
  explicit CountingFiles(TargetFileService& inner) : m_inner(inner) {}
  std::unique_ptr<TargetFiles> Open(const std::string& machine, Result* code,
                                    std::string* reason) override {
    // Counted before the inner call, so failed opens count too; the unreachable-target test
    // depends on this.
    ++opens;
    std::unique_ptr<TargetFiles> files = m_inner.Open(machine, code, reason);
    // A failed open is passed through unwrapped, so no reads can be counted for it.
    if (!files) return nullptr;
    // The wrapper writes into this object's map by reference, so the returned files must not
    // outlive this CountingFiles.
    return std::make_unique<Counted>(std::move(files), reads);
  }
  int opens = 0;
  std::map<std::string, int> reads;

 private:
  class Counted final : public TargetFiles {
   public:
    Counted(std::unique_ptr<TargetFiles> inner, std::map<std::string, int>& reads)
        : m_inner(std::move(inner)), m_reads(reads) {}
    FileRead Read(const std::string& path, std::uint64_t maxBytes) override {
      // Keyed by the exact path string the scanner passes, so each distinct string asked for gets
      // its own entry.
      ++m_reads[path];
      return m_inner->Read(path, maxBytes);
    }

   private:
    std::unique_ptr<TargetFiles> m_inner;
    std::map<std::string, int>& m_reads;
  };
  TargetFileService& m_inner;
};

// Counts the registry's batches, to show what the environment costs.
class BatchCounting final : public test::ForwardingRegistry {
 public:
  using ForwardingRegistry::ForwardingRegistry;
  // Each CallMany is one batch of registry calls. Counting batches, not single calls, measures
  // round trips to the target.
  void CallMany(std::vector<RegistryCall>& calls) override {
    ++batches;
    ForwardingRegistry::CallMany(calls);
  }
  int batches = 0;
};

void AddObject(InMemoryRegistry& registry, bool wow64, const std::string& id,
               const std::string& module, std::uint32_t type = kRegSz) {
  // The key under the object list is what makes the scanner see an object; the module lives
  // separately in its class.
  registry.AddKey(std::string(wow64 ? kObjects32 : kObjects) + "\\" + id);
  const std::string classes =
      wow64 ? "SOFTWARE\\Wow6432Node\\Classes\\CLSID\\" : "SOFTWARE\\Classes\\CLSID\\";
  // The empty value name is the key's default value, which holds the module path. kRegExpandSz
  // marks %variables% for expansion; the default REG_SZ leaves text as written.
  registry.SetString(classes + id + "\\InprocServer32", "", module, type);
}

// A 64-bit Windows: its folders in the SOFTWARE hive, windir from the session manager.
void SeedEnvironment(InMemoryRegistry& registry) {
  // These values give %SystemRoot%, %ProgramFiles% and its 32-bit counterpart for the target.
  registry.SetString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot",
                     "C:\\Windows");
  registry.SetString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                     "C:\\Program Files");
  registry.SetString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir (x86)",
                     "C:\\Program Files (x86)");
  // windir and VendorHome are expandable and refer to other variables. "%VendorHome%\a.dll"
  // therefore needs two expansions: first to %ProgramFiles%\Vendor, then to C:\Program
  // Files\Vendor.
  registry.SetString("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "windir",
                     "%SystemRoot%", kRegExpandSz);
  registry.SetString("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                     "VendorHome", "%ProgramFiles%\\Vendor", kRegExpandSz);
}

std::vector<ObjectRecord> Scan(RegistryService& registry, const ModuleFileOptions& modules,
                               const std::string& machine = "") {
  test::RecordingNotifier notifier;
  test::FakeMessages messages;
  ObjectScanner scanner(registry, messages, notifier);
  ScanOptions options;
  // Turning off loadState keeps the scan to the registry walk and the module files.
  options.loadState = false;
  options.moduleFiles = &modules;
  scanner.SetOptions(options);
  XmlNavigator results;
  results.SetDocument("");
  scanner.ScanRegistry(results, machine);
  // Every outcome, including unreadable files, must show in the records and not as a notification.
  EXPECT_TRUE(notifier.messages.empty());
  // The records are parsed back from the XML results, so every check also covers writing and
  // reading the results document.
  return ReadResults(results);
}

const ObjectRecord& ById(const std::vector<ObjectRecord>& records, const std::string& id) {
  for (const ObjectRecord& record : records) {
    if (record.id == id) return record;
  }
  // Throwing fails the test with the missing id instead of reading past the end.
  throw std::runtime_error("no object " + id);
}

TEST(ModuleFiles, EachObjectsFileThroughTheWinePrefix) {
  Prefix prefix;
  const fs::path vendor = prefix.drive / "Program Files" / "Vendor" / "a.dll";
  const fs::path vendor32 = prefix.drive / "Program Files (x86)" / "Vendor" / "a.dll";
  // The prefix's folders are lower case here while the registry says C:\Windows\System32, so the
  // Wine files must match names without regard to case.
  const fs::path system = prefix.drive / "windows" / "system32" / "shared.dll";
  const fs::path system32 = prefix.drive / "windows" / "syswow64" / "shared.dll";
  WriteFile(vendor, "MZ native vendor module");
  WriteFile(vendor32, "MZ 32-bit vendor module, longer");
  WriteFile(system, "MZ system folder module");
  WriteFile(system32, "MZ the 32-bit system folder's");

  InMemoryRegistry registry;
  SeedEnvironment(registry);
  // {A}, {F} and {G} name one file in three forms: a variable, different letter case, and a nested
  // variable. It must be read once.
  AddObject(registry, false, "{A}", "%ProgramFiles%\\Vendor\\a.dll", kRegExpandSz);
  // A bare file name is looked for in the system folder of the object's view: System32 for {B},
  // SysWOW64 for {H}.
  AddObject(registry, false, "{B}", "shared.dll");
  AddObject(registry, false, "{C}", "\"C:\\Program Files\\Gone\\c.dll\"");
  AddObject(registry, false, "{D}", "%APPDATA%\\d.dll", kRegExpandSz);
  AddObject(registry, false, "{E}", "\\\\fileserver\\share\\e.dll");
  AddObject(registry, false, "{F}", "C:\\PROGRAM FILES\\vendor\\A.DLL");  // {A}'s file again
  AddObject(registry, false, "{G}", "%VendorHome%\\a.dll", kRegExpandSz);
  AddObject(registry, true, "{H}", "shared.dll");
  AddObject(registry, true, "{I}", "%ProgramFiles%\\Vendor\\a.dll", kRegExpandSz);
  // In the 32-bit view an explicit System32 path is redirected to SysWOW64, so {J} reads the same
  // file as {H}.
  AddObject(registry, true, "{J}", "%SystemRoot%\\System32\\shared.dll", kRegExpandSz);
  // {K} has no class key at all, so it has no InprocServer32 to name a module.
  registry.AddKey(std::string(kObjects) + "\\{K}");  // no class: no module, nothing read

  std::unique_ptr<TargetFileService> wine = CreateWinePrefixFiles(prefix.folder.Path().string());
  CountingFiles files(*wine);
  ModuleFileOptions options;
  options.service = &files;
  // The scanner reads files through the counting wrapper, so opens and reads can be checked after
  // the scan.
  const std::vector<ObjectRecord> records = Scan(registry, options);

  struct Expected {
    const char* id;
    const char* path;
    FileState state;
    fs::path local;      // the file read, for its size and sha256sum; empty: none
    // An empty reason always matches, since find("") returns 0; only non-empty parts constrain the
    // reason.
    const char* reason;  // a part of it
  } cases[] = {
      {"{A}", "C:\\Program Files\\Vendor\\a.dll", FileState::kPresent, vendor, ""},
      {"{B}", "C:\\Windows\\System32\\shared.dll", FileState::kPresent, system, ""},
      {"{C}", "C:\\Program Files\\Gone\\c.dll", FileState::kMissing, {}, ""},
      {"{D}", "", FileState::kNotRead, {}, "%APPDATA% depends on the user"},
      {"{E}", "\\\\fileserver\\share\\e.dll", FileState::kNotRead, {}, "another computer"},
      {"{F}", "C:\\PROGRAM FILES\\vendor\\A.DLL", FileState::kPresent, vendor, ""},
      {"{G}", "C:\\Program Files\\Vendor\\a.dll", FileState::kPresent, vendor, ""},
      {"{H}", "C:\\Windows\\SysWOW64\\shared.dll", FileState::kPresent, system32, ""},
      {"{I}", "C:\\Program Files (x86)\\Vendor\\a.dll", FileState::kPresent, vendor32, ""},
      {"{J}", "C:\\Windows\\SysWOW64\\shared.dll", FileState::kPresent, system32, ""},
  };
  // Eleven objects: the ten cases below plus {K}, which is checked separately.
  ASSERT_EQ(records.size(), 11u);
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.id);
    const ObjectRecord& record = ById(records, c.id);
    ASSERT_TRUE(record.moduleFile.has_value());
    const ModuleFileRecord& file = *record.moduleFile;
    // The path is reported after expansion and with quotes removed ({C}), but otherwise as
    // written: {F} keeps its letter case even though the file read is {A}'s.
    EXPECT_EQ(file.path, c.path);
    EXPECT_EQ(FileStateName(file.state), std::string(FileStateName(c.state)));
    EXPECT_NE(file.reason.find(c.reason), std::string::npos) << file.reason;
    if (c.local.empty()) {
      EXPECT_FALSE(file.sha256.has_value());
      EXPECT_FALSE(file.size.has_value());
      continue;
    }
    EXPECT_EQ(file.sha256.value_or(""), Sha256Sum(c.local));
    EXPECT_EQ(file.size, fs::file_size(c.local));
    // The file's own time, to the second, as FILETIME.
    struct stat info;
    ASSERT_EQ(::stat(c.local.c_str(), &info), 0);
    ASSERT_TRUE(file.modified.has_value());
    // FILETIME counts 100-nanosecond ticks from 1601. Dividing by 10^7 gives seconds, and
    // subtracting 11644473600, which is 116444736000000000 / 10^7 from the time tests, gives Unix
    // seconds. The integer division drops fractions, so only whole seconds are compared.
    EXPECT_EQ(*file.modified / 10000000 - 11644473600ull,
              static_cast<std::uint64_t>(info.st_mtim.tv_sec));
    // No facts reader given: nothing is said of what the file is.
    EXPECT_FALSE(file.facts.has_value());
  }
  const std::optional<ModuleFileRecord>& none = ById(records, "{K}").moduleFile;
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->state, FileState::kNotRead);
  EXPECT_EQ(none->path, "");
  EXPECT_EQ(none->reason, "the object's class names no module");
  // One open for the target, one read per file however many objects name it.
  EXPECT_EQ(files.opens, 1);
  // Five distinct files are read: vendor's a.dll ({A}, {F}, {G}), system32's shared.dll ({B}), the
  // missing c.dll ({C}), syswow64's shared.dll ({H}, {J}) and the 32-bit vendor a.dll ({I}). {D},
  // {E} and {K} are never read.
  for (const auto& [path, count] : files.reads) EXPECT_EQ(count, 1) << path;
  EXPECT_EQ(files.reads.size(), 5u);
  // Every registry key the scan opened must be closed again.
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

TEST(ModuleFiles, TheEnvironmentCostsThreeBatchesWhateverTheObjects) {
  InMemoryRegistry inner;
  SeedEnvironment(inner);
  // Default options with no service; the same kind of options are passed as ModuleFileOptions{}
  // further down.
  ModuleFileOptions options;  // no service: nothing is read, the paths are still resolved
  // The batches of the walk alone, without module files.
  const auto walkBatches = [&] {
    // A fresh counter on each call, so each result counts only that walk's batches.
    BatchCounting counting(inner);
    ScanOptions plain;
    plain.loadState = false;
    test::RecordingNotifier notifier;
    test::FakeMessages messages;
    ObjectScanner scanner(counting, messages, notifier);
    scanner.SetOptions(plain);
    XmlNavigator results;
    results.SetDocument("");
    scanner.ScanRegistry(results, "");
    return counting.batches;
  };
  // Baseline: the registry holds only the environment values and no objects.
  const int emptyWalk = walkBatches();
  BatchCounting without(inner);
  Scan(without, ModuleFileOptions{});
  const int before = without.batches;
  for (int i = 0; i < 5; ++i) {
    AddObject(inner, false, "{" + std::to_string(i) + "}", "%VendorHome%\\x.dll", kRegExpandSz);
  }
  // The plain walk is measured again after adding objects, so the difference below isolates the
  // module-file cost from the per-object walk cost.
  const int walkOnly = walkBatches();
  BatchCounting withFiles(inner);
  const std::vector<ObjectRecord> records = Scan(withFiles, options);
  // Five objects share one environment read of three batches; the environment is not fetched again
  // per object.
  EXPECT_EQ(withFiles.batches - walkOnly, 3);
  EXPECT_EQ(before, emptyWalk);  // no module named: the environment is not read at all
  ASSERT_EQ(records.size(), 5u);
  for (const ObjectRecord& record : records) {
    ASSERT_TRUE(record.moduleFile.has_value());
    EXPECT_EQ(record.moduleFile->path, "C:\\Program Files\\Vendor\\x.dll");
    // With no service, paths are expanded (here through VendorHome) but never read, and every
    // record says why.
    EXPECT_EQ(record.moduleFile->state, FileState::kNotRead);
    EXPECT_EQ(record.moduleFile->reason, "this build cannot read the target's files");
  }
}

// With module files read, the load verdict rests on them: a missing file, or a module the
// process of its view cannot load, is "cannot load"; a file not read leaves the verdict as the
// settings make it.
TEST(ModuleFiles, TheFileDecidesWhetherItCanLoad) {
  Prefix prefix;
  WriteFile(prefix.drive / "Program Files" / "Vendor" / "x64.dll", "x64");
  WriteFile(prefix.drive / "Program Files (x86)" / "Vendor" / "x64.dll", "x64");
  WriteFile(prefix.drive / "Program Files" / "Vendor" / "x86.dll", "x86");
  WriteFile(prefix.drive / "Program Files (x86)" / "Vendor" / "x86.dll", "x86");
  InMemoryRegistry registry;
  SeedEnvironment(registry);  // 64-bit Windows: it has a Wow6432Node
  // The Wow6432Node key is what marks the target as 64-bit, so objects in the 32-bit view are
  // checked against x86.
  registry.AddKey("SOFTWARE\\Wow6432Node");
  AddObject(registry, false, "{A}", "C:\\Program Files\\Vendor\\gone.dll");
  AddObject(registry, false, "{B}", "%ProgramFiles%\\Vendor\\x64.dll", kRegExpandSz);
  AddObject(registry, false, "{C}", "%ProgramFiles%\\Vendor\\x86.dll", kRegExpandSz);
  // In the 32-bit view %ProgramFiles% becomes Program Files (x86), so {D} reads that folder's
  // x64.dll and {E} its x86.dll.
  AddObject(registry, true, "{D}", "%ProgramFiles%\\Vendor\\x64.dll", kRegExpandSz);
  AddObject(registry, true, "{E}", "%ProgramFiles%\\Vendor\\x86.dll", kRegExpandSz);
  // %APPDATA% is per user, so {F} is never read and its verdict is left to the settings.
  AddObject(registry, false, "{F}", "%APPDATA%\\f.dll", kRegExpandSz);

  std::unique_ptr<TargetFileService> wine = CreateWinePrefixFiles(prefix.folder.Path().string());
  ModuleFileOptions modules;
  modules.service = wine.get();
  // The file's bytes name its architecture; the PE reader has tests of its own.
  modules.readFacts = [](std::string_view bytes) {
    ModuleFacts facts;
    facts.isPe = true;
    // Any file content other than "x64" counts as x86; each file written above holds exactly its
    // architecture's name.
    facts.machine = bytes == "x64" ? ModuleMachine::kX64 : ModuleMachine::kX86;
    return facts;
  };
  test::RecordingNotifier notifier;
  test::FakeMessages messages;
  ObjectScanner scanner(registry, messages, notifier);
  ScanOptions options;
  options.moduleFiles = &modules;
  scanner.SetOptions(options);
  XmlNavigator results;
  results.SetDocument("");
  scanner.ScanRegistry(results, "");
  const std::vector<ObjectRecord> records = ReadResults(results);

  const struct {
    const char* id;
    MachineVerdict verdict;
    const char* reason;  // the first reason, in part
  } cases[] = {
      {"{A}", MachineVerdict::CannotLoad, "module file is not there"},
      {"{B}", MachineVerdict::Allowed, ""},
      {"{C}", MachineVerdict::CannotLoad, "32-bit, but it is registered for 64-bit"},
      {"{D}", MachineVerdict::CannotLoad, "64-bit, but it is registered for 32-bit"},
      {"{E}", MachineVerdict::Allowed, ""},
      {"{F}", MachineVerdict::Allowed, ""},  // not read: nothing known of the file
  };
  ASSERT_EQ(records.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const ObjectRecord& record = ById(records, c.id);
    ASSERT_TRUE(record.moduleFile.has_value());
    ASSERT_TRUE(record.load.verdict.has_value());
    EXPECT_EQ(VerdictText(*record.load.verdict), std::string(VerdictText(c.verdict)));
    // Cases with an empty reason only check the verdict, not the reasons.
    if (*c.reason != '\0') {
      ASSERT_FALSE(record.load.reasons.empty());
      EXPECT_NE(record.load.reasons.front().find(c.reason), std::string::npos)
          << record.load.reasons.front();
    }
  }
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

TEST(ModuleFiles, AnUnreachableTargetIsTriedOnceAndSaidForEveryObject) {
  InMemoryRegistry registry;
  SeedEnvironment(registry);
  AddObject(registry, false, "{A}", "a.dll");
  AddObject(registry, false, "{B}", "b.dll");
  // A system-root service built without a root cannot open any target.
  std::unique_ptr<TargetFileService> none = CreateSystemRootFiles(std::nullopt);
  CountingFiles files(*none);
  ModuleFileOptions options;
  options.service = &files;
  const std::vector<ObjectRecord> records = Scan(registry, options);
  ASSERT_EQ(records.size(), 2u);
  for (const ObjectRecord& record : records) {
    ASSERT_TRUE(record.moduleFile.has_value());
    EXPECT_EQ(record.moduleFile->state, FileState::kNotRead);
    // The failed open's reason is given for every object, while the path is still resolved from
    // the bare name into System32.
    EXPECT_EQ(record.moduleFile->reason, "no system root given");
    EXPECT_EQ(record.moduleFile->path,
              "C:\\Windows\\System32\\" + std::string(record.id == "{A}" ? "a" : "b") + ".dll");
  }
  // Two objects but one open: the failed target is not tried again for each object.
  EXPECT_EQ(files.opens, 1);
  EXPECT_TRUE(files.reads.empty());
}

TEST(ModuleFiles, FactsAndHostileTextSurviveTheResultsDocument) {
  ModuleFileRecord record;
  // Quotes, angle brackets and an ampersand in the path must be escaped in the XML and come back
  // unchanged.
  record.path = "C:\\a \"b\" <c>\\d&e.dll";
  record.state = FileState::kPresent;
  record.size = 1234;
  record.modified = 133000000000000000ull;
  record.sha256 = std::string(64, 'a');
  ModuleFacts& facts = record.facts.emplace();
  facts.isPe = true;
  facts.machine = ModuleMachine::kArm64Ec;
  facts.dll = true;
  facts.version.emplace();
  facts.version->fileVersion = "1.2.3.4";
  // Quotes, a newline, markup and a control character must be preserved exactly through writing
  // and reading.
  facts.version->company = "Evil\" onload=\"x\n<script>\x01";
  facts.version->originalFilename = "";
  facts.signature.state = SignatureState::kAltered;
  facts.signature.reason = "the file's digest differs from the signed one";
  facts.signature.signer = "Signer & Co";
  facts.signature.signedAt = 1700000000;
  facts.signature.trusted = false;

  XmlNavigator results;
  results.SetDocument("");
  results.AddElement("BrowserHelperObjects");
  // The BHO elements are written inside BrowserHelperObjects, where ReadResults finds the objects.
  results.IntoElement();
  results.AddElement("BHO");
  results.SetAttribute("id", "{A}");
  // The module file is written under the BHO element just added.
  WriteModuleFile(results, record);
  results.AddElement("BHO");
  results.SetAttribute("id", "{B}");
  ModuleFileRecord bare;
  // A file that could not be opened has only a state and a path; no size, hash or facts are set.
  bare.state = FileState::kAccessDenied;
  bare.path = "C:\\x.dll";
  WriteModuleFile(results, bare);
  const std::vector<ObjectRecord> read = ReadResults(results);
  ASSERT_EQ(read.size(), 2u);
  ASSERT_TRUE(read[0].moduleFile.has_value());
  const ModuleFileRecord& back = *read[0].moduleFile;
  EXPECT_EQ(back.path, record.path);
  EXPECT_EQ(back.state, FileState::kPresent);
  EXPECT_EQ(back.size, record.size);
  EXPECT_EQ(back.modified, record.modified);
  EXPECT_EQ(back.sha256, record.sha256);
  ASSERT_TRUE(back.facts.has_value());
  EXPECT_TRUE(back.facts->isPe);
  EXPECT_EQ(back.facts->machine, ModuleMachine::kArm64Ec);
  EXPECT_TRUE(back.facts->dll);
  ASSERT_TRUE(back.facts->version.has_value());
  EXPECT_EQ(back.facts->version->fileVersion, "1.2.3.4");
  EXPECT_EQ(back.facts->version->company, facts.version->company);
  EXPECT_EQ(back.facts->version->description, std::nullopt);
  EXPECT_EQ(back.facts->version->originalFilename, std::optional<std::string>(""));
  EXPECT_EQ(back.facts->signature.state, SignatureState::kAltered);
  EXPECT_EQ(back.facts->signature.reason, facts.signature.reason);
  EXPECT_EQ(back.facts->signature.signer, "Signer & Co");
  EXPECT_EQ(back.facts->signature.issuer, std::nullopt);
  EXPECT_EQ(back.facts->signature.signedAt, 1700000000);
  EXPECT_EQ(back.facts->signature.trusted, false);
  // Nothing invented for the file that could not be read.
  ASSERT_TRUE(read[1].moduleFile.has_value());
  EXPECT_EQ(read[1].id, "{B}");
  EXPECT_EQ(read[1].moduleFile->state, FileState::kAccessDenied);
  EXPECT_FALSE(read[1].moduleFile->size.has_value());
  EXPECT_FALSE(read[1].moduleFile->sha256.has_value());
  EXPECT_FALSE(read[1].moduleFile->facts.has_value());
}

TEST(ModuleFiles, TimesAreIsoUtc) {
  const struct {
    std::int64_t unix;
    const char* text;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},
               {951782400, "2000-02-29T00:00:00Z"},
               {1700000000, "2023-11-14T22:13:20Z"},
               {-1, "1969-12-31T23:59:59Z"},
               {4102444799, "2099-12-31T23:59:59Z"}};
  for (const auto& c : cases) EXPECT_EQ(IsoTimeFromUnix(c.unix), c.text) << c.unix;
  EXPECT_EQ(IsoTimeFromFiletime(116444736000000000ull), "1970-01-01T00:00:00Z");
  // FILETIME zero is its own starting point, the first moment of 1601.
  EXPECT_EQ(IsoTimeFromFiletime(0), "1601-01-01T00:00:00Z");
}

// The drives of a Wine prefix and of a system root, read as a target's files.
TEST(LocalFiles, FindsFilesAsWindowsNamesThem) {
  Prefix prefix;
  WriteFile(prefix.drive / "Windows" / "System32" / "x.dll", "0123456789");
  // A folder with a DLL's name, which a read must reject as not a file.
  fs::create_directories(prefix.drive / "Windows" / "folder.dll");
  TemporaryFolder outside;
  WriteFile(outside.Path() / "secret.dll", "not the target's");
  // An absolute link pointing outside the drive; reads must refuse it. The relative link below
  // stays inside the drive and is followed.
  fs::create_symlink(outside.Path() / "secret.dll", prefix.drive / "Windows" / "link.dll");
  fs::create_symlink("System32/x.dll", prefix.drive / "Windows" / "inside.dll");

  std::unique_ptr<TargetFileService> service = CreateWinePrefixFiles(prefix.folder.Path().string());
  Result code = kErrorSuccess;
  std::string reason;
  std::unique_ptr<TargetFiles> files = service->Open("", &code, &reason);
  ASSERT_TRUE(files) << reason;
  const struct {
    const char* path;
    std::uint64_t maxBytes;
    FileState state;
    std::optional<std::uint64_t> size;
    const char* reason;
  } cases[] = {
      {"C:\\Windows\\System32\\x.dll", 100, FileState::kPresent, 10, ""},
      {"c:\\WINDOWS\\system32\\X.DLL", 100, FileState::kPresent, 10, ""},
      {"C:\\Windows\\System32\\x.dll", 10, FileState::kPresent, 10, ""},
      {"C:\\Windows\\System32\\x.dll", 9, FileState::kNotRead, 10, "larger than 9 bytes"},
      {"C:\\Windows\\System32\\y.dll", 100, FileState::kMissing, std::nullopt, ""},
      {"C:\\Nowhere\\System32\\x.dll", 100, FileState::kMissing, std::nullopt, ""},
      {"C:\\Windows\\folder.dll", 100, FileState::kMissing, std::nullopt, "not a file"},
      {"C:\\Windows\\link.dll", 100, FileState::kNotRead, std::nullopt, "outside the drive"},
      {"C:\\Windows\\inside.dll", 100, FileState::kPresent, 10, ""},
      {"C:\\Windows\\..\\..\\dosdevices\\c:\\x", 100, FileState::kNotRead, std::nullopt,
       "leaves its drive"},
      {"Q:\\x.dll", 100, FileState::kNotRead, std::nullopt, "drive Q: is not mapped"},
      {"x.dll", 100, FileState::kNotRead, std::nullopt, "not a full path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " max " + std::to_string(c.maxBytes));
    const FileRead read = files->Read(c.path, c.maxBytes);
    EXPECT_EQ(FileStateName(read.state), std::string(FileStateName(c.state)));
    EXPECT_EQ(read.size, c.size);
    EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
    // Bytes are returned only for a present file; every other state returns empty bytes.
    EXPECT_EQ(read.bytes, read.state == FileState::kPresent ? "0123456789" : "");
  }
  // The prefix serves only the local machine, named by the empty string; any other machine name
  // fails to open.
  EXPECT_FALSE(service->Open("192.0.2.1", &code, &reason));
}

TEST(LocalFiles, TheSystemRootStandsForDriveC) {
  TemporaryFolder root;
  WriteFile(root.Path() / "Windows" / "x.dll", "abc");
  std::unique_ptr<TargetFileService> service = CreateSystemRootFiles(root.Path().string());
  Result code = kErrorSuccess;
  std::string reason;
  std::unique_ptr<TargetFiles> files = service->Open("", &code, &reason);
  ASSERT_TRUE(files) << reason;
  // The root folder stands for C:, and names are matched regardless of case here too.
  EXPECT_EQ(files->Read("C:\\WINDOWS\\X.dll", 100).bytes, "abc");
  const FileRead other = files->Read("D:\\Windows\\x.dll", 100);
  // Only drive C: is served; any other letter is not read, and the reason names the drive.
  EXPECT_EQ(other.state, FileState::kNotRead);
  EXPECT_NE(other.reason.find("drive D:"), std::string::npos) << other.reason;

  // A root that does not exist fails at open time, not at each read.
  EXPECT_FALSE(CreateSystemRootFiles((root.Path() / "none").string())->Open("", &code, &reason));
  EXPECT_NE(reason.find("is not a folder"), std::string::npos) << reason;
  EXPECT_FALSE(CreateSystemRootFiles(std::nullopt)->Open("", &code, &reason));
  EXPECT_EQ(reason, "no system root given");
  // A prefix that maps no drive says where it looked.
  TemporaryFolder empty;
  // A prefix with no dosdevices maps no drive; the failure reason includes the prefix path so the
  // user can see where it looked.
  EXPECT_FALSE(CreateWinePrefixFiles(empty.Path().string())->Open("", &code, &reason));
  EXPECT_NE(reason.find(empty.Path().string()), std::string::npos) << reason;
}

}  // namespace
}  // namespace pw
