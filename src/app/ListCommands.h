#pragma once
// The result list's commands (Get Info, Save As, Copy Row, Copy All, Clear List, the double-click
// link) and the Save As naming rules, over what a window's list offers.
#include <optional>
#include <string>
#include <string_view>

#include "app/ListText.h"

namespace pw::app {

// What a window's result list gives the commands (ColumnCount: the header's column count).
// Every call is on the user-interface thread.
class ResultListView : public ListCells {
 public:
  virtual int SelectedRow() const = 0;  // the first selected row, or -1
  virtual void DeleteRow(int row) = 0;
  // Hands an address to the desktop (the browser); the result is not looked at.
  virtual void OpenWebPage(const std::string& address, int showCommand) = 0;
  // Replaces the clipboard's content with this text alone.
  virtual void PutOnClipboard(const std::string& text) = 0;

  // Save As. Paths are UTF-8.
  // The system's Save dialog with the filter below, asking before it replaces a file of the name
  // as entered; empty when the user cancels.
  virtual std::string ChooseSavePath() = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool ConfirmReplace(const std::string& question) = 0;  // true: replace
  // Writes the bytes so that a failure leaves no half-written file; returns the system's reason
  // for a failure, empty on success.
  virtual std::string WriteFile(const std::string& path, const std::string& bytes) = 0;
  virtual void ReportError(const std::string& message) = 0;
};

inline constexpr char kSaveFilterName[] = "Text Files (*.txt)";
inline constexpr char kSaveFilterPattern[] = "*.txt";

// The path Save As writes: the chosen one, with ".txt" appended when its file name has no
// extension (no dot, or nothing after the last one). `extended` tells that it was appended.
struct SavePath {
  std::string path;
  bool extended = false;
};
SavePath SaveAsPath(std::string_view chosen);
std::string ReplaceQuestion(std::string_view path);
std::string SaveFailedMessage(std::string_view path, std::string_view reason);

// The link a row's command opens: its URL cell when that is a web address.
std::optional<std::string> RowLink(const ListCells& list, int row);

void OpenRowLink(ResultListView& list, int row);  // the double-click on a row
void GetInfo(ResultListView& list);
void SaveAs(ResultListView& list);
void CopyAll(ResultListView& list);
void CopyRow(ResultListView& list);
void ClearList(ResultListView& list);
// Runs the context-menu command with this id; other ids do nothing.
void RunListCommand(ResultListView& list, int commandId);

}  // namespace pw::app
