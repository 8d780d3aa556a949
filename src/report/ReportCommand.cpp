/*
 * Turns the command line into a finished page: it parses options, reads every input and the
 * optional baseline into FleetTargets, builds the FleetReport, renders it with BuildReportPage and
 * writes the whole page to a file or to standard output. Each step runs only when the one before
 * it succeeded. Any failure writes one prefixed message to standard error and returns 2. All
 * reading and writing goes through the ReportIo given by the caller. The page is built completely
 * in memory before anything is written, so an input error leaves no partial output behind.
 */
#include "report/ReportCommand.h"

#include "io/TextEscape.h"
#include "report/FleetReport.h"
#include "report/ResultReader.h"

namespace pw {
namespace {

// These match the exit statuses promised in ReportHelpText: 0 when the page was written, 2 for
// every kind of failure.
constexpr int kExitDone = 0;
constexpr int kExitFailure = 2;

// Every message to standard error goes through here. Messages can quote file names or input
// content, so the text is passed through TerminalSafe before it reaches the terminal.
std::string Prefixed(const std::string& text) {
  return std::string(kReportProgramName) + ": " + TerminalSafe(text) + "\n";
}

// A field that was not given stays unset. An unset title keeps PageOptions' default, and an unset
// output means standard output. When an option is repeated, the last value wins.
struct ReportOptions {
  std::vector<std::string> inputs;
  std::optional<std::string> baseline, output, title;
  bool help = false, version = false;
};

// Options take their value as the next argument or after '=' (--output=FILE, -oFILE).
std::optional<ReportOptions> ParseReportArguments(const std::vector<std::string>& args,
                                                  std::string* error) {
  ReportOptions options;
  bool onlyFiles = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are taken as inputs, as is every argument after "--". For
    // example, "report -- -o" reads a file named "-o".
    if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
      options.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    // Help and version are flags and take no value. When both are given, RunReport shows only the
    // help.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "-V" || arg == "--version") {
      options.version = true;
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    // "--output=x" splits at the first '=' into "--output" and "x". Short options take the rest of
    // the argument, so "-ofleet.html" gives "-o" and "fleet.html". "--output" with no '=' is left
    // whole and takes its value from the next argument.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      inlineValue = true;
    } else if (arg.size() > 2 && arg[1] != '-') {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      inlineValue = true;
    }
    std::optional<std::string>* target = name == "-o" || name == "--output"     ? &options.output
                                         : name == "-b" || name == "--baseline" ? &options.baseline
                                         : name == "--title"                    ? &options.title
                                                                                : nullptr;
    // Anything else starting with '-' is refused, for example "-x" or "--out". A short flag with
    // extra text, such as "-hx", reaches here as "-h" and is refused too, because "-h" is not one
    // of the value options.
    if (target == nullptr) {
      *error = "unknown option \"" + arg + "\" (see --help)";
      return std::nullopt;
    }
    if (!inlineValue) {
      if (i + 1 == args.size()) {
        *error = name + " needs a value";
        return std::nullopt;
      }
      // The next argument is always taken as the value, even if it starts with '-'. So "-o --"
      // writes to a file named "--".
      value = args[++i];
    }
    // "--output=" and an empty next argument are both refused, so no option is ever set to "".
    if (value.empty()) {
      *error = name + " needs a value";
      return std::nullopt;
    }
    *target = value;
  }
  // With no FILE at all, the results come from standard input.
  if (options.inputs.empty()) options.inputs.push_back("-");
  return options;
}

// The same name is used in error messages ("standard input:3: ...") and in the page's "from" line.
std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

// Reads every input in turn; the first that cannot be read or is not results stops it all.
bool ReadAll(const std::vector<std::string>& paths, const ReportIo& io,
             std::vector<FleetTarget>& targets, std::string* error) {
  for (const std::string& path : paths) {
    std::optional<std::string> text = io.read(path, error);
    if (!text) return false;
    *error = ReadResultText(*text, InputName(path), targets);
    if (!error->empty()) return false;
  }
  return true;
}

