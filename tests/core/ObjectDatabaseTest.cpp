#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "database/EmbeddedDatabase.h"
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

struct Lookup {
  bool found = false;
  std::string risk = "r?", type = "t?", file = "f?", desc = "d?", link = "l?";
};

class ObjectDatabaseTest : public ::testing::Test {
 protected:
  ObjectDatabaseTest() : scanner(registry, messages, notifier) {}
  Lookup Find(const std::string& id) {
    Lookup l;
    l.found = scanner.LookupObject(id, l.risk, l.type, l.file, l.desc, l.link);
    return l;
  }
  InMemoryRegistry registry;
  test::FakeMessages messages;
  test::RecordingNotifier notifier;
  ObjectScanner scanner;
};

TEST_F(ObjectDatabaseTest, LookupReadsTheFirstMatchingEntryExactly) {
  ASSERT_TRUE(scanner.LoadDatabase(kDatabase, sizeof kDatabase - 1));

  Lookup a = Find("{AAAAAAAA-0000-0000-0000-000000000001}");
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.risk, "O");  // the first of the two entries wins
  EXPECT_EQ(a.type, "TB");
  EXPECT_EQ(a.file, "tb.dll");
  EXPECT_EQ(a.desc, "A toolbar");
  EXPECT_EQ(a.link, "");

  Lookup b = Find("{BBBBBBBB-0000-0000-0000-00000000000B}");
  ASSERT_TRUE(b.found);
  EXPECT_EQ(b.risk, "X");
  EXPECT_EQ(b.file, "******.dll");
  EXPECT_EQ(b.desc, "Adware <pops> & \"more\"");
  EXPECT_EQ(b.link, "http://example.com/?a=1&b=2 ");  // trailing blank kept

  // Letter case of the hexadecimal digits matters; so do blanks.
  EXPECT_FALSE(Find("{bbbbbbbb-0000-0000-0000-00000000000b}").found);
  EXPECT_FALSE(Find(" {BBBBBBBB-0000-0000-0000-00000000000B}").found);
  EXPECT_FALSE(Find("{CCCCCCCC-0000-0000-0000-00000000000C}").found);
  EXPECT_FALSE(Find("").found);  // the entry without id is passed over
  EXPECT_TRUE(Find("{********-****-****-****-************}").found);
}

TEST_F(ObjectDatabaseTest, OutputsOfAbsentFieldsKeepTheCallersValues) {
  ASSERT_TRUE(scanner.LoadDatabase(kDatabase, sizeof kDatabase - 1));
  Lookup only = Find("{ONLY-ID}");
  ASSERT_TRUE(only.found);
  EXPECT_EQ(only.risk, "r?");
  EXPECT_EQ(only.type, "t?");
  EXPECT_EQ(only.file, "f?");
  EXPECT_EQ(only.desc, "d?");
  EXPECT_EQ(only.link, "l?");

  Lookup noFile = Find("{NO-FILE}");
  ASSERT_TRUE(noFile.found);
  EXPECT_EQ(noFile.risk, "TB");
  EXPECT_EQ(noFile.type, "X");
  EXPECT_EQ(noFile.file, "f?");
  EXPECT_EQ(noFile.desc, "no file \"here\"");
  EXPECT_EQ(noFile.link, "http://nofile");

  // Fields are searched forward only: here type stands before risk, so once risk is found
  // type is not.
  Lookup outOfOrder = Find("{OUT-OF-ORDER}");
  ASSERT_TRUE(outOfOrder.found);
  EXPECT_EQ(outOfOrder.risk, "L");
  EXPECT_EQ(outOfOrder.type, "t?");
  EXPECT_EQ(outOfOrder.file, "f.dll");
}

