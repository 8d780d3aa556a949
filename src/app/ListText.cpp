/*
 * Turns scan records into the result list's rows and tool tips, and builds the tab-separated texts
 * that Save As and the copy commands take from any ListCells. MakeListRow fills the five cells
 * through ListCellText, picks the state picture from the record's rating, and joins the class,
 * module-file and load-state accounts into one tool tip. RecordCells reads records through the
 * same ListCellText, so the command line's text matches the window's cells.
 */
#include "app/ListText.h"

namespace pw::app {

StateImage ImageForRating(Rating rating) {
  switch (rating) {
    case Rating::Green:
      return kImageGreen;
    case Rating::Yellow:
      return kImageYellow;
    case Rating::Red:
      break;
  }
  // Red is also where any rating outside Green and Yellow ends, since the Red case breaks out of
  // the switch to this return.
  return kImageRed;
}

std::string TypeCellText(const ObjectRecord& record) {
  if (!record.wow64) return record.type;
  // Example: type "Toolbar" in the 32-bit view gives "Toolbar (32-bit)".
  return record.type.empty() ? "(32-bit)" : record.type + " (32-bit)";
}

std::string ClassInfoText(const ObjectRecord& record) {
  std::string text;
  if (!record.registeredName.empty()) text = "Registered as: " + record.registeredName;
  if (!record.module.empty()) {
    if (!text.empty()) text += '\n';
    text += "Module: " + record.module;
  }
  return text;
}

std::string ListCellText(const ObjectRecord& record, int column) {
  switch (column) {
    case 0:
      return record.id;
    case 1:
      return TypeCellText(record);
    case 2:
      return record.file;
    case 3:
      return record.desc;
    case 4:
      return record.link;
    default:
      return {};
  }
}

ListRow MakeListRow(const ObjectRecord& record) {
  ListRow row;
  for (int column = 0; column < kListColumns; ++column) {
    row.cells[static_cast<std::size_t>(column)] = ListCellText(record, column);
  }
  row.image = ImageForRating(RatingOf(record));
  row.toolTip = ClassInfoText(record);
  // Each non-empty account goes on its own line, with a newline only when the tip already has
  // text, so an object with nothing read keeps an empty tip.
  for (const std::string& more : {ModuleFileText(record), LoadStateText(record)}) {
    if (!more.empty()) row.toolTip += (row.toolTip.empty() ? "" : "\n") + more;
  }
  return row;
}

std::string ModuleFileText(const ObjectRecord& record) {
  if (!record.moduleFile) return {};
  const ModuleFileRecord& file = *record.moduleFile;
  std::string text = std::string("File: ") + FileStateName(file.state);
  // A present file, or one with no reason given, shows its path in parentheses; any other state
  // shows the reason instead.
  if (file.state == FileState::kPresent || file.reason.empty()) {
    if (!file.path.empty()) text += " (" + file.path + ")";
  } else {
    text += ": " + file.reason;
  }
  if (file.sha256) text += "\nSHA-256: " + *file.sha256;
  // The signature and version lines appear only when the read facts mark the file as a PE image.
  if (file.facts && file.facts->isPe) {
    const ModuleSignature& signature = file.facts->signature;
    text += "\nSignature: ";
    text += SignatureStateName(signature.state);
    if (signature.signer) text += ", signed by " + *signature.signer;
    if (file.facts->version && file.facts->version->fileVersion) {
      text += "\nVersion: " + *file.facts->version->fileVersion;
    }
  }
  return text;
}

std::string LoadStateText(const ObjectRecord& record) {
  if (!record.load.verdict) return {};
  std::string text = std::string("Loads: ") + VerdictText(*record.load.verdict);
  for (const std::string& reason : record.load.reasons) text += "\n  " + reason;
  for (const UserLoad& user : record.load.users) {
    // Falls back to the SID when the name is empty, then to "(unnamed)" when both are empty.
    const std::string& who = user.name.empty() ? user.sid : user.name;
    text += "\nUser " + (who.empty() ? std::string("(unnamed)") : who) + ": " +
            UserStateText(user.state);
  }
  return text;
}

std::string BuildListText(const ListCells& list, const ListTextForm& form) {
  std::string text;
  for (int row = 0; row < list.RowCount(); ++row) {
    for (int column = 0; column < list.ColumnCount(); ++column) {
      const std::string cell = list.CellText(row, column);
      text += form.cell != nullptr ? form.cell(cell) : cell;
      // Unlike BuildRowText, the last cell also gets a TAB: cells a to e make "a\tb\tc\td\te\t\r"
      // in the window's form.
      text += '\t';
    }
    text += form.rowEnd;
  }
  return text;
}

std::string BuildRowText(const ListCells& list, int row) {
  std::string text;
  if (row < 0 || row >= list.RowCount()) return text;
  for (int column = 0; column < list.ColumnCount(); ++column) {
    text += list.CellText(row, column);
    // Tabs go only between cells, so five columns give four tabs.
    if (column + 1 < list.ColumnCount()) text += '\t';
  }
  return text;
}

std::string RecordCells::CellText(int row, int column) const {
  // A row outside the records gives an empty cell rather than reading past m_records.
  if (row < 0 || row >= RowCount()) return {};
  return ListCellText(m_records[static_cast<std::size_t>(row)], column);
}

}  // namespace pw::app
