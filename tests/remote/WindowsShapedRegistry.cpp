/*
 * Builds, once per process, regedit-style text for a registry shaped like a 64-bit Windows
 * SOFTWARE hive, together with the facts tests check against it. Build first deletes SOFTWARE.
 * Builder then appends key lines with each parent before its children: the top SOFTWARE level, the
 * native Microsoft\Windows\CurrentVersion\Explorer\Browser Helper Objects path padded with listed
 * and generated sibling names, a thinner Wow6432Node copy, and CLSID class keys. Every level goes
 * through Level, which sorts with WindowsOrder, so the recorded object lists and before-counts
 * follow the order Windows enumerates. BuildClasses must run after BuildPath, because it reads the
 * object lists that BuildPath records.
 */
#include "WindowsShapedRegistry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "SambaServer.h"

namespace pw::test {
namespace {

// Prefix of every key header; the trailing backslash lets Key append a path such as
// SOFTWARE\Microsoft directly.
constexpr char kHklm[] = "HKEY_LOCAL_MACHINE\\";

// Names as a SOFTWARE hive of a 64-bit Windows 10 computer with some software installed might
// hold them; the fillers bring each level to its size.
const char* const kSoftware[] = {"7-Zip",    "Classes",
                                 "Clients",  "DefaultUserEnvironment",
                                 "Google",   "Intel",
                                 "Khronos",  "Macromedia",
                                 "Mozilla",  "ODBC",
                                 "OEM",      "Partner",
                                 "Policies", "RegisteredApplications",
                                 "Setup",    "VMware, Inc.",
                                 "Windows"};

// Siblings of "Windows" under Microsoft that sort before it: all 81 are kept on the native path
// and every second one, 41 names, on the Wow6432Node path.
const char* const kMicrosoft[] = {".NETFramework",
                                  "Active Setup",
                                  "ActiveSync",
                                  "ADs",
                                  "Advanced INF Setup",
                                  "ALG",
                                  "AllUserInstallAgent",
                                  "AppServiceProtocols",
                                  "AppV",
                                  "Assistance",
                                  "AuthHost",
                                  "BestPractices",
                                  "BidInterface",
                                  "Chkdsk",
                                  "COM3",
                                  "Command Processor",
                                  "Cryptography",
                                  "CTF",
                                  "DataAccess",
                                  "DataSharing",
                                  "DevDiv",
                                  "Device Association Framework",
                                  "DeviceReg",
                                  "Dfrg",
                                  "DFS",
                                  "DirectDraw",
                                  "DirectInput",
                                  "DirectMusic",
                                  "DirectPlay8",
                                  "DirectShow",
                                  "DirectX",
                                  "Driver Signing",
                                  "DRM",
                                  "DusmSvc",
                                  "EdgeUpdate",
                                  "EnterpriseCertificates",
                                  "ESENT",
                                  "EventSystem",
                                  "Fax",
                                  "FTH",
                                  "GameOverlay",
                                  "Hvsi",
                                  "IdentityStore",
                                  "IMAPI",
                                  "IME",
                                  "InputMethod",
                                  "Internet Explorer",
                                  "LanguageOverlay",
                                  "MediaPlayer",
                                  "MMC",
                                  "Mobile",
                                  "MSDTC",
                                  "MSMQ",
                                  "Multimedia",
                                  "NET Framework Setup",
                                  "Netsh",
                                  "Network",
                                  "Ole",
                                  "OneDrive",
                                  "Optimization",
                                  "PCHealth",
                                  "PolicyManager",
                                  "Rpc",
                                  "Security Center",
                                  "SecurityManager",
                                  "Sensors",
                                  "Shell",
                                  "SpeechRuntime",
                                  "SQMClient",
                                  "StrongName",
                                  "SystemCertificates",
                                  "TabletTip",
                                  "Tracing",
                                  "TPM",
                                  "UEV",
                                  "Updates",
                                  "UPnP Device Host",
                                  "VisualStudio",
                                  "WAB",
                                  "WBEM",
                                  "Wcmsvc"};
// Sorted after "Windows".
const char* const kMicrosoftAfter[] = {"Windows Advanced Threat Protection",
                                       "Windows Defender",
                                       "Windows Desktop Search",
                                       "Windows Mail",
                                       "Windows Media Device Manager",
                                       "Windows Media Foundation",
                                       "Windows Messaging Subsystem",
                                       "Windows NT",
                                       "Windows Photo Viewer",
                                       "Windows Portable Devices",
                                       "Windows Script Host",
                                       "Windows Search",
                                       "WindowsRuntime",
                                       "Wisp",
                                       "WlanSvc",
                                       "Wow64",
                                       "WSDAPI",
                                       "WwanSvc",
                                       "XAML"};

// Children of CurrentVersion; the 25 names above the marker comment sort before "Explorer", so
// beforeExplorer is 25 on the native path.
const char* const kCurrentVersion[] = {
    "AccountPicker", "ActionCenter", "AdvertisingInfo", "App Management", "App Paths", "AppHost",
    "Applets", "ApplicationFrame", "AppModel", "AppReadiness", "Appx", "Audio", "Authentication",
    "AutoRotation", "BITS", "Census", "ClosedCaptioning", "CloudStore", "Communications",
    "Component Based Servicing", "Control Panel", "Controls Folder", "DateTime", "Device Installer",
    "DriverSearching",
    // after "Explorer"
    "Ext", "Extensions", "FileAssociations", "Flighting", "Group Policy", "Hints", "Holographic",
    "Installer", "Internet Settings", "Lock Screen", "MMDevices", "Notifications", "OOBE",
    "Personalization", "Policies", "PreviewHandlers", "Reliability", "Run", "RunOnce", "Setup",
    "SharedDLLs", "Shell Extensions", "ShellCompatibility", "SMDEn", "Telephony", "ThemeManager",
    "Themes", "Uninstall", "URL", "WindowsUpdate", "WINEVT", "WSMAN"};

// Children of Explorer; the 10 names above the marker sort before "Browser Helper Objects"
// ("Brokers" wins on K before W), which gives beforeBho 10 on the native path.
const char* const kExplorer[] = {
    "AAM", "Advanced", "AppKey", "Associations", "AutoComplete", "AutoplayHandlers", "Banners",
    "BitBucket", "BootLocale", "Brokers",
    // after "Browser Helper Objects"
    "Capabilities", "CommandStore", "ControlPanel", "Desktop", "DeviceUpdateLocations",
    "DriveIcons", "FileExts", "FindExtensions", "FolderDescriptions", "HideDesktopIcons", "KindMap",
    "MyComputer", "NewShortcutHandlers", "RemoteComputer", "SearchPlatform", "Shell Folders",
    "ShellExecuteHooks", "StartMenu", "User Shell Folders", "VisualEffects", "VolumeCaches"};

// Windows lists subkeys in the order of their upper-cased names.
bool WindowsOrder(const std::string& a, const std::string& b) {
  // Compares upper-cased bytes, with a shorter prefix first: "Active Setup" precedes "ADs" because
  // C < D, and "Windows NT" precedes "WindowsRuntime" because a space is below R.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The unsigned char cast keeps bytes above 127 from reaching toupper as negative values, which
    // it does not accept.
    return std::toupper(static_cast<unsigned char>(x)) <
           std::toupper(static_cast<unsigned char>(y));
  });
}

