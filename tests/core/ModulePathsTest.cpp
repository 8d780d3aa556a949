/*
 * Checks that ResolveModulePath, given an environment from BuildModuleEnvironment, turns a
 * registered module string into the file a native or 32-bit process would load, into another
 * computer's name, or into an unresolved location with a reason. Each test fills
 * EnvironmentSources by hand and builds the environment with the same wow64 flag it then passes to
 * resolution. It compares location, path and reason. The session manager test layers machine-wide
 * values over the hive's folders. The last test covers ReferencedVariables on its own.
 */
#include <gtest/gtest.h>

#include "scan/ModulePaths.h"

namespace pw {
namespace {

// A 64-bit Windows as its SOFTWARE hive describes it, with no session manager values.
EnvironmentSources SixtyFourBit() {
  EnvironmentSources sources;
  sources.systemRoot = "C:\\Windows";
  sources.programFilesDir = "C:\\Program Files";
  sources.programFilesDirX86 = "C:\\Program Files (x86)";
  sources.commonFilesDir = "C:\\Program Files\\Common Files";
  sources.commonFilesDirX86 = "C:\\Program Files (x86)\\Common Files";
  // No SystemDrive is set here, yet the cases expect both %SYSTEMDRIVE% and this %SystemDrive%
  // reference to come out as C:. BuildModuleEnvironment must therefore derive it from these
  // sources and expand references inside source values.
  sources.programData = "%SystemDrive%\\ProgramData";
  return sources;
}

// One input and its expected outcome. path is "" for kUnresolved. reason is matched as a
// substring, and every string contains "", so kFile rows pass "" and rely on the separate
// empty-reason check.
struct PathCase {
  const char* module;
  bool wow64;
  ModuleLocation location;
  const char* path;    // kFile and kOtherComputer
  const char* reason;  // a part of the reason, for the others
};

TEST(ModulePaths, ResolvesAsTheLoadingProcessWould) {
  const PathCase cases[] = {
      // Plain and quoted, with spaces kept inside the quotes.
      {"C:\\Tools\\a.dll", false, ModuleLocation::kFile, "C:\\Tools\\a.dll", ""},
      {"  \"C:\\Program Files\\A B\\a.dll\"  ", false, ModuleLocation::kFile,
       "C:\\Program Files\\A B\\a.dll", ""},
      {"\"C:\\Program Files\\a.dll\" /extra", false, ModuleLocation::kFile,
       "C:\\Program Files\\a.dll", ""},
      {"C:/Tools//sub/./../a.dll", false, ModuleLocation::kFile, "C:\\Tools\\a.dll", ""},
      // References, in any letter case, from the view's own environment.
      {"%SystemRoot%\\System32\\a.dll", false, ModuleLocation::kFile,
       "C:\\Windows\\System32\\a.dll", ""},
      {"%windir%\\a.dll", false, ModuleLocation::kFile, "C:\\Windows\\a.dll", ""},
      {"%SYSTEMDRIVE%\\x\\a.dll", false, ModuleLocation::kFile, "C:\\x\\a.dll", ""},
      {"%ProgramFiles%\\V\\a.dll", false, ModuleLocation::kFile, "C:\\Program Files\\V\\a.dll", ""},
      {"%ProgramFiles%\\V\\a.dll", true, ModuleLocation::kFile, "C:\\Program Files (x86)\\V\\a.dll",
       ""},
      {"%ProgramW6432%\\V\\a.dll", true, ModuleLocation::kFile, "C:\\Program Files\\V\\a.dll", ""},
      {"%ProgramFiles(x86)%\\V\\a.dll", false, ModuleLocation::kFile,
       "C:\\Program Files (x86)\\V\\a.dll", ""},
      {"%CommonProgramFiles%\\a.dll", true, ModuleLocation::kFile,
       "C:\\Program Files (x86)\\Common Files\\a.dll", ""},
      {"%CommonProgramW6432%\\a.dll", false, ModuleLocation::kFile,
       "C:\\Program Files\\Common Files\\a.dll", ""},
      {"%ProgramData%\\V\\a.dll", false, ModuleLocation::kFile, "C:\\ProgramData\\V\\a.dll", ""},
      {"50%off.dll", false, ModuleLocation::kFile, "C:\\Windows\\System32\\50%off.dll", ""},
      // A bare name is the system folder's, which the 32-bit view sees as SysWOW64.
      {"a.dll", false, ModuleLocation::kFile, "C:\\Windows\\System32\\a.dll", ""},
      {"a.dll", true, ModuleLocation::kFile, "C:\\Windows\\SysWOW64\\a.dll", ""},
      // The redirection a 32-bit process sees, with its documented exceptions.
      {"C:\\Windows\\System32\\a.dll", true, ModuleLocation::kFile, "C:\\Windows\\SysWOW64\\a.dll",
       ""},
      {"c:\\windows\\system32\\sub\\a.dll", true, ModuleLocation::kFile,
       "c:\\windows\\SysWOW64\\sub\\a.dll", ""},
      {"%SystemRoot%\\System32\\spool\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\System32\\spool\\a.dll", ""},
      {"%SystemRoot%\\System32\\catroot\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\System32\\catroot\\a.dll", ""},
      {"%SystemRoot%\\System32\\catroot2\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\System32\\catroot2\\a.dll", ""},
      {"%SystemRoot%\\System32\\catrootx\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\SysWOW64\\catrootx\\a.dll", ""},
      {"%SystemRoot%\\System32\\drivers\\etc\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\System32\\drivers\\etc\\a.dll", ""},
      {"%SystemRoot%\\System32\\drivers\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\SysWOW64\\drivers\\a.dll", ""},
      {"%SystemRoot%\\System32\\DriverStore\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\System32\\DriverStore\\a.dll", ""},
      {"%SystemRoot%\\System32\\LogFiles\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\System32\\LogFiles\\a.dll", ""},
      {"C:\\Windows\\lastgood\\system32\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\lastgood\\SysWOW64\\a.dll", ""},
      {"C:\\Windows\\regedit.exe", true, ModuleLocation::kFile,
       "C:\\Windows\\SysWOW64\\regedit.exe", ""},
      {"C:\\Windows\\Sysnative\\a.dll", true, ModuleLocation::kFile, "C:\\Windows\\System32\\a.dll",
       ""},
      {"C:\\Windows\\Sysnative\\a.dll", false, ModuleLocation::kFile,
       "C:\\Windows\\Sysnative\\a.dll", ""},
      {"C:\\Windows\\System32x\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\System32x\\a.dll", ""},
      {"D:\\Windows\\System32\\a.dll", true, ModuleLocation::kFile, "D:\\Windows\\System32\\a.dll",
       ""},
      {"C:\\Windows\\System32\\..\\System32\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\SysWOW64\\a.dll", ""},
      {"\\\\?\\C:\\Windows\\System32\\a.dll", true, ModuleLocation::kFile,
       "C:\\Windows\\SysWOW64\\a.dll", ""},
      // Another computer's file is named, never followed.
      {"\\\\fileserver\\share\\a.dll", false, ModuleLocation::kOtherComputer,
       "\\\\fileserver\\share\\a.dll", "fileserver"},
      {"\\\\?\\UNC\\fs2\\s\\a.dll", true, ModuleLocation::kOtherComputer, "\\\\fs2\\s\\a.dll",
       "fs2"},
      // What cannot be named for the whole machine is said, not guessed.
      {"%APPDATA%\\V\\a.dll", false, ModuleLocation::kUnresolved, "",
       "%APPDATA% depends on the user"},
      {"%userprofile%\\a.dll", false, ModuleLocation::kUnresolved, "", "%userprofile% depends"},
      {"%TEMP%\\a.dll", false, ModuleLocation::kUnresolved, "", "%TEMP% depends on the user"},
      {"%VENDORDIR%\\a.dll", false, ModuleLocation::kUnresolved, "", "%VENDORDIR% is not defined"},
      {"sub\\a.dll", false, ModuleLocation::kUnresolved, "", "relative path"},
      {"\\Tools\\a.dll", false, ModuleLocation::kUnresolved, "", "current drive"},
      {"C:a.dll", false, ModuleLocation::kUnresolved, "", "drive's current folder"},
      {"\\\\.\\pipe\\x", false, ModuleLocation::kUnresolved, "", "device"},
      {"  \"\" ", false, ModuleLocation::kUnresolved, "", "no file"},
  };
  // Each case builds a fresh environment, so a view's folders always come from the same flag that
  // resolution is given.
  for (const PathCase& c : cases) {
    // All rows share one loop body, so the trace names the module and view of a failing row.
    SCOPED_TRACE(std::string(c.module) + (c.wow64 ? " (wow64)" : " (native)"));
    const ModulePath resolved =
        ResolveModulePath(c.module, BuildModuleEnvironment(SixtyFourBit(), c.wow64), c.wow64);
    EXPECT_EQ(resolved.location, c.location);
    EXPECT_EQ(resolved.path, c.path);
    // find("") returns 0, so this only constrains rows with a non-empty reason. The kFile rows are
    // held to an empty reason by the check below.
    EXPECT_NE(resolved.reason.find(c.reason), std::string::npos) << resolved.reason;
    if (c.location == ModuleLocation::kFile) {
      EXPECT_EQ(resolved.reason, "");
    }
  }
}

// The session manager list holds windir before SystemRoot, yet windir still expands to D:\Win, so
// references resolve against the complete set rather than in list order. VendorDir goes through
// %ProgramData% to C:, not D:, so SystemDrive does not follow the overriding SystemRoot. A bare
// name under wow64 does follow it, giving D:\Win\SysWOW64. The closing TEMP check shows a machine
// value does not make a per-user variable resolvable.
TEST(ModulePaths, SessionManagerValuesWinOverTheSoftwareHive) {
  EnvironmentSources sources = SixtyFourBit();
  // Keys are spelled as the registry stores them. The cases refer to them in the same spelling,
  // except windir, which is referred to in lower case as defined.
  sources.sessionManager = {{"windir", "%SystemRoot%"},
                            {"VendorDir", "%ProgramData%\\Vendor"},
                            {"SystemRoot", "D:\\Win"},
                            {"TEMP", "%SystemRoot%\\TEMP"},
                            {"ProgramFiles", "E:\\Apps"}};
  struct {
    const char* module;
    bool wow64;
    const char* path;
  } cases[] = {
      {"%SystemRoot%\\a.dll", false, "D:\\Win\\a.dll"},
      // windir refers to the session manager's SystemRoot, defined after it.
      {"%windir%\\a.dll", false, "D:\\Win\\a.dll"},
      {"%VendorDir%\\a.dll", false, "C:\\ProgramData\\Vendor\\a.dll"},
      {"%ProgramFiles%\\a.dll", false, "E:\\Apps\\a.dll"},
      // A 32-bit process sees the (x86) folder whatever the session manager says.
      {"%ProgramFiles%\\a.dll", true, "C:\\Program Files (x86)\\a.dll"},
      {"b.dll", true, "D:\\Win\\SysWOW64\\b.dll"},
  };
  // Every row here must resolve to a file; only the path varies.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    const ModulePath resolved =
        ResolveModulePath(c.module, BuildModuleEnvironment(sources, c.wow64), c.wow64);
    EXPECT_EQ(resolved.location, ModuleLocation::kFile);
    EXPECT_EQ(resolved.path, c.path);
  }
  // TEMP is the user's even where the machine defines one.
  EXPECT_EQ(
      ResolveModulePath("%TEMP%\\a.dll", BuildModuleEnvironment(sources, false), false).location,
      ModuleLocation::kUnresolved);
}

// Only systemRoot and programFilesDir are given, as on a 32-bit system. With wow64 set,
// %ProgramFiles% then falls back to programFilesDir because no x86 folder exists.
// %ProgramFiles(x86)% stays unresolved and ProgramW6432 is not defined. The empty
// ModuleEnvironment at the end has no Windows folder at all, so even a bare name is unresolved.
TEST(ModulePaths, ThirtyTwoBitWindowsHasNoX86Folders) {
  EnvironmentSources sources;
  sources.systemRoot = "C:\\WINNT";
  sources.programFilesDir = "C:\\Program Files";
  // Built once and shared by the three checks below, since none of them changes it.
  const ModuleEnvironment environment = BuildModuleEnvironment(sources, true);
  EXPECT_EQ(ResolveModulePath("%ProgramFiles%\\a.dll", environment, true).path,
            "C:\\Program Files\\a.dll");
  const ModulePath x86 = ResolveModulePath("%ProgramFiles(x86)%\\a.dll", environment, true);
  EXPECT_EQ(x86.location, ModuleLocation::kUnresolved);
  // Find yields a pointer, nullptr when the name is absent.
  EXPECT_EQ(environment.Find("ProgramW6432"), nullptr);
  // Without a known Windows folder a bare name cannot be placed.
  EXPECT_EQ(ResolveModulePath("a.dll", ModuleEnvironment{}, false).location,
            ModuleLocation::kUnresolved);
}

// Worked example: in "%A%\%b%\%a%\100%", %a% repeats A in another case and is dropped, keeping the
// first spelling. The trailing "100%" has no closing sign and names nothing, giving {"A", "b"}. In
// "%SystemRoot%%windir%x" the closing sign of one reference is not reused as the opening of
// another, so both names are found.
TEST(ModulePaths, ListsEachReferenceOnce) {
  EXPECT_EQ(ReferencedVariables("%A%\\%b%\\%a%\\100%"), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(ReferencedVariables("%SystemRoot%%windir%x"),
            (std::vector<std::string>{"SystemRoot", "windir"}));
}

}  // namespace
}  // namespace pw
