#pragma once
// A dialog of the resource script whose messages go to an object: the base owns the dialog
// procedure that finds the object and hands every message on, and reflects WM_CTLCOLORSTATIC to
// the control that asked, so a control chooses its own colours (Controls.h).
#include <windows.h>

namespace pw::win32ui {

class Dialog {
 public:
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  HWND Handle() const { return m_window; }

 protected:
  Dialog() = default;
  virtual ~Dialog() = default;
  // The dialog of resource templateId over owner: modal until EndDialog, or made and returned.
  INT_PTR RunModal(int templateId, HWND owner);
  HWND CreateModeless(int templateId, HWND owner);

  // Handle() is set; the return value as WM_INITDIALOG's (TRUE: the system sets the focus).
  virtual BOOL OnInitDialog() = 0;
  // Any other message; FALSE: the system's default handling.
  virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // WM_NCDESTROY: the window is going; Handle() becomes null afterwards.
  virtual void OnDestroyed() {}

 private:
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND m_window = nullptr;
};

}  // namespace pw::win32ui
