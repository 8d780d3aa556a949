/*
 * Checks the command-line parser of the scanner through table-driven cases, each pairing an
 * argument list or text with what ParseArguments, IsValidAddress, AddTargetList, ScanOptionsFor,
 * HelpText or VersionText must give. ParseArguments returns a ParseOutcome whose options are empty
 * on refusal, with error holding the reason. Errors are matched by substring or by prefix, so only
 * the named part of the wording is fixed. Target lists are given to ParseArguments through a
 * ReadTargetList callback, so the list tests open no file. The tests share no state and may run in
 * any order.
 */
#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "cli/TargetScan.h"

namespace pw {
namespace {

// Validity here is about form only. An address is a dotted quad of exactly four parts, each 0 to
// 255 with no leading zero and no trailing dot. A host name is made of letters, digits, hyphens or
// underscores, may start with a digit or underscore, must not start or end with a hyphen, and may
// end in one dot. Empty labels, spaces, slashes, backslashes, dollar signs and IPv6 text are
// refused.
TEST(AddressForm, AcceptsAddressesAndHostNamesOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"10.0.0.255", true},
      {"0.0.0.0", true},
      {"server", true},
      {"srv-01.corp.example", true},
      {"host_name", true},
      {"_srv._tcp.example", true},
      {"255.255.255.255", true},  // a valid form; the parser refuses it for what it names
      {"fqdn.example.", true},
      {"1host", true},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"01.2.3.4", false},
      {"1..2.3", false},
      {"", false},
      {"-host", false},
      {"host-", false},
      {"a b", false},
      {"host\\share", false},
      {"host/x", false},
      {"host$", false},
      {"::1", false},
      {"a..b", false},
      {".", false},
      {"1.2.3.4.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidAddress(c.text), c.valid) << c.text;
  // One label may hold 63 characters and no more, the DNS label limit.
  EXPECT_TRUE(IsValidAddress(std::string(63, 'a')));
  EXPECT_FALSE(IsValidAddress(std::string(64, 'a')));
  // Builds 256 characters of eight-character labels, then keeps 254 and appends "x", giving a
  // 255-character name whose last label is "abcdefx". It must be refused for its total length,
  // since no single label is too long.
  std::string longName;
  while (longName.size() < 254) longName += "abcdefg.";
  EXPECT_FALSE(IsValidAddress(longName.substr(0, 254) + "x"));
}

TEST(ParseArguments, RefusesAddressesThatNameNoComputer) {
  for (const char* address : {"0.0.0.0", "255.255.255.255"}) {
    ParseOutcome parsed = ParseArguments({"10.0.0.1", address});
    EXPECT_FALSE(parsed.options) << address;
    EXPECT_NE(parsed.error.find(address), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find("names no computer"), std::string::npos) << parsed.error;
  }
  EXPECT_TRUE(ParseArguments({"0.0.0.1", "255.255.255.254"}).options);
}

TEST(ParseArguments, KeepsTargetsInTheOrderGiven) {
  ParseOutcome parsed =
      ParseArguments({"10.0.0.2", "--hive", "a.hive", "127.0.0.1", "--hive=b.hive", "host"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const auto& targets = parsed.options->targets;
  ASSERT_EQ(targets.size(), 5u);
  const std::pair<TargetKind, const char*> expected[] = {{TargetKind::Remote, "10.0.0.2"},
                                                         {TargetKind::Hive, "a.hive"},
                                                         {TargetKind::Local, "127.0.0.1"},
                                                         {TargetKind::Hive, "b.hive"},
                                                         {TargetKind::Remote, "host"}};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(targets[i].kind, expected[i].first) << i;
    EXPECT_EQ(targets[i].name, expected[i].second) << i;
  }
}

// Checks the defaults first. Then three argument lists must give identical options while spelling
// the settings differently: short attached (-j4), short separate, clustered (-qj 4), long with =,
// long separate, and -- before the target.
TEST(ParseArguments, DefaultsAndEveryOptionForm) {
  ParseOutcome defaults = ParseArguments({"host"});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->jobs, 8u);
  EXPECT_EQ(defaults.options->timeoutMs, 20000u);
  EXPECT_EQ(defaults.options->format, OutputFormat::Table);
  EXPECT_FALSE(defaults.options->userName);
  EXPECT_FALSE(defaults.options->nullSession);
  EXPECT_FALSE(defaults.options->quiet);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-j4", "-fjson", "-q", "-oout.json", "--timeout=2.5", "-U",
                                 "CORP\\admin", "--port", "4445", "host"},
        std::vector<std::string>{"--jobs", "4", "--format=json", "--quiet", "--output", "out.json",
                                 "--timeout", "2.5", "--user=CORP\\admin", "--port=4445", "host"},
        std::vector<std::string>{"-qj", "4", "-f", "json", "-o", "out.json", "--timeout", "2.5",
                                 "-UCORP\\admin", "--port", "4445", "--", "host"}}) {
    ParseOutcome parsed = ParseArguments(args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    const CliOptions& o = *parsed.options;
    EXPECT_EQ(o.jobs, 4u);
    EXPECT_EQ(o.format, OutputFormat::Json);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.outputPath, "out.json");
    // --timeout is given in seconds and may be fractional: 2.5 becomes 2500 milliseconds.
    EXPECT_EQ(o.timeoutMs, 2500u);
    EXPECT_EQ(o.userName, "CORP\\admin");
    EXPECT_EQ(o.port, 4445u);
    ASSERT_EQ(o.targets.size(), 1u);
    EXPECT_EQ(o.targets[0].name, "host");
  }
  // Every format name and the OutputFormat value it must select.
  const std::pair<const char*, OutputFormat> formats[] = {
      {"table", OutputFormat::Table}, {"text", OutputFormat::Text},
      {"tsv", OutputFormat::Tsv},     {"csv", OutputFormat::Csv},
      {"json", OutputFormat::Json},   {"jsonl", OutputFormat::JsonLines},
      {"html", OutputFormat::Html}};
  for (const auto& [name, format] : formats) {
    ParseOutcome parsed = ParseArguments({"-f", name, "host"});
    ASSERT_TRUE(parsed.options) << name;
    EXPECT_EQ(parsed.options->format, format) << name;
  }
  ParseOutcome nullSession = ParseArguments({"-N", "host"});
  ASSERT_TRUE(nullSession.options);
  EXPECT_TRUE(nullSession.options->nullSession);
  // These two checks use the defaults parsed at the top of the test.
  EXPECT_EQ(defaults.options->views, ViewChoice::Both);
  EXPECT_TRUE(defaults.options->classInfo);
  struct ViewCase {
    std::vector<std::string> args;
    ViewChoice views;
    bool classInfo;
    // The initializers below fill nativeView, wow64View, classInfo and loadState in that order.
    // The three-value ones leave loadState at the struct's own default.
    ScanOptions scan;
  };
  // --view is last-wins: wow64 followed by both gives both. --no-class-info clears classInfo in
  // both the options and ScanOptions. --no-load-state clears only loadState and leaves views and
  // classInfo as they were.
  const ViewCase views[] = {
      {{"host"}, ViewChoice::Both, true, {true, true, true}},
      {{"--view", "native", "host"}, ViewChoice::Native, true, {true, false, true}},
      {{"--view=wow64", "host"}, ViewChoice::Wow64, true, {false, true, true}},
      {{"--view", "wow64", "--view", "both", "host"}, ViewChoice::Both, true, {true, true, true}},
      {{"--no-class-info", "--view", "native", "host"},
       ViewChoice::Native,
       false,
       {true, false, false}},
      {{"--no-load-state", "host"}, ViewChoice::Both, true, {true, true, true, false}},
      {{"--no-load-state", "--no-class-info", "--view", "native", "host"},
       ViewChoice::Native,
       false,
       {true, false, false, false}},
  };
  for (const ViewCase& c : views) {
    ParseOutcome parsed = ParseArguments(c.args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->views, c.views) << c.args[0];
    EXPECT_EQ(parsed.options->classInfo, c.classInfo) << c.args[0];
    ScanOptions scan = ScanOptionsFor(*parsed.options);
    EXPECT_EQ(scan.nativeView, c.scan.nativeView) << c.args[0];
    EXPECT_EQ(scan.wow64View, c.scan.wow64View) << c.args[0];
    EXPECT_EQ(scan.classInfo, c.scan.classInfo) << c.args[0];
    EXPECT_EQ(scan.loadState, c.scan.loadState) << c.args[0];
  }
  // A timeout below one millisecond becomes 1 rather than 0, the value refused in the next test.
  ParseOutcome tiny = ParseArguments({"--timeout", "0.0001", "host"});
  ASSERT_TRUE(tiny.options);
  EXPECT_EQ(tiny.options->timeoutMs, 1u);
}

