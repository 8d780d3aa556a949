#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

inline constexpr char kReportProgramName[] = "plugwarden-report";

// What plugwarden-report reaches outside itself, so that tests can stand in for it.
struct ReportIo {
  // A file ("-": standard input) a piece at a time, in order, until the end or until `piece`
  // answers false; false with *error saying why where the file could not be read.
  std::function<bool(const std::string& path,
                     const std::function<bool(std::string_view piece)>& piece, std::string* error)>
      readPieces;
  std::function<bool(std::string_view text)> writeOut;
  std::function<void(std::string_view text)> writeErr;
  // Replaces path with text as a whole (a temporary file renamed over it).
  std::function<bool(const std::string& path, std::string_view text, std::string* error)>
      replaceFile;
  std::string now;  // when the report is made, as shown on the page
};

// The program: 0 when the page was written, 2 when the command line or an input was wrong or
// the page could not be written (then nothing was written).
int RunReport(const std::vector<std::string>& args, const ReportIo& io);

std::string ReportHelpText();

}  // namespace pw
