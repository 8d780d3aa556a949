/*
 * Walks the registry from the connected root down a fixed key path one level at a time, and
 * searches a database document entry by entry. At each level the walk enumerates the parent's
 * subkeys until the expected name turns up, and it records every subkey of the last key on the
 * path as a BHO element. NextKeyName supplies each level's expected name. LevelWalk::WalkKey
 * recurses through the path and keeps the first failure it meets. ScanRegistryByWalk connects,
 * wraps the output in one element and reports the outcome. When FindByWalk finds an entry, it
 * returns with the navigator still inside that entry.
 */
#include "ReferenceWalks.h"

#include "platform/KeyNames.h"
#include "platform/OpenKeys.h"
#include "scan/ObjectScanner.h"

namespace pw::test {
namespace {

// One link of the path: a key name and the name expected directly below it.
struct PathStep {
  const char* name;
  const char* next;
};

// Ordered from SOFTWARE down. NextKeyName is only fed names from this table, so its exact-case
// match is enough here; case only matters against the enumerated names.
constexpr PathStep kKeyPath[] = {
    {"SOFTWARE", "Microsoft"},
    {"Microsoft", "Windows"},
    {"Windows", "CurrentVersion"},
    {"CurrentVersion", "Explorer"},
    {"Explorer", "Browser Helper Objects"},
};
constexpr char kCollectKey[] = "Browser Helper Objects";

class LevelWalk {
 public:
  LevelWalk(RegistryService& registry, const DatabaseLookup& databases, XmlNavigator& results)
      : m_registry(registry), m_databases(databases), m_results(results) {}

  // Enumerates subkeys by index. With a non-empty expected name it stops at the first
  // case-insensitive match, recording each earlier name when collect is set. With an empty name it
  // runs to the end, so the collect level records every subkey and then returns 0. The result only
  // says whether this level's key opened, because the recursive result is ignored.
  int WalkKey(RegKey parent, const std::string& expected, bool collect) {
    std::string name;
    for (std::uint32_t index = 0;; ++index) {
      // Caps enumeration at kMaxSubkeysPerKey indices; reaching the cap is noted as
      // kPwTooManySubkeys.
      if (index == kMaxSubkeysPerKey) {
        Note(kPwTooManySubkeys);
        return 0;
      }
      name.clear();
      Result result = m_registry.EnumKey(parent, index, &name);
      if (result != kErrorSuccess) {
        // Running out of subkeys is the normal end and is not noted; any other code is.
        if (result != kErrorNoMoreItems) Note(result);
        return 0;
      }
      if (!expected.empty() && KeyNamesEqual(name, expected)) break;
      if (collect) Record(name);
    }
    RegKey key = 0;
    Result opened = m_registry.OpenKey(parent, name, 0, kKeyEnumerateSubKeys, &key);
    if (opened != kErrorSuccess) {
      Note(opened);
      return 0;
    }
    // The guard closes the key on the way out even if the recursion throws; Close shuts it once
    // the subtree is done.
    OpenKeys open(m_registry, key);
    bool nextCollect = collect;
    // Example: "Explorer" yields "Browser Helper Objects" with collect false; that name then
    // yields "" with collect true, so the next level collects everything.
    std::string next = NextKeyName(expected, nextCollect);
    if (!next.empty() || nextCollect) WalkKey(key, next, nextCollect);
    open.Close();
    return 1;
  }

  Result WalkError() const { return m_walkError; }

 private:
  // Only the first failure is kept, so WalkError reports what cut the walk short first.
  void Note(Result code) {
    if (m_walkError == kErrorSuccess) m_walkError = code;
  }
  // When a database knows the id, every entry field becomes an attribute, followed by the name of
  // the matching database.
  void Record(const std::string& name) {
    m_results.AddElement("BHO");
    m_results.SetAttribute("id", name);
    if (DatabaseMatch match = m_databases.Find(name)) {
      for (std::size_t i = 0; i < kEntryFieldCount; ++i) {
        m_results.SetAttribute(kEntryFields[i], match.entry->fields[i]);
      }
      m_results.SetAttribute("database", std::string(match.database));
    }
  }

  RegistryService& m_registry;
  const DatabaseLookup& m_databases;
  XmlNavigator& m_results;
  Result m_walkError = kErrorSuccess;
};

}  // namespace

std::string NextKeyName(const std::string& name, bool& collect) {
  collect = false;
  for (const PathStep& step : kKeyPath) {
    if (name == step.name) return step.next;
  }
  if (name == kCollectKey) collect = true;
  return {};
}

// Each char of machineName becomes one UTF-16 unit, so only ASCII names convert unchanged.
WalkOutcome ScanRegistryByWalk(RegistryService& registry, const MessageTextService& messages,
                               Notifier& notifier, const DatabaseLookup& databases,
                               XmlNavigator& results, const std::string& machineName) {
  WalkOutcome outcome;
  RegKey root = 0;
  outcome.connect =
      registry.ConnectRegistry(std::u16string(machineName.begin(), machineName.end()), &root);
  // On a failed connection nothing is added to results and found stays 0.
  if (outcome.connect != kErrorSuccess) {
    notifier.ShowMessage(MessageTextOrCode(messages, outcome.connect));
    return outcome;
  }
  OpenKeys open(registry, root);
  results.AddElement("BrowserHelperObjects");
  results.IntoElement();
  LevelWalk walk(registry, databases, results);
  outcome.found = walk.WalkKey(root, "SOFTWARE", false);
  outcome.walkError = walk.WalkError();
  results.OutOfElement();
  open.Close();
  return outcome;
}

std::optional<DatabaseEntry> FindByWalk(XmlNavigator& database, const std::string& id) {
  // Each search starts from the document's beginning, whatever position an earlier call left.
  database.ResetPosition();
  if (!database.FindElement("dataroot")) return std::nullopt;
  database.IntoElement();
  // FindElement with no name steps to the next sibling entry; IntoElement and OutOfElement keep
  // the search at entry level.
  while (database.FindElement()) {
    database.IntoElement();
    if (database.FindElement("id") && database.GetData() == id) {
      DatabaseEntry entry;
      // Fields are looked up in kEntryFields order; a field not found keeps present false.
      for (std::size_t i = 0; i < kEntryFieldCount; ++i) {
        if (database.FindElement(kEntryFields[i])) {
          entry.fields[i] = database.GetData();
          entry.present[i] = true;
        }
      }
      return entry;
    }
    database.OutOfElement();
  }
  return std::nullopt;
}

}  // namespace pw::test
