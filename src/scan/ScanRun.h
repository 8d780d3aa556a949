#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Notifier.h"
#include "scan/LoadState.h"
#include "scan/ModuleFiles.h"
#include "scan/ObjectScanner.h"
#include "scan/RemoteRegistryStart.h"
#include "scan/ShareConnection.h"
#include "xml/XmlNavigator.h"

namespace pw {

inline constexpr char kLocalAddress[] = "127.0.0.1";
inline constexpr char kIpcShare[] = "ipc$";
inline constexpr char kLoginFailedText[] = "Login Failed!";

// One BHO element of the results document; an absent attribute reads as empty text.
struct ObjectRecord {
  std::string id, risk, type, file, desc, link;
  bool known = false;      // the database knew the identifier (the element carries "risk")
  std::string database{};  // which database rated it (kBuiltInDatabaseName or a site database)
  bool wow64 = false;      // found in the 32-bit view (the element's "view" is "wow64")
  // The default values of the class key and its InprocServer32 key; empty when none.
  std::string registeredName{}, module{};
  LoadReport load{};  // whether the browser will load it; no verdict when not read
  std::optional<ModuleFileRecord> moduleFile{};  // none when not read or no module is named
};

// "native" or "wow64".
const char* ViewName(const ObjectRecord& record);
// What the object's risk code says of it; an object no database knows is red.
inline Rating RatingOf(const ObjectRecord& record) { return RatingForRisk(record.risk); }

// The user name and password a credential mode passes (std::nullopt: none at all).
struct ModeCredentials {
  std::optional<std::string_view> userName;
  std::optional<std::string_view> password;
};
ModeCredentials CredentialsForMode(CredentialMode mode, const std::string& userName,
                                   const std::string& password);

// The BHO elements of a results document, in document order.
std::vector<ObjectRecord> ReadResults(XmlNavigator& results);
// The BHO element the navigator is on.
ObjectRecord ReadCurrentObject(XmlNavigator& results);
// Its Load element, if any; the navigator stays on the BHO element.
LoadReport ReadLoad(XmlNavigator& results);

// The network operation timeout a scan uses unless told otherwise, and how long a whole scan may
// take given it: ten operations' worth and ten seconds more.
inline constexpr unsigned kDefaultOperationTimeoutMs = 20000;
std::chrono::milliseconds WholeScanLimit(unsigned operationTimeoutMs);

enum class ScanOutcome {
  Completed,            // every object was recorded
  LoginFailed,          // Connect failed; "Login Failed!" was shown
  RegistryUnavailable,  // the registry connection failed; its message was shown
  Incomplete,           // rows shown, but part of the registry could not be read (message shown)
  Abandoned,            // an XML error ended the scan (message shown)
  ServiceNotRestored,   // rows shown, but the Remote Registry service was left changed (message
                        // shown)
};

// The target's Remote Registry service started for the scan and put back after it.
struct ServiceStartPlan {
  ServiceControlService& control;
  ServiceWaits waits;
  bool used = false;  // the scan got as far as the service (a login that failed does not)
  ServiceStartReport report{};
};

struct ScanParts {
  ObjectScanner& scanner;
  ShareConnection& connection;
  XmlNavigator& results;  // emptied by the caller before the scan
  Notifier& notifier;
  ServiceStartPlan* serviceStart = nullptr;  // null: the service is left as it is
  // After every row has gone to onRow, while the target is still connected (machineName: ""
  // for the local computer); the window reads the module files here, the list never waiting.
  std::function<void(const std::string& machineName)> afterRows{};
};

// One scan of one target after the caller has read the mode and address: connect (not for
// 127.0.0.1), start the Remote Registry service when asked, walk the registry, hand each object
// to onRow in enumeration order, put the service back, tell the user of anything that went
// wrong, and cancel the connection. The window and the command line
// both run their scans through this.
ScanOutcome RunScan(ScanParts parts, const std::string& address, CredentialMode mode,
                    const std::string& userName, const std::string& password,
                    const std::function<void(const ObjectRecord&)>& onRow);

// The message for a walk that could not read everything.
std::string IncompleteScanMessage(const MessageTextService& messages, Result code);

}  // namespace pw
