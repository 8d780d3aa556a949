#pragma once
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/SiteDatabase.h"
#include "platform/MessageText.h"
#include "platform/Notifier.h"
#include "platform/RegistryService.h"
#include "xml/XmlNavigator.h"

namespace pw {

// The scan engine: owns the object database and walks a target's registry down to the
// Browser Helper Objects key, recording every subkey in the results document.
class ObjectScanner {
 public:
  ObjectScanner(RegistryService& registry, const MessageTextService& messages, Notifier& notifier);
  virtual ~ObjectScanner();
  ObjectScanner(const ObjectScanner&) = delete;
  ObjectScanner& operator=(const ObjectScanner&) = delete;

  // The object database (database/ObjectDatabase.cpp).
  bool LoadDatabase();                                    // the text embedded in the program
  bool LoadDatabase(const char* text, std::size_t size);  // null text: "missing", returns false
  bool LookupObject(const std::string& id, std::string& risk, std::string& type, std::string& file,
                    std::string& desc, std::string& link);
  // Databases of the site, looked up in this order before the loaded one.
  void SetSiteDatabases(SiteDatabases databases) { m_siteDatabases = std::move(databases); }
  // Which database LookupObject answers from for id: a site database's name,
  // kBuiltInDatabaseName for the loaded one, "" when none knows it.
  std::string LookupSource(const std::string& id) const;
  // The same lookup by walking the entries with the navigator. LookupObject answers from an
  // index built by the same walk when the database is loaded; this is its reference.
  bool LookupObjectByWalk(const std::string& id, std::string& risk, std::string& type,
                          std::string& file, std::string& desc, std::string& link);

  // The registry walk. machineName: empty for the local computer, else the target's address.
  int ScanRegistry(XmlNavigator& results, const std::string& machineName);
  int WalkKey(RegKey parent, const std::string& expected, bool collect);
  static std::string NextKeyName(const std::string& name, bool& collect);
  void ShowSystemError(Result code);

  // What the last ScanRegistry met: the code of a failed registry connection (0 when it
  // connected), and the first failure below the root that may have cut the list short: a key
  // that exists but cannot be opened, or an enumeration ending with any code other than
  // ERROR_NO_MORE_ITEMS (0 when there was none).
  Result ConnectResult() const { return m_connectResult; }
  Result WalkError() const { return m_walkError; }
  const MessageTextService& Messages() const { return m_messages; }

 private:
  // What a lookup gives for one identifier: the fields the entry has, in lookup order.
  struct IndexedEntry {
    std::array<std::string, 5> fields;
    std::array<bool, 5> present{};
  };
  void BuildIndex();
  void RecordObject(const std::string& name);
  void NoteWalkError(Result code);

  XmlNavigator m_database;
  std::unordered_map<std::string, IndexedEntry> m_index;  // first entry of each identifier
  SiteDatabases m_siteDatabases;
  XmlNavigator* m_results = nullptr;
  RegistryService& m_registry;
  const MessageTextService& m_messages;
  Notifier& m_notifier;
  Result m_connectResult = kErrorSuccess;
  Result m_walkError = kErrorSuccess;
};

// Path names compare as the registry compares them: without regard to ASCII letter case.
bool KeyNamesEqual(std::string_view a, std::string_view b);

}  // namespace pw
