/*
 * Turns the scanner's command-line arguments into a CliOptions, or into one error text, and
 * supplies the version and help texts. ParseArguments walks the arguments once and sorts each into
 * a target, the "--" marker, a long option or a bundle of short options. Options are looked up in
 * the kOptions table, and Apply routes each one to the section function that checks its value and
 * fills the options. Target lists come through the caller's ReadTargetList and are split by
 * AddTargetList using the same rules as targets given on the command line. ParseState remembers
 * whether standard input was already taken, and the rules that tie options together are checked
 * only after the loop, so the order in which options are given does not matter for them.
 */
#include "cli/CliOptions.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/AsciiText.h"
#include "platform/TargetNames.h"
#include "platform/WholeInput.h"

namespace pw {
namespace {

// Only the ASCII digits count: a sign, a space or any other character makes the callers refuse the
// whole text.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// At most 9 digits, so the value always fits a 32-bit unsigned and from_chars cannot fail; its
// result goes unchecked for that reason. Leading zeros pass: "0008" with low 1 gives 8, while
// "65536" for a port is refused by the range check.
std::optional<unsigned> ParseWhole(std::string_view text, unsigned low, unsigned high) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < low || value > high) return std::nullopt;
  return value;
}

// A size in bytes, or in KiB, MiB or GiB with the suffix K, M or G; at least 1 byte, at most
// 1 TiB.
std::optional<std::uint64_t> ParseSize(std::string_view text) {
  // The suffix is matched case-insensitively, so "64m" and "64M" are the same. A trailing
  // character that is not k, m or g stays in the text and fails the digit check below.
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (AsciiLower(text.back())) {
      case 'k':
        unit = 1024;
        break;
      case 'm':
        unit = 1024 * 1024;
        break;
      case 'g':
        unit = 1024 * 1024 * 1024;
        break;
      default:
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  // 1 TiB (1099511627776) has 13 digits, so this bound never refuses a size that is allowed, and
  // it keeps from_chars well inside std::uint64_t.
  if (text.empty() || text.size() > 13) return std::nullopt;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  constexpr std::uint64_t kMost = 1ull << 40;
  // The bound is divided rather than the product checked, so the multiplication cannot overflow.
  // "64M" gives 64 against 1048576 and returns 67108864; "1025G" exceeds 1024 and is refused; "0"
  // and "0K" are refused.
  if (value == 0 || value > kMost / unit) return std::nullopt;
  return value * unit;
}

// Seconds with an optional fraction, as milliseconds (at least 1).
std::optional<unsigned> ParseSeconds(std::string_view text) {
  // Only digits and at most one dot get through, so from_chars never sees a sign, an exponent or
  // "inf". A lone "." is refused; any other text that from_chars does not read to its end is
  // refused by the check after it.
  if (text.empty() || text.size() > 12) return std::nullopt;
  int dots = 0;
  for (char c : text) {
    if (c == '.')
      ++dots;
    else if (!IsDigit(c))
      return std::nullopt;
  }
  if (dots > 1 || text == ".") return std::nullopt;
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The negated test also refuses NaN. 86400 s is one day. Rounding to the nearest millisecond
  // turns "1.5" into 1500 and "0.0015" into 2; "0.0004" rounds to 0 and is raised to 1.
  if (!(seconds > 0) || seconds > 86400) return std::nullopt;
  double ms = std::round(seconds * 1000);
  return ms < 1 ? 1u : static_cast<unsigned>(ms);
}

// Apply's switch names each enumerator, so one added here must also be routed there and in its
// section's switch, or parsing it fails with kUnhandledOption.
enum class Opt {
  Hive,
  UserHive,
  TargetList,
  Database,
  User,
  NullSession,
  PasswordFile,
  Format,
  Output,
  Jobs,
  Timeout,
  Port,
  View,
  NoClassInfo,
  NoLoadState,
  StartRemoteRegistry,
  Modules,
  MaxModuleSize,
  TrustStore,
  SystemRoot,
  Quiet,
  Help,
  Version
};

// One row of kOptions. takesValue decides whether the text after '=', the rest of a short bundle
// or the next argument is consumed as the value.
struct OptionSpec {
  Opt opt;
  char shortName;  // 0: none
  const char* longName;
  bool takesValue;
};

// Searched linearly by both finders; the long and short names must stay unique, because the first
// match wins.
constexpr OptionSpec kOptions[] = {
    {Opt::Hive, 0, "hive", true},
    {Opt::UserHive, 0, "user-hive", true},
    {Opt::TargetList, 'T', "targets", true},
    {Opt::Database, 0, "database", true},
    {Opt::User, 'U', "user", true},
    {Opt::NullSession, 'N', "null-session", false},
    {Opt::PasswordFile, 0, "password-file", true},
    {Opt::Format, 'f', "format", true},
    {Opt::Output, 'o', "output", true},
    {Opt::Jobs, 'j', "jobs", true},
    {Opt::Timeout, 0, "timeout", true},
    {Opt::Port, 0, "port", true},
    {Opt::View, 0, "view", true},
    {Opt::NoClassInfo, 0, "no-class-info", false},
    {Opt::NoLoadState, 0, "no-load-state", false},
    {Opt::StartRemoteRegistry, 0, "start-remote-registry", false},
    {Opt::Modules, 0, "modules", false},
    {Opt::MaxModuleSize, 0, "max-module-size", true},
    {Opt::TrustStore, 0, "trust-store", true},
    {Opt::SystemRoot, 0, "system-root", true},
    {Opt::Quiet, 'q', "quiet", false},
    {Opt::Help, 'h', "help", false},
    {Opt::Version, 'V', "version", false},
};

const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& option : kOptions) {
    if (name == option.longName) return &option;
  }
  return nullptr;
}

