// plugwarden-scan on Windows: the same command as on Linux, on the system's own services.
// Network targets are scanned in threads (the system's network client may be called from
// several at once), each bounded by a deadline.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/ScanCommand.h"
#include "cli/ThreadScan.h"
#include "platform/Backends.h"
#include "platform/PlatformServices.h"
#include "platform/win32/WideText.h"

namespace {

// The temporary output file, removed when Ctrl-C or a closed console ends the program.
CRITICAL_SECTION g_temporaryLock;
std::wstring g_temporaryFile;

BOOL WINAPI RemoveTemporaryOnBreak(DWORD /*event*/) {
  EnterCriticalSection(&g_temporaryLock);
  if (!g_temporaryFile.empty()) DeleteFileW(g_temporaryFile.c_str());
  g_temporaryFile.clear();
  LeaveCriticalSection(&g_temporaryLock);
  return FALSE;  // the default handler ends the program
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A console is given wide text (it does not take UTF-8 bytes as such); files and pipes get the
// UTF-8 bytes unchanged.
bool WriteText(DWORD which, std::string_view text) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (IsConsole(handle)) {
    std::wstring wide = pw::WideText(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
      if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) {
        return false;
      }
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// Colour needs a console that understands escape sequences (Windows 10 and later).
bool ConsoleAllowsColour(HANDLE handle) {
  const wchar_t* noColour = _wgetenv(L"NO_COLOR");
  if (noColour != nullptr && *noColour != L'\0') return false;
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  InitializeCriticalSection(&g_temporaryLock);
  pw::PlatformServices& platform = pw::DefaultPlatform();
  pw::CliEnvironment environment;
  environment.registry = &platform.registry;
  environment.network = &platform.network;
  environment.messages = &platform.messages;
  environment.openHive = [](const std::string& path, const std::vector<std::string>& users) {
    return pw::CreateHiveRegistry(path, users);
  };

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(pw::NarrowText(argv[i]));

  pw::CommandIo io;
  io.writeOut = [](std::string_view text) { return WriteText(STD_OUTPUT_HANDLE, text); };
  io.writeErr = [](std::string_view text) { WriteText(STD_ERROR_HANDLE, text); };
  io.outIsTerminal = IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  io.errIsTerminal = IsConsole(GetStdHandle(STD_ERROR_HANDLE));
  io.colourAllowed = io.outIsTerminal && ConsoleAllowsColour(GetStdHandle(STD_OUTPUT_HANDLE));
  io.passwords = pw::SystemPasswordSources();
  io.configureNetwork = [&platform](unsigned timeoutMs, std::optional<unsigned> port) {
    platform.configureNetwork(pw::NetworkSettings{timeoutMs, port});
  };
  pw::ScanNetworkTargetsInThreads(io);
  io.onTemporaryFile = [](const std::string& path) {
    EnterCriticalSection(&g_temporaryLock);
    g_temporaryFile = pw::WideText(path);
    LeaveCriticalSection(&g_temporaryLock);
    SetConsoleCtrlHandler(RemoveTemporaryOnBreak, path.empty() ? FALSE : TRUE);
  };
  int status = pw::RunCommand(args, environment, io);
  // A scan given up at its deadline may still hold a thread; the process ends here, without
  // running destructors that thread could still need.
  ExitProcess(static_cast<UINT>(status));
}