// Index of the first exact match, which on a Level-sorted list equals the number of keys
// enumerated before it; a name that is not present yields names.size().
int CountBefore(const std::vector<std::string>& names, std::string_view name) {
  auto it = std::find(names.begin(), names.end(), name);
  return static_cast<int>(it - names.begin());
}

// Deterministic for a given seed, so every process builds the same identifiers; x is scrambled
// from the seed, and each next() call advances it by three shift-xor steps.
std::string Guid(unsigned seed) {
  unsigned x = seed * 2654435761u + 0x9E3779B9u;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  char text[40];
  // Braced 8-4-4-4-12 hex layout: the third group's top nibble is forced to 4 and the fourth
  // group's top two bits to 10; the 38 characters plus the terminator fit the 40-byte buffer.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%04X%08X}", next(), next() & 0xFFFF,
                (next() & 0x0FFF) | 0x4000, (next() & 0x3FFF) | 0x8000, next() & 0xFFFF, next());
  return text;
}

// Appends key lines to the referenced shape's lines, so it must not outlive that shape.
class Builder {
 public:
  explicit Builder(WindowsShapedRegistry& shape) : m_shape(shape) {}

  // Writes the header for HKEY_LOCAL_MACHINE\path, then each value line exactly as given, already
  // in regedit form.
  void Key(const std::string& path, const std::vector<std::string>& values = {}) {
    m_shape.lines.push_back("[" + std::string(kHklm) + path + "]");
    for (const std::string& v : values) m_shape.lines.push_back(v);
  }

  // Children of `parent` in Windows' order; returns them.
  std::vector<std::string> Level(const std::string& parent, std::vector<std::string> names) {
    // Sorting before emitting makes the line order equal to the enumeration order on which the
    // before-counts are measured.
    std::sort(names.begin(), names.end(), WindowsOrder);
    // std::unique compares exactly, so only identical adjacent names are dropped.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Only the child headers are written; the parent's header must already be in lines.
    for (const std::string& name : names) Key(parent + "\\" + name);
    return names;
  }