const OptionSpec* FindShort(char name) {
  for (const OptionSpec& option : kOptions) {
    // Skipping the rows without a short name keeps a NUL character inside an argument from
    // matching a long-only option.
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

// Error texts always name the long form; it is used only where the user typed the long form.
std::string Display(const OptionSpec& option) { return std::string("--") + option.longName; }

// Returned for a '%' in --user, for password-like long option names and for -p, instead of the
// generic unknown-option text.
constexpr char kNoPasswordHere[] =
    "the password is not taken on the command line (others can see it there); use "
    "--password-file FILE, the environment variable PLUGWARDEN_PASSWORD or the prompt";

// Exact names only. Matching them first keeps "--password=..." from being reported the same way as
// any other unknown option.
bool LooksLikePasswordOption(std::string_view name) {
  return name == "password" || name == "pass" || name == "passwd" || name == "pw";
}

// What parsing keeps besides the options: how target lists are read, and whether standard
// input has been taken by one.
struct ParseState {
  // A reference to the caller's reader, so the state must not outlive the ParseArguments call that
  // made it. listFromStandardInput is set by the first "-T -"; a second one is refused, and it is
  // checked against "--password-file -" after the loop.
  const ReadTargetList& read;
  bool listFromStandardInput = false;
};

// Reached only when Apply hands an option to a section whose switch does not list it.
constexpr char kUnhandledOption[] = "internal error: unhandled option";

// Each part below applies the options of one section of the help and returns an error text,
// empty when the option was accepted.

// What is scanned, and the site databases it is rated against.
std::string ApplyTargets(Opt opt, const std::string& value, CliOptions& options,
                         ParseState& state) {
  // Repeated --hive, --user-hive and --database options append in the order given; nothing here
  // removes duplicates.
  switch (opt) {
    case Opt::Hive:
      if (value.empty()) return "--hive needs a file name";
      options.targets.push_back({TargetKind::Hive, value});
      return {};
    case Opt::UserHive:
      if (value.empty()) return "--user-hive needs a file name";
      options.userHives.push_back(value);
      return {};
    case Opt::TargetList: {
      if (value.empty()) return "--targets needs a file name (\"-\" for standard input)";
      // Standard input is claimed before it is read. A failed read fails the whole parse anyway,
      // so the flag is never left set for a list that was not used.
      if (value == "-") {
        if (state.listFromStandardInput) return "standard input can give only one target list";
        state.listFromStandardInput = true;
      }
      std::string error;
      std::optional<std::string> text = state.read(value, &error);
      if (!text) return error;
      // Standard input is named "standard input" in line errors rather than "-", so a bad line
      // reads "standard input:3: ...".
      return AddTargetList(*text, value == "-" ? "standard input" : value, options.targets);
    }
    case Opt::Database:
      if (value.empty()) return "--database needs a file name";
      options.databases.push_back(value);
      return {};
    default:
      return kUnhandledOption;
  }
}

std::string ApplyCredentials(Opt opt, const std::string& value, CliOptions& options) {
  switch (opt) {
    case Opt::User: {
      // Any '%' is refused with the password message, since a NAME%PASSWORD form would put the
      // password on the command line.
      if (value.find('%') != std::string::npos) return kNoPasswordHere;
      // Only the part after the first backslash must be non-empty: "CORP\" is refused, while
      // "admin" and "\admin" pass. The whole text, domain included, is kept.
      std::size_t slash = value.find('\\');
      std::string_view name = slash == std::string::npos
                                  ? std::string_view(value)
                                  : std::string_view(value).substr(slash + 1);
      if (name.empty()) return "--user needs a user name ([DOMAIN\\]NAME)";
      options.userName = value;
      return {};
    }
    // The conflict with --user is checked after the loop, so either order of the two options is
    // caught.
    case Opt::NullSession:
      options.nullSession = true;
      return {};
    case Opt::PasswordFile:
      if (value.empty()) return "--password-file needs a file name (\"-\" for standard input)";
      options.passwordFile = value;
      return {};
    default:
      return kUnhandledOption;
  }
}

// Format names are case-sensitive ("JSON" is refused), and a later --format replaces an earlier
// one.
std::string ApplyOutput(Opt opt, const std::string& value, CliOptions& options) {
  switch (opt) {
    case Opt::Format:
      if (value == "table")
        options.format = OutputFormat::Table;
      else if (value == "text")
        options.format = OutputFormat::Text;
      else if (value == "tsv")
        options.format = OutputFormat::Tsv;
      else if (value == "csv")
        options.format = OutputFormat::Csv;
      else if (value == "json")
        options.format = OutputFormat::Json;
      else if (value == "jsonl")
        options.format = OutputFormat::JsonLines;
      else if (value == "html")
        options.format = OutputFormat::Html;
      else
        return "unknown format \"" + value + "\" (use table, text, tsv, csv, json, jsonl or html)";
      return {};
    case Opt::Output:
      if (value.empty()) return "--output needs a file name";
      options.outputPath = value;
      return {};
    case Opt::Quiet:
      options.quiet = true;
      return {};
    default:
      return kUnhandledOption;
  }
}

// As with --format, the view names are case-sensitive, and the last --view given wins.
std::string ApplyRegistry(Opt opt, const std::string& value, CliOptions& options) {
  switch (opt) {
    case Opt::View:
      if (value == "native")
        options.views = ViewChoice::Native;
      else if (value == "wow64")
        options.views = ViewChoice::Wow64;
      else if (value == "both")
        options.views = ViewChoice::Both;
      else
        return "unknown view \"" + value + "\" (use native, wow64 or both)";
      return {};
    case Opt::NoClassInfo:
      options.classInfo = false;
      return {};
    case Opt::NoLoadState:
      options.loadState = false;
      return {};
    default:
      return kUnhandledOption;
  }
}

std::string ApplyModuleFiles(Opt opt, const std::string& value, CliOptions& options) {
  switch (opt) {
    case Opt::Modules:
      options.modules = true;
      return {};
    case Opt::MaxModuleSize:
      if (auto size = ParseSize(value)) {
        options.maxModuleBytes = *size;
        // The flag is recorded apart from the value, so the check after the loop can tell a given
        // size from the default one and require --modules for it.
        options.maxModuleSizeGiven = true;
        return {};
      }
      return "--max-module-size must be a size in bytes above 0 (K, M or G for KiB, MiB, GiB), "
             "not \"" +
             value + "\"";
    case Opt::TrustStore:
      if (value.empty()) return "--trust-store needs a file name";
      options.trustStore = value;
      return {};
    case Opt::SystemRoot:
      if (value.empty()) return "--system-root needs a folder";
      options.systemRoot = value;
      return {};
    default:
      return kUnhandledOption;
  }
}

std::string ApplyNetwork(Opt opt, const std::string& value, CliOptions& options) {
  switch (opt) {
    case Opt::Jobs:
      // kMaxJobs is both the upper bound and the number shown in the error text.
      if (auto jobs = ParseWhole(value, 1, kMaxJobs)) {
        options.jobs = *jobs;
        return {};
      }
      return "--jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) + ", not \"" +
             value + "\"";
    case Opt::Timeout:
      if (auto ms = ParseSeconds(value)) {
        // Stored in milliseconds, as ParseSeconds returns them.
        options.timeoutMs = *ms;
        return {};
      }
      return "--timeout must be a number of seconds above 0 and at most 86400, not \"" + value +
             "\"";
    case Opt::Port:
      if (auto port = ParseWhole(value, 1, 65535)) {
        options.port = *port;
        return {};
      }
      return "--port must be a whole number from 1 to 65535, not \"" + value + "\"";
    case Opt::StartRemoteRegistry:
      options.startRemoteRegistry = true;
      return {};
    default:
      return kUnhandledOption;
  }
}

// Applies one option; returns an error text, empty when it was accepted.
std::string Apply(const OptionSpec& option, const std::string& value, CliOptions& options,
                  ParseState& state) {
  // Help and Version only set flags; ParseArguments uses them to skip the rules between options
  // and the need for a target.
  switch (option.opt) {
    case Opt::Hive:
    case Opt::UserHive:
    case Opt::TargetList:
    case Opt::Database:
      return ApplyTargets(option.opt, value, options, state);
    case Opt::User:
    case Opt::NullSession:
    case Opt::PasswordFile:
      return ApplyCredentials(option.opt, value, options);
    case Opt::Format:
    case Opt::Output:
    case Opt::Quiet:
      return ApplyOutput(option.opt, value, options);
    case Opt::View:
    case Opt::NoClassInfo:
    case Opt::NoLoadState:
      return ApplyRegistry(option.opt, value, options);
    case Opt::Modules:
    case Opt::MaxModuleSize:
    case Opt::TrustStore:
    case Opt::SystemRoot:
      return ApplyModuleFiles(option.opt, value, options);
    case Opt::Jobs:
    case Opt::Timeout:
    case Opt::Port:
    case Opt::StartRemoteRegistry:
      return ApplyNetwork(option.opt, value, options);
    case Opt::Help:
      options.help = true;
      return {};
    case Opt::Version:
      options.version = true;
      return {};
  }
  // Reached only for an Opt value outside the enumerators listed above.
  return kUnhandledOption;
}

std::string AddTarget(const std::string& text, CliOptions& options) {
  if (const char* reason = NoComputerReason(text)) return reason;
  if (!IsValidAddress(text)) {
    return "\"" + text + "\" is not an IPv4 address or host name";
  }
  options.targets.push_back({text == "127.0.0.1" ? TargetKind::Local : TargetKind::Remote, text});
  return {};
}

ParseOutcome Fail(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

bool IsValidAddress(std::string_view text) { return IsTargetName(text); }

// The reader ParseArguments is given outside tests; "the target list" names the input in
// ReadWholeInput's error texts.
std::optional<std::string> ReadTargetListFile(const std::string& path, std::string* error) {
  return ReadWholeInput(path, "the target list", error);
}

std::string AddTargetList(std::string_view text, const std::string& listName,
                          std::vector<Target>& targets) {
  std::vector<Target> read;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line with no '\n' is taken whole, and a text ending in '\n' produces no extra empty
    // line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // Each line goes through AddTarget on a throwaway CliOptions, so list entries obey the same
    // rules as command-line targets. On success AddTarget pushes exactly one target, which front()
    // then takes.
    CliOptions one;
    std::string error = AddTarget(std::string(line), one);
    if (!error.empty()) return listName + ":" + std::to_string(lineNumber) + ": " + error;
    read.push_back(std::move(one.targets.front()));
  }
  // Nothing of a list that has a wrong line is used.
  targets.insert(targets.end(), std::make_move_iterator(read.begin()),
                 std::make_move_iterator(read.end()));
  return {};
}

ParseOutcome ParseArguments(const std::vector<std::string>& args, const ReadTargetList& read) {
  CliOptions options;
  ParseState state{read};
  // Set by "--". From then on every argument is a target, "-" and "--" included.
  bool onlyTargets = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string error;
    // An argument shorter than 2 characters or not starting with '-' is a target, so a lone "-"
    // lands here and is refused before AddTarget.
    if (onlyTargets || arg.size() < 2 || arg[0] != '-') {
      if (arg == "-" && !onlyTargets) return Fail("\"-\" is not a target");
      error = AddTarget(arg, options);
    } else if (arg == "--") {
      onlyTargets = true;
      continue;
    } else if (arg[1] == '-') {
      // The name ends at the first '='; the value keeps any later '=' characters. "--output="
      // gives an empty value, which the section functions refuse.
      std::string_view body = std::string_view(arg).substr(2);
      std::size_t equals = body.find('=');
      std::string_view name = body.substr(0, equals);
      const OptionSpec* option = FindLong(name);
      if (option == nullptr) {
        // Only the name is repeated: what follows '=' may be a secret typed by mistake.
        if (LooksLikePasswordOption(name)) return Fail(kNoPasswordHere);
        return Fail("unknown option --" + std::string(name) + " (see --help)");
      }
      std::string value;
      if (option->takesValue) {
        if (equals != std::string_view::npos) {
          value = std::string(body.substr(equals + 1));
        } else if (i + 1 < args.size()) {
          // The next argument is taken even if it starts with '-': "--output -q" writes to a file
          // named "-q".
          value = args[++i];
        } else {
          return Fail(Display(*option) + " needs a value");
        }
      } else if (equals != std::string_view::npos) {
        return Fail(Display(*option) + " takes no value");
      }
      error = Apply(*option, value, options, state);
    } else {
      // One or more short options: "-qN", "-j4", "-j 4".
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const OptionSpec* option = FindShort(arg[k]);
        if (option == nullptr) {
          if (arg[k] == 'p') return Fail(kNoPasswordHere);
          return Fail(std::string("unknown option -") + arg[k] + " (see --help)");
        }
        if (!option->takesValue) {
          error = Apply(*option, {}, options, state);
          if (!error.empty()) break;
          continue;
        }
        std::string value;
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return Fail(std::string("-") + arg[k] + " needs a value");
        }
        error = Apply(*option, value, options, state);
        break;
      }
    }
    if (!error.empty()) return Fail(std::move(error));
  }
  // Every option was still parsed, so a bad option after -h fails. Help or version alone, with no
  // target, succeeds here.
  if (options.help || options.version) return {std::move(options), {}};
  // These rules are checked in this order, and only the first one broken is reported.
  if (options.userName && options.nullSession) {
    return Fail("--user and --null-session exclude each other");
  }
  if (options.passwordFile && !options.userName) return Fail("--password-file needs --user");
  if (options.startRemoteRegistry && options.nullSession) {
    return Fail(
        "--start-remote-registry needs an administrator (--user or the current logon); an "
        "anonymous session may not start services");
  }
  if (!options.modules &&
      (options.trustStore || options.systemRoot || options.maxModuleSizeGiven)) {
    return Fail("--trust-store, --system-root and --max-module-size go with --modules");
  }
  // "-T -" and "--password-file -" cannot share standard input, whichever is given first.
  if (state.listFromStandardInput && options.passwordFile == "-") {
    return Fail("standard input cannot give both the target list and the password");
  }
  if (options.targets.empty()) return Fail("no target given (see --help)");
  return {std::move(options), {}};
}

