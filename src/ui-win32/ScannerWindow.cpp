#include "ScannerWindow.h"

#include <commctrl.h>

#include <algorithm>

#include "app/AddressText.h"
#include "app/ControlIds.h"
#include "app/CredentialModes.h"
#include "app/LinkTargets.h"
#include "app/ListText.h"
#include "app/WindowRules.h"
#include "platform/win32/WideText.h"

namespace pw::win32ui {
namespace {

constexpr COLORREF kStateMaskColour = RGB(0, 128, 128);
constexpr DWORD kListExtendedStyle = LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES |
                                     LVS_EX_FULLROWSELECT | LVS_EX_TWOCLICKACTIVATE |
                                     LVS_EX_FLATSB | LVS_EX_UNDERLINEHOT;
static_assert(kListExtendedStyle == 0x9A3);

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// Places a window centred over a rectangle of the screen, inside the work area of the monitor
// that rectangle is on; a window larger than the area keeps its top-left corner in it.
void CentreOver(HWND window, const RECT& over) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromRect(&over, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& area = monitor.rcWork;
  RECT frame{};
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = over.left + (over.right - over.left - width) / 2;
  int y = over.top + (over.bottom - over.top - height) / 2;
  x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - width));
  y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - height));
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The About box (dialog 100): its two lines are links to the home page.
struct AboutBox {
  AboutBox(PageOpener opener, std::function<void(HWND)> shown)
      : webAddressLink(opener), noticeLink(opener), onShown(std::move(shown)) {}
  LinkLabel webAddressLink;
  LinkLabel noticeLink;
  std::function<void(HWND)> onShown;

  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_INITDIALOG: {
        auto* self = reinterpret_cast<AboutBox*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->webAddressLink.Attach(GetDlgItem(window, ids::kAboutWebAddress));
        self->noticeLink.Attach(GetDlgItem(window, ids::kAboutNotice));
        RECT owner{};
        if (GetWindowRect(GetWindow(window, GW_OWNER), &owner)) CentreOver(window, owner);
        if (self->onShown) PostMessageW(window, WM_APP, 0, 0);
        return TRUE;
      }
      case WM_APP: {
        auto* self = reinterpret_cast<AboutBox*>(GetWindowLongPtrW(window, DWLP_USER));
        if (self && self->onShown) self->onShown(window);
        return TRUE;
      }
      case WM_CTLCOLORSTATIC: {
        const LRESULT brush =
            SendMessageW(reinterpret_cast<HWND>(lParam), kReflectCtlColor, wParam, lParam);
        return brush ? static_cast<INT_PTR>(brush) : FALSE;
      }
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
          EndDialog(window, LOWORD(wParam));
          return TRUE;
        }
        break;
    }
    return FALSE;
  }
};

}  // namespace

ScannerWindow::ScannerWindow(app::ScanServices services, PageOpener opener)
    : m_opener(std::move(opener)),
      m_icon(static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(ids::kIcon), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                           LR_SHARED))),
      m_banner(m_opener),
      m_recoveryAdLink(m_opener),
      m_networkAdLink(m_opener),
      m_resultList(m_opener),
      m_presenter(std::make_unique<app::ScanPresenter>(std::move(services), *this, *this)) {}

ScannerWindow::~ScannerWindow() {
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    m_postTarget = nullptr;
  }
  // Waits for a running scan's worker, which no longer needs this thread.
  m_presenter.reset();
  if (m_window) DestroyWindow(m_window);
}

void ScannerWindow::RunModal() {
  m_modal = true;
  DialogBoxParamW(Instance(), MAKEINTRESOURCEW(ids::kMainDialog), nullptr, DialogProc,
                  reinterpret_cast<LPARAM>(this));
}

HWND ScannerWindow::Create() {
  m_modal = false;
  return CreateDialogParamW(Instance(), MAKEINTRESOURCEW(ids::kMainDialog), nullptr, DialogProc,
                            reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK ScannerWindow::DialogProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<ScannerWindow*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    self->m_window = window;
    {
      std::lock_guard<std::mutex> lock(self->m_tasksMutex);
      self->m_postTarget = window;
    }
    self->OnInitDialog();
    return TRUE;  // the focus goes to the first tab stop, the list
  }
  auto* self = reinterpret_cast<ScannerWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  if (!self) return FALSE;
  if (message == WM_NCDESTROY) {
    {
      std::lock_guard<std::mutex> lock(self->m_tasksMutex);
      self->m_postTarget = nullptr;
    }
    self->m_window = nullptr;
    return FALSE;
  }
  return self->OnMessage(message, wParam, lParam);
}