 private:
  WindowsShapedRegistry& m_shape;
};

std::vector<std::string> Names(const char* const* first, const char* const* last) {
  return std::vector<std::string>(first, last);
}

// The BHO path below `software`, with `microsoftSize` keys beside "Windows" and the other levels
// as in the lists above (the 32-bit twin keeps every `step`-th of them).
void BuildPath(Builder& b, WindowsShapedRegistry& shape, const std::string& software,
               int microsoftSize, int step, const std::vector<std::string>& objects, bool native) {
  // Keeps indices 0, step, 2*step and so on: step 1 keeps every name and step 2 keeps indices 0,
  // 2, 4; step must be positive.
  auto every = [step](std::vector<std::string> names) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i % step == 0) kept.push_back(names[i]);
    }
    return kept;
  };
  std::vector<std::string> microsoft = every(Names(std::begin(kMicrosoft), std::end(kMicrosoft)));
  std::vector<std::string> after =
      every(Names(std::begin(kMicrosoftAfter), std::end(kMicrosoftAfter)));
  // Fillers like the many per-product keys a real hive has, spread over the alphabet before
  // "Windows".
  for (int i = 0; static_cast<int>(microsoft.size() + after.size()) < microsoftSize; ++i) {
    char name[48];
    // i=0 gives "App Component 000", i=1 gives "Brt Component 001" and i=2 gives "Cet Component
    // 002". The first letter only runs from A to V, so each filler sorts before "Windows". On the
    // native path, the 81 + 19 listed names leave 170 fillers to reach 270.
    std::snprintf(name, sizeof name, "%c%s Component %03d", "ABCDEFGHIJKLMNOPQRSTUV"[i % 22],
                  i % 3 == 0 ? "pp" : (i % 3 == 1 ? "rt" : "et"), i);
    microsoft.push_back(name);
  }
  // The after-Windows names are added only after the loop, whose condition already counted them.
  microsoft.insert(microsoft.end(), after.begin(), after.end());
  // Windows is added last and sorted into place by Level, which also emits its key before
  // CurrentVersion is written below it.
  microsoft.push_back("Windows");
  const std::string ms = software + "\\Microsoft";
  // Replaced by the sorted list, so that CountBefore later sees enumeration order.
  microsoft = b.Level(ms, microsoft);

  const std::string cv = ms + "\\Windows\\CurrentVersion";
  // CurrentVersion is the only child emitted under Windows, and its header must come before the
  // Level of its own children.
  b.Key(cv);
  std::vector<std::string> current =
      every(Names(std::begin(kCurrentVersion), std::end(kCurrentVersion)));
  current.push_back("Explorer");
  current = b.Level(cv, current);

  const std::string ex = cv + "\\Explorer";
  std::vector<std::string> explorer = every(Names(std::begin(kExplorer), std::end(kExplorer)));
  explorer.push_back("Browser Helper Objects");
  explorer = b.Level(ex, explorer);

  const std::string bho = ex + "\\Browser Helper Objects";
  // A sorted copy, so the bare-key pattern and the recorded object lists follow enumeration order
  // rather than the caller's order.
  std::vector<std::string> sorted = objects;
  std::sort(sorted.begin(), sorted.end(), WindowsOrder);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Most objects carry a name and "NoExplorer"; a few are bare keys.
    if (i % 5 == 4) {
      // Bare keys fall at sorted positions 4, 9, 14 and so on: eight of the 44 native objects and
      // two of the 12 wow64 ones.
      b.Key(bho + "\\" + sorted[i]);
    } else {
      // Default value "Helper i", where i is the sorted position, plus a NoExplorer DWORD of 1.
      b.Key(bho + "\\" + sorted[i],
            {"@=\"Helper " + std::to_string(i) + "\"", "\"NoExplorer\"=dword:00000001"});
    }
  }
  // Only the native call records the before-counts; the Wow6432Node call supplies just its object
  // list.
  if (native) {
    shape.nativeObjects = sorted;
    // Every Microsoft child except Windows itself, so 270 when microsoftSize is 270.
    shape.besideWindows = static_cast<int>(microsoft.size()) - 1;
    // 251 on the native path: the 81 listed names plus the 170 fillers, all of which sort before
    // Windows.
    shape.beforeWindows = CountBefore(microsoft, "Windows");
    shape.beforeExplorer = CountBefore(current, "Explorer");
    shape.beforeBho = CountBefore(explorer, "Browser Helper Objects");
  } else {
    shape.wow64Objects = sorted;
  }
}