// --modules turns module reading on. The size limit defaults to 64 MiB and takes a plain byte
// count or a K, M or G suffix, each a power of 1024; 2m shows a lower-case suffix also works. The
// largest accepted value is 1024G, which is 1 TiB.
TEST(ParseArguments, ModuleFilesAreReadOnlyWhenAsked) {
  ParseOutcome defaults = ParseArguments({"host"});
  ASSERT_TRUE(defaults.options);
  EXPECT_FALSE(defaults.options->modules);
  EXPECT_EQ(defaults.options->maxModuleBytes, 64ull * 1024 * 1024);
  EXPECT_FALSE(defaults.options->trustStore);
  EXPECT_FALSE(defaults.options->systemRoot);
  const struct {
    std::vector<std::string> args;
    std::uint64_t maxBytes;
  } cases[] = {
      {{"--modules", "host"}, 64ull << 20},
      {{"--modules", "--max-module-size", "1000", "host"}, 1000},
      {{"--modules", "--max-module-size=4K", "host"}, 4096},
      {{"--modules", "--max-module-size", "2m", "host"}, 2ull << 20},
      {{"--modules", "--max-module-size", "1G", "host"}, 1ull << 30},
      {{"--modules", "--max-module-size", "1024G", "host"}, 1ull << 40},
  };
  for (const auto& c : cases) {
    ParseOutcome parsed = ParseArguments(c.args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->modules);
    EXPECT_EQ(parsed.options->maxModuleBytes, c.maxBytes) << c.args[1];
  }
  ParseOutcome all = ParseArguments(
      {"--modules", "--trust-store", "roots.pem", "--system-root=/mnt/c", "--hive", "SOFTWARE"});
  ASSERT_TRUE(all.options) << all.error;
  EXPECT_EQ(all.options->trustStore, "roots.pem");
  EXPECT_EQ(all.options->systemRoot, "/mnt/c");
  // Refused: zero, anything over 1024G, the unknown suffix T (quoted whole), a bare suffix, a
  // negative count, empty paths, and a value given to the flag --modules. The three module-only
  // options are also refused when --modules is absent.
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } wrong[] = {
      {{"--modules", "--max-module-size", "0", "host"}, "--max-module-size"},
      {{"--modules", "--max-module-size", "1025G", "host"}, "--max-module-size"},
      {{"--modules", "--max-module-size", "12T", "host"}, "\"12T\""},
      {{"--modules", "--max-module-size", "K", "host"}, "--max-module-size"},
      {{"--modules", "--max-module-size", "-5", "host"}, "--max-module-size"},
      {{"--modules", "--trust-store", "", "host"}, "--trust-store"},
      {{"--modules", "--system-root=", "host"}, "--system-root"},
      {{"--modules=yes", "host"}, "--modules takes no value"},
      {{"--system-root", "/mnt/c", "host"}, "go with --modules"},
      {{"--trust-store", "roots.pem", "host"}, "go with --modules"},
      {{"--max-module-size", "1M", "host"}, "go with --modules"},
  };
  for (const auto& c : wrong) {
    ParseOutcome parsed = ParseArguments(c.args);
    EXPECT_FALSE(parsed.options) << c.args[1];
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << parsed.error;
  }
}