void ScannerWindow::OnInitDialog() {
  m_address.Attach(GetDlgItem(m_window, ids::kAddress));
  m_banner.Attach(GetDlgItem(m_window, ids::kBanner));
  m_recoveryAdLink.Attach(GetDlgItem(m_window, ids::kRecoveryAdLine));
  m_networkAdLink.Attach(GetDlgItem(m_window, ids::kNetworkAdLine));
  m_resultList.Attach(GetDlgItem(m_window, ids::kResultList));
  SendMessageW(m_window, DM_SETDEFID, ids::kScan, 0);

  wchar_t aboutText[128] = {};
  if (LoadStringW(Instance(), ids::kAboutString, aboutText, 128) > 0) {
    HMENU systemMenu = GetSystemMenu(m_window, FALSE);
    if (systemMenu) {
      AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(systemMenu, MF_STRING, ids::kSysAbout, aboutText);
    }
  }
  SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));

  HWND list = m_resultList.Handle();
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kListExtendedStyle);
  // The list owns the image list and destroys it with itself. A failure leaves rows without
  // pictures.
  HIMAGELIST states = ImageList_LoadImageW(Instance(), MAKEINTRESOURCEW(ids::kStateBitmap), 16, 1,
                                           kStateMaskColour, IMAGE_BITMAP, LR_CREATEDIBSECTION);
  if (states) SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(states));
  for (int column = 0; column < app::kListColumns; ++column) {
    std::wstring heading = WideText(app::kListColumnSpecs[column].heading);
    LVCOLUMNW columnInfo{};
    columnInfo.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    columnInfo.fmt = LVCFMT_LEFT;
    columnInfo.cx = app::kListColumnSpecs[column].widthPixels;
    columnInfo.pszText = heading.data();
    columnInfo.iSubItem = column;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&columnInfo));
  }

  m_presenter->LoadDatabases();
  m_recoveryAdLink.SetURL(app::LinkAddress(LinkTarget::RecoveryAdLine));
  m_networkAdLink.SetURL(app::LinkAddress(LinkTarget::NetworkAdLine));
  SendDlgItemMessageW(m_window, ids::kAddress, IPM_SETADDRESS, 0, app::kStartAddress);
  SelectCredentialMode(app::ButtonForMode(app::kStartMode));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  CentreOver(m_window, monitor.rcWork);
}

INT_PTR ScannerWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      if (app::IsAboutSysCommand(static_cast<unsigned>(wParam))) {
        ShowAbout();
        return TRUE;
      }
      return FALSE;
    case WM_PAINT:
      return OnPaint() ? TRUE : FALSE;
    case WM_SETCURSOR:
      // The system asks at every move of the pointer, the controls asking the window first: the
      // busy cursor holds for the whole scan.
      if (m_presenter->IsScanRunning() && LOWORD(lParam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        SetWindowLongPtrW(m_window, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_icon);
    case WM_CTLCOLORSTATIC: {
      // Like the class library's reflection: the control chooses its own colours.
      const LRESULT brush =
          SendMessageW(reinterpret_cast<HWND>(lParam), kReflectCtlColor, wParam, lParam);
      return brush ? static_cast<INT_PTR>(brush) : FALSE;
    }
    case kRunPostedTasks:
      RunPostedTasks();
      return TRUE;
    case WM_CLOSE:
      Close();
      return TRUE;
  }
  return FALSE;
}

void ScannerWindow::OnCommand(int id) {
  switch (id) {
    case ids::kScan:
      OnScan();
      return;
    case ids::kNullSession:
    case ids::kCurrentCredentials:
    case ids::kAdminCredentials:
      SelectCredentialMode(id);
      return;
    case ids::kMenuAbout:
      ShowAbout();
      return;
    case IDCANCEL:
      Close();
      return;
  }
  if (const std::optional<LinkTarget> target = app::LinkForCommand(id))
    m_opener(app::LinkAddress(*target), app::LinkShowCommand(*target));
}

std::string ScannerWindow::ControlText(int id) const {
  HWND control = GetDlgItem(m_window, id);
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
  return NarrowText(text);
}

