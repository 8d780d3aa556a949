/*
 * Connects a resource dialog to its C++ object through one static dialog procedure. RunModal or
 * CreateModeless passes the object's address as the creation parameter. WM_INITDIALOG stores it in
 * DWLP_USER, and later messages find the object there. WM_NCDESTROY clears that link again.
 * WM_CTLCOLORSTATIC is first offered to the control that asked.
 */
#include "Dialog.h"

#include "Controls.h"

namespace pw::win32ui {

INT_PTR Dialog::RunModal(int templateId, HWND owner) {
  // Returns the value given to EndDialog, or -1 when the dialog could not be made.
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), owner, Proc,
                         reinterpret_cast<LPARAM>(this));
}

HWND Dialog::CreateModeless(int templateId, HWND owner) {
  return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), owner, Proc,
                            reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK Dialog::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<Dialog*>(lParam);
    // The address is stored before OnInitDialog runs, so any message sent during initialisation
    // also finds the object.
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    self->m_window = window;
    return self->OnInitDialog();
  }
  // Messages before WM_INITDIALOG (WM_SETFONT and the like) find no object yet.
  auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (!self) return FALSE;
  switch (message) {
    case WM_NCDESTROY:
      self->OnDestroyed();
      self->m_window = nullptr;
      // Clearing the stored address lets no later message reach an object whose window is gone.
      SetWindowLongPtrW(window, DWLP_USER, 0);
      return FALSE;
    case WM_CTLCOLORSTATIC: {
      // Like the class library's reflection: the control chooses its own colours.
      const LRESULT brush =
          SendMessageW(reinterpret_cast<HWND>(lParam), kReflectCtlColor, wParam, lParam);
      // A zero answer means the control chose no colours, so the message goes on to OnMessage and
      // the dialog's default.
      if (brush) return static_cast<INT_PTR>(brush);
      break;
    }
  }
  return self->OnMessage(message, wParam, lParam);
}

}  // namespace pw::win32ui
