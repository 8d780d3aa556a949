// plugwarden-report: the results of plugwarden-scan runs as one HTML page.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/OutputFile.h"
#include "report/ReportCommand.h"

namespace {

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

// The file in pieces, so that a fleet's results are never held whole.
bool ReadPieces(const std::string& path, const std::function<bool(std::string_view)>& piece,
                std::string* error) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string named = standardInput ? "standard input" : path;
  if (fd < 0) {
    *error = "cannot read " + named + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + named + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0 || !piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  if (!standardInput) close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  pw::ReportIo io;
  io.readPieces = ReadPieces;
  io.writeOut = [](std::string_view text) { return pw::WriteAll(STDOUT_FILENO, text); };
  io.writeErr = [](std::string_view text) { pw::WriteAll(STDERR_FILENO, text); };
  io.replaceFile = [](const std::string& path, std::string_view text, std::string* error) {
    pw::OutputFile file(path);
    return file.Open(error) && file.Commit(text, error);
  };
  io.now = UtcNow();
  return pw::RunReport(std::vector<std::string>(argv + 1, argv + argc), io);
}
