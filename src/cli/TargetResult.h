#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "scan/ScanRun.h"

namespace pw {

// What the scan of one target gave.
struct TargetResult {
  Target target;
  ScanOutcome outcome = ScanOutcome::Completed;
  std::string error;                  // one line; empty when the target was scanned completely
  std::vector<ObjectRecord> objects;  // in enumeration order (those read before a failure too)
  // What --start-remote-registry found, did and put back; none when the scan did not get as
  // far as the service, or was not asked to.
  std::optional<ServiceStartReport> service{};
  // Whether any browser that loads add-ons can run; none when the load state was not read.
  std::optional<BrowserReport> browser{};

  bool Scanned() const { return outcome == ScanOutcome::Completed; }
};

const char* SourceName(TargetKind kind);             // "remote", "local", "hive"
const char* ColourName(const ObjectRecord& object);  // "green", "yellow", "red"

}  // namespace pw
