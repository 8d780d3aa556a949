#pragma once
// The program's message boxes, captioned with its name.
#include <windows.h>

#include <string>

namespace pw::win32ui {

// The program's name for message box captions: the program file's base name.
std::wstring ProgramName();
void ShowMessageBox(HWND owner, const std::string& text);
// The program's question box: Yes and No, No the default; true for Yes.
bool AskYesNoBox(HWND owner, const std::string& question);

}  // namespace pw::win32ui