// Adds a class key for most objects in the list and records each key made in shape.classes;
// patterns in the index i decide which parts each key lacks.
void BuildClasses(Builder& b, WindowsShapedRegistry& shape, const std::string& clsid,
                  const std::vector<std::string>& objects, const std::string& folder) {
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i % 7 == 6) continue;  // registered as an object, but no class key
    // Skipping at i = 6, 13, 20 and so on leaves 38 classes for the 44 native objects and 11 for
    // the 12 wow64 ones.
    ShapedClass c;
    c.path = clsid + "\\" + objects[i];
    // At i = 10, 21 and so on the name is empty, so the key gets no default value.
    c.name = i % 11 == 10 ? "" : "Helper Object " + std::to_string(i);
    // At i = 8, 17, 26 and so on there is no module and so no InprocServer32 key; expandable then
    // stays false.
    if (i % 9 != 8) {
      // Every third index stores a %ProgramFiles% path as REG_EXPAND_SZ. In the native list, i=0
      // gives %ProgramFiles%\Native\Vendor 0\helper0.dll and i=1 gives C:\Program
      // Files\Native\Vendor 1\helper1.dll.
      c.expandable = i % 3 == 0;
      c.module = (c.expandable ? "%ProgramFiles%\\" : "C:\\Program Files\\") + folder +
                 "\\Vendor " + std::to_string(i % 13) + "\\helper" + std::to_string(i) + ".dll";
    }
    // The class key's header is written before its InprocServer32 child, keeping parents before
    // children.
    b.Key(c.path, c.name.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{"@=" + RegeditString(c.name)});
    if (!c.module.empty()) {
      b.Key(c.path + "\\InprocServer32",
            {"@=" + (c.expandable ? RegeditExpandString(c.module) : RegeditString(c.module)),
             "\"ThreadingModel\"=\"Apartment\""});
    }
    // Recorded even when both name and module are empty, so bare class keys appear in the list
    // too.
    shape.classes.push_back(c);
  }
}

WindowsShapedRegistry Build() {
  WindowsShapedRegistry shape;
  // Samba makes a few keys of its own below SOFTWARE when it creates a registry; they would
  // come first in every list. Start from nothing (Samba adds what it needs back at its start,
  // after the keys here).
  shape.lines.push_back("[-" + std::string(kHklm) + "SOFTWARE]");
  Builder b(shape);
  std::vector<std::string> software = Names(std::begin(kSoftware), std::end(kSoftware));
  software.push_back("Microsoft");
  software.push_back("Wow6432Node");
  software = b.Level("SOFTWARE", software);
  // 8 here: the kSoftware names through "Macromedia" sort before Microsoft.
  shape.beforeMicrosoft = CountBefore(software, "Microsoft");

  // 44 native objects (three the shipped database knows), 12 in the 32-bit view of which four
  // are registered in both.
  std::vector<std::string> native = {"{0055C089-8582-441B-A0BF-17B458C2A3A8}",
                                     "{01E04581-4EEE-11d0-BFE9-00AA005B4383}",
                                     "{037C06D5-3893-49E8-9AC0-41F7524AFBF5}"};
  // Guid(0) through Guid(40) fill the list after the three fixed ids.
  for (unsigned i = 0; native.size() < 44; ++i) native.push_back(Guid(i));
  // native[10] to native[13] are Guid(7) to Guid(10), the four objects registered in both views.
  std::vector<std::string> wow64(native.begin() + 10, native.begin() + 14);
  // Guid(100) to Guid(107) bring the list to twelve.
  for (unsigned i = 100; wow64.size() < 12; ++i) wow64.push_back(Guid(i));

  // Native path: 270 keys beside Windows, with every listed name kept.
  BuildPath(b, shape, "SOFTWARE", 270, 1, native, true);
  // Emits the Wow6432Node children, among them Microsoft and Classes, before the deeper keys
  // written under them; the returned list is not needed.
  b.Level("SOFTWARE\\Wow6432Node", {"Classes", "Google", "Microsoft", "Mozilla", "Policies"});
  // 32-bit twin: 90 keys beside Windows and every second listed name.
  BuildPath(b, shape, "SOFTWARE\\Wow6432Node", 90, 2, wow64, false);

  b.Key("SOFTWARE\\Classes\\CLSID");
  BuildClasses(b, shape, "SOFTWARE\\Classes\\CLSID", shape.nativeObjects, "Native");
  b.Key("SOFTWARE\\Wow6432Node\\Classes\\CLSID");
  BuildClasses(b, shape, "SOFTWARE\\Wow6432Node\\Classes\\CLSID", shape.wow64Objects, "x86");
  return shape;
}

}  // namespace

// A function-local static, built on the first call (initialization is safe under concurrent first
// calls) and then shared by every caller.
const WindowsShapedRegistry& WindowsShapedRegistryText() {
  static const WindowsShapedRegistry shape = Build();
  return shape;
}

}  // namespace pw::test
