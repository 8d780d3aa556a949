// The output file on Windows: written beside the target under a temporary name and moved over
// it with MoveFileExW, which replaces the old file in one step.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <random>

#include "cli/OutputFile.h"
#include "platform/PlatformServices.h"
#include "platform/win32/WideText.h"

namespace pw {
namespace {

std::string ErrorText(DWORD code) { return MessageTextOrCode(SystemMessages(), code); }

// The temporary name goes in the target's folder with a leading dot: "out\r.txt" gives
// "out\.r.txt.1a2b3c4d.tmp", so the final move stays within one folder.
std::string TemporaryName(const std::string& path, unsigned attempt) {
  std::size_t slash = path.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Each thread has one generator, seeded from random_device mixed with the process id.
  static thread_local std::mt19937 random(std::random_device{}() ^ GetCurrentProcessId());
  char suffix[16];
  snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random() ^ attempt));
  return folder + "." + base + "." + suffix + ".tmp";
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // Writes in chunks of at most 1 GiB, because _write takes an unsigned count and returns an
    // int.
    unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 30));
    int n = _write(fd, text.data(), chunk);
    // A short write of zero or an error stops with false, leaving errno for the caller to report.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

OutputFile::OutputFile(std::string path) : m_path(std::move(path)) {}

OutputFile::~OutputFile() { Discard(); }

// Can run more than once: afterwards the descriptor is -1 and the name is empty, so nothing is
// closed or deleted twice.
void OutputFile::Discard() {
  if (m_fd >= 0) _close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) DeleteFileW(WideText(m_temporary).c_str());
  m_temporary.clear();
}

bool OutputFile::Open(std::string* error) {
  std::wstring path = WideText(m_path);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = "cannot write " + m_path + ": it is a folder";
    return false;
  }
  // A device (NUL, CON, a pipe) is written directly: there is nothing to replace.
  HANDLE existing = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    // A disk file falls through to the temporary-file path. When _open_osfhandle succeeds the
    // descriptor owns the handle, so the handle is closed here only when that call fails.
    if (GetFileType(existing) != FILE_TYPE_DISK) {
      m_fd = _open_osfhandle(reinterpret_cast<intptr_t>(existing), _O_WRONLY | _O_BINARY);
      if (m_fd >= 0) return true;
    }
    CloseHandle(existing);
  }
  // Up to 16 names are tried with _O_EXCL, so an existing file is never reused; any error other
  // than EEXIST stops the search.
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    std::string temporary = TemporaryName(m_path, attempt);
    m_fd = _wopen(WideText(temporary).c_str(),
                  _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (m_fd >= 0) {
      m_temporary = temporary;
      return true;
    }
    if (errno != EEXIST) break;
  }
  *error = "cannot write " + m_path + ": " + strerror(errno);
  return false;
}

bool OutputFile::Commit(std::string_view text, std::string* error) {
  if (m_fd < 0) {
    *error = "cannot write " + m_path + ": not opened";
    return false;
  }
  bool written = WriteAll(m_fd, text);
  std::string reason = written ? std::string() : strerror(errno);
  // Only the temporary file is flushed to disk, and a failed close counts only for it; device
  // writes succeed once the text is written.
  if (written && !m_temporary.empty() && _commit(m_fd) != 0) {
    written = false;
    reason = strerror(errno);
  }
  if (_close(m_fd) != 0 && written && !m_temporary.empty()) {
    written = false;
    reason = strerror(errno);
  }
  m_fd = -1;
  if (written && !m_temporary.empty()) {
    // With MOVEFILE_WRITE_THROUGH the call returns only after the move has been flushed.
    if (MoveFileExW(WideText(m_temporary).c_str(), WideText(m_path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      m_temporary.clear();
      return true;
    }
    written = false;
    reason = ErrorText(GetLastError());
  }
  if (!written) {
    *error = "cannot write " + m_path + ": " + reason;
    // Deletes the temporary file and leaves any old target as it was.
    Discard();
    return false;
  }
  return true;
}

}  // namespace pw
