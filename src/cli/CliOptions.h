#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

inline constexpr char kProgramName[] = "plugwarden-scan";

// What a target is: a computer reached over the network, the local computer (the address
// "127.0.0.1"), or an offline SOFTWARE hive file.
enum class TargetKind { Remote, Local, Hive };

struct Target {
  TargetKind kind = TargetKind::Remote;
  std::string name;  // the address or host name as given, or the hive's path
};

enum class OutputFormat { Table, Text, Tsv, Csv, Json };

// The registry views a scan reads (the 32-bit one is Wow6432Node on 64-bit Windows).
enum class ViewChoice { Native, Wow64, Both };

struct CliOptions {
  std::vector<Target> targets;  // in the order the command line gave them
  std::optional<std::string> userName;
  bool nullSession = false;
  std::optional<std::string> passwordFile;  // "-" is standard input
  OutputFormat format = OutputFormat::Table;
  std::optional<std::string> outputPath;  // absent or "-": standard output
  unsigned jobs = 8;
  unsigned timeoutMs = 20000;
  std::optional<unsigned> port;
  ViewChoice views = ViewChoice::Both;
  bool classInfo = true;  // read each object's registered name and module
  bool quiet = false;
  bool help = false;
  bool version = false;
};

struct ParseOutcome {
  std::optional<CliOptions> options;  // absent when the command line is wrong
  std::string error;                  // one line naming the problem
};

inline constexpr unsigned kMaxJobs = 256;

// Parses the arguments after the program name. Targets are checked for form only; whether a
// hive can be read is found out later.
ParseOutcome ParseArguments(const std::vector<std::string>& args);

// An IPv4 address in dotted decimal form (four numbers 0-255, no leading zeros) or a host
// name (labels of letters, digits, '-' and '_', at most 63 characters each, 253 in all).
bool IsValidAddress(std::string_view text);

std::string HelpText();
std::string VersionText();

}  // namespace pw
