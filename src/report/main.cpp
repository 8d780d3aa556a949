// plugwarden-report: the results of plugwarden-scan runs as one HTML page.
#include <unistd.h>

#include <ctime>

#include "io/WholeInput.h"
#include "platform/OutputFile.h"
#include "report/ReportCommand.h"

namespace {

// The current time in UTC as "year-month-day hour:minute UTC", taken once per run; gmtime_r fills
// a local tm rather than a shared one, and the 32-byte buffer holds the 20 characters.
std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

}  // namespace

// Real files and the standard streams are bound into ReportIo here, so RunReport itself touches no
// files; argv[0] is left out of the arguments.
int main(int argc, char** argv) {
  pw::ReportIo io;
  io.read = [](const std::string& path, std::string* error) {
    return pw::ReadWholeInput(path, "", error);
  };
  io.writeOut = [](std::string_view text) { return pw::WriteAll(STDOUT_FILENO, text); };
  io.writeErr = [](std::string_view text) { pw::WriteAll(STDERR_FILENO, text); };
  // Commit runs only after Open succeeds; either failure fills *error.
  io.replaceFile = [](const std::string& path, std::string_view text, std::string* error) {
    pw::OutputFile file(path);
    return file.Open(error) && file.Commit(text, error);
  };
  io.now = UtcNow();
  return pw::RunReport(std::vector<std::string>(argv + 1, argv + argc), io);
}
