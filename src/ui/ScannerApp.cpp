#include "ScannerApp.h"

#include "ScannerDialog.h"

namespace pw {

bool ScannerApp::InitInstance() {
  ScannerDialog dialog;
  dialog.exec();
  dialog.WaitForScan();  // a scan still running keeps the window's members until it ends
  return false;
}

}  // namespace pw
