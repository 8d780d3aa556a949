// Site databases: accepted only whole and in the format, refused with the line and the reason;
// looked up before the built-in entries, the first site database that knows an object rating it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "database/SiteDatabase.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ObjectScanner.h"

namespace pw {
namespace {

// Three entries. The first fills every optional field, using an entity reference and a CDATA link
// that must come out as plain text. The second and third differ only in the letter case of their
// identifier, and the third has an empty <desc> but no type, file or link.
constexpr char kSite[] = R"(<?xml version="1.0"?>
<!-- our own add-ins -->
<dataroot comments="Site database">
	<BHO>
		<id>{AAAAAAAA-0000-0000-0000-000000000001}</id>
		<risk>L</risk>
		<type>TB</type>
		<file>corp.dll</file>
		<desc>Corp toolbar &amp; search</desc>
		<link><![CDATA[http://intranet/?a=1&b=2]]></link>
	</BHO>
	<BHO><id>{BBBBBBBB-0000-0000-0000-000000000002}</id><risk>O</risk></BHO>
	<BHO><id>{bbbbbbbb-0000-0000-0000-000000000002}</id><risk>X</risk><desc></desc></BHO>
</dataroot>
)";

// Fields are indexed risk, type, file, desc, link, the order used by both the fields and the
// present arrays below.
TEST(SiteDatabase, AcceptsTheBuiltInFormatWithOptionalFields) {
  SiteDatabaseLoad load = ParseSiteDatabase(kSite, "site.xml");
  ASSERT_TRUE(load.database) << load.error;
  EXPECT_EQ(load.database->Name(), "site.xml");
  // Three entries means the two identifiers that differ only by case were both kept rather than
  // merged or refused as duplicates.
  EXPECT_EQ(load.database->AllEntries().size(), 3u);
  const DatabaseEntry* full = load.database->Find("{AAAAAAAA-0000-0000-0000-000000000001}");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->fields,
            (std::array<std::string, 5>{"L", "TB", "corp.dll", "Corp toolbar & search",
                                        "http://intranet/?a=1&b=2"}));
  const DatabaseEntry* lower = load.database->Find("{bbbbbbbb-0000-0000-0000-000000000002}");
  ASSERT_NE(lower, nullptr);  // identifiers are exact: each letter case is an entry of its own
  // An empty <desc></desc> still counts as present, unlike a field that is left out.
  EXPECT_EQ(lower->present, (std::array<bool, 5>{true, false, false, true, false}));
  // This identifier takes the first entry's prefix and the second entry's suffix, so it matches no
  // entry; a lookup never matches part of an identifier.
  EXPECT_EQ(load.database->Find("{AAAAAAAA-0000-0000-0000-000000000002}"), nullptr);
  // A root with no entries is a valid, empty database.
  EXPECT_TRUE(ParseSiteDatabase("<dataroot/>", "empty").database);
}

// MSXML keeps no positions of nodes, and names a parse error's line only where the system's
// parser gives it; its reasons are worded its own way.
#ifdef _WIN32
constexpr bool kNodeLinesKnown = false;
#else
constexpr bool kNodeLinesKnown = true;
#endif

bool StartsAsExpected(const std::string& error, std::string expected) {
  if (!kNodeLinesKnown) {
    std::size_t parse = expected.find("not well-formed XML: ");
    if (parse != std::string::npos) {
      std::string reason = expected.substr(parse, std::strlen("not well-formed XML: "));
      // rfind(x, 0) == 0 is a starts-with test, because rfind from position 0 can only match at
      // the start.
      return error.rfind(reason, 0) == 0 || error.rfind(expected.substr(0, parse) + reason, 0) == 0;
    }
    expected.erase(0, expected.find(": ") + 2);
    std::size_t first = expected.find(" (first on line");
    if (first != std::string::npos) expected.erase(first);
  }
  return error.rfind(expected, 0) == 0;
}

TEST(SiteDatabase, RefusesWithTheLineAndTheReason) {
  struct Case {
    const char* text;
    const char* error;          // how the message starts
    bool strictParser = false;  // a parser that keeps to XML refuses it as not well-formed
  };
  // These cases show that fields must follow the fixed order id, risk, type, file, desc, link.
  // Risk letters are case-sensitive, and an <id> is not trimmed. A missing field is reported on
  // its entry's line. A duplicate is reported where it repeats, with the line of its first
  // listing.
  const Case cases[] = {
      {"", "line 1: not well-formed XML: No document element found"},
      {"<dataroot>\n<BHO><id>{A}</id><risk>L</risk></BHO>\n<BHO>\n</dataroot>",
       "line 4: not well-formed XML: "},
      {"<dataroot>\n<BHO><id>{A}</id><risk>L</rsk></BHO>\n</dataroot>",
       "line 2: not well-formed XML: "},
      {"<?xml version=\"1.0\"?>\n<database/>", "line 2: the top-level element is <database>"},
      {"<dataroot/>\n<dataroot/>", "line 2: a second top-level element", true},
      {"<dataroot>\n  stray\n</dataroot>", "line 1: text outside an entry"},
      {"<dataroot>\n<Entry><id>{A}</id><risk>L</risk></Entry>\n</dataroot>",
       "line 2: <Entry> where an entry (<BHO>) belongs"},
      {"<dataroot>\n<BHO>\n<risk>L</risk>\n</BHO>\n</dataroot>", "line 2: an entry without <id>"},
      {"<dataroot>\n<BHO><id>{A}</id>\n</BHO>\n</dataroot>", "line 2: an entry without <risk>"},
      {"<dataroot>\n<BHO><id>{A}</id>\n<risk>red</risk></BHO>\n</dataroot>",
       "line 3: <risk> must be L, O or X, not \"red\""},
      {"<dataroot>\n<BHO><id>{A}</id><risk>l</risk></BHO>\n</dataroot>",
       "line 2: <risk> must be L, O or X, not \"l\""},
      {"<dataroot>\n<BHO><id></id><risk>L</risk></BHO>\n</dataroot>",
       "line 2: an <id> must be the identifier alone, not \"\""},
      {"<dataroot>\n<BHO><id> {A}</id><risk>L</risk></BHO>\n</dataroot>",
       "line 2: an <id> must be the identifier alone, not \" {A}\""},
      {"<dataroot>\n<BHO><id>{A}</id><risk>L</risk>\n<vendor>x</vendor></BHO>\n</dataroot>",
       "line 3: unknown field <vendor>"},
      {"<dataroot>\n<BHO><id>{A}</id><risk>L</risk>\n<file>a</file>\n<type>b</type></BHO>\n"
       "</dataroot>",
       "line 4: <type> repeated or out of order"},
      {"<dataroot>\n<BHO><risk>L</risk><id>{A}</id></BHO>\n</dataroot>",
       "line 2: <id> repeated or out of order"},
      {"<dataroot>\n<BHO><id>{A}</id><risk>L</risk><risk>X</risk></BHO>\n</dataroot>",
       "line 2: <risk> repeated or out of order"},
      {"<dataroot>\n<BHO><id>{A}</id><risk>L</risk><desc>a<b>c</b></desc></BHO>\n</dataroot>",
       "line 2: <desc> holds more than text"},
      {"<dataroot>\n<BHO><id>{A}</id>x<risk>L</risk></BHO>\n</dataroot>",
       "line 2: text outside the fields of an entry"},
      {"<dataroot>\n<BHO><id>{A}</id><risk>L</risk></BHO>\n\n<BHO><id>{A}</id><risk>X</risk></BHO>"
       "\n</dataroot>",
       "line 4: the identifier \"{A}\" is listed twice (first on line 2)"},
  };
  for (const Case& c : cases) {
    SiteDatabaseLoad load = ParseSiteDatabase(c.text, "site.xml");
    EXPECT_FALSE(load.database) << c.text;
    // The system's parser refuses a second top-level element itself, so for cases marked
    // strictParser any well-formedness message is accepted there.
    bool refusedByParser =
        !kNodeLinesKnown && c.strictParser && load.error.rfind("not well-formed XML: ", 0) == 0;
    EXPECT_TRUE(refusedByParser || StartsAsExpected(load.error, c.error))
        << c.text << "\n-> " << load.error;
  }
}

TEST(SiteDatabase, AFileIsNamedInItsErrors) {
  std::string made = (std::filesystem::temp_directory_path() / "pw-site-XXXXXX").string();
  // data() gives a writable buffer, and mkstemp replaces the XXXXXX inside the string in place, so
  // path and made then name the created file.
  char* path = made.data();
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The file is written through a new stream after the descriptor is closed. Opening the stream
  // truncates the file, and so does the rewrite with kSite below.
  std::ofstream(path) << "<dataroot>\n<BHO><id>{A}</id><risk>Q</risk></BHO>\n</dataroot>\n";
  SiteDatabaseLoad bad = ReadSiteDatabase(path);
  // A read file's errors are prefixed with its path, ahead of the line where lines are known.
  EXPECT_EQ(bad.error, std::string(path) + (kNodeLinesKnown ? ": line 2: " : ": ") +
                           "<risk> must be L, O or X, not \"Q\"");
  std::ofstream(path) << kSite;
  SiteDatabaseLoad good = ReadSiteDatabase(path);
  ASSERT_TRUE(good.database) << good.error;
  EXPECT_EQ(good.database->Name(), path);
  std::remove(path);
  // Once the file is removed, the failure names the database and appends the system's reason for
  // the failed open.
  SiteDatabaseLoad missing = ReadSiteDatabase(path);
  EXPECT_EQ(missing.error,
            "cannot read the database " + std::string(path) + ": No such file or directory");
}

// A name is UTF-8 text on every system (on Windows a narrow name would be read in the code page).
TEST(SiteDatabase, AFileWhoseNameIsNotAsciiIsRead) {
  // The file name mixes non-ASCII UTF-8 bytes into an otherwise ASCII name.
  const std::string name = (std::filesystem::temp_directory_path() / "pw-site-").string() +
                           "J\xC3\xBCrgen-\xE4\xB8\xAD.xml";
  // Building the path from a u8string makes the filesystem read the bytes as UTF-8 on every
  // system.
  const std::filesystem::path path(std::u8string(name.begin(), name.end()));
  std::ofstream(path) << kSite;
  SiteDatabaseLoad load = ReadSiteDatabaseIfPresent(name);
  // The file is removed before the assertions, so it is deleted even if one of them fails.
  std::filesystem::remove(path);
  ASSERT_TRUE(load.database) << load.error;
  EXPECT_EQ(load.database->AllEntries().size(), 3u);
}

// The file name is joined to the base folder with a single backslash, even when the base already
// ends in one. An empty base gives an empty path.
TEST(SiteDatabase, TheWindowsFileLivesInTheApplicationDataFolder) {
  EXPECT_EQ(WindowsSiteDatabasePath("C:\\Users\\J\xC3\xBCrgen\\AppData\\Roaming"),
            "C:\\Users\\J\xC3\xBCrgen\\AppData\\Roaming\\Plugwarden\\site-database.xml");
  EXPECT_EQ(WindowsSiteDatabasePath("D:\\"), "D:\\Plugwarden\\site-database.xml");
  EXPECT_EQ(WindowsSiteDatabasePath(""), "");
}

// The first identifier is also in kSite with other values, so the site entry must win. {CCCC}
// exists only here.
constexpr char kBuiltIn[] = R"(<dataroot>
<BHO><id>{AAAAAAAA-0000-0000-0000-000000000001}</id><risk>X</risk><type>BHO</type><file>evil.dll</file><desc>Built-in view</desc><link>http://a/</link></BHO>
<BHO><id>{CCCCCCCC-0000-0000-0000-000000000003}</id><risk>O</risk><type>BHO</type><file>c.dll</file><desc>Only built in</desc><link></link></BHO>
</dataroot>)";

TEST(SiteDatabase, LookedUpBeforeTheBuiltInEntriesFirstSiteFirst) {
  InMemoryRegistry registry;
  test::FakeMessages messages;
  test::RecordingNotifier notifier;
  ObjectScanner scanner(registry, messages, notifier);
  // sizeof counts the terminating null, which is not part of the text.
  ASSERT_TRUE(scanner.LoadDatabase(kBuiltIn, sizeof kBuiltIn - 1));
  // Both site databases list {BBBB}. first.xml says O and second.xml says X, so the lookup shows
  // the order in which they are searched. {DD} exists only in second.xml.
  SiteDatabases sites = {ParseSiteDatabase(kSite, "first.xml").database,
                         ParseSiteDatabase("<dataroot><BHO><id>{BBBBBBBB-0000-0000-0000-"
                                           "000000000002}</id><risk>X</risk></BHO><BHO><id>{DD}"
                                           "</id><risk>X</risk></BHO></dataroot>",
                                           "second.xml")
                             .database};
  ASSERT_TRUE(sites[0] && sites[1]);
  scanner.SetSiteDatabases(sites);
  struct Case {
    const char* id;
    const char* risk;
    const char* desc;
    const char* source;
  };
  const Case cases[] = {
      {"{AAAAAAAA-0000-0000-0000-000000000001}", "L", "Corp toolbar & search", "first.xml"},
      {"{BBBBBBBB-0000-0000-0000-000000000002}", "O", "", "first.xml"},
      {"{DD}", "X", "", "second.xml"},
      {"{CCCCCCCC-0000-0000-0000-000000000003}", "O", "Only built in", kBuiltInDatabaseName},
      {"{EEEEEEEE-0000-0000-0000-000000000005}", "", "", ""},
  };
  for (const Case& c : cases) {
    // A lookup searches the site databases in list order, then the built-in entries, and reports
    // which database answered.
    DatabaseMatch match = scanner.Databases().Find(c.id);
    // A match is expected exactly for the cases that name a source. The {EEEE} row has no match,
    // and the test expects its database name to be empty.
    EXPECT_EQ(static_cast<bool>(match), *c.source != '\0') << c.id;
    EXPECT_EQ(match ? match.entry->Field(kRisk) : "", c.risk) << c.id;
    EXPECT_EQ(match ? match.entry->Field(kDesc) : "", c.desc) << c.id;
    EXPECT_EQ(match.database, c.source) << c.id;
  }
}

}  // namespace
}  // namespace pw
