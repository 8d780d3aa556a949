/*
 * Reads whole files of a scan target through the Win32 file API, from this computer's drives, from
 * another computer's administrative shares, or from a folder standing for drive C:. One of the two
 * factories at the end makes a TargetFileService. Its Open checks once that the target can be
 * reached and returns a Win32Files, whose Read maps a drive path to its prefixed form, opens it
 * read-only and reads it into memory up to a byte limit. Failures come back as FileRead values
 * carrying a state, the system error and, for unclassified errors, the system's message.
 */
#include <windows.h>

#include <algorithm>

#include "platform/AsciiText.h"
#include "platform/LocalFiles.h"
#include "platform/MessageText.h"
#include "platform/PlatformServices.h"
#include "platform/win32/WideText.h"

namespace pw {
namespace {

// Only not-found and access-denied errors get a state of their own and no text; every other error
// is kNotRead with the system's message or its code.
FileRead FromError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return FileRead::Failed(FileState::kMissing, error, {});
    case ERROR_ACCESS_DENIED:
      return FileRead::Failed(FileState::kAccessDenied, error, {});
    default:
      return FileRead::Failed(FileState::kNotRead, error,
                              MessageTextOrCode(SystemMessages(), error));
  }
}

// Accepts only a drive letter, a colon and a backslash, as in "c:\x"; "C:x", "C:", "\\host\x" and
// relative paths are refused.
bool IsDrivePath(const std::string& path) {
  return path.size() >= 3 && AsciiLower(path[0]) >= 'a' && AsciiLower(path[0]) <= 'z' &&
         path[1] == ':' && path[2] == '\\';
}

// Files under `prefix`: "\\?\" for this computer's drives (no length limit, no reinterpretation
// of the path), "\\?\UNC\HOST\" for another computer's administrative shares, or a system
// root's folder standing for C:.
class Win32Files final : public TargetFiles {
 public:
  Win32Files(std::string machine, std::string systemRoot)
      : m_machine(std::move(machine)), m_systemRoot(std::move(systemRoot)) {}

  FileRead Read(const std::string& path, std::uint64_t maxBytes) override {
    if (!IsDrivePath(path)) {
      return FileRead::Failed(FileState::kNotRead, ERROR_BAD_PATHNAME,
                              "not a full path on a drive");
    }
    // The path is resolved already; ".." here could only leave the drive or the share.
    if (path.find("\\..\\") != std::string::npos || path.ends_with("\\..")) {
      return FileRead::Failed(FileState::kNotRead, ERROR_BAD_PATHNAME, "the path leaves its drive");
    }
    // For "C:\Windows\a.dll" the result is "\\?\C:\Windows\a.dll" locally,
    // "\\?\UNC\srv\C$\Windows\a.dll" on host srv, and "D:\img\Windows\a.dll" with system root
    // "D:\img". substr(2) keeps the backslash after the colon.
    std::string full;
    if (!m_systemRoot.empty()) {
      if (AsciiLower(path[0]) != 'c') {
        return FileRead::Failed(
            FileState::kNotRead, ERROR_BAD_DEVICE,
            "drive " + path.substr(0, 2) + " is not given (the system root is drive C:)");
      }
      full = m_systemRoot + path.substr(2);
    } else if (m_machine.empty()) {
      full = "\\\\?\\" + path;
    } else {
      full = "\\\\?\\UNC\\" + m_machine + "\\" + std::string(1, path[0]) + "$" + path.substr(2);
    }
    // Read-only, and every other process may go on reading, writing or deleting it meanwhile.
    HANDLE file = CreateFileW(WideText(full).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FromError(GetLastError());
    FileRead read = ReadOpened(file, maxBytes);
    CloseHandle(file);
    return read;
  }

 private:
  static FileRead ReadOpened(HANDLE file, std::uint64_t maxBytes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return FromError(GetLastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return FileRead::Failed(FileState::kMissing, ERROR_FILE_NOT_FOUND, "a folder, not a file");
    }
    FileRead read;
    // Size and last-write time are filled in before the limit is checked, so a file over the limit
    // still reports both, with only the reason set here.
    read.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    read.modified = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                    info.ftLastWriteTime.dwLowDateTime;
    if (*read.size > maxBytes) {
      read.reason = TooLargeReason(maxBytes);
      return read;
    }
    // A file of zero bytes skips the loop and is reported present and empty.
    read.bytes.resize(static_cast<std::size_t>(*read.size));
    std::size_t have = 0;
    while (have < read.bytes.size()) {
      // ReadFile takes a DWORD count, so the file is read in pieces of at most 1 MiB; a 3.5 MiB
      // file takes four calls.
      const DWORD want =
          static_cast<DWORD>(std::min<std::size_t>(read.bytes.size() - have, 1u << 20));
      DWORD got = 0;
      // A successful read of zero bytes before the recorded size means the file shrank. A file
      // that grows meanwhile is read only up to the size taken above.
      if (!ReadFile(file, read.bytes.data() + have, want, &got, nullptr) || got == 0) {
        FileRead failed = got == 0 && GetLastError() == ERROR_SUCCESS
                              ? FileRead::Failed(FileState::kNotRead, ERROR_HANDLE_EOF,
                                                 "the file became shorter while it was read")
                              : FromError(GetLastError());
        // A failure partway keeps the size and time already known.
        failed.size = read.size;
        failed.modified = read.modified;
        return failed;
      }
      have += got;
    }
    read.state = FileState::kPresent;
    return read;
  }

  std::string m_machine;     // "" for this computer
  std::string m_systemRoot;  // "" unless a system root stands for C:
};

class Win32FileService final : public TargetFileService {
 public:
  std::unique_ptr<TargetFiles> Open(const std::string& machineName, Result* code,
                                    std::string* reason) override {
    if (!machineName.empty()) {
      // One look at the share says for the whole target what each file would say again (a null
      // session, or no administrator, reaches no administrative share).
      const std::wstring share = WideText("\\\\" + machineName + "\\C$\\");
      if (GetFileAttributesW(share.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *code = GetLastError();
        *reason = "the administrative share C$ cannot be reached: " +
                  MessageTextOrCode(SystemMessages(), *code);
        return nullptr;
      }
    }
    // Each file is later read under the administrative share of its own drive letter, though only
    // C$ was checked here.
    return std::make_unique<Win32Files>(machineName, std::string());
  }
};

class Win32SystemRootFiles final : public TargetFileService {
 public:
  explicit Win32SystemRootFiles(std::optional<std::string> root) : m_root(std::move(root)) {}

  std::unique_ptr<TargetFiles> Open(const std::string&, Result* code,
                                    std::string* reason) override {
    if (!m_root) {
      *code = ERROR_FILE_NOT_FOUND;
      *reason = "no system root given";
      return nullptr;
    }
    const DWORD attributes = GetFileAttributesW(WideText(*m_root).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      *code = ERROR_FILE_NOT_FOUND;
      *reason = "the system root " + *m_root + " is not a folder";
      return nullptr;
    }
    // Trailing separators are dropped because Read appends the path from its backslash on, so
    // "D:\img\" becomes "D:\img" and gives "D:\img\Windows" with no doubled separator.
    std::string root = *m_root;
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    return std::make_unique<Win32Files>(std::string(), root);
  }

 private:
  std::optional<std::string> m_root;
};

}  // namespace

std::unique_ptr<TargetFileService> CreateLocalFiles() {
  return std::make_unique<Win32FileService>();
}

std::unique_ptr<TargetFileService> CreateSystemRootFiles(const std::optional<std::string>& root) {
  return std::make_unique<Win32SystemRootFiles>(root);
}

}  // namespace pw
