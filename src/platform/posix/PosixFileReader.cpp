/*
 * Reads a whole regular file into a string under a size limit, mapping errno values to Result
 * codes. The descriptor wrapper closes the file on every return path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/FileReader.h"

namespace pw {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

// Any errno not listed here becomes kErrorRegistryIoFailed.
Result FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorRegistryIoFailed;
  }
}

}  // namespace

Result ReadWholeFile(const std::string& path, std::size_t limit, std::string* bytes) {
  // O_NONBLOCK: opening a FIFO placed where the file should be must not wait for a writer.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.Get() < 0) return FromErrno(errno);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return FromErrno(errno);
  // Folders, devices and a FIFO that O_NONBLOCK let open all end here.
  if (!S_ISREG(info.st_mode)) return kErrorBadFormat;
  if (static_cast<std::uint64_t>(info.st_size) > limit) return kErrorNotEnoughMemory;
  bytes->clear();
  // The buffer starts at fstat's size; a file reporting size 0 grows it in the loop.
  bytes->resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes->size()) {
      // The file may have grown since fstat; keep reading up to the limit.
      if (bytes->size() >= limit) {
        // At the limit one more byte is tried: any byte means the file is over the limit, end of
        // file means it fits exactly.
        char probe;
        ssize_t more = ::read(fd.Get(), &probe, 1);
        if (more > 0) return kErrorNotEnoughMemory;
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return FromErrno(errno);
        break;
      }
      // Doubles from at least 4096, capped at limit: with limit 10000 and an empty start, 4096,
      // then 8192, then 10000.
      bytes->resize(std::min(limit, std::max<std::size_t>(bytes->size() * 2, 4096)));
    }
    ssize_t got = ::read(fd.Get(), bytes->data() + filled, bytes->size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FromErrno(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes->resize(filled);
  return kErrorSuccess;
}

}  // namespace pw
