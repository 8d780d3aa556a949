/*
 * Replaces a file as a whole. Open picks the target by the kind of path: a temporary file beside
 * the target, or the target itself when it is a device. Commit writes the text, flushes and
 * closes, then renames the temporary over the target. Fail records why a step failed, and Discard
 * closes the descriptor and removes the temporary. Open must come before Commit.
 */
#include "platform/OutputFile.h"

#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"

namespace pw {

OutputFile::OutputFile(std::string path) : m_path(std::move(path)) {}

OutputFile::~OutputFile() { Discard(); }

// Keeps the bare reason for Reason() and builds the caller's message. It always returns false, so
// callers can return its result directly.
bool OutputFile::Fail(std::string reason, std::string* error) {
  m_reason = std::move(reason);
  *error = "cannot write " + m_path + ": " + m_reason;
  return false;
}

// The destructor calls this too. After a successful Commit, m_fd is -1 and m_temporary is empty,
// so it does nothing.
void OutputFile::Discard() {
  if (m_fd >= 0) files::Close(m_fd, nullptr);
  m_fd = -1;
  if (!m_temporary.empty()) files::Remove(m_temporary);
  m_temporary.clear();
}

bool OutputFile::Open(std::string* error) {
  std::string reason;
  switch (files::KindOf(m_path)) {
    case files::PathKind::kFolder:
      return Fail("it is a folder", error);
    case files::PathKind::kDevice:
      m_fd = files::OpenInPlace(m_path, &reason);
      break;
    case files::PathKind::kFileOrNone:
      m_fd = files::CreateBeside(m_path, &m_temporary, &reason);
      break;
  }
  // Folders have already returned. For the other kinds, a negative descriptor is reported with the
  // reason the files call gave.
  return m_fd >= 0 || Fail(reason, error);
}

bool OutputFile::Commit(std::string_view text, std::string* error) {
  if (m_fd < 0) return Fail("not opened", error);
  // Only a temporary file has to be on the disk, and closed cleanly, before it replaces the old.
  const bool replacing = !m_temporary.empty();
  std::string reason;
  bool written = WriteAll(m_fd, text);
  if (!written) reason = std::strerror(errno);
  // For a device there is no flush, and a failed close is ignored, because there is no older file
  // to protect.
  if (written && replacing) written = files::Flush(m_fd, &reason);
  std::string closeReason;
  if (!files::Close(m_fd, &closeReason) && written && replacing) {
    written = false;
    reason = closeReason;
  }
  m_fd = -1;
  if (written && replacing) {
    // After a failed Replace the temporary file still exists, so the Discard below removes it.
    written = files::Replace(m_temporary, m_path, &reason);
    if (written) m_temporary.clear();
  }
  if (!written) {
    Discard();
    return Fail(reason, error);
  }
  return true;
}

}  // namespace pw
