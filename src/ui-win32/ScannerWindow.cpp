/*
 * Drives the main scanner dialog. It binds the controls when the dialog starts, routes commands
 * and system messages, collects a scan request from the fields and hands it to the presenter, then
 * shows what the presenter sends back through the result list. The presenter reaches this object
 * through its view and dispatcher interfaces. Worker threads call Post, which queues tasks under
 * m_tasksMutex and posts a kRunPostedTasks message; RunPostedTasks then drains the queue on the
 * window's own thread. m_postTarget is set in OnInitDialog and cleared on close, on destroy and in
 * the destructor, so tasks posted after that are dropped.
 */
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

// Pixels of this colour in the state bitmap become transparent in the image list built from it.
constexpr COLORREF kStateMaskColour = RGB(0, 128, 128);
constexpr DWORD kListExtendedStyle = LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES |
                                     LVS_EX_FULLROWSELECT | LVS_EX_TWOCLICKACTIVATE |
                                     LVS_EX_FLATSB | LVS_EX_UNDERLINEHOT;
// Fixes the combined style value at compile time, so any change to the flag set is noticed.
static_assert(kListExtendedStyle == 0x9A3);

// The executable's own module, from which the dialog, icon, bitmap and string resources are
// loaded.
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
  // Example: over a rectangle at left 100 that is 1000 wide, a 400-wide window gets x = 100 +
  // (1000 - 400) / 2 = 400; if the work area's right edge were 700, the clamp below moves it to
  // 700 - 400 = 300.
  int x = over.left + (over.right - over.left - width) / 2;
  int y = over.top + (over.bottom - over.top - height) / 2;
  // The lower bound is applied last, so a window wider than the area ends at area.left instead of
  // past its left edge.
  x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - width));
  y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - height));
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The About box (dialog 100): its two lines are links to the home page.
class AboutBox final : public Dialog {
 public:
  // Both links open pages through the same opener; shown, when set, is called once the box is up.
  AboutBox(PageOpener opener, std::function<void(HWND)> shown)
      : m_webAddressLink(opener), m_noticeLink(opener), m_onShown(std::move(shown)) {}
  void Run(HWND owner) { RunModal(ids::kAboutDialog, owner); }

 private:
  BOOL OnInitDialog() override {
    m_webAddressLink.Attach(GetDlgItem(Handle(), ids::kAboutWebAddress));
    m_noticeLink.Attach(GetDlgItem(Handle(), ids::kAboutNotice));
    RECT owner{};
    if (GetWindowRect(GetWindow(Handle(), GW_OWNER), &owner)) CentreOver(Handle(), owner);
    // Posted rather than called directly, so the callback runs from the box's own message loop
    // after creation has finished.
    if (m_onShown) PostMessageW(Handle(), WM_APP, 0, 0);
    return TRUE;
  }
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM) override {
    switch (message) {
      case WM_APP:
        if (m_onShown) m_onShown(Handle());
        return TRUE;
      case WM_COMMAND:
        // OK and Cancel both end the box, returning the id that was pressed; Escape and the close
        // box arrive as IDCANCEL.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
          EndDialog(Handle(), LOWORD(wParam));
          return TRUE;
        }
        break;
    }
    return FALSE;
  }

  LinkLabel m_webAddressLink;
  LinkLabel m_noticeLink;
  std::function<void(HWND)> m_onShown;
};

}  // namespace

// m_opener is declared first, so it is built before the links and the list that take copies of it.
// The icon is loaded shared and is therefore not destroyed here. The presenter gets this object
// both as its view and as its dispatcher.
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
    // Cleared first, so a task a worker posts from now on is dropped instead of queued for a
    // window that is about to go.
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    m_postTarget = nullptr;
  }
  // Waits for a running scan's worker, which no longer needs this thread.
  m_presenter.reset();
  if (Handle()) DestroyWindow(Handle());
}

void ScannerWindow::RunModal() {
  // Close reads m_modal to choose between EndDialog and DestroyWindow, so it must be set before
  // the dialog is made.
  m_modal = true;
  Dialog::RunModal(ids::kMainDialog, nullptr);
}

HWND ScannerWindow::Create() {
  m_modal = false;
  return CreateModeless(ids::kMainDialog, nullptr);
}

// Once the window is destroyed, Post drops tasks instead of posting to a dead handle.
void ScannerWindow::OnDestroyed() {
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  m_postTarget = nullptr;
}

