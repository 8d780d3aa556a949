#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// One object of one target's result, as the json output gives it.
struct FleetObject {
  std::string id, risk, type, file, desc, link;
  std::string colour;  // "green", "yellow" or "red"
  bool known = false;
  std::string view;  // "native" or "wow64"
  std::string registeredName, module;
  std::string database;  // "" when no database knew it
};

// One target's result: a line of jsonl, an entry of json's "targets".
struct FleetTarget {
  std::string name, source;
  bool ok = true;
  std::string error;
  std::vector<FleetObject> objects;
};

enum class ComputerStatus { Scanned, Incomplete, Failed, Missing };

// One object across the fleet: every computer that has the identifier in that view.
struct ObjectRow {
  std::string id, view, colour, risk, type, file, desc, link, database;
  bool known = false;
  std::vector<std::string> registeredNames, modules;  // distinct, sorted
  std::vector<std::size_t> computers;                 // ComputerRow indices, in name order
  std::vector<std::size_t> newOn;                     // computers where it is new
  std::vector<std::size_t> goneFrom;                  // computers where it was and is no more
  bool newToFleet = false;                            // a baseline was given and had it nowhere
};

// One computer: its last result when it was given more than once.
struct ComputerRow {
  std::string name, source, error;
  ComputerStatus status = ComputerStatus::Scanned;
  std::size_t green = 0, yellow = 0, red = 0;
  bool isNew = false;                                // not in the baseline
  std::vector<std::size_t> newObjects, goneObjects;  // ObjectRow indices
};

struct FleetSummary {
  std::size_t computers = 0, scanned = 0, incomplete = 0, failed = 0;
  std::size_t greenObjects = 0, yellowObjects = 0, redObjects = 0;  // distinct rows by colour
  bool baseline = false;
  std::size_t newComputers = 0, missingComputers = 0;
  std::size_t newInstances = 0, goneInstances = 0;  // objects new on / gone from computers
  std::size_t newToFleet = 0, goneFromFleet = 0;    // distinct objects
};

// The fleet put together: objects red first and rarest first within a colour, computers by
// name. Objects are compared only where both runs read a computer completely, so that a failed
// scan does not make everything look new or gone.
struct FleetReport {
  std::vector<ObjectRow> objects;
  std::vector<ComputerRow> computers;
  FleetSummary summary;
};

FleetReport BuildFleetReport(const std::vector<FleetTarget>& current,
                             const std::vector<FleetTarget>* baseline);

struct PageOptions {
  std::string title = "Plugwarden fleet report";
  std::string generated;  // when and from what, shown under the title; may be empty
};

// The report as one self-contained HTML page: tables readable without scripting, a script that
// only filters, sorts and saves ratings, and a policy that lets the page load nothing.
std::string BuildReportPage(const FleetReport& report, const PageOptions& options);

}  // namespace pw
