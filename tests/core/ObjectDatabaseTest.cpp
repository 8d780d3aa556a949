#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ReferenceWalks.h"
#include "TestSupport.h"
#include "database/EmbeddedDatabase.h"
#include "database/ObjectDatabase.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ObjectScanner.h"

namespace pw {
namespace {

// Entries shaped like the shipped text, with the awkward cases it holds.
constexpr char kDatabase[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<dataroot version=\"1\" vendor=\"v\" url=\"u\" mail=\"m\" comments=\"BHO Database\">\r\n"
    "\t<BHO>\r\n\t\t<id>{AAAAAAAA-0000-0000-0000-000000000001}</id>\r\n\t\t<risk>O</risk>\r\n"
    "\t\t<type>TB</type>\r\n\t\t<file>tb.dll</file>\r\n\t\t<desc>A toolbar</desc>\r\n"
    "\t\t<link></link>\r\n\t</BHO>\r\n"
    "\t<BHO>\r\n\t\t<id>{BBBBBBBB-0000-0000-0000-00000000000B}</id>\r\n\t\t<risk>X</risk>\r\n"
    "\t\t<type>BHO</type>\r\n\t\t<file>******.dll</file>\r\n"
    "\t\t<desc><![CDATA[Adware <pops> & \"more\"]]></desc>\r\n"
    "\t\t<link>http://example.com/?a=1&amp;b=2 </link>\r\n\t</BHO>\r\n"
    "\t<BHO>\r\n\t\t<id>{AAAAAAAA-0000-0000-0000-000000000001}</id>\r\n\t\t<risk>L</risk>\r\n"
    "\t\t<type>BHO</type>\r\n\t\t<file>second.dll</file>\r\n\t\t<desc>duplicate</desc>\r\n"
    "\t\t<link>http://dup</link>\r\n\t</BHO>\r\n"
    "\t<BHO>\r\n\t\t<id>{ONLY-ID}</id>\r\n\t</BHO>\r\n"
    "\t<BHO>\r\n\t\t<id>{NO-FILE}</id>\r\n\t\t<risk>TB</risk>\r\n\t\t<type>X</type>\r\n"
    "\t\t<desc>no file &quot;here&quot;</desc>\r\n\t\t<link>http://nofile</link>\r\n\t</BHO>\r\n"
    "\t<BHO>\r\n\t\t<risk>L</risk>\r\n\t\t<type>BHO</type>\r\n\t</BHO>\r\n"
    "\t<BHO>\r\n\t\t<id>{OUT-OF-ORDER}</id>\r\n\t\t<type>BHO</type>\r\n\t\t<risk>L</risk>\r\n"
    "\t\t<file>f.dll</file>\r\n\t</BHO>\r\n"
    "\t<BHO>\r\n\t\t<id>{********-****-****-****-************}</id>\r\n\t\t<risk>X</risk>\r\n"
    "\t</BHO>\r\n"
    "</dataroot>";

// An entry as one line: each field's value, "-" for one it lacks; "none" for no entry.
std::string Describe(const DatabaseEntry* entry) {
  if (entry == nullptr) return "none";
  std::string out;
  for (std::size_t i = 0; i < kEntryFieldCount; ++i) {
    if (i > 0) out += '|';
    out += entry->present[i] ? entry->fields[i] : "-";
    if (!entry->present[i]) {
      EXPECT_EQ(entry->fields[i], "") << kEntryFields[i];
    }
  }
  return out;
}

std::shared_ptr<const ObjectDatabase> Read(std::string_view text) {
  return ObjectDatabase::Read(text, nullptr);
}

TEST(ObjectDatabase, FindGivesTheFirstEntryOfAnIdentifierExactly) {
  auto database = Read(std::string_view(kDatabase, sizeof kDatabase - 1));
  struct Case {
    const char* id;
    const char* entry;
  };
  const Case cases[] = {
      // The first of two entries wins; an empty link is present and empty.
      {"{AAAAAAAA-0000-0000-0000-000000000001}", "O|TB|tb.dll|A toolbar|"},
      // CDATA and entities give their text; a trailing blank is kept.
      {"{BBBBBBBB-0000-0000-0000-00000000000B}",
       "X|BHO|******.dll|Adware <pops> & \"more\"|http://example.com/?a=1&b=2 "},
      {"{ONLY-ID}", "-|-|-|-|-"},
      // Values are passed on as they are, whatever they say.
      {"{NO-FILE}", "TB|X|-|no file \"here\"|http://nofile"},
      // Fields are searched forward only: type stands before risk, so once risk is found type
      // is not.
      {"{OUT-OF-ORDER}", "L|-|f.dll|-|-"},
      {"{********-****-****-****-************}", "X|-|-|-|-"},
      // Letter case of the hexadecimal digits matters; so do blanks.
      {"{bbbbbbbb-0000-0000-0000-00000000000b}", "none"},
      {" {BBBBBBBB-0000-0000-0000-00000000000B}", "none"},
      {"{CCCCCCCC-0000-0000-0000-00000000000C}", "none"},
      {"", "none"},  // the entry without id is passed over
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(database->Find(c.id)), c.entry) << c.id;
  EXPECT_EQ(database->Size(), 6u);
}

TEST(ObjectDatabase, ABrokenOrMissingDatabaseFindsNothing) {
  const std::string id = "{AAAAAAAA-0000-0000-0000-000000000001}";
  for (std::string text :
       {std::string(""), std::string("<notdataroot><BHO><id>" + id + "</id></BHO></notdataroot>"),
        std::string(kDatabase, sizeof kDatabase - 10),  // cut short
        std::string("\x00\xff garbage", 10)}) {
    auto database = Read(text);
    EXPECT_EQ(database->Find(id), nullptr) << text.substr(0, 40);
    EXPECT_EQ(database->Size(), 0u) << text.substr(0, 40);
  }

  InMemoryRegistry registry;
  test::FakeMessages messages;
  test::RecordingNotifier notifier;
  ObjectScanner scanner(registry, messages, notifier);
  EXPECT_FALSE(scanner.Databases().Find(id));      // nothing loaded yet
  EXPECT_FALSE(scanner.LoadDatabase(nullptr, 0));  // missing text
  EXPECT_FALSE(scanner.Databases().Find(id));
  EXPECT_EQ(scanner.DatabaseEntries(), 0u);
  EXPECT_TRUE(notifier.messages.empty());
}

// Every identifier of a text, and its forms in other letter case.
std::vector<std::string> ProbeIds(std::string_view text) {
  std::vector<std::string> ids = {"", "{}", "{UNKNOWN}"};
  for (std::size_t at = text.find("<id>"); at != std::string_view::npos;
       at = text.find("<id>", at + 4)) {
    std::size_t end = text.find("</id>", at);
    std::string id(text.substr(at + 4, end - at - 4));
    std::string lower = id, upper = id;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ids.insert(ids.end(), {id, lower, upper});
  }
  return ids;
}

// The index must answer exactly as stepping through the entries does.
TEST(ObjectDatabase, FindAnswersAsTheWalkOverTheEntriesDoes) {
  for (std::string_view text :
       {std::string_view(kDatabase, sizeof kDatabase - 1), EmbeddedDatabaseText()}) {
    auto database = Read(text);
    XmlNavigator walked;
    walked.SetDocument(text);
    std::size_t found = 0;
    for (const std::string& id : ProbeIds(text)) {
      std::optional<DatabaseEntry> reference = test::FindByWalk(walked, id);
      const DatabaseEntry* entry = database->Find(id);
      ASSERT_EQ(Describe(entry), Describe(reference ? &*reference : nullptr)) << id;
      found += entry != nullptr ? 1 : 0;
    }
    EXPECT_GT(found, 0u);
  }
}

// Scanners of one run share one database; each answers as a scanner that loaded the text itself.
TEST(ObjectDatabase, ASharedDatabaseAnswersAsLoadingTheText) {
  const std::string_view text(kDatabase, sizeof kDatabase - 1);
  InMemoryRegistry registry;
  test::FakeMessages messages;
  test::RecordingNotifier notifier;
  ObjectScanner loading(registry, messages, notifier);
  ASSERT_TRUE(loading.LoadDatabase(text.data(), text.size()));
  ObjectScanner sharing(registry, messages, notifier);
  sharing.UseDatabase(ShareDatabase(text));
  EXPECT_EQ(sharing.DatabaseEntries(), loading.DatabaseEntries());
  for (const char* id : {"{AAAAAAAA-0000-0000-0000-000000000001}", "{OUT-OF-ORDER}", "{NONE}"}) {
    DatabaseMatch shared = sharing.Databases().Find(id), loaded = loading.Databases().Find(id);
    EXPECT_EQ(Describe(shared.entry), Describe(loaded.entry)) << id;
    EXPECT_EQ(shared.database, loaded.database) << id;
  }
  EXPECT_EQ(loading.Databases().Find("{NO-FILE}").database, kBuiltInDatabaseName);
  // No text: the database built into the program.
  ASSERT_TRUE(loading.LoadDatabase());
  EXPECT_EQ(ShareDatabase("").get()->Size(), loading.DatabaseEntries());
}

TEST(ObjectDatabase, TheEmbeddedDatabaseIsCarriedAndLoads) {
  std::string_view text = EmbeddedDatabaseText();
  ASSERT_GT(text.size(), 100u);
  EXPECT_EQ(text.substr(0, 21), "<?xml version=\"1.0\"?>");
  EXPECT_EQ(text.back(), '>');  // no terminating zero or line end counted
  EXPECT_GT(Read(text)->Size(), 800u);
}

}  // namespace
}  // namespace pw
