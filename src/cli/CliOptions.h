#pragma once
#include <cstdint>
#include <functional>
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

enum class OutputFormat { Table, Text, Tsv, Csv, Json, JsonLines, Html };

// The registry views a scan reads (the 32-bit one is Wow6432Node on 64-bit Windows).
enum class ViewChoice { Native, Wow64, Both };

struct CliOptions {
  std::vector<Target> targets;  // in the order the command line (and its target lists) gave them
  std::vector<std::string> databases;  // site databases, looked up in this order
  std::vector<std::string> userHives;  // users' hive files read with every --hive target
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
  bool loadState = true;  // work out whether the browser loads each object
  // Start a remote target's Remote Registry service for the scan and put it back afterwards.
  bool startRemoteRegistry = false;
  // Each object's module file: read at all, the largest read, the roots a signature may chain
  // to, and the folder an offline hive's C: stands for.
  bool modules = false;
  std::uint64_t maxModuleBytes = 64ull * 1024 * 1024;
  bool maxModuleSizeGiven = false;
  std::optional<std::string> trustStore;
  std::optional<std::string> systemRoot;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

struct ParseOutcome {
  std::optional<CliOptions> options;  // absent when the command line is wrong
  std::string error;                  // one line naming the problem
};

inline constexpr unsigned kMaxJobs = 256;

// Reads a target list named by -T ("-": standard input): its whole text, or std::nullopt with
// *error saying why not.
using ReadTargetList =
    std::function<std::optional<std::string>(const std::string& path, std::string* error)>;
std::optional<std::string> ReadTargetListFile(const std::string& path, std::string* error);
// Parses the arguments after the program name. Targets are checked for form only; whether a
// hive can be read is found out later. Target lists are read through `read` as they are met.
ParseOutcome ParseArguments(const std::vector<std::string>& args,
                            const ReadTargetList& read = ReadTargetListFile);

// Adds the targets of one target list: one address or host name a line; blank lines and lines
// starting with '#' are skipped, blanks around a name and a CR before the line end ignored.
// The error names the list and the line ("hosts.txt:12: ...").
std::string AddTargetList(std::string_view text, const std::string& listName,
                          std::vector<Target>& targets);

// An IPv4 address in dotted decimal form or a host name, by the rule of platform/TargetNames.h.
bool IsValidAddress(std::string_view text);

std::string HelpText();
std::string VersionText();

}  // namespace pw
