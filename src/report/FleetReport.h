#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/DatabaseEntry.h"

namespace pw {

// Where an object stands with the browser on one computer, from the result's "load".
enum class LoadClass { Loads, Denied, Waiting, NoBrowser, Unknown };

struct FleetLoad {
  LoadClass state = LoadClass::Unknown;
  std::string verdict;  // what decided it, as the result words it; "" when not read
};

// One object's load from the machine's verdict and the states of the users the scan reached:
// it loads where the machine allows it and a user (or, with none read, the machine) does too.
FleetLoad ClassifyLoad(std::string_view machine, const std::vector<std::string>& userStates);

// The object's file as the result's "module_file" tells it; state "" where the result has none.
struct FleetFile {
  std::string state;                      // "present", "missing", "access denied", "not read"
  std::string sha256, signature, signer;  // signature: "signed", "unsigned", "altered", ...
};

// One object of one target's result, as the json output gives it.
struct FleetObject {
  std::string id, risk, type, file, desc, link;
  Rating colour = Rating::Red;
  bool known = false;
  std::string view;  // "native" or "wow64"
  std::string registeredName, module;
  std::string database;  // "" when no database knew it
  FleetLoad load{};
  FleetFile moduleFile{};
};

// One target's result: a line of jsonl, an entry of json's "targets".
struct FleetTarget {
  std::string name, source;
  bool ok = true;
  std::string error;
  std::vector<FleetObject> objects;
};

enum class ComputerStatus { Scanned, Incomplete, Failed, Missing };

// One distinct file of an object across the fleet.
struct FileVariant {
  FleetFile file;
  std::size_t computers = 0;
  std::vector<std::size_t> groups;  // GroupRow indices
};

struct LoadCount {
  FleetLoad load;
  std::size_t computers = 0;
};

// One object across the fleet: every computer that has the identifier in that view.
struct ObjectRow {
  std::string id, view, risk, type, file, desc, link, database;
  Rating colour = Rating::Red;
  bool known = false;
  std::vector<std::string> registeredNames, modules;  // distinct, sorted
  std::size_t computers = 0;                          // how many have it now
  std::vector<std::size_t> groups;                    // the groups that have it, in group order
  std::vector<std::size_t> newIn, goneFrom;           // groups where it is new, that it left
  std::size_t newOn = 0, goneCount = 0;               // the same in computers
  bool newToFleet = false;                            // a baseline was given and had it nowhere
  std::vector<FileVariant> files;                     // most common first
  std::size_t missingFiles = 0;                       // computers where its file is missing
  // Its files differ across computers, or it is signed on some and unsigned or altered on others.
  bool divergent = false;
  std::vector<LoadCount> loads;  // Loads first, then Denied, Waiting, NoBrowser, Unknown
  std::size_t loadsOn = 0;
};

// Computers that hold exactly the same (objects by identifier and view, each one's file and
// load state), in the same state and with the same changes since the baseline: every column of
// the page says the same of each, so each name is written once, in its group.
struct GroupRow {
  std::string source, error;
  ComputerStatus status = ComputerStatus::Scanned;
  std::vector<std::string> names;  // in name order
  std::size_t green = 0, yellow = 0, red = 0;
  bool isNew = false;                                // its computers are not in the baseline
  std::vector<std::size_t> newObjects, goneObjects;  // ObjectRow indices, per computer
};

struct FleetSummary {
  std::size_t computers = 0, scanned = 0, incomplete = 0, failed = 0;
  std::size_t greenObjects = 0, yellowObjects = 0, redObjects = 0;  // distinct rows by colour
  std::size_t redLoading = 0;        // red objects that load on at least one computer
  std::size_t divergentObjects = 0;  // objects whose files differ across computers
  std::size_t missingFiles = 0;      // objects whose file is missing, counted per computer
  bool fileFacts = false;            // some result told of its objects' files
  bool baseline = false;
  std::size_t newComputers = 0, missingComputers = 0;
  std::size_t newInstances = 0, goneInstances = 0;  // objects new on / gone from computers
  std::size_t newToFleet = 0, goneFromFleet = 0;    // distinct objects
};

// The fleet put together: objects red first, divergent ones first within a colour, then the
// rarest; groups by their first computer's name. Objects are compared only where both runs read
// a computer completely, so that a failed scan does not make everything look new or gone.
struct FleetReport {
  std::vector<ObjectRow> objects;
  std::vector<GroupRow> groups;
  FleetSummary summary;
};

// Puts a fleet together one result at a time: what it keeps grows with the distinct objects,
// files and holdings and with the computers' names, not with computers times objects.
class FleetBuilder {
 public:
  FleetBuilder();
  ~FleetBuilder();
  FleetBuilder(const FleetBuilder&) = delete;
  FleetBuilder& operator=(const FleetBuilder&) = delete;

  // This run's result; a computer given again counts once, with its last result.
  void Add(const FleetTarget& target);
  // Compares with an earlier run, whose results (none, for an empty one) follow.
  void UseBaseline();
  // An earlier run's result to compare with.
  void AddBaseline(const FleetTarget& target);
  FleetReport Finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

FleetReport BuildFleetReport(const std::vector<FleetTarget>& current,
                             const std::vector<FleetTarget>* baseline);

struct PageOptions {
  std::string title = "Plugwarden fleet report";
  std::string generated;  // when and from what, shown under the title; may be empty
};

// The report as one self-contained HTML page: tables readable without scripting, a script that
// only filters, sorts, opens groups and saves ratings, and a policy that lets the page load
// nothing.
std::string BuildReportPage(const FleetReport& report, const PageOptions& options);

// The colour's name as the page and the results write it.
const char* ColourWord(Rating colour);

}  // namespace pw
