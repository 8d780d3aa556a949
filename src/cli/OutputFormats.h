#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ResultsJson.h"
#include "cli/TargetResult.h"
#include "report/FleetReport.h"

namespace pw {

// The window's whole-list text of one list of rows: every cell followed by TAB, every row by CR.
std::string WholeListText(const std::vector<ObjectRecord>& objects);

// How the table is shown: on a terminal in colour, and with long descriptions cut so that
// rows fit on a screen (the other formats always carry every text whole).
struct TableStyle {
  bool colour = false;
  std::size_t descriptionWidth = 0;  // characters; 0: whole
  bool terminal = false;             // the output goes to a terminal
  std::string generated{};           // html: when and by what the page was made
  // --modules: tsv and csv end with the sha256, signer and file_state columns, the table with
  // a short mark of each object's file.
  bool moduleFiles = false;
};
inline constexpr std::size_t kTerminalDescriptionWidth = 60;

// The output of a run in the chosen format.
std::string FormatResults(OutputFormat format, const std::vector<TargetResult>& results,
                          TableStyle style = {});

// The results as the fleet report reads them (html builds its page from these).
std::vector<FleetTarget> FleetTargets(const std::vector<TargetResult>& results);

// Text safe to show on a terminal: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 are shown as \xNN; everything else is kept.
std::string TerminalSafe(std::string_view text);

// One cell of a format as it is written: tsv escapes control characters and the backslash
// (\t \n \r \\ \xNN), csv neutralises a formula-like start with ' and shows control
// characters as \xNN, quoting as RFC 4180 asks, json gives a string literal, and text gives the
// bytes unchanged unless they go to a terminal. Every cell that a target controls goes through it.
std::string EscapeCell(OutputFormat format, std::string_view text, bool terminal);

}  // namespace pw
