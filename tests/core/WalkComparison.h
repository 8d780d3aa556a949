#pragma once
// Runs the one-open scan and the level-by-level walk over one registry and describes what each
// gave, so a test can demand that both agree for any backend.
#include <string>
#include <vector>

#include "ReferenceWalks.h"
#include "platform/MessageText.h"
#include "platform/Notifier.h"
#include "platform/RegistryService.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw::test {

enum class ScanMethod { kDirectOpen, kLevelWalk };

// Everything a user could see of one scan: the connection result, the walk error, the messages
// shown, and every row with all its fields, in order.
inline std::string DescribeScan(RegistryService& registry, const MessageTextService& texts,
                                const std::string& database, const std::string& machine,
                                ScanMethod method) {
  struct Collect final : Notifier {
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
  } notifier;
  ObjectScanner scanner(registry, texts, notifier);
  // Empty: the database embedded in the program.
  if (database.empty()) {
    scanner.LoadDatabase();
  } else {
    scanner.LoadDatabase(database.data(), database.size());
  }
  XmlNavigator results;
  results.SetDocument("");
  Result connect = kErrorSuccess, walkError = kErrorSuccess;
  if (method == ScanMethod::kDirectOpen) {
    // What the level walk reads: the native view, no classes.
    scanner.SetOptions(ScanOptions{true, false, false});
    scanner.ScanRegistry(results, machine);
    connect = scanner.ConnectResult();
    walkError = scanner.WalkError();
  } else {
    WalkOutcome walked =
        ScanRegistryByWalk(registry, texts, notifier, scanner.Databases(), results, machine);
    connect = walked.connect;
    walkError = walked.walkError;
  }
  std::string out =
      "connect " + FormatResultCode(connect) + ", walk " + FormatResultCode(walkError) + "\n";
  for (const std::string& text : notifier.shown) out += "message: " + text + "\n";
  results.ResetPosition();
  out += results.FindElement("BrowserHelperObjects") ? "root\n" : "no root\n";
  for (const ObjectRecord& r : ReadResults(results)) {
    out += "row " + r.id + (r.known ? " known " : " unknown ") + r.risk + "|" + r.type + "|" +
           r.file + "|" + r.desc + "|" + r.link + "\n";
  }
  return out;
}

}  // namespace pw::test
