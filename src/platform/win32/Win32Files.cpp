// Replacing a file on Windows: a new file beside it under a random name, _commit, and
// MoveFileExW, which replaces the old file in one step.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/FileSystem.h"
#include "platform/MessageText.h"
#include "platform/OutputFile.h"
#include "platform/PlatformServices.h"
#include "platform/win32/WideText.h"

namespace pw {

// _write takes an unsigned count, so text goes in calls of at most 1 GiB. A short write only
// advances the view, and a zero or negative return gives false with the rest unwritten.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 30));
    int n = _write(fd, text.data(), chunk);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace files {
namespace {

// Always returns false, so callers can write "call succeeded || Failed(reason)". The reason, when
// one is given, takes the C library's text for errno.
bool Failed(std::string* reason) {
  if (reason != nullptr) *reason = std::strerror(errno);
  return false;
}

// Example: C:\data\a.txt gives C:\data\.a.txt.<eight hex digits>.tmp, in the same folder as the
// target. The generator is per thread and seeded from the random device and the process id, and
// the attempt number is mixed in so retries differ.
std::string TemporaryName(const std::string& path, unsigned attempt) {
  std::size_t slash = path.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static thread_local std::mt19937 random(std::random_device{}() ^ GetCurrentProcessId());
  char suffix[16];
  snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random() ^ attempt));
  return folder + "." + base + "." + suffix + ".tmp";
}

// A device (NUL, CON, a pipe) opened for writing; INVALID_HANDLE_VALUE for anything else.
HANDLE OpenDevice(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

// A folder is known by its attributes. Anything else counts as a device only if it opens for
// writing and is not a disk file, so a missing path, an ordinary file and a device that refuses
// writing all give kFileOrNone.
PathKind KindOf(const std::string& path) {
  std::wstring wide = WideText(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PathKind::kFolder;
  }
  HANDLE device = OpenDevice(wide);
  if (device == INVALID_HANDLE_VALUE) return PathKind::kFileOrNone;
  CloseHandle(device);
  return PathKind::kDevice;
}

// Devices are written in place, not through a temporary. The C runtime descriptor takes over the
// HANDLE; if that step fails, the handle is closed here and -1 is returned.
int OpenInPlace(const std::string& path, std::string* reason) {
  HANDLE device = OpenDevice(WideText(path));
  if (device == INVALID_HANDLE_VALUE) {
    *reason = MessageTextOrCode(SystemMessages(), GetLastError());
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(device), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(device);
    Failed(reason);
  }
  return fd;
}

int CreateBeside(const std::string& path, std::string* temporary, std::string* reason) {
  // Up to 16 names are tried. _O_EXCL makes an existing name fail with EEXIST rather than open it,
  // and only that error leads to another try.
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    std::string name = TemporaryName(path, attempt);
    int fd =
        _wopen(WideText(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      *temporary = name;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  Failed(reason);
  return -1;
}

// _commit pushes the written data to disk, so the file is complete before Replace puts it in the
// old one's place.
bool Flush(int fd, std::string* reason) { return _commit(fd) == 0 || Failed(reason); }

bool Close(int fd, std::string* reason) { return _close(fd) == 0 || Failed(reason); }

bool Replace(const std::string& from, const std::string& to, std::string* reason) {
  if (MoveFileExW(WideText(from).c_str(), WideText(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  *reason = MessageTextOrCode(SystemMessages(), GetLastError());
  return false;
}

void Remove(const std::string& path) { DeleteFileW(WideText(path).c_str()); }

}  // namespace files
}  // namespace pw
