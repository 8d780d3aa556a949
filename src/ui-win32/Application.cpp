#include "Application.h"

#include <objbase.h>
#include <windows.h>
// after windows.h, on which it builds
#include <commctrl.h>

#include "ScannerWindow.h"

namespace pw::win32ui {

void RunApplication(app::ScanServices services, PageOpener opener) {
  // The shell's extensions behind ShellExecuteW and the Save dialog need a single-threaded
  // apartment; the thread enters it before anything else can choose. A thread already in the
  // other kind (RPC_E_CHANGED_MODE) keeps it: the window works, only those may not.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_INTERNET_CLASSES};
  InitCommonControlsEx(&controls);
  {
    ScannerWindow window(std::move(services), std::move(opener));
    window.RunModal();
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace pw::win32ui
