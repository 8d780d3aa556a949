#pragma once
// What plugwarden.exe's one thread does: everything the window needs of the thread, then the
// window until it closes.
#include "Controls.h"
#include "app/ScanPresenter.h"

namespace pw::win32ui {

// opener: how web pages are opened (the shell; tests record instead, on the window's thread).
void RunApplication(app::ScanServices services, PageOpener opener = OpenWithShell);

}  // namespace pw::win32ui
