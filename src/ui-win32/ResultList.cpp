/*
 * Wraps the report list view as an app::ResultListView, so the shared list commands and row links
 * can act on it through its virtual methods. Each row's item data is an index into m_toolTips, set
 * when the row is appended. A tooltip window of the list's own asks for text through
 * TTN_GETDISPINFOW and is given the tip of the row under the pointer. Text for the clipboard and
 * for saved files is converted to the system code page. The test hooks chooseSavePath,
 * confirmReplace and reportError stand in for dialogs when set. Attach must come before any other
 * call, since every method sends to Handle().
 */
#include "ResultList.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <vector>

#include "MessageBoxes.h"
#include "app/ControlIds.h"
#include "app/ListText.h"
#include "platform/OutputFile.h"
#include "platform/win32/WideText.h"

namespace pw::win32ui {
namespace {

// The clipboard and the file carry single-byte text in the system's code page.
std::string SystemCodePageText(const std::string& utf8) {
  const std::wstring wide = WideText(utf8);
  // An empty text returns early; otherwise the first call measures the size and the second
  // converts into a buffer of exactly that size.
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace

ResultList::ResultList(PageOpener opener) : m_opener(std::move(opener)) {}

void ResultList::Attach(HWND control) {
  SubclassedControl::Attach(control);
  // The tooltip's owner is the list itself; OnDetach destroys it when the list goes.
  m_toolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, control, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (m_toolTip) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The whole list is one tool, and TTF_SUBCLASS lets the tooltip watch the list's mouse
    // messages itself. LPSTR_TEXTCALLBACKW makes it ask for the text each time it shows.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = control;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Lines of a tip break where the text does.
    SendMessageW(m_toolTip, TTM_SETMAXTIPWIDTH, 0, 600);
  }
}

void ResultList::ClearRows() {
  SendMessageW(Handle(), LVM_DELETEALLITEMS, 0, 0);
  // Emptying the tips together with the rows makes item data count from 0 again, so new rows index
  // their own entries.
  m_toolTips.clear();
  m_tipRow = -1;
}

std::string ResultList::ToolTipAt(POINT point) const {
  LVHITTESTINFO hit{};
  hit.pt = point;
  const auto row =
      static_cast<int>(SendMessageW(Handle(), LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  // LVM_HITTEST gives -1 off the rows. The flag check also rejects points on a row but beside its
  // icon, label or state image.
  if (row < 0 || !(hit.flags & LVHT_ONITEM)) return {};
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!SendMessageW(Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return {};
  const auto index = static_cast<std::size_t>(item.lParam);
  // An index with no entry yields an empty tip, meaning none.
  return index < m_toolTips.size() ? m_toolTips[index] : std::string();
}

void ResultList::UpdateToolTips(const std::vector<std::string>& toolTips) {
  // Only entries that exist on both sides are replaced. Example: with 5 rows and 3 tips given,
  // rows 0 to 2 change and rows 3 and 4 keep theirs.
  for (std::size_t k = 0; k < toolTips.size() && k < m_toolTips.size(); ++k) {
    m_toolTips[k] = toolTips[k];
  }
  // Resetting the row makes the next mouse move over any row pop the tip, so it is asked for again
  // with the new text.
  m_tipRow = -1;  // the tip shown, if any, is read again
}

void ResultList::AppendRows(const std::vector<app::ListRow>& rows) {
  // Drawing is off during the inserts; it is turned back on at the end and the list repainted
  // once.
  SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
  for (const app::ListRow& row : rows) {
    std::wstring first = WideText(row.cells[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = RowCount();
    item.iImage = row.image;
    // The index is taken before push_back, so it is this row's position in m_toolTips.
    item.lParam = static_cast<LPARAM>(m_toolTips.size());
    m_toolTips.push_back(row.toolTip);
    // The wide text must outlive the insert message, which copies it.
    item.pszText = first.data();
    const int index = static_cast<int>(
        SendMessageW(Handle(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // A row the list refused gets no cells, but its tip entry stays, so later rows' indexes still
    // match their entries.
    if (index < 0) continue;
    // The first cell went in with the item; the other cells are set as sub-items 1 up to
    // kListColumns - 1.
    for (int column = 1; column < app::kListColumns; ++column) {
      std::wstring text = WideText(row.cells[static_cast<size_t>(column)]);
      LVITEMW cell{};
      cell.iSubItem = column;
      cell.pszText = text.data();
      SendMessageW(Handle(), LVM_SETITEMTEXTW, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(&cell));
    }
  }
  SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
  InvalidateRect(Handle(), nullptr, TRUE);
}

int ResultList::RowCount() const {
  return static_cast<int>(SendMessageW(Handle(), LVM_GETITEMCOUNT, 0, 0));
}

int ResultList::ColumnCount() const {
  auto header = reinterpret_cast<HWND>(SendMessageW(Handle(), LVM_GETHEADER, 0, 0));
  // A list with no header counts as having no columns.
  return header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

std::string ResultList::CellText(int row, int column) const {
  // Grows the buffer until the text fits: no cell is cut short.
  std::wstring buffer(256, L'\0');
  for (;;) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    const auto length = static_cast<size_t>(SendMessageW(
        Handle(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
    // The result excludes the terminator, so a text that fills the buffer may have been cut.
    // Example: a 300-character cell in 256 returns 255, and 256 is not less than 256, so it is
    // read again into 512.
    if (length + 1 < buffer.size()) return NarrowText(std::wstring_view(buffer.data(), length));
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

int ResultList::SelectedRow() const {
  // Starting from -1 searches from the first row; the result is -1 when no row is selected.
  return static_cast<int>(
      SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ResultList::DeleteRow(int row) {
  SendMessageW(Handle(), LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
}

void ResultList::OpenWebPage(const std::string& address, int showCommand) {
  m_opener(address, showCommand);
}

void ResultList::PutOnClipboard(const std::string& text) {
  // The conversion happens before the clipboard is opened, so the clipboard is held only for the
  // copy itself.
  const std::string bytes = SystemCodePageText(text);
  // Another program holding the clipboard: give up, as every other failure here does.
  if (!OpenClipboard(Handle())) return;
  // Emptying the clipboard also makes the list its owner, which SetClipboardData needs.
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
  if (block) {
    auto* target = static_cast<char*>(GlobalLock(block));
    memcpy(target, bytes.data(), bytes.size());
    target[bytes.size()] = '\0';
    GlobalUnlock(block);
    // After a successful SetClipboardData the block belongs to the system; only a refused one is
    // freed here.
    if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
  }
  // The same text in Unicode beside it: what the system would make from the code-page bytes
  // loses every character outside the code page.
  const std::wstring wide = WideText(text);
  HGLOBAL unicode = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (unicode) {
    auto* target = static_cast<wchar_t*>(GlobalLock(unicode));
    // The copy includes the terminating zero.
    memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(unicode);
    if (!SetClipboardData(CF_UNICODETEXT, unicode)) GlobalFree(unicode);
  }
  CloseClipboard();
}

std::string ResultList::ChooseSavePath() {
  if (chooseSavePath) return chooseSavePath();
  // The dialog may move the current folder; the program's stays as it was.
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  const std::wstring filter =
      WideText(app::kSaveFilterName) + L'\0' + WideText(app::kSaveFilterPattern) + L'\0' + L'\0';
  std::vector<wchar_t> file(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  // The dialog is owned by the top-level window, so it is modal to the whole window rather than to
  // the list.
  dialog.hwndOwner = GetAncestor(Handle(), GA_ROOT);
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // OFN_OVERWRITEPROMPT has the dialog itself ask before an existing file is chosen.
  dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  const BOOL chosen = GetSaveFileNameW(&dialog);
  // The folder is restored whether the dialog was confirmed or cancelled.
  SetCurrentDirectoryW(folder.c_str());
  // A cancel or a dialog error both give the empty path that callers read as cancelled.
  return chosen ? NarrowText(file.data()) : std::string();
}

bool ResultList::FileExists(const std::string& path) {
  // Anything with attributes counts as existing, a folder included.
  return GetFileAttributesW(WideText(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ResultList::ConfirmReplace(const std::string& question) {
  if (confirmReplace) return confirmReplace(question);
  return AskYesNoBox(GetAncestor(Handle(), GA_ROOT), question);
}

std::string ResultList::WriteFile(const std::string& path, const std::string& bytes) {
  // The runtime's text mode: a line feed of a cell goes out as CR LF; CR and TAB unchanged.
  std::string out;
  // Example: "a\nb" is written as "a\r\nb". The code page conversion runs first, so the line feeds
  // being widened are single bytes.
  for (char c : SystemCodePageText(bytes)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  // Written beside the target and moved over it, so a failure leaves no half-written file.
  OutputFile file(path);
  std::string error;
  // Returns the output file's reason on failure; an empty text means the file was written.
  if (!file.Open(&error) || !file.Commit(out, &error)) return file.Reason();
  return {};
}

void ResultList::ReportError(const std::string& message) {
  if (reportError) return reportError(message);
  ShowMessageBox(GetAncestor(Handle(), GA_ROOT), message);
}

void ResultList::ShowContextMenu() {
  // GetMessagePos gives the screen position of the message being handled. The signed casts keep
  // negative coordinates on monitors left of or above the main one.
  const DWORD position = GetMessagePos();
  const int x = static_cast<short>(LOWORD(position));
  const int y = static_cast<short>(HIWORD(position));
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ids::kListMenu));
  if (!menu) return;
  // The menu's commands go to the list as WM_COMMAND. The menu is kept in m_pendingMenu until the
  // right-button handler destroys it.
  TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, x, y, 0, Handle(), nullptr);
  m_pendingMenu = menu;
}

void ResultList::OnDetach() {
  // With the list going, its tooltip goes too, and later messages find a null tooltip.
  if (m_toolTip) DestroyWindow(m_toolTip);
  m_toolTip = nullptr;
}

LRESULT ResultList::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = Handle();
  switch (message) {
    case WM_LBUTTONDBLCLK: {
      LVHITTESTINFO hit{};
      // lParam holds client coordinates, signed.
      hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const auto row =
          static_cast<int>(SendMessageW(window, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      // Only a double click on a row opens that row's link; elsewhere nothing happens beyond the
      // default handling.
      if (row >= 0 && (hit.flags & LVHT_ONITEM)) app::OpenRowLink(*this, row);
      break;
    }
    case WM_RBUTTONDOWN: {
      ShowContextMenu();
      // The list's own right-button handling runs after the menu, and the menu is destroyed only
      // once it returns.
      const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
      if (m_pendingMenu) DestroyMenu(m_pendingMenu);
      m_pendingMenu = nullptr;
      return result;
    }
    case WM_COMMAND:
      // A zero notification code and no control handle mark a menu command, not a control's
      // notification or an accelerator.
      if (HIWORD(wParam) == 0 && lParam == 0) {
        app::RunListCommand(*this, LOWORD(wParam));
        return 0;
      }
      break;
    case WM_MOUSEMOVE: {
      // A tip stays up while the pointer is on the list: a new row asks for its own.
      LVHITTESTINFO hit{};
      hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const auto row =
          static_cast<int>(SendMessageW(window, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      // Moving to another row, or off the rows (-1), hides the shown tip; the next one is asked
      // for with the new row's text.
      if (row != m_tipRow && m_toolTip) {
        m_tipRow = row;
        SendMessageW(m_toolTip, TTM_POP, 0, 0);
      }
      break;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      // Only the own tooltip's text request is answered here; any other notification goes to the
      // default handling.
      if (header->hwndFrom == m_toolTip && header->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        DWORD position = GetMessagePos();
        // The pointer's position at this message, turned into list coordinates, picks the row.
        POINT point{static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
        ScreenToClient(window, &point);
        std::string tip = ToolTipAt(point);
        // Lines as the system draws them.
        std::string lines;
        for (char c : tip) {
          if (c == '\n') lines += '\r';
          lines += c;
        }
        // The text is kept in a member because the tooltip reads the pointer after this handler
        // returns.
        m_shownTip = WideText(lines);
        info->lpszText = m_shownTip.data();
        // A null instance means lpszText is the text itself, not a resource identifier.
        info->hinst = nullptr;
        return 0;
      }
      break;
    }
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace pw::win32ui
