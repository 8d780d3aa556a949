#pragma once
// Small rules of the main window's frame that every window shares.

namespace pw::app {

// The system menu's About entry (command 16): the system keeps the low four bits of a system
// command for itself, so 16 to 31 all mean About.
inline constexpr bool IsAboutSysCommand(unsigned command) { return (command & 0xFFF0u) == 16u; }

// Where the minimised window draws its icon: centred, the division truncating toward zero
// (a 20 x 20 client area and a 32 x 32 icon give -5, -5).
struct IconPosition {
  int x;
  int y;
};
inline constexpr IconPosition CentredIconPosition(int clientWidth, int clientHeight, int iconWidth,
                                                  int iconHeight) {
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

}  // namespace pw::app
