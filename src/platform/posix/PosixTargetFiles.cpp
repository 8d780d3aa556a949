/*
 * Reads a Windows computer's files from folders of this one: each drive letter maps to a real
 * folder, and a Windows path is walked name by name with Wine's case-insensitive lookup.
 * WinePrefixFiles maps the prefix's dosdevices entries, SystemRootFiles maps one folder as drive
 * C:, and both hand out a FolderDrives that does the reading. Each read resolves links, refuses a
 * file outside its drive, then reads it whole along with its size and its modification time as a
 * Windows FILETIME.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/AsciiText.h"
#include "platform/LocalFiles.h"
#include "platform/LocalRegistryLocation.h"

namespace pw {
namespace {

// FILETIME counts in 100-nanosecond units, ten million a second.
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10000000;
// Seconds between the FILETIME and Unix epochs: Unix time 0 becomes 11644473600 × 10000000 =
// 116444736000000000.
constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600;

// realpath with a null buffer allocates its answer, which is copied and freed; nullopt leaves
// errno set for the caller.
std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  std::free(resolved);
  return text;
}

// Missing and denied get their own states and no reason text; any other errno becomes
// kErrorInvalidData with strerror's wording.
FileRead FromErrno(int error) {
  if (error == ENOENT || error == ENOTDIR)
    return FileRead::Failed(FileState::kMissing, kErrorFileNotFound, {});
  if (error == EACCES || error == EPERM)
    return FileRead::Failed(FileState::kAccessDenied, kErrorAccessDenied, {});
  return FileRead::Failed(FileState::kNotRead, kErrorInvalidData, std::strerror(error));
}

// One folder's entry by a Windows name: exactly, else the first whose name differs only in ASCII
// letter case (the way Wine finds a file a Windows program names).
bool FindEntry(const std::string& folder, const std::string& name, std::string* found, int* error) {
  // lstat finds an exact name that is a link as itself; links are resolved afterwards by RealPath.
  struct stat info;
  if (::lstat((folder + "/" + name).c_str(), &info) == 0) {
    *found = name;
    return true;
  }
  if (errno != ENOENT) {
    *error = errno;
    return false;
  }
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    *error = errno;
    return false;
  }
  *error = ENOENT;
  bool matched = false;
  while (const dirent* entry = ::readdir(listing)) {
    if (EqualsIgnoringAsciiCase(entry->d_name, name)) {
      *found = entry->d_name;
      matched = true;
      break;
    }
  }
  ::closedir(listing);
  return matched;
}

// Windows drives as folders of this computer.
class FolderDrives final : public TargetFiles {
 public:
  FolderDrives(std::array<std::string, 26> roots, std::string unmapped)
      : m_roots(std::move(roots)), m_unmapped(std::move(unmapped)) {}

  FileRead Read(const std::string& path, std::uint64_t maxBytes) override {
    // Only "X:\" paths are taken, X a letter in either case; "C:foo" or "\\server\share" fail
    // here.
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\' || AsciiLower(path[0]) < 'a' ||
        AsciiLower(path[0]) > 'z') {
      return FileRead::Failed(FileState::kNotRead, kErrorBadPathName, "not a full path on a drive");
    }
    const std::string& root = m_roots[static_cast<std::size_t>(AsciiLower(path[0]) - 'a')];
    if (root.empty()) {
      return FileRead::Failed(FileState::kNotRead, kErrorBadDevice,
                              "drive " + std::string(1, path[0]) + ": " + m_unmapped);
    }
    std::string local = root;
    std::string_view rest = std::string_view(path).substr(3);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\\');
      const std::string part(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Empty names and "." are skipped, so "C:\a\\b" and "C:\a\.\b" reach the same file as
      // "C:\a\b".
      if (part.empty() || part == ".") continue;
      // A Windows name holds no '/' and a resolved path no ".."; either would leave the drive.
      if (part == ".." || part.find('/') != std::string::npos) {
        return FileRead::Failed(FileState::kNotRead, kErrorBadPathName,
                                "the path leaves its drive");
      }
      std::string found;
      int error = 0;
      // Example: "C:\Windows\WIN.INI" with root /w/c finds /w/c/windows when only that spelling
      // exists, then win.ini inside it.
      if (!FindEntry(local, part, &found, &error)) return FromErrno(error);
      local += "/" + found;
    }
    // A link may lead anywhere on this computer; only the drive's own files are the target's.
    const std::optional<std::string> real = RealPath(local);
    if (!real) return FromErrno(errno);
    // The added "/" keeps root /w/c from accepting /w/cd; a root of "/" holds everything, and "//"
    // would match nothing.
    if (root != "/" && !real->starts_with(root + "/")) {
      return FileRead::Failed(FileState::kNotRead, kErrorBadPathName,
                              "a link leads outside the drive");
    }
    // O_NOFOLLOW makes open fail if the last name became a link after realpath; O_NONBLOCK keeps a
    // FIFO from blocking open.
    const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return FromErrno(errno);
    FileRead read = ReadOpened(fd, maxBytes);
    ::close(fd);
    return read;
  }

 private:
  // Size and time come from fstat on the open descriptor, so they describe the file actually read.
  // Over maxBytes they are still given, with no bytes and a reason.
  static FileRead ReadOpened(int fd, std::uint64_t maxBytes) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return FromErrno(errno);
    if (!S_ISREG(info.st_mode)) {
      return FileRead::Failed(FileState::kMissing, kErrorFileNotFound,
                              "a folder or device, not a file");
    }
    FileRead read;
    read.size = static_cast<std::uint64_t>(info.st_size);
    // Seconds are moved to the FILETIME epoch and scaled, then nanoseconds added in 100 ns units:
    // tv_sec 0 with tv_nsec 250 gives 116444736000000002.
    read.modified = (static_cast<std::uint64_t>(info.st_mtim.tv_sec) + kSecondsFrom1601To1970) *
                        kFiletimeUnitsPerSecond +
                    static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100;
    if (*read.size > maxBytes) {
      read.reason = TooLargeReason(maxBytes);
      return read;
    }
    read.bytes.resize(static_cast<std::size_t>(*read.size));
    std::size_t have = 0;
    // Reads exactly fstat's size; bytes appended after fstat are left unread.
    while (have < read.bytes.size()) {
      const ssize_t got = ::read(fd, read.bytes.data() + have, read.bytes.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // Cut or failing meanwhile: what was read is not the file.
        FileRead failed = got < 0 ? FromErrno(errno)
                                  : FileRead::Failed(FileState::kNotRead, kErrorInvalidData,
                                                     "the file became shorter while it was read");
        // The failure keeps size and time so the caller still sees them.
        failed.size = read.size;
        failed.modified = read.modified;
        return failed;
      }
      have += static_cast<std::size_t>(got);
    }
    read.state = FileState::kPresent;
    return read;
  }

  std::array<std::string, 26> m_roots;  // real paths; "" where the drive is not mapped
  std::string m_unmapped;
};

class WinePrefixFiles final : public TargetFileService {
 public:
  explicit WinePrefixFiles(std::optional<std::string> prefix) : m_prefix(std::move(prefix)) {}

  std::unique_ptr<TargetFiles> Open(const std::string& machineName, Result* code,
                                    std::string* reason) override {
    if (!machineName.empty()) {
      *code = kErrorNotSupported;
      *reason = "another computer's files are not reached through the Wine prefix";
      return nullptr;
    }
    // Without a given prefix it is looked up at each Open, following WINEPREFIX as it then stands.
    const std::string prefix = m_prefix ? *m_prefix : LocalRegistryLocation();
    std::array<std::string, 26> roots;
    bool any = false;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      // Each drive is an entry such as "c:" under dosdevices; realpath resolves it, and only one
      // leading to a folder maps the drive.
      const std::optional<std::string> real =
          RealPath(prefix + "/dosdevices/" + std::string(1, letter) + ":");
      struct stat info;
      if (real && ::stat(real->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        roots[static_cast<std::size_t>(letter - 'a')] = *real;
        any = true;
      }
    }
    // A prefix with no drive folders fails here rather than giving a reader that fails every path.
    if (!any) {
      *code = kErrorFileNotFound;
      *reason = "the Wine prefix " + prefix + " maps no drive (dosdevices)";
      return nullptr;
    }
    return std::make_unique<FolderDrives>(std::move(roots), "is not mapped in the Wine prefix");
  }

 private:
  std::optional<std::string> m_prefix;  // none: the local registry's, when a scan opens it
};

class SystemRootFiles final : public TargetFileService {
 public:
  explicit SystemRootFiles(std::optional<std::string> root) : m_root(std::move(root)) {}

  // The machine name is ignored: the root stands for whichever computer is scanned.
  std::unique_ptr<TargetFiles> Open(const std::string&, Result* code,
                                    std::string* reason) override {
    if (!m_root) {
      *code = kErrorFileNotFound;
      *reason = "no system root given";
      return nullptr;
    }
    const std::optional<std::string> real = RealPath(*m_root);
    struct stat info;
    if (!real || ::stat(real->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      *code = kErrorFileNotFound;
      *reason = "the system root " + *m_root + " is not a folder";
      return nullptr;
    }
    std::array<std::string, 26> roots;
    // Index 2 is drive C:; every other letter stays "" and answers kErrorBadDevice.
    roots[2] = *real;
    return std::make_unique<FolderDrives>(std::move(roots),
                                          "is not given (the system root is drive C:)");
  }

 private:
  std::optional<std::string> m_root;
};

}  // namespace

std::unique_ptr<TargetFileService> CreateLocalFiles() {
  return std::make_unique<WinePrefixFiles>(std::nullopt);
}

std::unique_ptr<TargetFileService> CreateWinePrefixFiles(const std::string& prefix) {
  return std::make_unique<WinePrefixFiles>(prefix);
}

std::unique_ptr<TargetFileService> CreateSystemRootFiles(const std::optional<std::string>& root) {
  return std::make_unique<SystemRootFiles>(root);
}

}  // namespace pw
