#pragma once
// The result list's rows and the exact texts taken from it (Save As, Copy All, Copy Row, and the
// command line's text format).
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "scan/ScanRun.h"

namespace pw::app {

inline constexpr int kListColumns = 5;
inline constexpr int kUrlColumn = 4;  // the link commands read this column by position

struct ListColumn {
  const char* heading;
  int widthPixels;
};
inline constexpr ListColumn kListColumnSpecs[kListColumns] = {
    {"ObjectID", 200}, {"Type", 70}, {"File", 150}, {"Description", 150}, {"URL", 410}};

// The list's state pictures (bitmap 129): index 0 green, 1 yellow, 2 red.
enum StateImage { kImageGreen = 0, kImageYellow = 1, kImageRed = 2 };
StateImage ImageForRating(Rating rating);

// The Type cell of a row: the type, marked " (32-bit)" for the 32-bit view ("(32-bit)" alone
// when the type is empty).
std::string TypeCellText(const ObjectRecord& record);
// The row's tool tip: "Registered as: …" and "Module: …" lines for what the class has; empty
// when it has neither.
std::string ClassInfoText(const ObjectRecord& record);

// One row as a scan shows it.
struct ListRow {
  std::array<std::string, kListColumns> cells;  // ObjectID, Type, File, Description, URL
  int image = kImageRed;                        // state picture, by the rating
  std::string toolTip;  // the class's name and module, its file, the load state; empty: none
};

// The text of one column of an object's row; the Type cell carries the 32-bit mark.
std::string ListCellText(const ObjectRecord& record, int column);
ListRow MakeListRow(const ObjectRecord& record);
// The tool tip's account of the object's module file: "File: <state>" with its path or the
// reason, then the SHA-256, the signer and the version where they were read; empty when the
// file was not looked at.
std::string ModuleFileText(const ObjectRecord& record);
// The tool tip's account of whether the browser loads the object: "Loads: <verdict>", its
// reasons indented below, then one "User <name>: <state>" line per user; empty when not read.
std::string LoadStateText(const ObjectRecord& record);

// The three reads the text forms need from a list: both counts are asked again on every pass,
// so a text matches the list as it is while being read.
class ListCells {
 public:
  virtual ~ListCells() = default;
  virtual int RowCount() const = 0;
  virtual int ColumnCount() const = 0;
  virtual std::string CellText(int row, int column) const = 0;
};

// How a whole-list text ends its rows and passes on its cells. The window's form: CR alone,
// cells unchanged.
struct ListTextForm {
  std::string_view rowEnd = "\r";
  std::string (*cell)(std::string_view text) = nullptr;  // null: the cell as it is
};

// Every cell followed by TAB, every row by the row end; an empty list gives "".
std::string BuildListText(const ListCells& list, const ListTextForm& form = {});
// One row's cells joined by TAB, nothing after the last; "" for a row that is not there.
std::string BuildRowText(const ListCells& list, int row);

// Scan results read as the window's list would show them.
class RecordCells final : public ListCells {
 public:
  explicit RecordCells(const std::vector<ObjectRecord>& records) : m_records(records) {}
  int RowCount() const override { return static_cast<int>(m_records.size()); }
  int ColumnCount() const override { return kListColumns; }
  std::string CellText(int row, int column) const override;

 private:
  const std::vector<ObjectRecord>& m_records;
};

}  // namespace pw::app
