#pragma once
// What replacing a file (OutputFile) needs of the system, one implementation per system. File
// descriptors are the C runtime's on both. Each call that fails says why in *reason.
#include <string>

namespace pw::files {

enum class PathKind {
  kFileOrNone,  // a regular file, or nothing yet
  kFolder,
  kDevice,  // a device or pipe, written in place
};
PathKind KindOf(const std::string& path);

int OpenInPlace(const std::string& path, std::string* reason);  // -1 on failure
// A new file beside path, writable by this process alone until it replaces path; -1 on failure.
int CreateBeside(const std::string& path, std::string* temporary, std::string* reason);
bool Flush(int fd, std::string* reason);  // to the disk
bool Close(int fd, std::string* reason);
// Moves from over to in one step.
bool Replace(const std::string& from, const std::string& to, std::string* reason);
void Remove(const std::string& path);

}  // namespace pw::files
