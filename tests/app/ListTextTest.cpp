// The list's text forms and the rows a scan's objects become.
#include <gtest/gtest.h>

#include "FakeList.h"
#include "app/ListText.h"

namespace pw::app {
namespace {

using fakes::FakeList;
using fakes::Rows;

// Each case pairs rows and a column count with the whole list's expected text, plus one row index
// and that row's text. In the list text every cell ends in TAB and every row ends in CR. In the
// row text the cells are joined by TAB, with no TAB after the last cell.
struct TextCase {
  const char* name;
  Rows rows;
  // The cell count the fake list reports for every row. A row given fewer cells reads empty for
  // the rest, as the "cells never set" case shows.
  int columns;
  std::string listText;
  // The index passed to BuildRowText. An index past the end, such as 1 with one row, or below zero
  // gives an empty string.
  int row;
  std::string rowText;
};

// For example, two rows of five cells give ten TAB-ended cells and two CRs. One row of five empty
// cells gives "\t\t\t\t\t\r".
const TextCase kTextCases[] = {
    {"empty list", {}, 5, "", 0, ""},
    {"one row, empty URL", {{"A", "B", "C", "D", ""}}, 5, "A\tB\tC\tD\t\t\r", 0, "A\tB\tC\tD\t"},
    {"two rows",
     {{"{1}", "BHO", "a.dll", "First", "http://a/"}, {"{2}", "TB", "b.dll", "Second", "http://b/"}},
     5,
     "{1}\tBHO\ta.dll\tFirst\thttp://a/\t\r{2}\tTB\tb.dll\tSecond\thttp://b/\t\r",
     1,
     "{2}\tTB\tb.dll\tSecond\thttp://b/"},
    {"TAB and CR inside cells are not escaped",
     {{"x\ty", "line\rbreak", "", "", "q\"uote"}},
     5,
     "x\ty\tline\rbreak\t\t\tq\"uote\t\r",
     0,
     "x\ty\tline\rbreak\t\t\tq\"uote"},
    {"all cells empty", {{"", "", "", "", ""}}, 5, "\t\t\t\t\t\r", 0, "\t\t\t\t"},
    {"cells never set read empty", {{"a"}}, 5, "a\t\t\t\t\t\r", 0, "a\t\t\t\t"},
    {"UTF-8 kept byte for byte",
     {{"{3}", "BHO", "\xc3\xa4.dll", "Gr\xc3\xbc\xc3\x9f", ""}},
     5,
     "{3}\tBHO\t\xc3\xa4.dll\tGr\xc3\xbc\xc3\x9f\t\t\r",
     0,
     "{3}\tBHO\t\xc3\xa4.dll\tGr\xc3\xbc\xc3\x9f\t"},
    // The cell count is the list's, not a constant five.
    {"three columns",
     {{"a", "b", "c"}, {"d", "e", "f"}},
     3,
     "a\tb\tc\t\rd\te\tf\t\r",
     1,
     "d\te\tf"},
    {"no such row", {{"a", "b", "c", "d", "e"}}, 5, "a\tb\tc\td\te\t\r", 1, ""},
    {"negative row", {{"a", "b", "c", "d", "e"}}, 5, "a\tb\tc\td\te\t\r", -1, ""},
};

TEST(ListText, WholeListAndRowTexts) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    const FakeList list(c.rows, c.columns);
    EXPECT_EQ(BuildListText(list), c.listText);
    // With the default form, rows end in CR alone, so no line feed appears even where cells hold
    // TAB or CR.
    EXPECT_EQ(BuildListText(list).find('\n'), std::string::npos);
    EXPECT_EQ(BuildRowText(list, c.row), c.rowText);
  }
}

// The counts are read again on every pass: a list that shrinks while it is read gives the
// rows still there, not empty cells for rows that are gone.
TEST(ListText, CountsAreReadAfreshOnEveryPass) {
  // Reports three rows until cell (1,1) is read, then two. BuildListText writes row 0 as
  // "00\t01\t\r" and row 1 as "10\t11\t\r". It then finds the count at 2 and never asks for row 2.
  class Shrinking final : public ListCells {
   public:
    int RowCount() const override { return m_rows; }
    int ColumnCount() const override { return 2; }
    std::string CellText(int row, int column) const override {
      if (row == 1 && column == 1) m_rows = 2;  // the third row goes while the second is read
      return std::to_string(row) + std::to_string(column);
    }

   private:
    // Mutable because CellText is const yet must shrink the count.
    mutable int m_rows = 3;
  } list;
  EXPECT_EQ(BuildListText(list), "00\t01\t\r10\t11\t\r");
}

