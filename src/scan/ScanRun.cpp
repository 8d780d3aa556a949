/*
 * Runs one scan from connection to disconnection and reads the results document back as rows.
 * RunScan rejects an address that names no computer, opens the IPC share with credentials chosen
 * by mode, may start Remote Registry through a guard, has the scanner walk the registry into the
 * results, passes each row from ReadResults to onRow, then restores the service and disconnects.
 * Every failure becomes a ScanOutcome and a message through the notifier. ReadCurrentObject and
 * ReadLoad expect the navigator on a BHO element and leave it there.
 */
#include "scan/ScanRun.h"

#include <optional>

#include "platform/TargetNames.h"
#include "xml/XmlError.h"

namespace pw {

// A null session passes present but empty strings, current credentials pass none at all, and admin
// mode passes the given ones; those views point into userName and password, which must outlive the
// result.
ModeCredentials CredentialsForMode(CredentialMode mode, const std::string& userName,
                                   const std::string& password) {
  switch (mode) {
    case CredentialMode::NullSession:
      return {std::string_view(), std::string_view()};
    case CredentialMode::CurrentCredentials:
      return {std::nullopt, std::nullopt};
    case CredentialMode::AdminCredentials:
      break;
  }
  return {std::string_view(userName), std::string_view(password)};
}

const char* ViewName(const ObjectRecord& record) {
  return record.wow64 ? kWow64View.name : kNativeView.name;
}

// Starts from the top on every call; no BrowserHelperObjects element gives an empty list.
std::vector<ObjectRecord> ReadResults(XmlNavigator& results) {
  std::vector<ObjectRecord> records;
  results.ResetPosition();
  if (!results.FindElement("BrowserHelperObjects")) return records;
  results.IntoElement();
  while (results.FindElement("BHO")) records.push_back(ReadCurrentObject(results));
  return records;
}

ObjectRecord ReadCurrentObject(XmlNavigator& results) {
  ObjectRecord record;
  record.id = results.GetAttribute("id");
  record.risk = results.GetAttribute("risk");
  record.type = results.GetAttribute("type");
  record.file = results.GetAttribute("file");
  record.desc = results.GetAttribute("desc");
  record.link = results.GetAttribute("link");
  // Known is judged by whether the risk attribute exists, not by its value.
  record.known = results.HasAttribute("risk");
  record.database = results.GetAttribute("database");
  // Any view text other than the wow64 name reads as native.
  record.wow64 = results.GetAttribute("view") == kWow64View.name;
  record.registeredName = results.GetAttribute("name");
  record.module = results.GetAttribute("module");
  record.load = ReadLoad(results);
  record.moduleFile = ReadModuleFile(results);
  return record;
}

// Steps into the object and always steps out again, whether or not a Load element is there.
// Children carrying text become reasons and those carrying state become users; any other child is
// skipped, and verdict or state text that does not parse reads as Unknown.
LoadReport ReadLoad(XmlNavigator& results) {
  LoadReport load;
  results.ResetChildPosition();
  results.IntoElement();
  if (results.FindElement("Load")) {
    load.verdict =
        VerdictFromText(results.GetAttribute("machine")).value_or(MachineVerdict::Unknown);
    results.IntoElement();
    while (results.FindElement()) {
      if (results.HasAttribute("text")) {
        load.reasons.push_back(results.GetAttribute("text"));
      } else if (results.HasAttribute("state")) {
        load.users.push_back(
            {results.GetAttribute("sid"), results.GetAttribute("name"),
             UserStateFromText(results.GetAttribute("state")).value_or(UserLoadState::Unknown)});
      }
    }
    results.OutOfElement();
  }
  results.OutOfElement();
  return load;
}

std::chrono::milliseconds WholeScanLimit(unsigned operationTimeoutMs) {
  // Widened to unsigned long long before multiplying, so a large timeout cannot wrap: 20000 ms
  // gives 210000 ms.
  return std::chrono::milliseconds(10ull * operationTimeoutMs + 10000);
}

std::string IncompleteScanMessage(const MessageTextService& messages, Result code) {
  return MessageTextOrCode(messages, code) +
         "\n\nPart of the registry could not be read, so the list may be incomplete.";
}

ScanOutcome RunScan(ScanParts parts, const std::string& address, CredentialMode mode,
                    const std::string& userName, const std::string& password,
                    const std::function<void(const ObjectRecord&)>& onRow) {
  const bool remote = address != kLocalAddress;
  std::string machineName;
  if (remote && NoComputerReason(address) != nullptr) {
    // An empty address entry reads 0.0.0.0; nothing is sent anywhere for it.
    parts.notifier.ShowMessage(kLoginFailedText);
    return ScanOutcome::LoginFailed;
  }
  if (remote) {
    ModeCredentials credentials = CredentialsForMode(mode, userName, password);
    // Connect returns 0 on failure.
    if (parts.connection.Connect(address, kIpcShare, credentials.userName, credentials.password,
                                 0) == 0) {
      parts.notifier.ShowMessage(kLoginFailedText);
      return ScanOutcome::LoginFailed;
    }
    machineName = address;
  }

  // Whatever ends the scan, the service is put back and the plan learns how it went.
  struct ServiceGuard {
    ServiceStartPlan* plan;
    std::optional<RemoteRegistryStarter> starter;
    // Runs on every way out, including early returns and exceptions not caught below, and copies
    // the final report into the plan. Restore does nothing here when it was already called.
    ~ServiceGuard() {
      if (!starter) return;
      starter->Restore();
      plan->report = starter->Report();
    }
  } service{parts.serviceStart, std::nullopt};
  // Only a remote target with a plan gets a start attempt; used tells the caller one was made.
  if (remote && service.plan != nullptr) {
    service.plan->used = true;
    service.starter.emplace(service.plan->control, address, service.plan->waits);
    if (!service.starter->Prepare()) {
      parts.notifier.ShowMessage(
          ServiceStartFailureMessage(parts.scanner.Messages(), service.starter->Report()));
      // Undone at once, so a start type changed before the failure is given back before returning.
      if (!service.starter->Restore()) {
        parts.notifier.ShowMessage(
            ServiceRestoreFailureMessage(parts.scanner.Messages(), service.starter->Report()));
      }
      parts.connection.Disconnect(address, kIpcShare, kConnectUpdateProfile, 1);
      return ScanOutcome::RegistryUnavailable;
    }
  }

  ScanOutcome outcome = ScanOutcome::Completed;
  try {
    // The return value is not used; ConnectResult tells whether the registry connected.
    parts.scanner.ScanRegistry(parts.results, machineName);
    if (parts.scanner.ConnectResult() != kErrorSuccess) {
      outcome = ScanOutcome::RegistryUnavailable;
    } else {
      // Rows are handed on only after the whole walk, and only when the registry connected.
      for (const ObjectRecord& record : ReadResults(parts.results)) onRow(record);
      if (parts.afterRows) parts.afterRows(machineName);
      // A walk error keeps the rows already passed on but marks the list incomplete.
      if (parts.scanner.WalkError() != kErrorSuccess) {
        outcome = ScanOutcome::Incomplete;
        parts.notifier.ShowMessage(
            IncompleteScanMessage(parts.scanner.Messages(), parts.scanner.WalkError()));
      }
    }
  } catch (const XmlError& error) {
    // Only XML errors and allocation failures are caught; any other exception leaves the function,
    // with the guard still restoring the service.
    outcome = ScanOutcome::Abandoned;
    parts.notifier.ShowMessage("The scan was abandoned because of an internal XML error (" +
                               FormatResultCode(error.Code()) + "): " + error.what());
  } catch (const std::bad_alloc&) {
    outcome = ScanOutcome::Abandoned;
    parts.notifier.ShowMessage("The scan was abandoned: not enough memory.");
  }

  // Restored before disconnecting, so that a failure is reported and can change the outcome;
  // ServiceNotRestored replaces only Completed, so an earlier failure stays the outcome.
  if (service.starter && !service.starter->Restore()) {
    parts.notifier.ShowMessage(
        ServiceRestoreFailureMessage(parts.scanner.Messages(), service.starter->Report()));
    if (outcome == ScanOutcome::Completed) outcome = ScanOutcome::ServiceNotRestored;
  }

  if (remote) parts.connection.Disconnect(address, kIpcShare, kConnectUpdateProfile, 1);
  return outcome;
}

}  // namespace pw
