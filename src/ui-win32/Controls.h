#pragma once
// The window's own controls over the system's: the address entry, the link labels, the banner
// and the result list. Each subclasses a control the dialog template created.
#include <windows.h>

#include <functional>
#include <string>

#include "app/ListCommands.h"

namespace pw::win32ui {

// Opens a web address (UTF-8) with a show command; the window's is ShellExecuteW, tests record.
using PageOpener = std::function<void(const std::string& address, int showCommand)>;
void OpenWithShell(const std::string& address, int showCommand);

// The dialog hands WM_CTLCOLORSTATIC to the control that asked (wParam, lParam unchanged), so a
// control chooses its own colours; a control that does not answer gets the dialog's default.
inline constexpr UINT kReflectCtlColor = WM_APP + 1;

// A control of the dialog's whose messages pass through an object first: Attach hooks the
// object in, and it lets go when the control or the object goes, whichever is first.
class SubclassedControl {
 public:
  SubclassedControl(const SubclassedControl&) = delete;
  SubclassedControl& operator=(const SubclassedControl&) = delete;
  HWND Handle() const { return m_window; }

 protected:
  SubclassedControl() = default;
  ~SubclassedControl();
  void Attach(HWND control);
  // A message for the control; what it does not answer goes to DefSubclassProc.
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // The control is being destroyed; the object stays.
  virtual void OnDetach() {}

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  HWND m_window = nullptr;
};

// Control 1005: the IP address control, its fields painted in the window colours current when
// the object was made, and its address as dotted text.
class AddressEntry final : public SubclassedControl {
 public:
  AddressEntry();
  ~AddressEntry();

  using SubclassedControl::Attach;
  const std::string& GetAddressText();

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  std::string m_text = "0.0.0.0";
  COLORREF m_textColour;
  COLORREF m_backColour;
  HBRUSH m_backBrush;
};

// A static text that acts as a web link: blue, underlined, hand cursor, a click opens it.
class LinkLabel final : public SubclassedControl {
 public:
  explicit LinkLabel(PageOpener opener);
  ~LinkLabel();

  void Attach(HWND control);
  void SetURL(std::string address) { m_address = std::move(address); }
  const std::string& Address() const { return m_address; }

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  PageOpener m_opener;
  COLORREF m_colour = RGB(0, 0, 255);
  HCURSOR m_cursor;
  std::string m_address;
  HFONT m_font = nullptr;
};

// Control 1002: a click on the banner opens the home page with the banner's query.
class BannerLabel final : public SubclassedControl {
 public:
  explicit BannerLabel(PageOpener opener);

  using SubclassedControl::Attach;

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  PageOpener m_opener;
  HCURSOR m_cursor;
  std::string m_address;
};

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

// The program's name for message box captions: the program file's base name.
std::wstring ProgramName();
void ShowMessageBox(HWND owner, const std::string& text);
// The program's question box: Yes and No, No the default; true for Yes.
bool AskYesNoBox(HWND owner, const std::string& question);

}  // namespace pw::win32ui