// PW_VERSION is concatenated as a string literal, so it must expand to one.
std::string VersionText() { return std::string(kProgramName) + " " PW_VERSION "\n"; }

// The custom raw-string delimiter lets the text contain quotes, backslashes and ")" unescaped. Its
// names, defaults and limits are plain text, not taken from kOptions, kMaxJobs or the parse bounds
// above, so a change to any of those must be repeated here.
std::string HelpText() {
  return R"HELP(Usage: plugwarden-scan [options] TARGET...

Lists the Browser Helper Objects (Internet Explorer add-ins, toolbars among them) registered
on each target and rates every one green, yellow or red against the object database built into
the program, with the same walk and rules as the Plugwarden window.

Targets (scanned in parallel, reported in the order given; jsonl: as they are done):
  TARGET               an IPv4 address or host name, scanned over the network (SMB, the
                       ipc$ share and the remote registry); 127.0.0.1 is the local computer
                       (the Wine prefix: $WINEPREFIX, else ~/.wine)
  --hive FILE          an offline SOFTWARE hive file (e.g. copied from
                       Windows\System32\config\SOFTWARE); may be given several times, with or
                       without addresses
  --user-hive FILE     a user's offline hive (NTUSER.DAT) read with every --hive target
                       for that user's load state, named in the output by FILE; may be
                       given several times
  -T, --targets FILE   the targets listed in FILE ("-": standard input), one address or
                       host name a line; blank lines and lines starting with # are skipped;
                       may be given several times, with or without other targets
  --                   everything after this is a target

Object database:
      --database FILE  a site database: objects the organisation knows, in the format of the
                       built-in database; looked up before the built-in entries; may be given
                       several times (the first that knows an object rates it). A file that is
                       not well-formed or not in the format is refused, with its line
                       and the reason, before any scan

Credentials for network targets:
  -U, --user NAME      administrator credentials, [DOMAIN\]NAME; the password is read from
                       --password-file, else from the environment variable
                       PLUGWARDEN_PASSWORD, else asked on the terminal without echo
      --password-file FILE
                       read the password from the first line of FILE ("-": standard input);
                       a warning is given when others can read FILE
  -N, --null-session   an anonymous session
                       (neither -U nor -N: the current logon's Kerberos ticket)
  The password is never taken on the command line and never printed.

Output:
  -f, --format FMT     table  aligned columns, colour on a terminal (the default)
                       text   exactly the window's Copy All text: per object the cells
                              id, type, file, description, link, each followed by TAB, and
                              one CR after the row; targets one after another (the type of
                              a 32-bit object ends in " (32-bit)")
                       tsv    a header line, then one line per object: target, id, risk,
                              type, file, desc, link, colour, view, registered_name, module
                              (TAB, backslash, CR and LF in a cell are written as \t, \\,
                              \r, \n)
                       csv    the same columns as tsv, RFC 4180 (CRLF, quotes where needed)
                       json   one document: {"targets":[{"target","source","status",
                              "error","objects":[{"id","risk","type","file","desc","link",
                              "colour","known","view","registered_name","module",
                              "database"}]}]}; "database" is "built-in", a --database
                              FILE as given, or null (unknown)
                       view is "native" or "wow64" (the 32-bit registry of 64-bit Windows);
                       registered_name and module are the default values of the object's
                       class key and of its InprocServer32 key, as stored ("" when none)
                       jsonl  one line per target, written as soon as its scan is done (in
                              the order the scans end) and flushed: the object that json
                              has for the target in "targets"; a cut run is resumed by
                              scanning the targets that have no line yet
                       html   the page plugwarden-report makes of a run: a summary, the
                              objects across the targets (red and rarest first) and the
                              targets; one file that loads nothing
  -o, --output FILE    write there instead of standard output (written to a temporary file
                       beside it and renamed, so FILE is never left half-written; jsonl
                       is written into FILE line by line)
  -q, --quiet          no progress on standard error (progress is shown only when standard
                       error is a terminal)

Registry:
      --view VIEW      native, wow64 (Wow6432Node) or both (the default: native rows first)
      --no-class-info  do not read each object's registered name and module (fewer calls
                       per object on a slow link)
      --no-load-state  do not work out whether a browser loads each object (no users'
                       hives, no per-object settings read)

Module files (each object's DLL, read-only, each file once per target):
      --modules        read each object's module file and report it in json and jsonl
                       ("module_file": path, state, size, modified, sha256, machine, dll,
                       version, signature) and in tsv and csv (the columns sha256, signer and
                       file_state); off by default: it reads bytes and needs an administrator
                       of a network target (its C$, D$... share on the scan's own session).
                       The path is the module's, expanded with the target's own machine-wide
                       variables; a bare name is looked for in the system folder and the
                       32-bit view's paths are redirected as a 32-bit process sees them
                       (System32 is SysWOW64); a user's variable (%APPDATA%) or another
                       computer's path is named, not followed
      --max-module-size SIZE
                       files larger than SIZE bytes (K, M, G: KiB, MiB, GiB) are not read
                       (default 64M)
      --trust-store FILE
                       PEM certificates whose chains make a signature "trusted"; without it
                       "trusted" is null
      --system-root DIR
                       for --hive targets: the mounted Windows volume that C: stands for;
                       without it their files are "not read: no system root given"

Network:
  -j, --jobs N         targets scanned at once, 1 to 256 (default 8)
      --timeout SEC    how long a target may stay silent (default 20); the whole
                       scan of one target is stopped after ten times this and 10 s more
      --port N         the SMB port of the targets (default 445)
      --start-remote-registry
                       where a target's Remote Registry service is not running (Windows
                       client editions ship with it disabled), start it for the scan, set to
                       start manually first when disabled, and put it back as found
                       afterwards (stopped, disabled), also after an error or Ctrl+C; needs
                       an administrator of the target (-U or the current logon, not -N).
                       What was found and done is said on standard error and, in json, in
                       the target's "remote_registry_service"; a service that cannot be put
                       back fails the target, naming the state it is left in

  -h, --help           this text
  -V, --version        the program's version

Risk codes: L green (known ordinary product), O yellow (optional, of doubtful value), anything
else red, unknown objects included. An unknown object has empty rating fields.

Errors: a target that cannot be scanned is named on standard error with the reason
("Login Failed! (reason)" when the connection is refused) and in the json output; the other
targets are scanned all the same. The same target given twice is scanned once and reported
twice.

Exit status:
  0  every target was scanned and no object is red
  1  every target was scanned and at least one object is red
  2  a target could not be scanned, or only in part, or the command line was wrong

Examples:
  plugwarden-scan -N 192.168.1.20
  plugwarden-scan -U 'CORP\admin' --password-file ~/.pw -f json -o fleet.json $(cat hosts.txt)
  plugwarden-scan --hive /mnt/evidence/SOFTWARE -f csv
  plugwarden-scan --modules --hive /mnt/c/Windows/System32/config/SOFTWARE --system-root /mnt/c
  plugwarden-scan -N -j 32 -T hosts.txt -f jsonl >> fleet.jsonl
)HELP";
}

}  // namespace pw