// Inputs "-" and "b.jsonl" give "standard input, b.jsonl".
std::string Joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) out += (out.empty() ? "" : ", ") + InputName(path);
  return out;
}

}  // namespace

std::string ReportHelpText() {
  return R"(Usage: plugwarden-report [options] [FILE...]

Puts the results of plugwarden-scan runs (-f json or -f jsonl; several files are merged, so
the shards of a fleet scanned from many machines come together) into one HTML page: a summary
with a chart, the objects across the fleet (red first, rarest first within a colour) with the
computers that have each, and the computers with their status and errors. The page loads
nothing from anywhere and reads as well with scripting turned off; with scripting, its tables
filter and sort, and unknown objects can be rated and saved as a site database for
plugwarden-scan --database.

Without FILE, or with "-", the results come from standard input. A computer named in more than
one result counts once, with its last result.

Options:
  -o, --output FILE    write the page to FILE (replaced only once it is whole); default:
                       standard output
  -b, --baseline FILE  an earlier run's results (json or jsonl): marks objects new on each
                       computer and gone from it, and computers new or missing since then
      --title TEXT     the page's title (default "Plugwarden fleet report")
  -h, --help           show this help and exit
  -V, --version        show the version and exit

Exit status: 0 the page was written; 2 the command line or an input was wrong, or the page
could not be written (then nothing is written). An input that is not results is named with its
line ("fleet.jsonl:12: ...") and none of it is used.

Example:
  plugwarden-scan -N -T hosts.txt -f jsonl | plugwarden-report -o fleet.html
  plugwarden-report -b last-week.jsonl -o fleet.html scan1.jsonl scan2.jsonl
)";
}

// Help and version return before any input is read. The current inputs are read before the
// baseline, so an error in either one stops the run before the page is built.
int RunReport(const std::vector<std::string>& args, const ReportIo& io) {
  std::string error;
  std::optional<ReportOptions> options = ParseReportArguments(args, &error);
  if (!options) {
    io.writeErr(Prefixed(error));
    return kExitFailure;
  }
  if (options->help) {
    io.writeOut(ReportHelpText());
    return kExitDone;
  }
  if (options->version) {
    // The version is joined to the text by literal concatenation, so PW_VERSION must expand to a
    // string literal.
    io.writeOut(std::string(kReportProgramName) + " " PW_VERSION "\n");
    return kExitDone;
  }
  std::vector<FleetTarget> current;
  if (!ReadAll(options->inputs, io, current, &error)) {
    io.writeErr(Prefixed(error));
    return kExitFailure;
  }
  std::optional<std::vector<FleetTarget>> baseline;
  if (options->baseline) {
    // The baseline is read into its own vector. Only its presence makes BuildFleetReport compare
    // the two runs; with no baseline it receives nullptr.
    baseline.emplace();
    if (!ReadAll({*options->baseline}, io, *baseline, &error)) {
      io.writeErr(Prefixed(error));
      return kExitFailure;
    }
  }
  PageOptions page;
  if (options->title) page.title = *options->title;
  // This gives, for example, "Made <now> from standard input, scan2.jsonl, compared with
  // last.jsonl". The baseline path is appended exactly as it was given.
  page.generated = "Made " + io.now + " from " + Joined(options->inputs);
  if (options->baseline) page.generated += ", compared with " + *options->baseline;
  const std::string html =
      BuildReportPage(BuildFleetReport(current, baseline ? &*baseline : nullptr), page);
  // An output of "-" means standard output, just as for inputs. A file is replaced whole through
  // replaceFile, and when that fails the message is whatever replaceFile reported.
  if (options->output && *options->output != "-") {
    if (!io.replaceFile(*options->output, html, &error)) {
      io.writeErr(Prefixed(error));
      return kExitFailure;
    }
  } else if (!io.writeOut(html)) {
    io.writeErr(Prefixed("cannot write to standard output"));
    return kExitFailure;
  }
  return kExitDone;
}

}  // namespace pw
