// plugwarden.exe: the window alone, on this computer's registry and network client.
#include <windows.h>
// after windows.h, on which it builds
#include <commctrl.h>

#include "ScannerWindow.h"
#include "platform/PlatformServices.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_INTERNET_CLASSES};
  InitCommonControlsEx(&controls);
  pw::win32ui::ScannerWindow window(pw::app::ScanServices::ForPlatform(pw::DefaultPlatform()));
  window.RunModal();
  return 0;
}
