#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/ObjectDatabase.h"
#include "platform/MessageText.h"
#include "platform/Notifier.h"
#include "platform/OpenKeys.h"
#include "platform/RegistryService.h"
#include "scan/LoadState.h"
#include "xml/XmlNavigator.h"

namespace pw {

struct ModuleFileOptions;

// The most subkeys one key may yield to a walk. Far beyond any real computer; it bounds what a
// broken or hostile registry that never says "no more items" can make us read and hold.
inline constexpr std::uint32_t kMaxSubkeysPerKey = 10000;
// What a scan reads: which registry views (the native one and, on 64-bit Windows, the 32-bit
// one under Wow6432Node), and whether each object's registered class is read too.
struct ScanOptions {
  bool nativeView = true;
  bool wow64View = true;
  bool classInfo = true;
  bool loadState = true;  // whether the browser will load each object, for the machine and users
  // Each object's module file, read after the walk (scan/ModuleFiles.h); null: not read.
  const ModuleFileOptions* moduleFiles = nullptr;
};

// One registry view: where its objects and its classes are registered below HKLM.
struct RegistryView {
  const char* name;  // "native" or "wow64", as the results document records it
  const char* objectKey;
  const char* classKey;
};
extern const RegistryView kNativeView;
extern const RegistryView kWow64View;

// The longest class name or module path read, in bytes; anything longer is left out.
inline constexpr std::size_t kMaxClassValueBytes = 16 * 1024;
// The most objects whose classes are read together: on a remote target a chunk costs four
// exchanges whatever its size, and its rows are handed on when the chunk is read.
inline constexpr std::uint32_t kClassReadChunk = 64;

// The scan engine: owns the object database and walks a target's registry down to the
// Browser Helper Objects key, recording every subkey in the results document.
class ObjectScanner {
 public:
  ObjectScanner(RegistryService& registry, const MessageTextService& messages, Notifier& notifier);
  virtual ~ObjectScanner();
  ObjectScanner(const ObjectScanner&) = delete;
  ObjectScanner& operator=(const ObjectScanner&) = delete;

  // The object database (src/database), read once and looked up for every object found.
  bool LoadDatabase();                                    // the text embedded in the program
  bool LoadDatabase(const char* text, std::size_t size);  // null text: "missing", returns false
  std::size_t DatabaseEntries() const { return m_databases.MainEntries(); }
  // The loaded database, to be shared by other scanners (it never changes once loaded, so scans
  // on several threads read one copy instead of each parsing the text).
  SharedObjectDatabase Database() const { return m_databases.Main(); }
  void UseDatabase(SharedObjectDatabase database) { m_databases.SetMain(std::move(database)); }
  // Databases of the site, looked up in this order before the loaded one.
  void SetSiteDatabases(SiteDatabases databases) {
    m_databases.SetSiteDatabases(std::move(databases));
  }
  // What rates the objects a scan records.
  const DatabaseLookup& Databases() const { return m_databases; }

  // The scan. machineName: empty for the local computer, else the target's address. For each
  // view the options ask for, native first, opens the object key with one call from
  // HKEY_LOCAL_MACHINE and records its subkeys, each with its registered name and module when
  // class reads are on. Returns 1 when the registry connected, 0 when it did not.
  int ScanRegistry(XmlNavigator& results, const std::string& machineName);
  void SetOptions(const ScanOptions& options) { m_options = options; }
  const ScanOptions& Options() const { return m_options; }
  void ShowSystemError(Result code);

  // What the last scan met: the code of a failed registry connection (0 when it connected),
  // and the first failure below the root that may have cut the list short: a key that exists
  // but cannot be opened, or an enumeration ending with any code other than
  // ERROR_NO_MORE_ITEMS (0 when there was none).
  Result ConnectResult() const { return m_connectResult; }
  Result WalkError() const { return m_walkError; }
  const MessageTextService& Messages() const { return m_messages; }

  // Past this time the walk reads no more names and reports kErrorTimeout as its error, so a
  // whole scan is bounded however long a target lists. Any thread may move it (the window does
  // when it closes); it stays for later scans until changed.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);
  // Once *cancel is set the walk stops as at its deadline, with kErrorCancelled (Ctrl+C).
  void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }
  // Called after each object is recorded, with the results navigator on its element.
  void SetRecordObserver(std::function<void()> observer) { m_recordObserver = std::move(observer); }
  // The message shown when a remote target's registry cannot be connected; without one it is
  // RemoteRegistryConnectMessage's, which says what to do from the command line.
  void SetConnectMessage(std::function<std::string(Result)> message) {
    m_connectMessage = std::move(message);
  }
  // The last scan's browser report; none when it did not read the load state.
  const std::optional<BrowserReport>& Browser() const { return m_browser; }

