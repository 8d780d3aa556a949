// The result list's commands over a list without a window: Save As and its naming rules, the
// clipboard texts, Clear List and the link commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FakeList.h"
#include "app/ControlIds.h"
#include "app/LinkTargets.h"
#include "app/ListCommands.h"

namespace pw::app {
namespace {

namespace fs = std::filesystem;
using fakes::FakeList;
using fakes::Rows;

// A temporary folder that goes with the test.
class TempDir {
 public:
  // The name carries the test's name and the process id, so concurrent runs do not share a folder.
  // A leftover from an earlier run is removed first.
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_path = fs::temp_directory_path() /
             ("pw-app-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(m_path);
    fs::create_directories(m_path);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  // Returns a string, so results compare directly with the paths the fake records.
  std::string operator/(const std::string& name) const { return (m_path / name).string(); }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

TEST(SaveAsPath, AppendsTxtOnlyWhenTheFileNameHasNoExtension) {
  struct Case {
    const char* chosen;
    const char* written;
    bool extended;
  };
  // Only the file name decides: "report." is extended, and so is a dot inside a folder name
  // ("sub.dir"). A leading-dot name and a multi-dot name are left as they are.
  const Case cases[] = {
      {"/d/report", "/d/report.txt", true},
      {"/d/report.csv", "/d/report.csv", false},
      {"/d/REPORT.TXT", "/d/REPORT.TXT", false},
      {"/d/report.", "/d/report..txt", true},  // a name ending in a dot has an empty extension
      {"/d/sub.dir/report", "/d/sub.dir/report.txt", true},  // the dot is the folder's
      {"/d/.report", "/d/.report", false},
      {"report", "report.txt", true},
      {"archive.tar.gz", "archive.tar.gz", false},
  };
  for (const Case& c : cases) {
    const SavePath path = SaveAsPath(c.chosen);
    EXPECT_EQ(path.path, c.written) << c.chosen;
    EXPECT_EQ(path.extended, c.extended) << c.chosen;
  }
}

class SaveAsTest : public ::testing::Test {
 protected:
  // The current directory is recorded because the fake dialog moves it into m_elsewhere.
  void SetUp() override { m_before = fs::current_path(); }
  void TearDown() override {
    // Checked first, then restored anyway, so one failure does not change the directory for later
    // tests.
    EXPECT_EQ(fs::current_path(), m_before);  // however Save As ended
    fs::current_path(m_before);
  }
  TempDir m_target;
  TempDir m_elsewhere;
  fs::path m_before;
};

TEST_F(SaveAsTest, WritesTheWholeListTextUnderTheNameWithItsExtension) {
  FakeList list({{"{1}", "BHO", "a.dll", "One", ""}, {"{2}", "TB", "b.dll", "Two", "http://b/"}});
  list.chosenPath = m_target / "report";
  list.dialogDirectory = m_elsewhere.path();
  SaveAs(list);
  EXPECT_EQ(list.chooseCalls, 1);
  ASSERT_EQ(list.written.size(), 1u);
  EXPECT_EQ(list.written[0].first, m_target / "report.txt");
  // Every cell is followed by a tab, the last one and empty ones included, and each row ends with
  // "\r". So "One","" gives "One\t\t\r".
  EXPECT_EQ(list.written[0].second, "{1}\tBHO\ta.dll\tOne\t\t\r{2}\tTB\tb.dll\tTwo\thttp://b/\t\r");
  EXPECT_TRUE(list.questions.empty());
  EXPECT_TRUE(list.errors.empty());
}

TEST_F(SaveAsTest, EmptyListWritesAnEmptyFile) {
  FakeList list;
  list.chosenPath = m_target / "empty.txt";
  SaveAs(list);
  ASSERT_EQ(list.written.size(), 1u);
  // An empty list still writes a file, just with no bytes.
  EXPECT_EQ(list.written[0].second, "");
}

TEST_F(SaveAsTest, CancelWritesNothing) {
  FakeList list({{"a"}});
  // chosenPath is left empty, which the fake treats as Cancel.
  list.dialogDirectory = m_elsewhere.path();
  SaveAs(list);
  EXPECT_EQ(list.chooseCalls, 1);
  EXPECT_TRUE(list.written.empty());
  EXPECT_TRUE(list.errors.empty());
}

// The dialog asked only about "report"; when "report.txt" exists the list asks again. A name
// the dialog asked about itself is not asked about twice.
TEST_F(SaveAsTest, AsksBeforeReplacingOnlyTheLongerName) {
  // report.txt exists only under the extended name; old.csv exists under the chosen name, which
  // the dialog itself would have asked about.
  std::ofstream(m_target / "report.txt") << "keep me";
  std::ofstream(m_target / "old.csv") << "old";
  struct Case {
    std::string chosen;
    bool answer;
    std::size_t questions;
    std::size_t writes;
  };
  // "report" is asked about once and written only when the answer is yes. The existing "old.csv"
  // and the new "new" are never asked about and are always written.
  const Case cases[] = {{m_target / "report", false, 1, 0},
                        {m_target / "report", true, 1, 1},
                        {m_target / "old.csv", false, 0, 1},
                        {m_target / "new", false, 0, 1}};
  for (const Case& c : cases) {
    FakeList list({{"n"}});
    list.chosenPath = c.chosen;
    list.replaceAnswer = c.answer;
    list.dialogDirectory = m_elsewhere.path();
    SaveAs(list);
    EXPECT_EQ(list.questions.size(), c.questions) << c.chosen;
    EXPECT_EQ(list.written.size(), c.writes) << c.chosen;
    if (c.questions == 1) {
      EXPECT_EQ(list.questions[0],
                m_target / "report.txt" + " already exists.\nDo you want to replace it?");
    }
  }
}

TEST_F(SaveAsTest, AFailedWriteIsReportedWithTheSystemsReason) {
  FakeList list({{"a"}});
  // The error names the extended path and then, after a blank line, the reason WriteFile returned.
  list.chosenPath = m_target / "plain/report";
  list.writeFailure = "Not a directory";
  list.dialogDirectory = m_elsewhere.path();
  SaveAs(list);
  ASSERT_EQ(list.errors.size(), 1u);
  EXPECT_EQ(list.errors[0], "The list could not be saved to " + (m_target / "plain/report.txt") +
                                ".\n\nNot a directory");
}

TEST(ListCommands, CopyAllAndCopyRow) {
  FakeList list({{"a", "b", "c", "d", "e"}, {"", "", "", "", ""}});
  // With selected at -1 nothing is copied, and the sentinel remains.
  CopyRow(list);  // nothing selected: the clipboard is not touched
  EXPECT_EQ(list.clipboard, "sentinel");
  list.selected = 0;
  CopyRow(list);
  EXPECT_EQ(list.clipboard, "a\tb\tc\td\te");
  list.selected = 1;
  CopyRow(list);
  // CopyRow puts tabs only between cells, so five empty cells give four tabs. CopyAll, below, adds
  // a tab after each cell and "\r" after each row.
  EXPECT_EQ(list.clipboard, "\t\t\t\t");
  CopyAll(list);
  EXPECT_EQ(list.clipboard, "a\tb\tc\td\te\t\r\t\t\t\t\t\r");

  FakeList empty;
  CopyAll(empty);  // an empty list empties the clipboard
  EXPECT_EQ(empty.clipboard, "");
}

// Rows are deleted from the top whatever is selected, and no confirmation is asked.
TEST(ListCommands, ClearListDeletesTheTopRowUntilNoneIsLeft) {
  FakeList list({{"a"}, {"b"}, {"c"}});
  list.selected = 1;
  ClearList(list);
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.deleted, (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(list.questions.empty());
  // On an already empty list, a second call deletes nothing.
  ClearList(list);
  EXPECT_EQ(list.deleted.size(), 3u);
}

TEST(ListCommands, GetInfoAndDoubleClickOpenOnlyWebPages) {
  struct Case {
    const char* url;
    int selected;
    const char* opened;  // empty: nothing
  };
  // Only http and https links in the selected row's fifth cell are opened, each with show command
  // 5. File paths, file: links and script links are ignored, and so is an empty cell.
  const Case cases[] = {
      {"http://example.org/info?id=1", 1, "http://example.org/info?id=1 5"},
      {"https://example.org/", 1, "https://example.org/ 5"},
      {"http://example.org/", -1, ""},  // nothing selected
      {"", 1, ""},
      {"file:///etc/passwd", 1, ""},
      {"/usr/bin/xterm", 1, ""},
      {"javascript:alert(1)", 1, ""},
  };
  for (const Case& c : cases) {
    // Row 0 carries a valid link, so opening the wrong row would show up as an unexpected entry.
    FakeList list({{"{0}", "", "", "", "http://row0/"}, {"{1}", "", "", "", c.url}});
    list.selected = c.selected;
    GetInfo(list);
    EXPECT_EQ(list.opened,
              c.opened[0] ? std::vector<std::string>{c.opened} : std::vector<std::string>{})
        << c.url;
  }
  // A double-click counts the row under the pointer, not the selection; none below the rows.
  FakeList list({{"{0}", "", "", "", "http://row0/"}, {"{1}"}, {"{2}", "", "", "", "http://b/"}});
  list.selected = 0;
  OpenRowLink(list, 2);
  OpenRowLink(list, 1);
  OpenRowLink(list, -1);
  OpenRowLink(list, 3);
  EXPECT_EQ(list.opened, std::vector<std::string>{"http://b/ 5"});
}

TEST(ListCommands, EachMenuCommandRunsItsOwnCommand) {
  // Entries with no text are skipped. Each other entry is identified by which recorded field it
  // changed, and chooseCalls is checked before the clipboard and row count.
  for (const MenuEntry& entry : kListMenu) {
    if (entry.text == nullptr) continue;
    FakeList list({{"a", "", "", "", "http://a/"}});
    list.selected = 0;
    // The path is in a folder that does not exist, so the fake's FileExists is false and Save As
    // asks nothing.
    list.chosenPath = "/nonexistent-dir/x.txt";
    RunListCommand(list, entry.commandId);
    const std::string what = !list.opened.empty()                         ? "get info"
                             : list.chooseCalls == 1                      ? "save as"
                             : list.RowCount() == 0                       ? "clear list"
                             : list.clipboard == "a\t\t\t\thttp://a/"     ? "copy row"
                             : list.clipboard == "a\t\t\t\thttp://a/\t\r" ? "copy all"
                                                                          : "nothing";
    const std::string expected = entry.commandId == ids::kCmdGetInfo     ? "get info"
                                 : entry.commandId == ids::kCmdSaveAs    ? "save as"
                                 : entry.commandId == ids::kCmdClearList ? "clear list"
                                 : entry.commandId == ids::kCmdCopyRow   ? "copy row"
                                 : entry.commandId == ids::kCmdCopyAll   ? "copy all"
                                                                         : "?";
    EXPECT_EQ(what, expected) << entry.text;
  }
  FakeList list({{"a"}});
  list.selected = 0;
  // A menu id that is not a list command leaves the rows, the clipboard and the dialog untouched.
  RunListCommand(list, ids::kMenuAbout);  // not a list command
  EXPECT_EQ(list.RowCount(), 1);
  EXPECT_EQ(list.clipboard, "sentinel");
  EXPECT_EQ(list.chooseCalls, 0);
}

}  // namespace
}  // namespace pw::app
