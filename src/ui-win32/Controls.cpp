/*
 * Wraps dialog controls so that their messages reach an object first. SubclassedControl installs
 * one shared subclass procedure with the object's address as its reference data, sends each
 * message to the derived OnMessage, and lets go at WM_NCDESTROY or in its destructor, whichever
 * comes first. The address entry reads its four fields as dotted text and paints them in colours
 * captured at construction. The link and banner labels show a hand cursor and pass their address
 * to the PageOpener on a click. The link label also colours itself through the dialog's reflected
 * colour message.
 */
#include "Controls.h"

#include <commctrl.h>
#include <shellapi.h>

#include "app/AddressText.h"
#include "app/ControlIds.h"
#include "app/LinkTargets.h"
#include "platform/win32/WideText.h"

namespace pw::win32ui {
namespace {

// LR_SHARED leaves the cursor owned by the system, so none of the label classes destroys it. A
// missing resource gives null, and the labels then keep the default cursor.
HCURSOR LoadHandCursor() {
  return static_cast<HCURSOR>(LoadImageW(GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(ids::kHandCursor), IMAGE_CURSOR, 0, 0,
                                         LR_DEFAULTSIZE | LR_SHARED));
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // One more character than the length makes room for the terminating zero that GetWindowTextW
  // writes.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // Cutting to the count returned drops the terminator, and also any slack if the text got shorter
  // in between.
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return NarrowText(text);
}

}  // namespace

void OpenWithShell(const std::string& address, int showCommand) {
  // ShellExecuteW's result is not checked: a page that fails to open does so silently.
  ShellExecuteW(nullptr, L"open", WideText(address).c_str(), nullptr, nullptr, showCommand);
}

// --- SubclassedControl ---------------------------------------------------------------------

SubclassedControl::~SubclassedControl() {
  // m_window is null once the control has been destroyed, so this removes the hook only from a
  // live control.
  if (m_window) RemoveWindowSubclass(m_window, Proc, 0);
}

void SubclassedControl::Attach(HWND control) {
  m_window = control;
  // The object's address rides along as the subclass's reference data; Proc recovers it for each
  // message.
  SetWindowSubclass(control, Proc, 0, reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK SubclassedControl::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<SubclassedControl*>(data);
  // At WM_NCDESTROY the object is told first, then unhooked and cleared. The message still goes on
  // to the default procedure so the control can finish its own teardown.
  if (message == WM_NCDESTROY) {
    self->OnDetach();
    RemoveWindowSubclass(window, Proc, 0);
    self->m_window = nullptr;
    return DefSubclassProc(window, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

// --- AddressEntry ---------------------------------------------------------------------------

AddressEntry::AddressEntry()
    : m_textColour(GetSysColor(COLOR_WINDOWTEXT)),
      m_backColour(GetSysColor(COLOR_WINDOW)),
      m_backBrush(CreateSolidBrush(GetSysColor(COLOR_WINDOW))) {}

AddressEntry::~AddressEntry() { DeleteObject(m_backBrush); }

const std::string& AddressEntry::GetAddressText() {
  DWORD address = 0;
  // IPM_GETADDRESS packs the four fields into one DWORD; blank fields count as zero.
  SendMessageW(Handle(), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
  // The text is kept in a member so the reference returned stays valid until the next call.
  m_text = app::AddressText(address);
  return m_text;
}

LRESULT AddressEntry::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      // The fields keep the colours of the program's start, whatever the scheme is now.
      DefSubclassProc(Handle(), message, wParam, lParam);
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, m_textColour);
      SetBkColor(dc, m_backColour);
      return reinterpret_cast<LRESULT>(m_backBrush);
    }
  }
  return DefSubclassProc(Handle(), message, wParam, lParam);
}

// --- LinkLabel ------------------------------------------------------------------------------

LinkLabel::LinkLabel(PageOpener opener)
    : m_opener(std::move(opener)),
      m_cursor(LoadHandCursor()),
      m_address(app::LinkAddress(LinkTarget::LabelDefault)) {}

LinkLabel::~LinkLabel() {
  if (m_font) DeleteObject(m_font);
}

void LinkLabel::Attach(HWND control) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  LOGFONTW description{};
  // The label's font is copied with underline added. A control with no font stays without
  // underline, and m_font stays null so the destructor frees nothing.
  if (font && GetObjectW(font, sizeof description, &description) == sizeof description) {
    description.lfUnderline = 1;
    m_font = CreateFontIndirectW(&description);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
  }
  SubclassedControl::Attach(control);
}

LRESULT LinkLabel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Reached through the dialog's reflection of WM_CTLCOLORSTATIC. A transparent background with
    // the null brush lets the dialog's own background show behind the blue text.
    case kReflectCtlColor: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, m_colour);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
    case WM_NCHITTEST:
      // A plain static control would let the pointer through to the dialog; claiming the client
      // area gives the label the cursor and clicks.
      return HTCLIENT;
    case WM_SETCURSOR:
      if (m_cursor) {
        SetCursor(m_cursor);
        return TRUE;
      }
      break;
    case WM_LBUTTONDOWN:
      // An empty address means the label's own text is the address; it is read on the first click
      // and kept after that.
      if (m_address.empty()) m_address = WindowText(Handle());
      // The click is still passed on to the default handling after the page is opened.
      m_opener(m_address, app::kShowNormal);
      break;
  }
  return DefSubclassProc(Handle(), message, wParam, lParam);
}

// --- BannerLabel ----------------------------------------------------------------------------

BannerLabel::BannerLabel(PageOpener opener)
    : m_opener(std::move(opener)),
      m_cursor(LoadHandCursor()),
      m_address(app::LinkAddress(LinkTarget::Banner)) {}

LRESULT BannerLabel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETCURSOR:
      if (m_cursor) {
        SetCursor(m_cursor);
        return TRUE;
      }
      break;
    case WM_LBUTTONDOWN:
      // The banner takes its show command from the link table, where the link label always uses
      // kShowNormal.
      m_opener(m_address, app::LinkShowCommand(LinkTarget::Banner));
      break;
  }
  return DefSubclassProc(Handle(), message, wParam, lParam);
}

}  // namespace pw::win32ui
