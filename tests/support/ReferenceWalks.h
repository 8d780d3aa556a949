#pragma once
// Plain walks the tests hold the program's faster paths to: the registry descended level by
// level as a name-by-name reader would, and the database searched entry by entry.
#include <optional>
#include <string>

#include "database/ObjectDatabase.h"
#include "platform/MessageText.h"
#include "platform/Notifier.h"
#include "platform/RegistryService.h"
#include "xml/XmlNavigator.h"

namespace pw::test {

// The key path from HKEY_LOCAL_MACHINE down: the name expected below the key just opened, ""
// when there is none; collect is set for "Browser Helper Objects" alone (and cleared first).
std::string NextKeyName(const std::string& name, bool& collect);

// What a level walk met, as ObjectScanner reports it: 1 when a key below the root was opened,
// the connection's result, and the first failure that may have cut the list short.
struct WalkOutcome {
  int found = 0;
  Result connect = kErrorSuccess;
  Result walkError = kErrorSuccess;
};

// The native view's objects found by descending from HKLM one level at a time, each name of
// the path found by enumerating its parent (without regard to case), no class reads; each
// subkey of the Browser Helper Objects key becomes a BHO element rated by databases, as
// ObjectScanner::ScanRegistry records it. A failed connection shows its message on notifier.
// Every key is closed again, also when something throws.
WalkOutcome ScanRegistryByWalk(RegistryService& registry, const MessageTextService& messages,
                               Notifier& notifier, const DatabaseLookup& databases,
                               XmlNavigator& results, const std::string& machineName);

// The entry of id found by stepping through the database's entries with the navigator: the
// first entry with that id, each field searched after the one found before it.
std::optional<DatabaseEntry> FindByWalk(XmlNavigator& database, const std::string& id);

}  // namespace pw::test
