#pragma once
#include <string>
#include <string_view>

namespace pw {

// The file named by --output, replaced as a whole: the text goes to a temporary file beside it
// that is renamed over it only when everything was written, so readers never see half of it.
// A path that names a device or pipe (/dev/null, a FIFO) is written directly instead: renaming
// over it would replace the device node.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();  // removes the temporary file unless Commit succeeded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (or opens the device), so that an unwritable place is found
  // before any scan. false with *error set on failure.
  bool Open(std::string* error);
  bool Commit(std::string_view text, std::string* error);

  // The temporary file's name while there is one, for removal when a signal ends the program.
  const std::string& TemporaryPath() const { return m_temporary; }

 private:
  void Discard();

  std::string m_path;
  std::string m_temporary;
  int m_fd = -1;
};

// Writes all of text to fd, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, std::string_view text);

}  // namespace pw
