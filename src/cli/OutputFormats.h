#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ResultsJson.h"
#include "cli/TargetResult.h"
#include "io/TextEscape.h"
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

// One cell of a format as it is written: tsv, csv and html in their TextForm, json as a string
// literal, the table in the terminal's form, and text as the window's bytes unless they go to a
// terminal. Every cell that a target controls goes through it.
std::string EscapeCell(OutputFormat format, std::string_view text, bool terminal);

}  // namespace pw
