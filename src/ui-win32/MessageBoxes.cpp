/*
 * Builds the message box caption from the running program's file name and shows the program's
 * notice and yes-or-no boxes with it.
 */
#include "MessageBoxes.h"

#include "platform/win32/WideText.h"

namespace pw::win32ui {

std::wstring ProgramName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A result as long as the buffer means the path was cut short, so the buffer is doubled and
    // read again.
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Both separators count, so the folder part is dropped whichever one the path uses.
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  // Only the last dot goes: "C:\Tools\plugwarden.exe" gives "plugwarden", and "a.b.exe" gives
  // "a.b".
  if (dot != std::wstring::npos) name.resize(dot);
  return name;
}

void ShowMessageBox(HWND owner, const std::string& text) {
  MessageBoxW(owner, WideText(text).c_str(), ProgramName().c_str(), MB_OK | MB_ICONEXCLAMATION);
}

bool AskYesNoBox(HWND owner, const std::string& question) {
  // No is the default: Enter alone neither changes another computer's services nor overwrites
  // a file.
  return MessageBoxW(owner, WideText(question).c_str(), ProgramName().c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

}  // namespace pw::win32ui
