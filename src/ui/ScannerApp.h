#pragma once

namespace pw {

// Starts the program: the main window is its only top-level window and the run ends with it.
// No settings are kept and no command line is read.
class ScannerApp {
 public:
  ScannerApp() = default;
  virtual ~ScannerApp() = default;
  // Shows the main window modally; returns false (0) once it has closed and any scan has ended.
  bool InitInstance();
};

}  // namespace pw