 private:
  // What an object's class says of it: its registered name and its module, "" when none.
  struct ClassInfo {
    std::string name;
    std::string module;
  };
  // The load state's reads of one object, as its chunk's flights gave them.
  struct LoadReads {
    ObjectFacts facts;
    ObjectSettings machine;
    std::vector<ObjectSettings> users;  // in the order of m_load.userKeys
  };
  // One user's hive and the keys of it the load state reads, opened once per scan.
  struct UserKeys {
    std::string sid, name;
    RegistryCall ext, list, policyMain, preferenceMain, settings, approved, volatileEnvironment;
    HiveSettings hive;
  };
  // What the load state reads once per scan, and the keys it holds open for the objects' reads.
  struct LoadContext {
    bool active = false;
    bool moot = false;  // no browser runs: every verdict is decided without the objects' reads
    RegistryCall ext, list, policyMain, preferenceMain, settings;
    RegistryCall currentVersion, explorer, edgePolicy, wow64Node;
    MachineContext machine;
    std::optional<bool> windows64;
    std::vector<UserKeys> userKeys;
    std::string usersNote;  // said beside every object's reasons
  };
  // Where one chunk's load reads sit in its flights, and the keys they opened.
  struct LoadChunk {
    std::vector<std::size_t> objectAt, settingsAt, userSettingsAt;
    std::vector<RegKey> objectKeys, settingsKeys, userSettingsKeys;
    std::vector<std::pair<SettingRead*, std::size_t>> answers;  // a read and its call
  };
  void AddMachineOpens(RegKey root, std::vector<RegistryCall>& calls) const;
  void TakeMachineOpens(const std::vector<RegistryCall>& calls, std::size_t first);
  // The settings before the objects are listed; the object keys' counts of subkeys ride along.
  void PrepareLoadState(const std::string& machineName, const std::vector<RegKey>& objectKeys,
                        OpenKeys& open);
  // The users' hives the target has loaded, and their keys opened below `users` by `calls`.
  std::vector<std::string> FindUserHives(const std::string& machineName, RegKey* users,
                                         OpenKeys& open);
  void AddUserOpens(RegKey users, const std::vector<std::string>& hives,
                    std::vector<RegistryCall>& calls) const;
  void TakeUserOpens(const std::vector<std::string>& hives, const std::vector<RegistryCall>& calls);
  void ReadUserValues(OpenKeys& open);
  std::vector<std::string> LoggedOnUsers(RegKey users);
  LoadReport EvaluateLoad(const LoadReads& reads) const;
  void AddLoadOpens(RegKey root, const RegistryView& view, const std::vector<std::string>& ids,
                    std::vector<LoadReads>* loads, LoadChunk& chunk,
                    std::vector<RegistryCall>& calls) const;
  void TakeLoadOpens(const std::vector<RegistryCall>& calls, std::vector<LoadReads>* loads,
                     LoadChunk& chunk) const;
  void AddLoadQueries(std::vector<LoadReads>* loads, LoadChunk& chunk,
                      std::vector<RegistryCall>& calls) const;
  static void AddLoadCloses(const LoadChunk& chunk, std::vector<RegistryCall>& calls);
  static void TakeAnswers(LoadChunk& chunk, const std::vector<RegistryCall>& calls);
  void RecordLoad(const LoadReads& load);
  void RecordBrowser();
  void RecordDeferredLoads();
  // Closes that need not happen now: the keys pass to the scan's own, and ride its next batch.
  void CloseLater(const std::vector<RegistryCall>& closes, OpenKeys& open);
  void RecordObjects(RegKey root, RegKey key, const RegistryView& view);
  void RecordObject(const std::string& name, const RegistryView& view, const ClassInfo& info,
                    const LoadReads* load);
  void ReadClassInfo(RegKey root, const RegistryView& view, const std::vector<std::string>& ids,
                     std::vector<ClassInfo>* infos, std::vector<LoadReads>* loads);
  bool ReadClasses(RegKey root, const RegistryView& view, const std::vector<std::string>& ids,
                   std::vector<ClassInfo>* infos, std::vector<LoadReads>* loads, OpenKeys& open);
  void MakeCalls(std::vector<RegistryCall>& calls, OpenKeys& open);
  void NoteWalkError(Result code);
  bool EnumerationMustStop(std::uint32_t index);
  bool DeadlinePassed() const;

  DatabaseLookup m_databases;
  XmlNavigator* m_results = nullptr;
  RegistryService& m_registry;
  const MessageTextService& m_messages;
  Notifier& m_notifier;
  Result m_connectResult = kErrorSuccess;
  Result m_walkError = kErrorSuccess;
  std::atomic<std::chrono::steady_clock::rep> m_deadline{
      std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
  const std::atomic<bool>* m_cancel = nullptr;
  std::function<void()> m_recordObserver;
  std::function<std::string(Result)> m_connectMessage;
  ScanOptions m_options;
  LoadContext m_load;
  std::optional<BrowserReport> m_browser;
  std::vector<LoadReads> m_deferredLoads;  // until the module files are read
  OpenKeys* m_scanKeys = nullptr;          // during a scan: the keys its end closes
  std::vector<RegKey> m_closeLater;        // of those, the ones no longer needed
};

}  // namespace pw
