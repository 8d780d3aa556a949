#pragma once
// Web pages a test asked to open, captured through the opener seam instead of a browser.
#include <QString>
#include <vector>

struct Opened {
  QString address;
  int showCommand;
};
inline std::vector<Opened> g_opened;
inline void CaptureOpen(const QString& address, int showCommand) {
  g_opened.push_back({address, showCommand});
}
