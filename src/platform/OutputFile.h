#pragma once
#include <string>
#include <string_view>

namespace pw {

// A file replaced as a whole: the text goes to a temporary file beside it that is moved over it
// only when everything was written and is on the disk, so readers never see half of it and a
// failure leaves the old file as it was. A path that names a device or pipe (/dev/null, NUL, a
// FIFO) is written directly instead: there is nothing to replace, and renaming over a device
// node would replace it.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();  // removes the temporary file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (or opens the device), so that an unwritable place is found
  // before any work. false with *error ("cannot write PATH: reason") set on failure.
  bool Open(std::string* error);
  bool Commit(std::string_view text, std::string* error);
  // Why the last Open or Commit failed, without the path.
  const std::string& Reason() const { return m_reason; }

  // The temporary file's name while there is one, for removal when a signal ends the program.
  const std::string& TemporaryPath() const { return m_temporary; }

 private:
  bool Fail(std::string reason, std::string* error);
  void Discard();

  std::string m_path;
  std::string m_temporary;
  std::string m_reason;
  int m_fd = -1;
};

// Writes all of text to fd, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, std::string_view text);

}  // namespace pw
