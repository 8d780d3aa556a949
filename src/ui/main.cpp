/*
 * Builds the Qt application, hands control to ScannerApp's InitInstance, then returns zero.
 */
#include <QApplication>

#include "ScannerApp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  pw::ScannerApp app;
  app.InitInstance();
  return 0;
}