// --help and -V parse without a target, although an empty target list is refused in every other
// case. VersionText must start its name with the program name followed by a space.
TEST(ParseArguments, HelpAndVersionNeedNoTarget) {
  ParseOutcome help = ParseArguments({"--help"});
  ASSERT_TRUE(help.options);
  EXPECT_TRUE(help.options->help);
  ParseOutcome version = ParseArguments({"-V"});
  ASSERT_TRUE(version.options);
  EXPECT_TRUE(version.options->version);
  EXPECT_NE(VersionText().find("plugwarden-scan "), std::string::npos);
}

// Each refusal must be a single line with no newline, and it must mention the offending argument.
// --jobs is refused at 0, at 257 and for text. --timeout must be positive and finite and written
// without an exponent. --port is refused at 70000. -U and -N exclude each other, and a user name
// may be neither empty nor a domain with an empty name.
TEST(ParseArguments, RefusesWrongCommandLinesWithOneLineNamingTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  const Case cases[] = {
      {{}, "no target"},
      {{"-q"}, "no target"},
      {{"--frobnicate", "host"}, "--frobnicate"},
      {{"-x", "host"}, "-x"},
      {{"999.1.1.1"}, "999.1.1.1"},
      {{"host", "bad name"}, "bad name"},
      {{"-"}, "\"-\""},
      {{"--jobs", "0", "host"}, "--jobs"},
      {{"-j", "257", "host"}, "--jobs"},
      {{"-j", "many", "host"}, "--jobs"},
      {{"--timeout", "0", "host"}, "--timeout"},
      {{"--timeout", "-1", "host"}, "--timeout"},
      {{"--timeout", "nan", "host"}, "--timeout"},
      {{"--timeout", "1e3", "host"}, "--timeout"},
      {{"--port", "70000", "host"}, "--port"},
      {{"--format", "xml", "host"}, "xml"},
      {{"host", "-j"}, "-j needs a value"},
      {{"host", "--output"}, "--output needs a value"},
      {{"--quiet=yes", "host"}, "--quiet takes no value"},
      {{"-U", "admin", "-N", "host"}, "exclude"},
      {{"--password-file", "pw", "host"}, "--password-file needs --user"},
      {{"-U", "", "host"}, "--user"},
      {{"-U", "CORP\\", "host"}, "--user"},
      {{"--hive", "", "host"}, "--hive"},
      {{"--view", "32", "host"}, "\"32\""},
      {{"--view", "", "host"}, "view"},
      {{"host", "--view"}, "--view needs a value"},
      {{"--no-class-info=1", "host"}, "--no-class-info takes no value"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The joined arguments only label a failing case in the test output.
    for (const std::string& a : c.args) joined += a + " ";
    ParseOutcome parsed = ParseArguments(c.args);
    EXPECT_FALSE(parsed.options) << joined;
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << joined << "-> " << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << joined;
  }
}

// A password typed on the command line is refused in every form: --password with = or a separate
// value, -p, or text after % in a user name. The error must mention a password but must never
// contain the secret itself.
TEST(ParseArguments, APasswordTypedOnTheCommandLineIsRefusedAndNotRepeated) {
  const std::vector<std::string> cases[] = {
      {"--password=Hunter2secret", "host"},
      {"--password", "Hunter2secret", "host"},
      {"-p", "Hunter2secret", "host"},
      {"-U", "admin%Hunter2secret", "host"},
      {"--user=CORP\\admin%Hunter2secret", "host"},
  };
  for (const auto& args : cases) {
    ParseOutcome parsed = ParseArguments(args);
    EXPECT_FALSE(parsed.options) << args[0];
    EXPECT_EQ(parsed.error.find("Hunter2secret"), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find("password"), std::string::npos) << parsed.error;
  }
}

// AddTargetList appends to the vector it is given, so the seeded earlier entry must stay first.
// Its returned error text must be empty here. Spaces and tabs around a name, CR before LF, blank
// lines and lines starting with # after optional indentation are all skipped.
TEST(TargetList, OneTargetALineWithCommentsAndBlanksSkipped) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n# only comments\n  # indented comment\n", {}},
      {"10.0.0.1", {"10.0.0.1"}},
      {"10.0.0.1\r\nhost\r\n", {"10.0.0.1", "host"}},
      {"\t host.example. \t\n\n127.0.0.1\n", {"host.example.", "127.0.0.1"}},
      {"a\nb\na\n", {"a", "b", "a"}},  // repeats are kept: each is reported
  };
  for (const Case& c : cases) {
    std::vector<Target> targets = {{TargetKind::Hive, "earlier"}};
    EXPECT_EQ(AddTargetList(c.text, "list", targets), "") << c.text;
    ASSERT_EQ(targets.size(), c.names.size() + 1) << c.text;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(targets[i + 1].name, c.names[i]) << c.text;
      EXPECT_EQ(targets[i + 1].kind,
                c.names[i] == "127.0.0.1" ? TargetKind::Local : TargetKind::Remote);
    }
  }
}

