#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"
#include "report/FleetReport.h"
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

// The window's whole-list text of one list of rows: every cell followed by TAB, every row by CR.
std::string WholeListText(const std::vector<ObjectRecord>& objects);

// How the table is shown: on a terminal in colour, and with long descriptions cut so that
// rows fit on a screen (the other formats always carry every text whole).
struct TableStyle {
  bool colour = false;
  std::size_t descriptionWidth = 0;  // characters; 0: whole
  bool terminal = false;             // the output goes to a terminal
  std::string generated{};           // html: when and by what the page was made
};
inline constexpr std::size_t kTerminalDescriptionWidth = 60;

// The output of a run in the chosen format.
std::string FormatResults(OutputFormat format, const std::vector<TargetResult>& results,
                          TableStyle style = {});

// The results as the fleet report reads them (html builds its page from these).
std::vector<FleetTarget> FleetTargets(const std::vector<TargetResult>& results);

// One target's line of the jsonl format, its line end included: the object the json format has
// for it in "targets", so both read alike. A newline inside a text is always escaped.
std::string JsonLine(const TargetResult& result);

// Text safe to show on a terminal: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 are shown as \xNN; everything else is kept.
std::string TerminalSafe(std::string_view text);

// One cell of a format as it is written: tsv escapes control characters and the backslash
// (\t \n \r \\ \xNN), csv neutralises a formula-like start with ' and shows control
// characters as \xNN, quoting as RFC 4180 asks, json gives a string literal, and text gives the
// bytes unchanged unless they go to a terminal. Every cell that a target controls goes through it.
std::string EscapeCell(OutputFormat format, std::string_view text, bool terminal);

}  // namespace pw
