/*
 * Unit tests for the output formatter. They build ObjectRecord and TargetResult values by hand,
 * pass them to FormatResults, WholeListText, EscapeCell, ColourName, TerminalSafe and
 * FleetTargets, and compare exact bytes or look for fragments. Text output must keep the window's
 * bytes unless a terminal reads it. Tsv, csv, json, table and html are checked for their columns,
 * the 32-bit view, load state and module-file details, and for how they escape control, quote,
 * separator and invalid UTF-8 bytes. TableStyle carries the per-call options (terminal, module
 * columns, colour, description width) into each call.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "cli/OutputFormats.h"

namespace pw {
namespace {

// A known BHO record in x.dll with an empty link. The aggregate order used throughout is id, risk,
// type, file, desc, link, known.
ObjectRecord Known(const char* id, const char* risk, const char* desc) {
  return {id, risk, "BHO", "x.dll", desc, "", true};
}

// The risk is never written. For {"A","L","B","C","D","",true}, the five cells id, type, file,
// desc and link each get a tab, giving "A\tB\tC\tD\t\t", and then the row's "\r". An empty list
// gives an empty string.
TEST(WholeListText, EveryCellEndsWithTabAndEveryRowWithCarriageReturn) {
  EXPECT_EQ(WholeListText({}), "");
  EXPECT_EQ(WholeListText({{"A", "L", "B", "C", "D", "", true}}), "A\tB\tC\tD\t\t\r");
  EXPECT_EQ(
      WholeListText({{"{x}", "", "", "", "", "", false}, {"y", "O", "1", "2", "3", "4", true}}),
      "{x}\t\t\t\t\t\ry\t1\t2\t3\t4\t\r");
}

// A wow64 row's type cell gets " (32-bit)" after the type, or "(32-bit)" alone when the type is
// empty. registeredName and module never reach the cells, so {b} still shows four empty cells
// after its type.
TEST(WholeListText, MarksTheTypeOfThirtyTwoBitRowsAsTheWindowDoes) {
  ObjectRecord typed{"{a}", "L", "BHO", "a.dll", "A", "", true};
  typed.wow64 = true;
  ObjectRecord untyped{"{b}", "", "", "", "", "", false};
  untyped.wow64 = true;
  untyped.registeredName = "Bee";  // the class goes to the tool tip, not the cells
  untyped.module = "b.dll";
  ObjectRecord native{"{c}", "", "", "", "", "", false};
  EXPECT_EQ(WholeListText({typed, untyped, native}),
            "{a}\tBHO (32-bit)\ta.dll\tA\t\t\r{b}\t(32-bit)\t\t\t\t\r{c}\t\t\t\t\t\r");
}

// One hive target that ended Incomplete, holding a rated wow64 object denied by policy and an
// unknown object, plus one local target with no objects. Both the fleet model and the rendered
// page are checked.
TEST(FormatResults, HtmlIsTheFleetReportOfTheRun) {
  TargetResult partial;
  partial.target = {TargetKind::Hive, "evidence/SOFTWARE"};
  partial.outcome = ScanOutcome::Incomplete;
  partial.error = "The list may be incomplete.";
  ObjectRecord known = Known("{k}", "O", "Kay");
  known.database = "site.xml";
  known.wow64 = true;
  known.module = "k.dll";
  known.load.verdict = MachineVerdict::DeniedByPolicy;
  ObjectRecord unknown{"{u}", "", "", "", "", "", false};
  partial.objects = {known, unknown};
  TargetResult clean;
  clean.target = {TargetKind::Local, "127.0.0.1"};

  // FleetTargets maps each result in order. The kind becomes the source text, a non-ok outcome
  // clears ok, risk "O" becomes Yellow, wow64 becomes the view "wow64", and DeniedByPolicy becomes
  // LoadClass::Denied with its text.
  const std::vector<FleetTarget> targets = FleetTargets({partial, clean});
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].name, "evidence/SOFTWARE");
  EXPECT_EQ(targets[0].source, "hive");
  EXPECT_FALSE(targets[0].ok);
  EXPECT_EQ(targets[0].error, "The list may be incomplete.");
  ASSERT_EQ(targets[0].objects.size(), 2u);
  const FleetObject& k = targets[0].objects[0];
  // Tying seven fields into one tuple makes a single failure report every mismatched field at
  // once.
  EXPECT_EQ(std::tie(k.id, k.risk, k.colour, k.view, k.module, k.database, k.desc),
            std::make_tuple("{k}", "O", Rating::Yellow, "wow64", "k.dll", "site.xml", "Kay"));
  EXPECT_TRUE(k.known);
  EXPECT_EQ(k.load.state, LoadClass::Denied);
  EXPECT_EQ(k.load.verdict, "denied by policy");
  EXPECT_EQ(targets[0].objects[1].colour, Rating::Red);
  EXPECT_EQ(targets[0].objects[1].load.state, LoadClass::Unknown);  // not read
  EXPECT_FALSE(targets[0].objects[1].known);
  EXPECT_TRUE(targets[1].ok);
  EXPECT_EQ(targets[1].source, "local");

  TableStyle style;
  style.generated = "Made now by plugwarden-scan";
  // The page starts with its doctype and has counters keyed by element id. The one incomplete
  // target and the one yellow object each show as 1, and style.generated appears in the page.
  const std::string page = FormatResults(OutputFormat::Html, {partial, clean}, style);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("id=\"count-incomplete\">1<"), std::string::npos);
  EXPECT_NE(page.find("id=\"count-yellow\">1<"), std::string::npos);
  EXPECT_NE(page.find("Made now by plugwarden-scan"), std::string::npos);
  // Html escaping turns <, > and the single quote into entities, so cell text cannot open markup.
  EXPECT_EQ(EscapeCell(OutputFormat::Html, "<a href='x'>", false), "&lt;a href=&#39;x&#39;&gt;");
}

// The same class registered twice, natively and in the 32-bit view, with a registered name only on
// the native one. Load is left unset, so json writes null and tsv and csv leave the load cell
// empty.
TEST(FormatResults, CarriesTheViewAndTheClassOfEveryObject) {
  TargetResult result;
  result.target = {TargetKind::Remote, "pc"};
  ObjectRecord native{"{n}", "L", "BHO", "n.dll", "N", "", true};
  native.registeredName = "Native Helper";
  native.module = "%SystemRoot%\\n.dll";
  ObjectRecord wow{"{n}", "L", "BHO", "n.dll", "N", "", true};
  wow.wow64 = true;
  wow.module = "C:\\x86\\n.dll";
  result.objects = {native, wow};
  // Tsv doubles each backslash, so the one backslash in "%SystemRoot%\n.dll" comes out as two. The
  // view column tells the two otherwise equal rows apart.
  EXPECT_EQ(
      FormatResults(OutputFormat::Tsv, {result}),
      "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\tview\tregistered_name\tmodule\tload\n"
      "pc\t{n}\tL\tBHO\tn.dll\tN\t\tgreen\tnative\tNative Helper\t%SystemRoot%\\\\n.dll\t\n"
      "pc\t{n}\tL\tBHO\tn.dll\tN\t\tgreen\twow64\t\tC:\\\\x86\\\\n.dll\t\n");
  EXPECT_EQ(FormatResults(OutputFormat::Csv, {result}),
            "target,id,risk,type,file,desc,link,colour,view,registered_name,module,load\r\n"
            "pc,{n},L,BHO,n.dll,N,,green,native,Native Helper,%SystemRoot%\\\\n.dll,\r\n"
            "pc,{n},L,BHO,n.dll,N,,green,wow64,,C:\\\\x86\\\\n.dll,\r\n");
  std::string json = FormatResults(OutputFormat::Json, {result});
  EXPECT_NE(
      json.find("\"known\":true,\"view\":\"native\",\"registered_name\":\"Native "
                "Helper\",\"module\":\"%SystemRoot%\\\\n.dll\",\"load\":null,\"database\":null}"),
      std::string::npos)
      << json;
  EXPECT_NE(
      json.find("\"view\":\"wow64\",\"registered_name\":\"\",\"module\":\"C:\\\\x86\\\\n.dll\","
                "\"load\":null,\"database\":null}"),
      std::string::npos)
      << json;
  EXPECT_EQ(FormatResults(OutputFormat::Text, {result}),
            "{n}\tBHO\tn.dll\tN\t\t\r{n}\tBHO (32-bit)\tn.dll\tN\t\t\r");
  // VIEW is 8 wide, LOAD 6 and REGISTERED NAME 17 with their two-space gaps. "wow64" plus 3
  // padding spaces, then the empty load (6) and the empty name (17), give the 26 spaces before the
  // module.
  std::string table = FormatResults(OutputFormat::Table, {result});
  EXPECT_NE(table.find("VIEW    LOAD  REGISTERED NAME  MODULE"), std::string::npos) << table;
  EXPECT_NE(table.find("wow64" + std::string(26, ' ') + "C:\\\\x86\\\\n.dll"), std::string::npos)
      << table;
}

// One object denied with two reasons and two users (the second nameless), and one allowed with no
// reasons or users. Json writes both lists as they are, even when empty.
TEST(FormatResults, CarriesTheLoadStateOfEveryObject) {
  TargetResult result;
  result.target = {TargetKind::Remote, "pc"};
  ObjectRecord denied{"{d}", "X", "BHO", "d.dll", "D", "", true};
  denied.load = {MachineVerdict::DeniedByPolicy,
                 {"The machine's Add-on List denies it", "Users who are not logged on"},
                 {{"S-1-5-21-7-1001", "ann", UserLoadState::DeniedByPolicy},
                  {"S-1-5-21-7-1002", "", UserLoadState::DisabledByUser}}};
  ObjectRecord open{"{o}", "X", "BHO", "o.dll", "O", "", true};
  open.load.verdict = MachineVerdict::Allowed;
  result.objects = {denied, open};
  std::string json = FormatResults(OutputFormat::Json, {result});
  EXPECT_NE(
      json.find("\"load\":{\"machine\":\"denied by policy\",\"reasons\":[\"The machine's "
                "Add-on List denies it\",\"Users who are not logged on\"],\"users\":[{\"sid\":"
                "\"S-1-5-21-7-1001\",\"name\":\"ann\",\"state\":\"denied by policy\"},{\"sid\":"
                "\"S-1-5-21-7-1002\",\"name\":\"\",\"state\":\"disabled by the user\"}]}"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("\"load\":{\"machine\":\"allowed\",\"reasons\":[],\"users\":[]}"),
            std::string::npos)
      << json;
  // Tsv and csv end each row with the machine verdict text. The table uses the short word
  // "denied".
  std::string tsv = FormatResults(OutputFormat::Tsv, {result});
  EXPECT_NE(tsv.find("\tdenied by policy\n"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find("\tallowed\n"), std::string::npos) << tsv;
  EXPECT_NE(FormatResults(OutputFormat::Csv, {result}).find(",denied by policy\r\n"),
            std::string::npos);
  std::string table = FormatResults(OutputFormat::Table, {result});
  EXPECT_NE(table.find("native  denied"), std::string::npos) << table;
  EXPECT_NE(table.find("native  allowed"), std::string::npos) << table;
  // The window's text stays as it was.
  EXPECT_EQ(FormatResults(OutputFormat::Text, {result}),
            "{d}\tBHO\td.dll\tD\t\t\r{o}\tBHO\to.dll\tO\t\t\r");
}

// --modules: "module_file" beside "module" in json, three columns at the end of tsv and csv, a
// mark in the table; the text is the window's, unchanged.
TEST(FormatResults, CarriesEachObjectsModuleFile) {
  // Four module-file cases: present and signed with full PE facts, missing, a path that could not
  // be resolved (reason only), and a present file that is not a PE.
  TargetResult result;
  result.target = {TargetKind::Local, "127.0.0.1"};
  ObjectRecord signedOne{"{s}", "L", "BHO", "s.dll", "S", "", true};
  signedOne.module = "%SystemRoot%\\s.dll";
  ModuleFileRecord& file = signedOne.moduleFile.emplace();
  file.path = "C:\\Windows\\s.dll";
  file.state = FileState::kPresent;
  file.size = 4096;
  // The expected json writes modified and signedAt as the same instant. So modified counts ten
  // million ticks per second from an earlier base than signedAt, which is plain seconds.
  file.modified = 116444736000000000ull + 10000000ull * 1700000000;
  file.sha256 = std::string(64, 'c');
  ModuleFacts& facts = file.facts.emplace();
  facts.isPe = true;
  facts.machine = ModuleMachine::kX64;
  facts.dll = true;
  facts.version.emplace();
  facts.version->fileVersion = "1.2.3.4";
  facts.version->company = "Evil\"\n\x1b[2J";
  facts.signature.state = SignatureState::kSigned;
  // A comma and quotes: csv must quote this cell and double its quotes, while tsv writes it
  // unchanged.
  facts.signature.signer = "Vendor, \"Ltd\"";
  facts.signature.signedAt = 1700000000;
  facts.signature.trusted = true;
  ObjectRecord missing{"{m}", "X", "BHO", "m.dll", "M", "", true};
  missing.moduleFile.emplace();
  missing.moduleFile->path = "C:\\m.dll";
  missing.moduleFile->state = FileState::kMissing;
  ObjectRecord userPath{"{u}", "X", "BHO", "u.dll", "U", "", true};
  userPath.moduleFile.emplace();
  // With no path and only a reason, json writes path null and the state "not read".
  userPath.moduleFile->reason = "%APPDATA% depends on the user";
  ObjectRecord notPe{"{n}", "X", "BHO", "n.dll", "N", "", true};
  // A copy of the present file with isPe cleared. The sha256 is still written, but machine, dll,
  // version and signature all become null.
  notPe.moduleFile = file;
  notPe.moduleFile->facts->isPe = false;
  result.objects = {signedOne, missing, userPath, notPe};

  const std::string json = FormatResults(OutputFormat::Json, {result});
  const std::string expected[] = {
      "\"module\":\"%SystemRoot%\\\\s.dll\",\"module_file\":{\"path\":\"C:\\\\Windows\\\\s.dll\","
      "\"state\":\"present\",\"reason\":null,\"size\":4096,\"modified\":"
      "\"2023-11-14T22:13:20Z\",\"sha256\":\"" +
          std::string(64, 'c') +
          "\",\"machine\":\"x64\","
          "\"dll\":true,\"version\":{\"file_version\":\"1.2.3.4\",\"company\":"
          "\"Evil\\\"\\n\\u001b[2J\",\"description\":null,\"product\":null,\"original_filename\":"
          "null},\"signature\":{\"state\":\"signed\",\"signer\":\"Vendor, \\\"Ltd\\\"\",\"issuer\":"
          "null,\"signed_at\":\"2023-11-14T22:13:20Z\",\"trusted\":true}},\"load\"",
      "\"module_file\":{\"path\":\"C:\\\\m.dll\",\"state\":\"missing\",\"reason\":null,\"size\":"
      "null,\"modified\":null,\"sha256\":null,\"machine\":null,\"dll\":null,\"version\":null,"
      "\"signature\":null}",
      "\"module_file\":{\"path\":null,\"state\":\"not read\",\"reason\":\"%APPDATA% depends on "
      "the user\",\"size\":null",
      "\"sha256\":\"" + std::string(64, 'c') +
          "\",\"machine\":null,\"dll\":null,\"version\":null,"
          "\"signature\":null}",
  };
  for (const std::string& part : expected) EXPECT_NE(json.find(part), std::string::npos) << part;
  // Without the files read there is no module_file at all.
  TargetResult plain = result;
  for (ObjectRecord& o : plain.objects) o.moduleFile.reset();
  EXPECT_EQ(FormatResults(OutputFormat::Json, {plain}).find("module_file"), std::string::npos);

  TableStyle modules;
  modules.moduleFiles = true;
  const std::string tsv = FormatResults(OutputFormat::Tsv, {result}, modules);
  EXPECT_NE(tsv.find("\tmodule\tload\tsha256\tsigner\tfile_state\n"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find("\t" + std::string(64, 'c') + "\tVendor, \"Ltd\"\tpresent\n"),
            std::string::npos)
      << tsv;
  EXPECT_NE(tsv.find("\t\t\tmissing\n"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find("\t\t\tnot read\n"), std::string::npos) << tsv;
  EXPECT_EQ(FormatResults(OutputFormat::Tsv, {result}).find("sha256"), std::string::npos);
  const std::string csv = FormatResults(OutputFormat::Csv, {result}, modules);
  EXPECT_NE(csv.find(",load,sha256,signer,file_state\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("," + std::string(64, 'c') + ",\"Vendor, \"\"Ltd\"\"\",present\r\n"),
            std::string::npos)
      << csv;
  const std::string table = FormatResults(OutputFormat::Table, {result}, modules);
  EXPECT_NE(table.find("MODULE FILE"), std::string::npos) << table;
  // Each table row ends with a two-space gap and its module-file mark.
  for (const char* mark : {"signed", "missing", "present"}) {
    EXPECT_NE(table.find(std::string("  ") + mark + "\n"), std::string::npos) << mark << table;
  }
  EXPECT_EQ(FormatResults(OutputFormat::Table, {result}).find("MODULE FILE"), std::string::npos);
  // The text format ignores moduleFiles, so it matches the output for records with no module file.
  EXPECT_EQ(FormatResults(OutputFormat::Text, {result}, modules),
            FormatResults(OutputFormat::Text, {plain}));
}

// Only the exact upper-case "L" and "O" give green and yellow. Lower case, two letters or an empty
// risk all fall to red, like "X".
TEST(ColourName, FollowsTheWindowsPictures) {
  const std::pair<const char*, const char*> cases[] = {
      {"L", "green"}, {"O", "yellow"}, {"X", "red"}, {"l", "red"}, {"TB", "red"}, {"", "red"}};
  for (const auto& [risk, colour] : cases) {
    EXPECT_STREQ(ColourName({"id", risk, "", "", "", "", true}), colour) << risk;
  }
}

// Key names come from the scanned computer (or a hive an attacker wrote): whatever bytes they
// hold must not break the formats or reach the terminal as control sequences.
TEST(FormatResults, EscapesHostileTextInEveryFormat) {
  TargetResult result;
  result.target = {TargetKind::Hive, "h"};
  // id holds tab, newline, CR and backslash. type holds a quote, file a comma, desc an ESC
  // sequence and link the invalid byte 0xff.
  result.objects.push_back({"a\tb\nc\rd\\e", "X", "q\"uote", "com,ma", "\x1b[31mred",
                            "bad\xff"
                            "utf8",
                            false});
  const std::vector<TargetResult> results{result};

  // Tsv uses letter escapes for \t \n \r and \\, and \xNN for ESC and 0xff. It leaves quote and
  // comma alone because neither separates tsv cells.
  EXPECT_EQ(
      FormatResults(OutputFormat::Tsv, results),
      "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\tview\tregistered_name\tmodule\tload\n"
      "h\ta\\tb\\nc\\rd\\\\e\tX\tq\"uote\tcom,ma\t\\x1b[31mred\tbad\\xffutf8\tred\tnative\t\t\t\n");
  // Csv writes every control byte as \xNN (tab is \x09), quotes cells holding a quote or comma,
  // and doubles the inner quote.
  EXPECT_EQ(FormatResults(OutputFormat::Csv, results),
            "target,id,risk,type,file,desc,link,colour,view,registered_name,module,load\r\n"
            "h,a\\x09b\\x0ac\\x0dd\\\\e,X,\"q\"\"uote\",\"com,ma\",\\x1b[31mred,bad\\xffutf8,red,"
            "native,,,"
            "\r\n");
  EXPECT_EQ(FormatResults(OutputFormat::Json, results),
            "{\"targets\":[{\"target\":\"h\",\"source\":\"hive\",\"status\":\"ok\",\"error\":null,"
            "\"objects\":[{\"id\":\"a\\tb\\nc\\rd\\\\e\",\"risk\":\"X\",\"type\":\"q\\\"uote\","
            "\"file\":\"com,ma\",\"desc\":\"\\u001b[31mred\",\"link\":\"bad\\ufffdutf8\","
            "\"colour\":\"red\",\"known\":false,"
            "\"view\":\"native\",\"registered_name\":\"\",\"module\":\"\",\"load\":null,"
            "\"database\":null}]}]}\n");
  // The table keeps no raw ESC or CR and shows the sequence in \x form instead.
  std::string table = FormatResults(OutputFormat::Table, results);
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_EQ(table.find('\r'), std::string::npos) << table;
  EXPECT_NE(table.find("\\x1b[31mred"), std::string::npos) << table;
}

// A name holding the text "\x1b" and a name holding a real ESC read differently in every format
// that writes escapes (the backslash escaped too); the site database keeps the first exactly and
// is offered no rating of the second, which it could not hold.
TEST(FormatResults, TheTextOfAnEscapeNeverPosesAsARealOne) {
  // The first id holds a backslash followed by the letters x1b, and the second a real ESC byte.
  // Both are set unknown so that each one could be offered a rating.
  TargetResult result;
  result.target = {TargetKind::Remote, "pc"};
  result.objects = {Known("{A\\x1b}", "", "text"), Known("{A\x1b}", "", "byte")};
  result.objects[0].known = result.objects[1].known = false;
  TableStyle terminal;
  terminal.terminal = true;
  struct Case {
    const char* name;
    OutputFormat format;
    TableStyle style;
    const char* text;  // how the first identifier is shown
    const char* byte;  // how the second is
  };
  const Case cases[] = {
      {"text on a terminal", OutputFormat::Text, terminal, "{A\\\\x1b}\t", "{A\\x1b}\t"},
      {"table", OutputFormat::Table, {}, "{A\\\\x1b}  ", "{A\\x1b}  "},
      {"tsv", OutputFormat::Tsv, {}, "\t{A\\\\x1b}\t", "\t{A\\x1b}\t"},
      {"csv", OutputFormat::Csv, {}, ",{A\\\\x1b},", ",{A\\x1b},"},
      {"html page", OutputFormat::Html, {}, ">{A\\\\x1b}<", ">{A\\x1b}<"},
      {"site database", OutputFormat::Html, {}, "data-id=\"{A\\x1b}\"", nullptr},
  };
  // Each format must show the literal text with its backslash doubled and the real byte as a
  // single \x1b, and must never emit an ESC byte.
  for (const Case& c : cases) {
    const std::string out = FormatResults(c.format, {result}, c.style);
    EXPECT_NE(out.find(c.text), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << c.name;
    if (c.byte != nullptr) {
      EXPECT_NE(out.find(c.byte), std::string::npos) << c.name << "\n" << out;
    } else {
      // A nullptr byte entry marks the rating check: the page may hold only one data-id, the one
      // holding the first id raw.
      const std::size_t first = out.find("data-id=");
      EXPECT_EQ(out.find("data-id=", first + 1), std::string::npos) << "one rating control";
    }
  }
}

// One cell as each format writes it. Text keeps the window's bytes unless it goes to a terminal.
TEST(EscapeCell, NoTargetByteActsOnTheReaderInAnyFormat) {
  struct Case {
    const char* in;
    const char* tsv;
    const char* csv;
    const char* terminal;  // text and table on a terminal
  };
  // Csv and terminal output write tab as \x09 while tsv writes \t. Csv alone guards a leading =,
  // +, -, @, tab or CR with an apostrophe, and only the first character decides. Literals like
  // "\xc2\x9b" "31m" are split so that the hex escape does not swallow the digits after it.
  const Case cases[] = {
      {"plain caf\xc3\xa9", "plain caf\xc3\xa9", "plain caf\xc3\xa9", "plain caf\xc3\xa9"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},
      {"\x1b[2J", "\\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m", "\\xc2\\x9b31m", "\\xc2\\x9b31m"},               // C1 CSI
      {"nb\xc2\xa0sp", "nb\xc2\xa0sp", "nb\xc2\xa0sp", "nb\xc2\xa0sp"},  // U+00A0 stays
      {"del\x7f", "del\\x7f", "del\\x7f", "del\\x7f"},
      {"bad\xff", "bad\\xff", "bad\\xff", "bad\\xff"},
      {"a\tb", "a\\tb", "a\\x09b", "a\\x09b"},
      {"back\\slash", "back\\\\slash", "back\\\\slash", "back\\\\slash"},
      {"=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"", "=HYPERLINK(\"x\")"},
      {"+1", "+1", "'+1", "+1"},
      {"-2", "-2", "'-2", "-2"},
      {"@SUM(A1)", "@SUM(A1)", "'@SUM(A1)", "@SUM(A1)"},
      {"\tcmd", "\\tcmd", "'\\x09cmd", "\\x09cmd"},
      {"\rcmd", "\\rcmd", "'\\x0dcmd", "\\x0dcmd"},
      {"a=b-c", "a=b-c", "a=b-c", "a=b-c"},  // only the first character counts
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeCell(OutputFormat::Tsv, c.in, false), c.tsv) << c.in;
    // Tsv output does not depend on the terminal flag.
    EXPECT_EQ(EscapeCell(OutputFormat::Tsv, c.in, true), c.tsv) << c.in;
    EXPECT_EQ(EscapeCell(OutputFormat::Csv, c.in, false), c.csv) << c.in;
    EXPECT_EQ(EscapeCell(OutputFormat::Text, c.in, true), c.terminal) << c.in;
    EXPECT_EQ(EscapeCell(OutputFormat::Table, c.in, true), c.terminal) << c.in;
    // TerminalSafe gives the same result as text and table escaping on a terminal.
    EXPECT_EQ(TerminalSafe(c.in), c.terminal) << c.in;
    // Text not meant for a terminal returns every input unchanged, control bytes included.
    EXPECT_EQ(EscapeCell(OutputFormat::Text, c.in, false), c.in);
  }
  for (OutputFormat json : {OutputFormat::Json, OutputFormat::JsonLines}) {
    EXPECT_EQ(EscapeCell(json, "\x1b[2J\x7f\xc2\x9b", true), "\"\\u001b[2J\\u007f\\u009b\"");
  }
}

// Without a terminal the raw ESC and CR stay in the cells and rows end with "\r". On a terminal
// rows end with "\n" and those bytes become \x1b and \x0d.
TEST(FormatResults, TextKeepsTheWindowsBytesExceptOnATerminal) {
  TargetResult result;
  result.target = {TargetKind::Remote, "host"};
  result.objects = {Known("{1}", "L", "one"), Known("{2}\x1b[2J", "X", "two\r")};
  EXPECT_EQ(FormatResults(OutputFormat::Text, {result}),
            "{1}\tBHO\tx.dll\tone\t\t\r{2}\x1b[2J\tBHO\tx.dll\ttwo\r\t\t\r");
  TableStyle terminal;
  terminal.terminal = true;
  EXPECT_EQ(FormatResults(OutputFormat::Text, {result}, terminal),
            "{1}\tBHO\tx.dll\tone\t\t\n{2}\\x1b[2J\tBHO\tx.dll\ttwo\\x0d\t\t\n");
}

// On a terminal the rows are the window's cells too: a 32-bit object's type keeps its mark, so
// the two registrations of one class do not read as the same row.
TEST(FormatResults, TextOnATerminalMarksThirtyTwoBitRows) {
  // A native and a 32-bit copy of the same object, plus an untyped 32-bit one. The mark is the
  // same with and without a terminal; only the row ending differs.
  TargetResult result;
  result.target = {TargetKind::Local, "127.0.0.1"};
  ObjectRecord native = Known("{1}", "L", "one");
  ObjectRecord wow = native;
  wow.wow64 = true;
  ObjectRecord untyped{"{2}", "", "", "", "", "", false};
  untyped.wow64 = true;
  result.objects = {native, wow, untyped};
  TableStyle terminal;
  terminal.terminal = true;
  EXPECT_EQ(FormatResults(OutputFormat::Text, {result}, terminal),
            "{1}\tBHO\tx.dll\tone\t\t\n{1}\tBHO (32-bit)\tx.dll\tone\t\t\n"
            "{2}\t(32-bit)\t\t\t\t\n");
  EXPECT_EQ(FormatResults(OutputFormat::Text, {result}),
            "{1}\tBHO\tx.dll\tone\t\t\r{1}\tBHO (32-bit)\tx.dll\tone\t\t\r"
            "{2}\t(32-bit)\t\t\t\t\r");
}

TEST(FormatResults, JsonKeepsValidMultibyteTextAndRefusesBrokenSequences) {
  TargetResult result;
  result.target = {TargetKind::Remote, "host"};
  // A 2-, 3- and 4-byte character and U+10FFFF, then an overlong '/', a lone surrogate, a
  // cut-off lead and U+110000 (above the last code point); DEL and the C1 CSI are escaped.
  result.objects.push_back({"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "", "", "",
                            "\xc0\xaf|\xed\xa0\x80|\xe2\x82|\xf4\x90\x80\x80", "\x7f\xc2\x9b",
                            false});
  std::string json = FormatResults(OutputFormat::Json, {result});
  EXPECT_NE(json.find("\"id\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"desc\":\"\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd|"
                      "\\ufffd\\ufffd\\ufffd\\ufffd\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"link\":\"\\u007f\\u009b\""), std::string::npos) << json;
  // U+FFFD is written escaped whether the target sent it or it stands for a broken byte.
  EXPECT_EQ(EscapeCell(OutputFormat::Json, "\xef\xbf\xbd|\xef\xbf\xbe", false),
            "\"\\ufffd|\xef\xbf\xbe\"");
}

// Three targets covering each table row kind: a hive with two rated objects, a remote target whose
// login failed, and a local target with no objects.
class TableTest : public ::testing::Test {
 protected:
  std::vector<TargetResult> Results() {
    TargetResult scanned;
    scanned.target = {TargetKind::Hive, "disk.hive"};
    scanned.objects = {Known("{A}", "L", "Good"), Known("{LONGER-ID}", "X", "Bad one")};
    TargetResult failed;
    failed.target = {TargetKind::Remote, "10.1.1.1"};
    failed.outcome = ScanOutcome::LoginFailed;
    failed.error = "Login Failed! (Access is denied.)";
    TargetResult empty;
    empty.target = {TargetKind::Local, "127.0.0.1"};
    return {scanned, failed, empty};
  }
};

// Column widths follow the longest cell plus two spaces, for example ID is 11 for "{LONGER-ID}". A
// failed target prints "error" and its message, and an empty target prints "-" and "(no objects)".
TEST_F(TableTest, AlignsColumnsAndGivesFailedAndEmptyTargetsOneRowEach) {
  EXPECT_EQ(FormatResults(OutputFormat::Table, Results()),
            "TARGET     RATING  ID           TYPE  FILE   DESCRIPTION  LINK  VIEW    LOAD  "
            "REGISTERED NAME  MODULE\n"
            "disk.hive  green   {A}          BHO   x.dll  Good               native\n"
            "disk.hive  red     {LONGER-ID}  BHO   x.dll  Bad one            native\n"
            "10.1.1.1   error   Login Failed! (Access is denied.)\n"
            "127.0.0.1  -       (no objects)\n");
}

TEST_F(TableTest, ColoursOnlyTheRatingAndKeepsTheAlignment) {
  // With the first style value set, the escape codes wrap only the rating word and the padding
  // comes after the reset. "green" still takes 8 columns, so the columns stay aligned.
  std::string table = FormatResults(OutputFormat::Table, Results(), {true, 0});
  EXPECT_NE(table.find("disk.hive  \x1b[32mgreen\x1b[0m   {A}"), std::string::npos) << table;
  EXPECT_NE(table.find("disk.hive  \x1b[31mred\x1b[0m     {LONGER-ID}"), std::string::npos);
  EXPECT_NE(table.find("10.1.1.1   \x1b[1;31merror\x1b[0m   Login"), std::string::npos);
  // The first escape in the whole table is the green one, so the header row holds none.
  EXPECT_EQ(table.find("\x1b[", 0), table.find("\x1b[32m"));  // the header stays plain
}

// With a width of 10, é plus six x and "..." make 10 characters, counted as characters and not
// bytes. "short" is padded to 10 plus the two-space gap. The default table and json keep the full
// 21-character text.
TEST(FormatResults, OnlyTheTableCutsLongDescriptionsAndOnlyWhenAsked) {
  TargetResult result;
  result.target = {TargetKind::Hive, "h"};
  const std::string longText = "\xc3\xa9" + std::string(20, 'x');  // 21 characters
  result.objects = {Known("{1}", "L", longText.c_str()), Known("{2}", "L", "short")};
  std::string cut = FormatResults(OutputFormat::Table, {result}, {false, 10});
  EXPECT_NE(cut.find("  \xc3\xa9xxxxxx...  "), std::string::npos) << cut;
  EXPECT_NE(cut.find("  short       "), std::string::npos) << cut;
  EXPECT_NE(FormatResults(OutputFormat::Table, {result}).find(longText), std::string::npos);
  EXPECT_NE(FormatResults(OutputFormat::Json, {result}, {false, 10}).find(longText),
            std::string::npos);
}

// Text writes only the objects' rows one after another. A failed target adds nothing and no target
// name is written.
TEST(FormatResults, TextOfSeveralTargetsIsTheirListsOneAfterAnother) {
  TargetResult first, failed, second;
  first.objects = {Known("{1}", "L", "one")};
  failed.outcome = ScanOutcome::LoginFailed;
  failed.error = "Login Failed! (x)";
  second.objects = {Known("{2}", "X", "two")};
  EXPECT_EQ(FormatResults(OutputFormat::Text, {first, failed, second}),
            "{1}\tBHO\tx.dll\tone\t\t\r{2}\tBHO\tx.dll\ttwo\t\t\r");
}

}  // namespace
}  // namespace pw
