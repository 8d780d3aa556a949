#pragma once
// A target's files, read for the facts about an object's module. Read-only: a file is opened for
// reading with every sharing mode (never locked against others) and never written.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/ResultCodes.h"

namespace pw {

// How reading one file ended; the results document and every output name these states.
enum class FileState : std::uint8_t {
  kPresent,       // read whole
  kMissing,       // the file, or a folder of its path, is not there
  kAccessDenied,  // the target refused it
  kNotRead,       // not attempted or not finished: too large, no way to reach it, an I/O failure
};

struct FileRead {
  FileState state = FileState::kNotRead;
  Result code = kErrorSuccess;  // the system's code behind a state other than kPresent, if any
  std::string reason;           // for the user, where the state alone does not say it
  std::optional<std::uint64_t> size;  // as the target states it (also for a file too large)
  // Last write time as a Windows FILETIME (100 ns units since 1601-01-01 UTC).
  std::optional<std::uint64_t> modified;
  std::string bytes;  // the whole file, kPresent only

  // A file not read: its state, the system's code and the reason.
  static FileRead Failed(FileState state, Result code, std::string reason) {
    FileRead read;
    read.state = state;
    read.code = code;
    read.reason = std::move(reason);
    return read;
  }
};

// The files of one target, as the scan reaches them.
class TargetFiles {
 public:
  virtual ~TargetFiles() = default;
  // path: a full Windows path on the target ("C:\Windows\SysWOW64\x.dll"), already expanded and
  // redirected; a UNC path to another computer is never passed here. A file larger than maxBytes
  // is kNotRead with its size and a reason that says so, and none of its bytes are read.
  virtual FileRead Read(const std::string& path, std::uint64_t maxBytes) = 0;
};

// Makes a scan's TargetFiles. machineName: "" for the local computer, else the target as the
// scan reached it (remote targets share the connection, and its logon, that the scan holds).
class TargetFileService {
 public:
  virtual ~TargetFileService() = default;
  // Null, with *code and *reason set, when the target's files cannot be reached at all (a null
  // session, no system root given); callers say so once per target, not per object.
  virtual std::unique_ptr<TargetFiles> Open(const std::string& machineName, Result* code,
                                            std::string* reason) = 0;
};

}  // namespace pw