TEST(ListText, OtherFormsChangeRowEndsAndCells) {
  // The escape byte in the first cell is what the form's cell transform rewrites. The empty last
  // cell still gets its TAB.
  const FakeList list({{"a\x1b", "b"}, {"c", ""}}, 2);
  // The form gives the row end ("\n" here) and a function applied to each cell's text. The TAB
  // between cells is unchanged.
  const ListTextForm terminal{"\n", [](std::string_view cell) {
                                std::string out(cell);
                                for (char& c : out) {
                                  if (c == '\x1b') c = '?';
                                }
                                return out;
                              }};
  EXPECT_EQ(BuildListText(list, terminal), "a?\tb\t\nc\t\t\n");
}

TEST(ListRows, CellsPictureAndToolTipOfAnObject) {
  struct Case {
    const char* risk;
    int image;
  };
  // Compared exactly: only "L" and "O" are green and yellow.
  const Case risks[] = {{"L", kImageGreen}, {"O", kImageYellow}, {"X", kImageRed},
                        {"l", kImageRed},   {"", kImageRed},     {"LO", kImageRed}};
  // Every case uses the same record, so only the image varies. The risk string is not one of the
  // five cells.
  for (const Case& c : risks) {
    // A record with no registered name, module or load state gives an empty tool tip.
    ObjectRecord record{"{1}", c.risk, "BHO", "a.dll", "Desc", "https://a.example/", true};
    const ListRow row = MakeListRow(record);
    EXPECT_EQ(row.image, c.image) << c.risk;
    EXPECT_EQ(row.cells,
              (std::array<std::string, 5>{"{1}", "BHO", "a.dll", "Desc", "https://a.example/"}));
    EXPECT_EQ(row.toolTip, "");
  }

  // The type is empty, so with wow64 set the type cell reads "(32-bit)" alone. With type "TB" it
  // reads "TB (32-bit)".
  ObjectRecord wow{"{2}", "", "", "", "", "", false};
  wow.wow64 = true;
  wow.registeredName = "Two";
  wow.module = "C:\\x86\\two.dll";
  const ListRow row = MakeListRow(wow);
  EXPECT_EQ(row.cells, (std::array<std::string, 5>{"{2}", "(32-bit)", "", "", ""}));
  // Tool tip lines are joined by "\n" with none after the last one.
  EXPECT_EQ(row.toolTip, "Registered as: Two\nModule: C:\\x86\\two.dll");
  wow.type = "TB";
  EXPECT_EQ(ListCellText(wow, 1), "TB (32-bit)");
  // Column 5 is past the five cells and reads empty.
  EXPECT_EQ(ListCellText(wow, 5), "");

  // The load state follows the class in the tool tip and changes no cell.
  wow.load = {MachineVerdict::DeniedByPolicy,
              {"The machine's Add-on List denies it"},
              {{"S-1-5-21-7-1001", "ann", UserLoadState::DeniedByPolicy},
               {"S-1-5-21-7-1002", "", UserLoadState::Unknown}}};
  // The load state adds a "Loads:" line, then its reasons indented by two spaces, then one line
  // per user. A user is named by name, or by SID where the name is empty.
  const ListRow loaded = MakeListRow(wow);
  EXPECT_EQ(loaded.cells, (std::array<std::string, 5>{"{2}", "TB (32-bit)", "", "", ""}));
  EXPECT_EQ(loaded.toolTip,
            "Registered as: Two\nModule: C:\\x86\\two.dll\nLoads: denied by policy\n"
            "  The machine's Add-on List denies it\nUser ann: denied by policy\n"
            "User S-1-5-21-7-1002: unknown");
  ObjectRecord bare{"{3}", "", "", "", "", "", false};
  bare.load.verdict = MachineVerdict::Allowed;
  // With only a verdict set, the tool tip is that one line.
  EXPECT_EQ(MakeListRow(bare).toolTip, "Loads: allowed");
  wow.registeredName.clear();
  // ClassInfoText gives only the class lines and drops an empty one.
  EXPECT_EQ(ClassInfoText(wow), "Module: C:\\x86\\two.dll");
  wow.module.clear();
  wow.registeredName = "Two";
  EXPECT_EQ(ClassInfoText(wow), "Registered as: Two");
}

