// Reads what the outside-driven window test cannot see from X: a control's place on the screen,
// which control holds the keyboard focus, and the result list's row count, of the top-level
// window with the given title in another process of the same prefix.
//   pw_window_probe TITLE rect ID | enabled ID | focus | rows
// Prints one line; exit status 2 when the window is not there.
#include <windows.h>
// after windows.h, on which it builds
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: pw_window_probe TITLE rect ID | enabled ID | focus | rows\n", stderr);
    return 1;
  }
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window) return 2;
  const wchar_t* what = argv[2];
  if (std::wcscmp(what, L"rect") == 0 && argc > 3) {
    RECT rect{};
    if (!GetWindowRect(GetDlgItem(window, std::wcstol(argv[3], nullptr, 10)), &rect)) return 2;
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
    return 0;
  }
  if (std::wcscmp(what, L"enabled") == 0 && argc > 3) {
    HWND control = GetDlgItem(window, std::wcstol(argv[3], nullptr, 10));
    if (!control) return 2;
    std::printf("%d\n", IsWindowEnabled(control) ? 1 : 0);
    return 0;
  }
  if (std::wcscmp(what, L"focus") == 0) {
    // The focus of the window's thread, named by the dialog's child that holds it.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return 2;
    HWND child = info.hwndFocus;
    while (child && GetParent(child) && GetParent(child) != window) child = GetParent(child);
    if (child && GetParent(child) == window)
      std::printf("%d\n", GetDlgCtrlID(child));
    else
      std::printf("%s\n", child == window ? "window" : "none");
    return 0;
  }
  if (std::wcscmp(what, L"rows") == 0) {
    std::printf("%d\n",
                static_cast<int>(SendDlgItemMessageW(window, 1000, LVM_GETITEMCOUNT, 0, 0)));
    return 0;
  }
  return 1;
}