CredentialMode ScannerWindow::GetCredentialMode() const {
  if (IsDlgButtonChecked(m_window, ids::kNullSession) == BST_CHECKED)
    return CredentialMode::NullSession;
  if (IsDlgButtonChecked(m_window, ids::kCurrentCredentials) == BST_CHECKED)
    return CredentialMode::CurrentCredentials;
  return CredentialMode::AdminCredentials;
}

void ScannerWindow::OnScan() {
  app::ScanRequest request;
  request.address = m_address.GetAddressText();
  request.mode = GetCredentialMode();
  request.userName = ControlText(ids::kUserName);
  request.password = ControlText(ids::kPassword);
  m_presenter->StartScan(request);
}

void ScannerWindow::SelectCredentialMode(int buttonId) {
  for (int id : {ids::kNullSession, ids::kCurrentCredentials, ids::kAdminCredentials})
    CheckDlgButton(m_window, id, BST_UNCHECKED);
  CheckDlgButton(m_window, buttonId, BST_CHECKED);
  const std::optional<CredentialMode> mode = app::ModeForButton(buttonId);
  const bool enable = mode && app::CredentialFieldsEnabled(*mode);
  for (int id : {ids::kUserName, ids::kPassword, ids::kUserNameLabel, ids::kPasswordLabel})
    EnableWindow(GetDlgItem(m_window, id), enable);
}

bool ScannerWindow::OnPaint() {
  if (!IsIconic(m_window)) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_window, &paint);
  SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client{};
  GetClientRect(m_window, &client);
  const app::IconPosition at =
      app::CentredIconPosition(client.right - client.left, client.bottom - client.top,
                               GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  DrawIcon(dc, at.x, at.y, m_icon);
  EndPaint(m_window, &paint);
  return true;
}

void ScannerWindow::ShowAbout() {
  AboutBox about(m_opener, aboutShown);
  DialogBoxParamW(Instance(), MAKEINTRESOURCEW(ids::kAboutDialog), m_window, AboutBox::Proc,
                  reinterpret_cast<LPARAM>(&about));
}

void ScannerWindow::Close() {
  // A running scan stops at its next registry call; its worker is waited for when this object
  // goes, and nothing of it reaches the closed window.
  m_presenter->Close();
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    m_postTarget = nullptr;
    m_tasks.clear();
  }
  if (m_modal)
    EndDialog(m_window, IDCANCEL);
  else
    DestroyWindow(m_window);
}

void ScannerWindow::ClearRows() { m_resultList.ClearRows(); }

void ScannerWindow::UpdateToolTips(const std::vector<std::string>& toolTips) {
  m_resultList.UpdateToolTips(toolTips);
}

void ScannerWindow::AppendRows(const std::vector<app::ListRow>& rows) {
  m_resultList.AppendRows(rows);
}

void ScannerWindow::ShowMessage(const std::string& text) { ShowMessageBox(m_window, text); }

bool ScannerWindow::AskYesNo(const std::string& question) {
  return AskYesNoBox(m_window, question);
}

void ScannerWindow::ScanRunningChanged(bool running) {
  HWND button = GetDlgItem(m_window, ids::kScan);
  if (running) {
    // A disabled button loses the focus to nobody, and the keyboard would do nothing until a
    // click; the next control takes it for the scan.
    if (GetFocus() == button) {
      SendMessageW(m_window, WM_NEXTDLGCTL, 0, FALSE);
      m_focusDuringScan = GetFocus();
    }
    EnableWindow(button, FALSE);
  } else {
    EnableWindow(button, TRUE);
    // Back to the button, unless the user has put the focus somewhere else meanwhile.
    if (m_focusDuringScan && GetFocus() == m_focusDuringScan)
      SendMessageW(m_window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
    m_focusDuringScan = nullptr;
  }
  SetCursor(LoadCursorW(nullptr, running ? IDC_APPSTARTING : IDC_ARROW));
}

void ScannerWindow::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  if (!m_postTarget) return;  // the window is gone: the task has nobody to reach
  m_tasks.push_back(std::move(task));
  if (m_tasks.size() == 1) PostMessageW(m_postTarget, kRunPostedTasks, 0, 0);
}

void ScannerWindow::RunPostedTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(m_tasksMutex);
      if (m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }
}

}  // namespace pw::win32ui
