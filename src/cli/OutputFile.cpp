/*
 * Writes the --output text so that a regular file is replaced only once all of it is on disk. Open
 * runs before any scan and picks the route: an existing path that is neither a regular file nor a
 * folder is opened and written in place, and any other path gets a temporary file in the same
 * folder. Commit then writes, syncs, closes and renames the temporary file over the path. On any
 * failure, and in the destructor, Discard closes the descriptor and unlinks the temporary file, so
 * the old file stays as it was.
 */
#include "cli/OutputFile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace pw {

// A write interrupted by a signal is retried; a partial write drops the written bytes and loops; a
// write of zero bytes ends the loop with false.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

OutputFile::OutputFile(std::string path) : m_path(std::move(path)) {}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
  m_temporary.clear();
}

bool OutputFile::Open(std::string* error) {
  struct stat info {};
  // A missing path or a regular file fails this test and takes the temporary-file route below.
  if (stat(m_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) {
      *error = "cannot write " + m_path + ": it is a folder";
      return false;
    }
    m_fd = open(m_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
      *error = "cannot write " + m_path + ": " + strerror(errno);
      return false;
    }
    return true;
  }
  // The temporary file sits in the same folder so that rename replaces the path in one step:
  // "out/r.csv" gives "out/.r.csv.XXXXXX", and "r.csv" gives ".r.csv.XXXXXX".
  std::size_t slash = m_path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : m_path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  std::string pattern = folder + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  m_fd = mkostemp(name.data(), O_CLOEXEC);
  if (m_fd < 0) {
    *error = "cannot write " + m_path + ": " + strerror(errno);
    return false;
  }
  m_temporary = name.data();
  // mkstemp makes the file private; give it the permissions a newly created file would get.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(m_fd, 0666 & ~mask);
  return true;
}

bool OutputFile::Commit(std::string_view text, std::string* error) {
  if (m_fd < 0) {
    *error = "cannot write " + m_path + ": not opened";
    return false;
  }
  // code keeps the errno of the first failing step, because fsync, close and rename each overwrite
  // errno.
  int code = 0;
  bool written = WriteAll(m_fd, text);
  if (!written) code = errno;
  if (written && !m_temporary.empty() && fsync(m_fd) != 0) {
    written = false;
    code = errno;
  }
  // The descriptor is always closed. A close failure counts only for a temporary file; for a
  // device written in place it is not reported.
  if (close(m_fd) != 0 && written && !m_temporary.empty()) {
    written = false;
    code = errno;
  }
  m_fd = -1;
  if (written && !m_temporary.empty()) {
    // Once rename succeeds the temporary name no longer exists, and clearing it keeps Discard from
    // unlinking anything.
    if (rename(m_temporary.c_str(), m_path.c_str()) == 0) {
      m_temporary.clear();
      return true;
    }
    code = errno;
    written = false;
  }
  if (!written) {
    *error = "cannot write " + m_path + ": " + strerror(code);
    // Removes the unfinished temporary file; the descriptor is already closed and marked -1.
    Discard();
    return false;
  }
  return true;
}

}  // namespace pw