BOOL ScannerWindow::OnInitDialog() {
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    // From here on, Post can queue tasks for this window.
    m_postTarget = Handle();
  }
  m_address.Attach(GetDlgItem(Handle(), ids::kAddress));
  m_banner.Attach(GetDlgItem(Handle(), ids::kBanner));
  m_recoveryAdLink.Attach(GetDlgItem(Handle(), ids::kRecoveryAdLine));
  m_networkAdLink.Attach(GetDlgItem(Handle(), ids::kNetworkAdLine));
  m_resultList.Attach(GetDlgItem(Handle(), ids::kResultList));
  // Pressing Enter presses the Scan button.
  SendMessageW(Handle(), DM_SETDEFID, ids::kScan, 0);

  wchar_t aboutText[128] = {};
  // If the string fails to load, the system menu gets no About entry.
  if (LoadStringW(Instance(), ids::kAboutString, aboutText, 128) > 0) {
    HMENU systemMenu = GetSystemMenu(Handle(), FALSE);
    if (systemMenu) {
      AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(systemMenu, MF_STRING, ids::kSysAbout, aboutText);
    }
  }
  SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));

  HWND list = m_resultList.Handle();
  // A mask of 0 sets every extended style, so the list ends with exactly kListExtendedStyle.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kListExtendedStyle);
  // The list owns the image list and destroys it with itself. A failure leaves rows without
  // pictures.
  HIMAGELIST states = ImageList_LoadImageW(Instance(), MAKEINTRESOURCEW(ids::kStateBitmap), 16, 1,
                                           kStateMaskColour, IMAGE_BITMAP, LR_CREATEDIBSECTION);
  if (states) SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(states));
  for (int column = 0; column < app::kListColumns; ++column) {
    // heading must live until the insert call returns, because pszText points into it.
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
  SendDlgItemMessageW(Handle(), ids::kAddress, IPM_SETADDRESS, 0, app::kStartAddress);
  SelectCredentialMode(app::ButtonForMode(app::kStartMode));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // The window starts centred on the work area of its monitor, or of the primary monitor if it is
  // on none.
  GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  CentreOver(Handle(), monitor.rcWork);
  return TRUE;  // the focus goes to the first tab stop, the list
}

