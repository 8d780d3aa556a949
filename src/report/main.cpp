// plugwarden-report: the results of plugwarden-scan runs as one HTML page.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/OutputFile.h"
#include "report/ReportCommand.h"

namespace {

std::optional<std::string> ReadInput(const std::string& path, std::string* error) {
  if (path == "-") {
    std::string text;
    char buffer[65536];
    for (;;) {
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0) return text;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = std::string("cannot read standard input: ") + std::strerror(errno);
        return std::nullopt;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return std::move(text).str();
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  pw::ReportIo io;
  io.read = ReadInput;
  io.writeOut = [](std::string_view text) { return pw::WriteAll(STDOUT_FILENO, text); };
  io.writeErr = [](std::string_view text) { pw::WriteAll(STDERR_FILENO, text); };
  io.replaceFile = [](const std::string& path, std::string_view text, std::string* error) {
    pw::OutputFile file(path);
    return file.Open(error) && file.Commit(text, error);
  };
  io.now = UtcNow();
  return pw::RunReport(std::vector<std::string>(argv + 1, argv + argc), io);
}
