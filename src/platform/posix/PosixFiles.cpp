// Replacing a file the POSIX way: mkostemp beside it, fsync, rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/OutputFile.h"

namespace pw {

// Loops because write may take only part of the text; a return of 0 counts as failure so the loop
// cannot spin.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace files {
namespace {

// Always answers false so callers can write "call() == 0 || Failed(reason)"; errno must still be
// the failing call's.
bool Failed(std::string* reason) {
  if (reason != nullptr) *reason = std::strerror(errno);
  return false;
}

}  // namespace

// stat follows links; a path that cannot be stat'ed and a regular file both give kFileOrNone,
// anything else not a folder kDevice.
PathKind KindOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return PathKind::kFileOrNone;
  return S_ISDIR(info.st_mode) ? PathKind::kFolder : PathKind::kDevice;
}

int OpenInPlace(const std::string& path, std::string* reason) {
  // Without O_CREAT or O_TRUNC, the file must already exist and its bytes stay until overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) Failed(reason);
  return fd;
}

int CreateBeside(const std::string& path, std::string* temporary, std::string* reason) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary lies in the target's folder so rename can replace the target: "out/a.txt" gives
  // "out/.a.txt.XXXXXX", whose X's mkostemp fills.
  std::string pattern = folder + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    Failed(reason);
    return -1;
  }
  *temporary = name.data();
  // mkstemp makes the file private; give it the permissions a newly created file would get.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return fd;
}

bool Flush(int fd, std::string* reason) { return fsync(fd) == 0 || Failed(reason); }

bool Close(int fd, std::string* reason) { return close(fd) == 0 || Failed(reason); }

bool Replace(const std::string& from, const std::string& to, std::string* reason) {
  return rename(from.c_str(), to.c_str()) == 0 || Failed(reason);
}

void Remove(const std::string& path) { unlink(path.c_str()); }

}  // namespace files
}  // namespace pw