INT_PTR ScannerWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Every command is reported as handled, including ids that OnCommand does not recognise.
      OnCommand(LOWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      if (app::IsAboutSysCommand(static_cast<unsigned>(wParam))) {
        ShowAbout();
        return TRUE;
      }
      // Other system commands go on to the default handling.
      return FALSE;
    case WM_PAINT:
      return OnPaint() ? TRUE : FALSE;
    case WM_SETCURSOR:
      // The system asks at every move of the pointer, the controls asking the window first: the
      // busy cursor holds for the whole scan.
      if (m_presenter->IsScanRunning() && LOWORD(lParam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        SetWindowLongPtrW(Handle(), DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_QUERYDRAGICON:
      // The icon shown while the minimised window is dragged.
      return reinterpret_cast<INT_PTR>(m_icon);
    case kRunPostedTasks:
      RunPostedTasks();
      return TRUE;
    case WM_CLOSE:
      // The close box goes through Close just as Cancel does, so a running scan is stopped either
      // way.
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
  // Ids left over here may be link commands; any other id does nothing.
  if (const std::optional<LinkTarget> target = app::LinkForCommand(id))
    m_opener(app::LinkAddress(*target), app::LinkShowCommand(*target));
}

std::string ScannerWindow::ControlText(int id) const {
  HWND control = GetDlgItem(Handle(), id);
  const int length = GetWindowTextLengthW(control);
  // Leaves room for the terminating null. The resize then drops it and keeps only what was copied,
  // which may be shorter if the text changed between the two calls.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
  std::string narrow = NarrowText(text);
  Wipe(text);  // it may be the password
  return narrow;
}

CredentialMode ScannerWindow::GetCredentialMode() const {
  return app::CheckedMode(
      [this](int id) { return IsDlgButtonChecked(Handle(), id) == BST_CHECKED; });
}

void ScannerWindow::OnScan() {
  // The password leaves its control only as request.password, which is wiped once StartScan
  // returns.
  app::ScanRequest request;
  request.address = m_address.GetAddressText();
  request.mode = GetCredentialMode();
  request.userName = ControlText(ids::kUserName);
  request.password = ControlText(ids::kPassword);
  m_presenter->StartScan(request);
  Wipe(request.password);
}

// Works as a radio group by hand: all three are cleared, then one is checked. The user name and
// password fields and their labels are enabled only for a mode that uses them; an id with no mode
// disables them.
void ScannerWindow::SelectCredentialMode(int buttonId) {
  for (int id : {ids::kNullSession, ids::kCurrentCredentials, ids::kAdminCredentials})
    CheckDlgButton(Handle(), id, BST_UNCHECKED);
  CheckDlgButton(Handle(), buttonId, BST_CHECKED);
  const std::optional<CredentialMode> mode = app::ModeForButton(buttonId);
  const bool enable = mode && app::CredentialFieldsEnabled(*mode);
  for (int id : {ids::kUserName, ids::kPassword, ids::kUserNameLabel, ids::kPasswordLabel})
    EnableWindow(GetDlgItem(Handle(), id), enable);
}

bool ScannerWindow::OnPaint() {
  // Drawn by hand only while minimised; otherwise returning false lets the dialog paint itself.
  if (!IsIconic(Handle())) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(Handle(), &paint);
  SendMessageW(Handle(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client{};
  GetClientRect(Handle(), &client);
  const app::IconPosition at =
      app::CentredIconPosition(client.right - client.left, client.bottom - client.top,
                               GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  DrawIcon(dc, at.x, at.y, m_icon);
  EndPaint(Handle(), &paint);
  return true;
}

void ScannerWindow::ShowAbout() {
  AboutBox about(m_opener, aboutShown);
  about.Run(Handle());
}

void ScannerWindow::Close() {
  // A running scan stops at its next registry call; its worker is waited for when this object
  // goes, and nothing of it reaches the closed window.
  m_presenter->Close();
  {
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    m_postTarget = nullptr;
    // Queued tasks are dropped as well, so none of them runs after the window has gone.
    m_tasks.clear();
  }
  // A modal dialog has to end with EndDialog, while a modeless one is destroyed.
  if (m_modal)
    EndDialog(Handle(), IDCANCEL);
  else
    DestroyWindow(Handle());
}

void ScannerWindow::ClearRows() { m_resultList.ClearRows(); }

void ScannerWindow::UpdateToolTips(const std::vector<std::string>& toolTips) {
  m_resultList.UpdateToolTips(toolTips);
}

void ScannerWindow::AppendRows(const std::vector<app::ListRow>& rows) {
  m_resultList.AppendRows(rows);
}

void ScannerWindow::ShowMessage(const std::string& text) { ShowMessageBox(Handle(), text); }

bool ScannerWindow::AskYesNo(const std::string& question) {
  return AskYesNoBox(Handle(), question);
}

void ScannerWindow::ScanRunningChanged(bool running) {
  HWND button = GetDlgItem(Handle(), ids::kScan);
  if (running) {
    // A disabled button loses the focus to nobody, and the keyboard would do nothing until a
    // click; the next control takes it for the scan.
    if (GetFocus() == button) {
      SendMessageW(Handle(), WM_NEXTDLGCTL, 0, FALSE);
      m_focusDuringScan = GetFocus();
    }
    EnableWindow(button, FALSE);
  } else {
    EnableWindow(button, TRUE);
    // Back to the button, unless the user has put the focus somewhere else meanwhile.
    if (m_focusDuringScan && GetFocus() == m_focusDuringScan)
      SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
    m_focusDuringScan = nullptr;
  }
  // Sets the cursor at once; while a scan runs, WM_SETCURSOR keeps it busy over the client area as
  // the pointer moves.
  SetCursor(LoadCursorW(nullptr, running ? IDC_APPSTARTING : IDC_ARROW));
}

// May be called from a worker thread while the window's thread is handling messages.
void ScannerWindow::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(m_tasksMutex);
  if (!m_postTarget) return;  // the window is gone: the task has nobody to reach
  m_tasks.push_back(std::move(task));
  // A message is posted only when the queue goes from empty to one task, because RunPostedTasks
  // drains the whole queue. Example: three posts made before the window wakes give one message and
  // three tasks run.
  if (m_tasks.size() == 1) PostMessageW(m_postTarget, kRunPostedTasks, 0, 0);
}

// Takes one task at a time under the lock and runs it with the lock released. A task can therefore
// call Post, or Close can clear the queue, without a deadlock. The loop returns once the queue is
// empty.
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
