#pragma once
// The result list: rows, tool tips, the context menu and its commands over app/ListCommands.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Controls.h"
#include "app/ListCommands.h"

namespace pw::win32ui {

// Control 1000: the report list, its context menu and its commands.
class ResultList final : public SubclassedControl, public app::ResultListView {
 public:
  explicit ResultList(PageOpener opener);

  void Attach(HWND control);
  // The Save dialog; tests answer it instead (empty: cancelled).
  std::function<std::string()> chooseSavePath;
  // Replacing a file asks the user; tests answer it instead.
  std::function<bool(const std::string& question)> confirmReplace;
  std::function<void(const std::string& message)> reportError;

  void AppendRows(const std::vector<app::ListRow>& rows);
  // The tool tips of the rows in the order appended (each row's item data indexes them).
  void UpdateToolTips(const std::vector<std::string>& toolTips);
  void ClearRows();
  // The tool tip of the row under a point of the list's client area; empty: none.
  std::string ToolTipAt(POINT point) const;

  int RowCount() const override;
  int ColumnCount() const override;
  std::string CellText(int row, int column) const override;
  int SelectedRow() const override;
  void DeleteRow(int row) override;
  void OpenWebPage(const std::string& address, int showCommand) override;
  void PutOnClipboard(const std::string& text) override;
  std::string ChooseSavePath() override;
  bool FileExists(const std::string& path) override;
  bool ConfirmReplace(const std::string& question) override;
  std::string WriteFile(const std::string& path, const std::string& bytes) override;
  void ReportError(const std::string& message) override;

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnDetach() override;
  void ShowContextMenu();
  HMENU m_pendingMenu = nullptr;  // the popup shown, destroyed once the click is handled
  // Row tool tips come from a tool tip window of the list's own: the list's built-in ones would
  // need an extended style the window does not have. Each row's item data indexes m_toolTips.
  HWND m_toolTip = nullptr;
  std::vector<std::string> m_toolTips;
  std::wstring m_shownTip;  // the text handed to the tool tip window, kept while it shows
  int m_tipRow = -1;

  PageOpener m_opener;
};

}  // namespace pw::win32ui
