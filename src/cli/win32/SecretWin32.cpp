// Passwords on Windows: files, the console with the echo off, the environment.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "cli/CliOptions.h"
#include "cli/Secret.h"
#include "platform/PlatformServices.h"
#include "platform/win32/WideText.h"

namespace pw {

namespace {

// Reads the error code before anything else can change it.
std::string LastErrorText() {
  DWORD code = GetLastError();
  return MessageTextOrCode(SystemMessages(), code);
}

// Reads up to the first line end from a file or pipe.
LineRead ReadLine(HANDLE input, Secret& secret) {
  // Reads one byte per ReadFile call, so nothing beyond what ReadSecretLine asks for is taken from
  // the handle.
  return ReadSecretLine(
      [input](char& c) {
        DWORD got = 0;
        // Returns 1 for a byte read and 0 at end of file.
        if (ReadFile(input, &c, 1, &got, nullptr)) return static_cast<int>(got);
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // a writer gone: end of input
      },
      secret);
}

// The secret's text from wide console characters, appended as UTF-8.
bool AppendWide(const wchar_t* text, std::size_t length, Secret& secret) {
  // narrow is a copy of the secret, so it is wiped before returning, also when the text does not
  // fit.
  std::string narrow = NarrowText({text, length});
  bool fits = true;
  for (char c : narrow) {
    // Stops at the first byte that does not fit; the partial secret is left for the caller to
    // wipe.
    if (!secret.Append(c)) {
      fits = false;
      break;
    }
  }
  Wipe(narrow);
  return fits;
}

// The text of an environment variable as UTF-8, kept here for the caller.
std::string g_environmentValue;

}  // namespace

// "-" means the process's standard input handle, which is used as it is and not closed; any other
// path is opened and closed here.
bool ReadPasswordFile(const std::string& path, int /*standardInput*/, Secret& secret,
                      std::string* /*warning*/, std::string* error) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  bool own = path != "-";
  if (own) {
    input = CreateFileW(WideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
      *error = "cannot read the password file " + path + ": " + LastErrorText();
      return false;
    }
  }
  LineRead read = ReadLine(input, secret);
  // The error text is taken before CloseHandle, which could change the last error.
  std::string reason = read == LineRead::Failed ? LastErrorText() : std::string();
  if (own) CloseHandle(input);
  if (read == LineRead::Ok) return true;
  // Any failure wipes the secret, so no partial password is left behind.
  secret.Wipe();
  const std::string where = path == "-" ? "standard input" : "the password file " + path;
  *error = read == LineRead::TooLong ? "the password in " + where + " is longer than " +
                                           std::to_string(Secret::kMaxLength) + " characters"
                                     : "cannot read the password from " + where + ": " + reason;
  return false;
}

bool AskTerminalPassword(const std::string& prompt, Secret& secret, std::string* error) {
  // Opens the console itself, so the prompt works even when standard input is redirected. When
  // there is no console, or its mode cannot be read, the call fails with a hint at the other
  // sources.
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    *error = std::string(
                 "no password: there is no console to ask on; use --password-file FILE or the "
                 "environment variable ") +
             kPasswordVariable;
    return false;
  }
  // If this open fails, say writes nothing and the password is still read.
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  auto say = [out](const std::wstring& text) {
    DWORD written = 0;
    if (out != INVALID_HANDLE_VALUE) {
      WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
  };
  // Line input without the echo; Ctrl-C still ends the program, and the console restores
  // the mode of its own input when the program ends.
  SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  say(WideText(prompt));
  LineRead read = LineRead::Ok;
  wchar_t buffer[256];
  bool ended = false;
  while (!ended) {
    DWORD got = 0;
    // At most 256 characters come back per call, so a longer line takes several reads, each one
    // appended.
    if (!ReadConsoleW(in, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr)) {
      read = LineRead::Failed;
      break;
    }
    // A read of zero characters ends the input with what was gathered so far.
    if (got == 0) break;
    DWORD keep = got;
    for (DWORD i = 0; i < got; ++i) {
      // Stops at the first CR or LF; anything after it in the buffer is dropped.
      if (buffer[i] == L'\r' || buffer[i] == L'\n') {
        keep = i;
        ended = true;
        break;
      }
    }
    if (!AppendWide(buffer, keep, secret)) read = LineRead::TooLong;
    // The buffer is wiped after each read, whether or not the text fit.
    Wipe(buffer, sizeof buffer);
    if (read != LineRead::Ok) break;
  }
  std::string reason = read == LineRead::Failed ? LastErrorText() : std::string();
  SetConsoleMode(in, saved);
  // Since the echo was off, the Enter key left no line end on the console, so one is written here.
  say(L"\r\n");
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  CloseHandle(in);
  if (read == LineRead::Ok) return true;
  secret.Wipe();
  *error = read == LineRead::TooLong
               ? "the password is longer than " + std::to_string(Secret::kMaxLength) + " characters"
               : "cannot read the password from the console: " + reason;
  return false;
}

PasswordSources SystemPasswordSources() {
  PasswordSources sources;
  // The returned pointer stays valid only until the next getEnv or unsetEnv call, which wipes and
  // replaces the single shared copy.
  sources.getEnv = [](const char* name) -> const char* {
    const wchar_t* value = _wgetenv(WideText(name).c_str());
    if (value == nullptr) return nullptr;
    Wipe(g_environmentValue);
    g_environmentValue = NarrowText(value);
    return g_environmentValue.c_str();
  };
  sources.unsetEnv = [](const char* name) {
    std::wstring wideName = WideText(name);
    if (wchar_t* value = _wgetenv(wideName.c_str())) {
      // Overwrites the runtime's copy of the value in place, then removes the variable from both
      // the runtime's table and the process environment.
      Wipe(value, wcslen(value) * sizeof(wchar_t));
    }
    _wputenv_s(wideName.c_str(), L"");
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
    Wipe(g_environmentValue);
  };
  sources.askTerminal = AskTerminalPassword;
  // ReadPasswordFile ignores this value and takes standard input from GetStdHandle.
  sources.standardInput = 0;
  return sources;
}

}  // namespace pw