// The file goes between the class and the load state; a file not looked at says nothing.
TEST(ListRows, TheToolTipSaysWhatTheModuleFileIs) {
  // No module file has been recorded yet, so there is no File line and ModuleFileText is empty.
  ObjectRecord record{"{1}", "L", "BHO", "one.dll", "One", "", true};
  record.module = "one.dll";
  record.load.verdict = MachineVerdict::Allowed;
  EXPECT_EQ(MakeListRow(record).toolTip, "Module: one.dll\nLoads: allowed");
  EXPECT_EQ(ModuleFileText(record), "");

  ModuleFileRecord present;
  present.path = "C:\\Windows\\SysWOW64\\one.dll";
  present.state = FileState::kPresent;
  present.sha256 = std::string(64, 'b');
  ModuleFacts& facts = present.facts.emplace();
  facts.isPe = true;
  facts.signature.state = SignatureState::kSigned;
  facts.signature.signer = "Vendor Ltd";
  facts.version.emplace().fileVersion = "1.2.3.4";
  // Copies of the present file, each changed in one way to show which lines depend on which facts.
  ModuleFileRecord unsigned_ = present;
  // A cleared signature reads "unsigned", and the reset version drops the Version line.
  unsigned_.facts->signature = {};
  unsigned_.facts->version.reset();
  ModuleFileRecord notPe = present;
  // A file that is not PE gives only its path and hash, with no signature or version line.
  notPe.facts->isPe = false;
  ModuleFileRecord missing;
  missing.path = "C:\\Gone\\one.dll";
  missing.state = FileState::kMissing;
  ModuleFileRecord userPath;
  // A record with only a reason reads "File: not read: " followed by the reason.
  userPath.reason = "%APPDATA% depends on the user who loads it";
  const struct {
    const ModuleFileRecord& file;
    const char* text;
  } cases[] = {
      {present,
       "File: present (C:\\Windows\\SysWOW64\\one.dll)\nSHA-256: "
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
       "Signature: signed, signed by Vendor Ltd\nVersion: 1.2.3.4"},
      {unsigned_,
       "File: present (C:\\Windows\\SysWOW64\\one.dll)\nSHA-256: "
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\nSignature: unsigned"},
      {notPe,
       "File: present (C:\\Windows\\SysWOW64\\one.dll)\nSHA-256: "
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
      {missing, "File: missing (C:\\Gone\\one.dll)"},
      {userPath, "File: not read: %APPDATA% depends on the user who loads it"},
  };
  for (const auto& c : cases) {
    // The file's text goes between the Module line and the Loads line.
    record.moduleFile = c.file;
    EXPECT_EQ(ModuleFileText(record), c.text);
    EXPECT_EQ(MakeListRow(record).toolTip,
              "Module: one.dll\n" + std::string(c.text) + "\nLoads: allowed");
  }
}

// The command line's text and the window's list read the same rows the same way.
TEST(ListRows, RecordsReadAsTheWindowShowsThem) {
  ObjectRecord typed{"{a}", "L", "BHO", "a.dll", "A", "", true};
  // wow64 makes the type cell "BHO (32-bit)".
  typed.wow64 = true;
  const std::vector<ObjectRecord> records{typed, {"{c}", "", "", "", "", "", false}};
  // RecordCells lets BuildListText and BuildRowText read the record vector as a list of five cells
  // per record.
  const RecordCells cells(records);
  EXPECT_EQ(BuildListText(cells), "{a}\tBHO (32-bit)\ta.dll\tA\t\t\r{c}\t\t\t\t\t\r");
  EXPECT_EQ(BuildRowText(cells, 0), "{a}\tBHO (32-bit)\ta.dll\tA\t");
  // Row 2 is past the two records and reads empty.
  EXPECT_EQ(cells.CellText(2, 0), "");
}

}  // namespace
}  // namespace pw::app
