/*
 * Turns the scan's TargetResults into the text of each OutputFormat. FormatResults dispatches on
 * the format: text uses the window's list text, tsv and csv share Delimited with its fixed column
 * lists, json and jsonl use the ResultsJson builders, and html goes FleetTargets, then
 * BuildFleetReport, then BuildReportPage. The table is the default: it collects every row as
 * strings first and then pads each column to its widest cell. Every cell that a target controls is
 * escaped on the way, through AppendEscaped, TerminalSafe or EscapeCell, for the form it is
 * written in.
 */
#include "cli/OutputFormats.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "app/ListText.h"
#include "io/TextEscape.h"
#include "report/FleetReport.h"

namespace pw {
namespace {

// The header comes from kColumns and each row from RowCells by position, so the two must keep the
// same order and count.
constexpr std::array<const char*, 12> kColumns = {
    "target",          "id",     "risk", "type", "file", "desc", "link", "colour", "view",
    "registered_name", "module", "load"};

std::array<std::string_view, 12> RowCells(const TargetResult& result, const ObjectRecord& o) {
  return {result.target.name,
          o.id,
          o.risk,
          o.type,
          o.file,
          o.desc,
          o.link,
          ColourName(o),
          ViewName(o),
          o.registeredName,
          o.module,
          VerdictTextOf(o.load)};
}

// The columns --modules adds at the end: the file's SHA-256, its signer and its state; empty
// where not read.
constexpr std::array<const char*, 3> kModuleColumns = {"sha256", "signer", "file_state"};

// An object without a module file gives three empty cells, so its row has as many cells as the
// --modules header. signer is filled only for a PE file whose signature names one.
std::array<std::string, 3> ModuleCells(const ObjectRecord& o) {
  if (!o.moduleFile) return {};
  const ModuleFileRecord& file = *o.moduleFile;
  std::string signer;
  if (file.facts && file.facts->isPe && file.facts->signature.signer) {
    signer = *file.facts->signature.signer;
  }
  return {file.sha256.value_or(""), signer, FileStateName(file.state)};
}

// csv uses commas and CRLF line ends, tsv uses tabs and LF. Rows come only from objects, so a
// failed target or one with no objects adds no line after the header.
std::string Delimited(const std::vector<TargetResult>& results, bool csv, bool moduleFiles) {
  const char* separator = csv ? "," : "\t";
  const char* lineEnd = csv ? "\r\n" : "\n";
  const TextForm form = csv ? TextForm::Csv : TextForm::Tsv;
  std::string out;
  for (std::size_t k = 0; k < kColumns.size(); ++k) {
    if (k > 0) out += separator;
    out += kColumns[k];
  }
  if (moduleFiles) {
    for (const char* column : kModuleColumns) {
      out += separator;
      out += column;
    }
  }
  out += lineEnd;
  for (const TargetResult& result : results) {
    for (const ObjectRecord& object : result.objects) {
      auto cells = RowCells(result, object);
      for (std::size_t k = 0; k < cells.size(); ++k) {
        if (k > 0) out += separator;
        AppendEscaped(&out, cells[k], form);
      }
      if (moduleFiles) {
        for (const std::string& cell : ModuleCells(object)) {
          out += separator;
          AppendEscaped(&out, cell, form);
        }
      }
      out += lineEnd;
    }
  }
  return out;
}

// The table's short mark of an object's file: its signature's state where one was read, else
// the file's state.
const char* ModuleFileMark(const ObjectRecord& o) {
  // With no module file the cell is empty and the table trims it; a file that was not read shows
  // "-".
  if (!o.moduleFile) return "";
  const ModuleFileRecord& file = *o.moduleFile;
  switch (file.state) {
    case FileState::kPresent:
      return file.facts && file.facts->isPe ? SignatureStateName(file.facts->signature.state)
                                            : "present";
    case FileState::kMissing:
      return "missing";
    case FileState::kAccessDenied:
      return "denied";
    case FileState::kNotRead:
      break;
  }
  return "-";
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), that is one per character:
// "né" is 3 bytes and has a width of 2.
std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Cuts text to width characters, the last three of them "...".
std::string Shortened(std::string text, std::size_t width) {
  // A width below 4 leaves no room for one character plus "...", so the text stays whole; this
  // includes 0, which means whole.
  if (width < 4 || DisplayWidth(text) <= width) return text;
  std::size_t kept = 0;
  std::size_t i = 0;
  // The loop stops at the first lead byte after width - 3 characters, so a multi-byte character is
  // never split. With width 6, "abcdefgh" stops at i = 3 and becomes "abc...".
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (kept == width - 3) break;
    ++kept;
  }
  text.resize(i);
  return text + "...";
}

// Any other rating, such as the "-" of a target without objects, gets no colour.
const char* AnsiColour(std::string_view rating) {
  if (rating == "green") return "\033[32m";
  if (rating == "yellow") return "\033[33m";
  if (rating == "red") return "\033[31m";
  if (rating == "error") return "\033[1;31m";
  return nullptr;
}

std::string Table(const std::vector<TargetResult>& results, TableStyle style) {
  // Columns: target, rating, id, type, file, description, link, view, load, registered name,
  // module, and with --modules the module file's mark. A failed target gets one row
  // with "error" as its rating and the reason where the identifier goes; a target without
  // objects one row saying so. Those texts do not widen the columns.
  constexpr std::size_t kCount = 12;
  using Row = std::array<std::string, kCount>;
  // The header is row 0; the colouring below skips it through r > 0.
  std::vector<std::pair<Row, bool>> rows;  // bool: the row's third cell is a free text
  rows.push_back({{"TARGET", "RATING", "ID", "TYPE", "FILE", "DESCRIPTION", "LINK", "VIEW", "LOAD",
                   "REGISTERED NAME", "MODULE", style.moduleFiles ? "MODULE FILE" : ""},
                  false});
  for (const TargetResult& result : results) {
    std::string target = TerminalSafe(result.target.name);
    for (const ObjectRecord& o : result.objects) {
      rows.push_back(
          {{target, ColourName(o), TerminalSafe(o.id), TerminalSafe(o.type), TerminalSafe(o.file),
            Shortened(TerminalSafe(o.desc), style.descriptionWidth), TerminalSafe(o.link),
            ViewName(o), o.load.verdict ? VerdictWord(*o.load.verdict) : "",
            TerminalSafe(o.registeredName), TerminalSafe(o.module), ModuleFileMark(o)},
           false});
    }
    if (!result.Scanned()) {
      // Free-text rows fill only three cells; the empty rest is trimmed when the row is written.
      rows.push_back({{target, "error", TerminalSafe(result.error)}, true});
    } else if (result.objects.empty()) {
      rows.push_back({{target, "-", "(no objects)"}, true});
    }
  }
  std::array<std::size_t, kCount> widths{};
  // The reason or "(no objects)" text in a free-text row takes no part in the widths, so only its
  // target and rating cells count.
  for (const auto& [row, freeText] : rows) {
    for (std::size_t k = 0; k < kCount; ++k) {
      if (freeText && k >= 2) continue;
      widths[k] = std::max(widths[k], DisplayWidth(row[k]));
    }
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r].first;
    std::size_t last = kCount;
    while (last > 0 && row[last - 1].empty()) --last;
    std::string line;
    for (std::size_t k = 0; k < last; ++k) {
      if (k > 0) line += "  ";
      // Colour codes wrap only the rating cell. They are added after the widths were measured, so
      // they do not count toward padding.
      const char* ansi = (style.colour && r > 0 && k == 1) ? AnsiColour(row[k]) : nullptr;
      if (ansi) line += ansi;
      line += row[k];
      if (ansi) line += "\033[0m";
      // The min guard covers free-text cells wider than their column: a cell of 25 in a column of
      // 10 gets no padding instead of an underflow.
      if (k + 1 < last) line.append(widths[k] - std::min(widths[k], DisplayWidth(row[k])), ' ');
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace

std::string WholeListText(const std::vector<ObjectRecord>& objects) {
  return app::BuildListText(app::RecordCells(objects));
}

// Gives one FleetTarget for each result, in order. Each object's load is passed to ClassifyLoad as
// its verdict text, empty when the load was not read, together with each user's state text.
std::vector<FleetTarget> FleetTargets(const std::vector<TargetResult>& results) {
  std::vector<FleetTarget> targets;
  targets.reserve(results.size());
  for (const TargetResult& result : results) {
    FleetTarget& target = targets.emplace_back();
    target.name = result.target.name;
    target.source = SourceName(result.target.kind);
    target.ok = result.Scanned();
    target.error = result.error;
    target.objects.reserve(result.objects.size());
    for (const ObjectRecord& o : result.objects) {
      std::vector<std::string> users;
      for (const UserLoad& user : o.load.users) users.push_back(UserStateText(user.state));
      target.objects.push_back(
          FleetObject{o.id,
                      o.risk,
                      o.type,
                      o.file,
                      o.desc,
                      o.link,
                      RatingOf(o),
                      o.known,
                      ViewName(o),
                      o.registeredName,
                      o.module,
                      o.database,
                      ClassifyLoad(o.load.verdict ? VerdictText(*o.load.verdict) : "", users),
                      {}});
    }
  }
  return targets;
}

std::string EscapeCell(OutputFormat format, std::string_view text, bool terminal) {
  switch (format) {
    case OutputFormat::Tsv:
      return Escaped(text, TextForm::Tsv);
    case OutputFormat::Csv:
      return Escaped(text, TextForm::Csv);
    case OutputFormat::Json:
    case OutputFormat::JsonLines:
      return JsonStringLiteral(text);
    case OutputFormat::Html:
      return Escaped(text, TextForm::Html);
    // Table and text on a terminal fall through to the terminal form below.
    case OutputFormat::Text:
      // To a file or a pipe the window's bytes exactly; on a terminal nothing may act on it.
      if (!terminal) return std::string(text);
      break;
    case OutputFormat::Table:
      break;
  }
  return Escaped(text, TextForm::Terminal);
}

std::string FormatResults(OutputFormat format, const std::vector<TargetResult>& results,
                          TableStyle style) {
  switch (format) {
    case OutputFormat::Text: {
      // To a file or pipe, each target's whole-list text is concatenated unchanged, with CR row
      // ends.
      if (!style.terminal) {
        std::string out;
        for (const TargetResult& result : results) out += WholeListText(result.objects);
        return out;
      }
      // Rows that end in CR alone would overwrite each other on a terminal, and nothing in a
      // cell may act on it.
      const app::ListTextForm form{
          "\n", [](std::string_view cell) { return EscapeCell(OutputFormat::Text, cell, true); }};
      std::string out;
      for (const TargetResult& result : results) {
        out += app::BuildListText(app::RecordCells(result.objects), form);
      }
      return out;
    }
    case OutputFormat::Tsv:
      return Delimited(results, false, style.moduleFiles);
    case OutputFormat::Csv:
      return Delimited(results, true, style.moduleFiles);
    case OutputFormat::Json:
      return ResultsJson(results);
    // jsonl writes each target as its own line, in result order.
    case OutputFormat::JsonLines: {
      std::string out;
      for (const TargetResult& result : results) out += JsonLine(result);
      return out;
    }
    case OutputFormat::Html:
      return BuildReportPage(BuildFleetReport(FleetTargets(results), nullptr),
                             PageOptions{"Plugwarden report", style.generated});
    case OutputFormat::Table:
      break;
  }
  // The table is also the path for any format that breaks out of the switch.
  return Table(results, style);
}

}  // namespace pw