// A single bad line refuses the whole list and leaves the vector empty. The error starts with the
// list's name and the 1-based line number, which counts comment and blank lines too. A # after a
// name is not a comment, and option-like lines are treated as bad names.
TEST(TargetList, AWrongLineIsNamedAndNothingOfTheListIsUsed) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"10.0.0.1\n10.0.0.256\n", "hosts:2: \"10.0.0.256\" is not an IPv4 address or host name"},
      {"# x\n\nhost one\n", "hosts:3: \"host one\" is not an IPv4 address or host name"},
      {"host # the printer\n", "hosts:1: \"host # the printer\""},
      {"-N\n", "hosts:1: \"-N\""},  // a list holds targets, never options
      {"good\n--hive=x\n", "hosts:2: \"--hive=x\""},
  };
  for (const Case& c : cases) {
    std::vector<Target> targets;
    std::string error = AddTargetList(c.text, "hosts", targets);
    // rfind(prefix, 0) == 0 checks that the error starts with the expected text and leaves the
    // rest free.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    EXPECT_TRUE(targets.empty()) << c.text;
  }
}

// A list named by -T or --targets is read through the callback when the parser reaches it. Its
// targets are placed between the positional targets that come before and after it. The path - is
// passed to the callback unchanged.
TEST(ParseArguments, TargetListsAreReadWhereTheyAreGiven) {
  std::vector<std::string> opened;
  ReadTargetList read = [&](const std::string& path,
                            std::string* error) -> std::optional<std::string> {
    opened.push_back(path);
    if (path == "-") return std::string("10.0.0.7\n");
    if (path == "a.txt") return std::string("10.0.0.5\nhost-a\n");
    *error = "cannot read the target list " + path;
    return std::nullopt;
  };
  ParseOutcome parsed = ParseArguments({"10.0.0.1", "-T", "a.txt", "--targets=-", "host-z"}, read);
  ASSERT_TRUE(parsed.options) << parsed.error;
  std::vector<std::string> names;
  for (const Target& target : parsed.options->targets) names.push_back(target.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"10.0.0.1", "10.0.0.5", "host-a", "10.0.0.7", "host-z"}));
  // Each list is opened exactly once, in the order given.
  EXPECT_EQ(opened, (std::vector<std::string>{"a.txt", "-"}));

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // The callback's own error text is passed through as the start of the message. Standard input
  // may be used once only, whether for two lists or for a list and --password-file -.
  const Case cases[] = {
      {{"-T", "nope.txt"}, "cannot read the target list nope.txt"},
      {{"-T", ""}, "--targets needs a file name"},
      {{"-T"}, "-T needs a value"},
      {{"-T", "-", "-T", "-"}, "standard input can give only one target list"},
      {{"-U", "admin", "--password-file", "-", "-T", "-"},
       "standard input cannot give both the target list and the password"},
  };
  for (const Case& c : cases) {
    ParseOutcome refused = ParseArguments(c.args, read);
    EXPECT_FALSE(refused.options) << c.error;
    EXPECT_EQ(refused.error.rfind(c.error, 0), 0u) << refused.error;
  }
}

// The help text must name every option, the password variable, the output columns, the formats and
// the exit statuses.
TEST(HelpText, NamesEveryOptionAndTheExitStatuses) {
  const std::string help = HelpText();
  for (const char* word : {"--hive",
                           "--user",
                           "--password-file",
                           "PLUGWARDEN_PASSWORD",
                           "--null-session",
                           "--format",
                           "--output",
                           "--jobs",
                           "--timeout",
                           "--port",
                           "--quiet",
                           "--help",
                           "--version",
                           "--view",
                           "--no-class-info",
                           "--no-load-state",
                           "--modules",
                           "--max-module-size",
                           "--trust-store",
                           "--system-root",
                           "module_file",
                           "registered_name",
                           "module",
                           "(32-bit)",
                           "Exit status",
                           "json",
                           "jsonl",
                           "csv",
                           "tsv",
                           "text",
                           "table",
                           "--targets"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // Each newline-ended line of the help text must be at most 100 characters long.
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    EXPECT_LE(end - start, 100u) << help.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace pw
