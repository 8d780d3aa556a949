// plugwarden.exe: the window alone, on this computer's registry and network client.
#include <windows.h>

#include "Application.h"
#include "platform/PlatformServices.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  pw::win32ui::RunApplication(pw::app::ScanServices::ForPlatform(pw::DefaultPlatform()));
  return 0;
}
