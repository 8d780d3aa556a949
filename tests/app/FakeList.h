/*
 * Implements ResultListView over an in-memory table of rows and cells, so list commands run
 * without a window. Every platform action (opening a page, the clipboard, the Save dialog, writing
 * a file, reporting an error) is recorded in a public field for the test to read afterwards. The
 * answers those actions give (chosenPath, replaceAnswer, writeFailure) are set beforehand.
 */
#pragma once
// A result list held as plain rows of cells, with the platform pieces of the list commands
// recorded instead of done.
#include <filesystem>
#include <string>
#include <vector>

#include "app/ListCommands.h"

namespace pw::app::fakes {

using Rows = std::vector<std::vector<std::string>>;

class FakeList : public ResultListView {
 public:
  explicit FakeList(Rows cells = {}, int columnCount = kListColumns)
      : rows(std::move(cells)), columns(columnCount) {}

  int RowCount() const override { return static_cast<int>(rows.size()); }
  int ColumnCount() const override { return columns; }
  // A cell beyond a row's length reads as empty, so short rows behave like rows with empty
  // trailing cells.
  std::string CellText(int row, int column) const override {
    if (row < 0 || row >= RowCount()) return {};
    const auto& cells = rows[static_cast<std::size_t>(row)];
    return column >= 0 && column < static_cast<int>(cells.size())
               ? cells[static_cast<std::size_t>(column)]
               : std::string();
  }
  int SelectedRow() const override { return selected; }
  void DeleteRow(int row) override {
    deleted.push_back(row);
    // The index is recorded as it was at each call, so clearing three rows from the top records 0,
    // 0, 0.
    rows.erase(rows.begin() + row);
  }
  void OpenWebPage(const std::string& address, int showCommand) override {
    opened.push_back(address + " " + std::to_string(showCommand));
  }
  void PutOnClipboard(const std::string& text) override { clipboard = text; }
  std::string ChooseSavePath() override {
    ++chooseCalls;
    // Some Save dialogs move the current directory.
    if (!dialogDirectory.empty()) std::filesystem::current_path(dialogDirectory);
    return chosenPath;
  }
  bool FileExists(const std::string& path) override { return std::filesystem::exists(path); }
  bool ConfirmReplace(const std::string& question) override {
    questions.push_back(question);
    return replaceAnswer;
  }
  std::string WriteFile(const std::string& path, const std::string& bytes) override {
    written.push_back({path, bytes});
    // An empty writeFailure means the write succeeded; otherwise it is the reason handed back.
    return writeFailure;
  }
  void ReportError(const std::string& message) override { errors.push_back(message); }

  Rows rows;
  int columns;
  int selected = -1;
  std::vector<int> deleted;
  std::vector<std::string> opened;
  // A starting value that no command writes, so a test can tell whether the clipboard was touched.
  std::string clipboard = "sentinel";
  int chooseCalls = 0;
  // Left empty, it stands for a cancelled dialog.
  std::string chosenPath;
  std::filesystem::path dialogDirectory;
  bool replaceAnswer = false;
  std::vector<std::string> questions;
  std::vector<std::pair<std::string, std::string>> written;
  std::string writeFailure;
  std::vector<std::string> errors;
};

}  // namespace pw::app::fakes