TEST_F(ObjectDatabaseTest, BrokenOrMissingDatabaseFindsNothing) {
  const std::string id = "{AAAAAAAA-0000-0000-0000-000000000001}";
  EXPECT_FALSE(Find(id).found);  // nothing loaded yet

  EXPECT_FALSE(scanner.LoadDatabase(nullptr, 0));  // missing text
  EXPECT_FALSE(Find(id).found);

  for (std::string text :
       {std::string(""), std::string("<notdataroot><BHO><id>" + id + "</id></BHO></notdataroot>"),
        std::string(kDatabase, sizeof kDatabase - 10),  // cut short
        std::string("\x00\xff garbage", 10)}) {
    EXPECT_TRUE(scanner.LoadDatabase(text.data(), text.size()));  // found and handed over
    EXPECT_FALSE(Find(id).found) << text.substr(0, 40);
  }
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

// The indexed lookup must answer exactly as the walk over the entries does.
void ExpectIndexMatchesWalk(ObjectScanner& scanner, std::string_view text) {
  ASSERT_TRUE(scanner.LoadDatabase(text.data(), text.size()));
  std::size_t found = 0;
  for (const std::string& id : ProbeIds(text)) {
    Lookup indexed, walked;
    indexed.found = scanner.LookupObject(id, indexed.risk, indexed.type, indexed.file, indexed.desc,
                                         indexed.link);
    walked.found = scanner.LookupObjectByWalk(id, walked.risk, walked.type, walked.file,
                                              walked.desc, walked.link);
    ASSERT_EQ(indexed.found, walked.found) << id;
    EXPECT_EQ(indexed.risk, walked.risk) << id;
    EXPECT_EQ(indexed.type, walked.type) << id;
    EXPECT_EQ(indexed.file, walked.file) << id;
    EXPECT_EQ(indexed.desc, walked.desc) << id;
    EXPECT_EQ(indexed.link, walked.link) << id;
    found += indexed.found ? 1 : 0;
  }
  EXPECT_GT(found, 0u);
}

TEST_F(ObjectDatabaseTest, IndexedLookupAnswersAsTheWalkDoes) {
  ExpectIndexMatchesWalk(scanner, std::string_view(kDatabase, sizeof kDatabase - 1));
  ExpectIndexMatchesWalk(scanner, EmbeddedDatabaseText());
}

// Scanners of one run share one index; each answers as a scanner that loaded the text itself.
TEST_F(ObjectDatabaseTest, ASharedIndexAnswersAsLoadingTheText) {
  const std::string_view text(kDatabase, sizeof kDatabase - 1);
  ASSERT_TRUE(scanner.LoadDatabase(text.data(), text.size()));
  test::RecordingNotifier quiet;
  ObjectScanner sharing(registry, messages, quiet);
  sharing.UseDatabase(IndexDatabase(text, quiet));
  EXPECT_EQ(sharing.DatabaseEntries(), scanner.DatabaseEntries());
  for (const char* id : {"{AAAAAAAA-0000-0000-0000-000000000001}", "{OUT-OF-ORDER}", "{NONE}"}) {
    Lookup shared, loaded = Find(id);
    shared.found =
        sharing.LookupObject(id, shared.risk, shared.type, shared.file, shared.desc, shared.link);
    EXPECT_EQ(shared.found, loaded.found) << id;
    EXPECT_EQ(
        std::vector<std::string>({shared.risk, shared.type, shared.file, shared.desc, shared.link}),
        std::vector<std::string>({loaded.risk, loaded.type, loaded.file, loaded.desc, loaded.link}))
        << id;
    EXPECT_EQ(sharing.LookupSource(id), scanner.LookupSource(id)) << id;
  }
  EXPECT_EQ(Find("{AAAAAAAA-0000-0000-0000-000000000001}").file, "tb.dll");
  // No text: the database built into the program.
  ASSERT_TRUE(scanner.LoadDatabase());
  EXPECT_EQ(IndexDatabase("", quiet)->size(), scanner.DatabaseEntries());
}

TEST_F(ObjectDatabaseTest, EmbeddedDatabaseIsCarriedAndLoads) {
  std::string_view text = EmbeddedDatabaseText();
  ASSERT_GT(text.size(), 100u);
  EXPECT_EQ(text.substr(0, 21), "<?xml version=\"1.0\"?>");
  EXPECT_EQ(text.back(), '>');  // no terminating zero or line end counted
  EXPECT_TRUE(scanner.LoadDatabase());
}

}  // namespace
}  // namespace pw
