// Checks the object database the program carries: its exact layout, its values, and that every
// entry is found by LookupObject with exactly its own fields.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "database/EmbeddedDatabase.h"
#include "platform/MessageText.h"
#include "platform/Notifier.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ObjectScanner.h"
#include "xml/XmlNavigator.h"

namespace pw {
namespace {

// Field names in the order every entry must list them. An Entry's fields array and every loop over
// f use this same index, so index 0 is the identifier and index 1 the risk.
constexpr const char* kFields[] = {"id", "risk", "type", "file", "desc", "link"};
constexpr std::size_t kFieldCount = std::size(kFields);

// One parsed entry: the decoded content of its six fields, kept by their position in kFields.
struct Entry {
  // Counted from 1, the same numbering ParseShippedText uses in its messages.
  std::size_t line = 0;  // of the entry's start tag
  std::string fields[kFieldCount];
  // Only the first two slots have accessors; the other fields are reached by index.
  const std::string& Id() const { return fields[0]; }
  const std::string& Risk() const { return fields[1]; }
};

// Decodes one field's content as it stands between its tags. Accepts the five predefined
// entities and a CDATA section spanning the whole content; anything else XML reserves, a
// numeric character reference (non-ASCII must be UTF-8) or a stray '>' is refused.
bool DecodeContent(std::string_view raw, std::string* out, std::string* why) {
  constexpr std::string_view kCdataOpen = "<![CDATA[", kCdataClose = "]]>";
  // A field that opens with CDATA must be one section and nothing else. A field such as
  // "x<![CDATA[y]]>" does not begin with the marker, so it falls to the entity loop, which refuses
  // its '<'.
  if (raw.substr(0, kCdataOpen.size()) == kCdataOpen) {
    // The size test comes first so the open and close markers cannot overlap. "<![CDATA[]]>" is
    // exactly 12 bytes and passes with empty content, while "<![CDATA[" alone is only 9 bytes and
    // is refused.
    if (raw.size() < kCdataOpen.size() + kCdataClose.size() ||
        raw.substr(raw.size() - kCdataClose.size()) != kCdataClose) {
      *why = "CDATA section does not span the whole field";
      return false;
    }
    *out = raw.substr(kCdataOpen.size(), raw.size() - kCdataOpen.size() - kCdataClose.size());
    // The ends alone do not prove a single section. "<![CDATA[a]]>b]]>" starts and ends correctly,
    // but it holds an inner close, so it is refused here.
    if (out->find(kCdataClose) != std::string::npos) {
      *why = "CDATA section closed early";
      return false;
    }
    return true;
  }
  // Each entity is matched literally at the '&'. So "&amp;lt;" decodes to "&lt;" and not to '<',
  // because decoding never runs twice.
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  // Cleared because the loop appends, whereas the CDATA branch assigns the whole result.
  out->clear();
  for (std::size_t i = 0; i < raw.size();) {
    char c = raw[i];
    // Outside CDATA neither angle bracket may stand raw; the text must spell them "&lt;" and
    // "&gt;".
    if (c == '<' || c == '>') {
      *why = std::string("unescaped '") + c + "'";
      return false;
    }
    if (c != '&') {
      out->push_back(c);
      ++i;
      continue;
    }
    // The first entity matching at i is copied as one character, and i skips past all of it. A
    // numeric reference such as "&#x" matches none of the five entities and is refused below.
    bool known = false;
    for (const auto& [entity, value] : kEntities) {
      if (raw.substr(i, entity.size()) == entity) {
        out->push_back(value);
        i += entity.size();
        known = true;
        break;
      }
    }
    if (!known) {
      *why = "'&' that starts no predefined entity";
      return false;
    }
  }
  // An empty raw reaches here with out cleared, so "<link></link>" decodes to an empty field.
  return true;
}

// Reads the database text line by line against the one layout the program ships: declaration,
// dataroot start tag, entries of exactly six fields in order, dataroot end tag without a line
// end. Returns an empty text when the layout holds, else what is wrong and where.
std::string ParseShippedText(std::string_view text, std::vector<Entry>* entries) {
  // Cleared up front. On failure, entries keeps only the entries completed before the bad line,
  // never those of an earlier call.
  entries->clear();
  // Only a UTF-8 byte-order mark at the very start is looked for. It would also fail the
  // declaration test, but this gives a plainer message.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return "starts with a byte-order mark";
  std::vector<std::string_view> lines;
  // Splits on CR LF only. Whatever follows the last CR LF becomes the last line, so a text ending
  // in CR LF gets an empty last line.
  for (std::size_t start = 0;;) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // Any CR or LF still inside a piece is a lone one. For example, "a\nb" stays one piece and is
  // reported with its 1-based line.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find_first_of("\r\n") != std::string_view::npos) {
      return "line " + std::to_string(i + 1) + ": line end other than CR LF";
    }
  }
  // The declaration, the dataroot start tag and the end tag need three lines. A text with no
  // entries is caught after the loop.
  if (lines.size() < 3) return "too short";
  if (lines[0] != "<?xml version=\"1.0\"?>") return "line 1: not the plain XML declaration";
  // The version must be four dot-separated numbers. Every other attribute must have exactly this
  // value, in this order, with single spaces between them, because regex_match must cover the
  // whole line.
  static const std::regex kDataroot(
      "<dataroot version=\"[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\" vendor=\"Plugwarden\" "
      "url=\"https://plugwarden\\.example/\" mail=\"support@plugwarden\\.example\" "
      "comments=\"BHO Database\">");
  if (!std::regex_match(lines[1].begin(), lines[1].end(), kDataroot)) {
    return "line 2: not the dataroot start tag";
  }
  // Because of the split above, a CR LF after the end tag leaves an empty last line, and that
  // empty line fails this check.
  if (lines.back() != "</dataroot>") {
    return "last line: not the dataroot end tag, or a line end after it";
  }
  // n walks from the first line after the start tag. last indexes the end tag, which is never read
  // as part of an entry.
  std::size_t n = 2;
  const std::size_t last = lines.size() - 1;
  while (n < last) {
    auto where = [&](std::size_t line) { return "line " + std::to_string(line + 1) + ": "; };
    if (lines[n] != "\t<BHO>") return where(n) + "expected the start of an entry";
    // An entry takes eight lines: its start, six fields and its end. With n on the start line,
    // lines n to n+7 must all lie before last, so last - n must be at least 8. This bound lets the
    // field loop and the end check index lines without reaching the end tag.
    if (last - n < kFieldCount + 2) return where(n) + "entry cut short";
    Entry entry;
    entry.line = n + 1;
    ++n;
    // f and n advance together, so field f must sit on exactly the next line; no blank or extra
    // line may come between fields.
    for (std::size_t f = 0; f < kFieldCount; ++f, ++n) {
      // Fields are indented by two TABs and entries by one. Blanks in place of TABs fail these
      // exact comparisons.
      const std::string open = std::string("\t\t<") + kFields[f] + ">";
      const std::string close = std::string("</") + kFields[f] + ">";
      std::string_view line = lines[n];
      // The length test stops the open and close tags from overlapping. "\t\t<link/>" is 9 bytes,
      // less than the 8 + 7 that "<link>" and "</link>" need, so it is refused.
      if (line.size() < open.size() + close.size() || line.substr(0, open.size()) != open ||
          line.substr(line.size() - close.size()) != close) {
        return where(n) + "expected the field " + kFields[f] + " on a line of its own";
      }
      std::string why;
      // The content between the tags; for "\t\t<risk>L</risk>" it is "L".
      std::string_view raw = line.substr(open.size(), line.size() - open.size() - close.size());
      if (!DecodeContent(raw, &entry.fields[f], &why)) return where(n) + why;
    }
    // After the six fields, n points at the line that must close the entry.
    if (lines[n] != "\t</BHO>") return where(n) + "expected the end of the entry";
    ++n;
    // An entry is added only once all six fields have decoded, so entries never holds a partial
    // one.
    entries->push_back(std::move(entry));
  }
  // A text holding only the declaration and the dataroot tags passes every check above and is
  // refused here.
  if (entries->empty()) return "no entries";
  // The empty text means success; callers compare the result with "".
  return {};
}

// Whether every byte sequence outside ASCII is well-formed UTF-8 (shortest form, no
// surrogates, nothing above U+10FFFF).
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives
    // 2, 1110xxxx gives 3, 11110xxx gives 4. A continuation byte 10xxxxxx, or 11111xxx, in lead
    // position gives 0 and fails.
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 0;
    // This also refuses a sequence cut short by the end of the text.
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The smallest value each length may carry. A two-byte sequence holding less than 0x80 is an
    // overlong form and is refused. Index 0 is never reached, because length 0 has already
    // returned.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Changes ASCII a–z only, so bytes above 0x7F are left as they are. Used to group identifiers that
// differ only in letter case.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Binary mode lets CR LF reach the comparison unchanged. If the file cannot be opened, the result
// is empty, and the caller asserts against that.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// ---------------------------------------------------------------------------------------------
// The checker itself: one valid text, and mutations of it that each break one rule.

constexpr char kValid[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<dataroot version=\"1.2.3.4\" vendor=\"Plugwarden\" url=\"https://plugwarden.example/\" "
    "mail=\"support@plugwarden.example\" comments=\"BHO Database\">\r\n"
    "\t<BHO>\r\n"
    "\t\t<id>{AAAAAAAA-0000-0000-0000-000000000001}</id>\r\n"
    "\t\t<risk>L</risk>\r\n"
    "\t\t<type>BHO</type>\r\n"
    "\t\t<file>a.dll, b.dll</file>\r\n"
    "\t\t<desc>Tools &amp; more: <![CDATA[x]]></desc>\r\n"
    "\t\t<link></link>\r\n"
    "\t</BHO>\r\n"
    "</dataroot>";

// Replaces the first occurrence only. If from is absent, a failure is recorded, so a mutation that
// changed nothing cannot pass as a refusal.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(DatabaseLayoutChecker, AcceptsTheLayoutAndDecodesFields) {
  // The CDATA tail becomes three entities, so desc tests entity decoding alone. "Tools &amp; more
  // &lt;&gt; &quot;" must decode to Tools & more <> ".
  std::string text = Replace(kValid, "more: <![CDATA[x]]>", "more &lt;&gt; &quot;");
  std::vector<Entry> entries;
  ASSERT_EQ(ParseShippedText(text, &entries), "");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Id(), "{AAAAAAAA-0000-0000-0000-000000000001}");
  EXPECT_EQ(entries[0].fields[3], "a.dll, b.dll");
  EXPECT_EQ(entries[0].fields[4], "Tools & more <> \"");
  EXPECT_EQ(entries[0].fields[5], "");

  // The whole desc becomes one CDATA section, whose content is kept raw: '<' and '&' survive
  // undecoded.
  std::string cdata = Replace(kValid, "Tools &amp; more: <![CDATA[x]]>", "<![CDATA[a < b & c]]>");
  ASSERT_EQ(ParseShippedText(cdata, &entries), "");
  EXPECT_EQ(entries[0].fields[4], "a < b & c");
}

TEST(DatabaseLayoutChecker, RefusesEveryDepartureFromTheLayout) {
  const std::string valid = kValid;
  // Each case is kValid with one change. The test checks only that some error text comes back, not
  // which one. "fields out of order" swaps the risk and type lines using two nested replacements.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + valid},
      {"encoding named",
       Replace(valid, "version=\"1.0\"?>", "version=\"1.0\" encoding=\"UTF-8\"?>")},
      {"bare LF", Replace(valid, "</risk>\r\n", "</risk>\n")},
      {"bare CR", Replace(valid, "</type>\r\n", "</type>\r")},
      {"line end after dataroot", valid + "\r\n"},
      {"attributes reordered",
       Replace(valid, "vendor=\"Plugwarden\" url=\"https://plugwarden.example/\"",
               "url=\"https://plugwarden.example/\" vendor=\"Plugwarden\"")},
      {"comments changed", Replace(valid, "BHO Database", "Database")},
      {"start tag split", Replace(valid, " mail=", "\r\nmail=")},
      {"entry indented by blanks", Replace(valid, "\t<BHO>", "    <BHO>")},
      {"field indented once", Replace(valid, "\t\t<risk>", "\t<risk>")},
      {"fields out of order",
       Replace(Replace(valid, "<risk>L</risk>", "<type>BHO</type>"),
               "<type>BHO</type>\r\n\t\t<file>", "<risk>L</risk>\r\n\t\t<file>")},
      {"field missing", Replace(valid, "\t\t<link></link>\r\n", "")},
      {"empty field self-closed", Replace(valid, "<link></link>", "<link/>")},
      {"two fields on a line", Replace(valid, "</risk>\r\n\t\t<type>", "</risk><type>")},
      {"unescaped ampersand", Replace(valid, "&amp;", "&")},
      {"unescaped less-than", Replace(valid, "a.dll, b.dll", "a<b.dll")},
      {"unescaped greater-than", Replace(valid, "a.dll, b.dll", "a>b.dll")},
      {"numeric reference", Replace(valid, "&amp;", "&#xD6;")},
      {"entry end missing", Replace(valid, "\t</BHO>\r\n", "")},
      {"no entries", Replace(valid,
                             valid.substr(valid.find("\t<BHO>"),
                                          valid.find("</dataroot>") - valid.find("\t<BHO>")),
                             "")},
  };
  for (const auto& c : cases) {
    std::vector<Entry> entries;
    EXPECT_NE(ParseShippedText(c.text, &entries), "") << c.what;
  }
}

// The valid string mixes sequences of several lengths. Each bad sequence must be stopped by one of
// IsUtf8's checks on the lead byte, the length, the continuation bits or the value range.
TEST(DatabaseLayoutChecker, Utf8CheckKnowsWellFormedSequences) {
  EXPECT_TRUE(IsUtf8("plain \xE2\x84\xA2 \xC3\x96 \xC3\xB3 \xF0\x9F\x98\x80"));
  for (std::string_view bad : {std::string_view("\xD6"), std::string_view("\xC3"),
                               std::string_view("\xC0\xAF"), std::string_view("\xED\xA0\x80"),
                               std::string_view("\xF4\x90\x80\x80"), std::string_view("\x80")}) {
    EXPECT_FALSE(IsUtf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

// ---------------------------------------------------------------------------------------------
// The shipped text.

class NoMessages : public MessageTextService {
 public:
  // Returns empty text for every result, so the scanner gets no message wording.
  std::string FormatMessageText(Result) const override { return {}; }
};

class FailOnMessage : public Notifier {
 public:
  // Any message the scanner shows fails the running test, so loading the built-in database must
  // finish without notices.
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << "message: " << text; }
};

// Parses the embedded text once per suite. Entries is a function-local static, so it exists before
// SetUpTestSuite fills it. Each test's SetUp asserts the parse succeeded, so every test here stops
// at once if the shipped text breaks the layout.
class ShippedDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_error = new std::string(ParseShippedText(EmbeddedDatabaseText(), &Entries()));
  }
  static void TearDownTestSuite() {
    delete s_error;
    s_error = nullptr;
  }
  static std::vector<Entry>& Entries() {
    static std::vector<Entry> entries;
    return entries;
  }
  void SetUp() override { ASSERT_EQ(*s_error, "") << "the shipped text breaks the layout"; }

  static std::string* s_error;
};
std::string* ShippedDatabase::s_error = nullptr;

// EXPECT_TRUE on == avoids printing the whole database on a mismatch. The separate size comparison
// still reports the two lengths.
TEST_F(ShippedDatabase, ProgramCarriesTheFileByteForByte) {
  const std::string onDisk = ReadFile(PW_DATABASE_FILE);
  ASSERT_FALSE(onDisk.empty()) << PW_DATABASE_FILE;
  EXPECT_TRUE(EmbeddedDatabaseText() == onDisk);
  EXPECT_EQ(EmbeddedDatabaseText().size(), onDisk.size());
}

// The layout parse accepts any bytes inside field content, so XML well-formedness and UTF-8
// validity are checked over the whole text here.
TEST_F(ShippedDatabase, IsWellFormedXmlInUtf8) {
  XmlNavigator navigator;
  EXPECT_TRUE(navigator.SetDocument(EmbeddedDatabaseText()));
  EXPECT_TRUE(IsUtf8(EmbeddedDatabaseText()));
}

TEST_F(ShippedDatabase, FieldValuesAreValid) {
  // Braces around 8-4-4-4-12 hexadecimal digits, in either letter case.
  static const std::regex kClsid(
      "\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}");
  // Either empty (the outer '?') or an http or https address with no whitespace, angle brackets or
  // double quotes.
  static const std::regex kLink("(https?://[^\\s<>\"]+)?");
  // Risk and type must be exactly one of these strings.
  const std::set<std::string> risks = {"L", "O", "X"}, types = {"BHO", "TB", "BHO TB"};
  for (const Entry& e : Entries()) {
    SCOPED_TRACE("entry at line " + std::to_string(e.line) + " " + e.Id());
    EXPECT_TRUE(std::regex_match(e.Id(), kClsid));
    EXPECT_EQ(risks.count(e.Risk()), 1u) << e.Risk();
    EXPECT_EQ(types.count(e.fields[2]), 1u) << e.fields[2];
    EXPECT_TRUE(std::regex_match(e.fields[5], kLink)) << e.fields[5];
    EXPECT_FALSE(e.fields[4].empty());
    // No field may hold TAB, CR or LF, or begin or end with a blank. The desc field must also be
    // non-empty.
    for (const std::string& field : e.fields) {
      EXPECT_EQ(field.find_first_of("\t\r\n"), std::string::npos) << field;
      EXPECT_TRUE(field.empty() || (field.front() != ' ' && field.back() != ' ')) << field;
    }
  }
}

// Once an entry with risk "X" appears, every later entry must also have risk "X". Each later entry
// with another risk is reported against the first "X" entry.
TEST_F(ShippedDatabase, OrdinaryAndOptionalEntriesPrecedeUnwantedOnes) {
  const Entry* firstUnwanted = nullptr;
  for (const Entry& e : Entries()) {
    if (e.Risk() == "X") {
      if (firstUnwanted == nullptr) firstUnwanted = &e;
    } else if (firstUnwanted != nullptr) {
      ADD_FAILURE() << e.Id() << " (risk " << e.Risk() << ", line " << e.line
                    << ") comes after the unwanted " << firstUnwanted->Id();
    }
  }
}

// Lookups compare exactly, so a second entry for an identifier would never be read: the
// generator refuses one, and so does this check.
TEST_F(ShippedDatabase, NoIdentifierIsListedTwice) {
  // emplace keeps the first line seen, so a repeat reports both its own line and the first. The
  // comparison is exact, so identifiers differing only in case count as different here.
  std::map<std::string, std::size_t> firstLine;
  for (const Entry& e : Entries()) {
    auto [it, fresh] = firstLine.emplace(e.Id(), e.line);
    EXPECT_TRUE(fresh) << e.Id() << " at line " << e.line << " repeats line " << it->second;
  }
}

// Identifiers that differ only in case may both appear. Every field after the identifier must then
// equal the first such entry's fields.
TEST_F(ShippedDatabase, LetterCaseFormsOfAnIdentifierCarryTheSameData) {
  std::map<std::string, const Entry*> byUpper;
  for (const Entry& e : Entries()) {
    auto [it, fresh] = byUpper.emplace(Upper(e.Id()), &e);
    if (fresh) continue;
    for (std::size_t f = 1; f < kFieldCount; ++f) {
      EXPECT_EQ(e.fields[f], it->second->fields[f])
          << kFields[f] << " of " << e.Id() << " differs from " << it->second->Id();
    }
  }
}

// Loads the database through ObjectScanner as the program does. Each distinct identifier is looked
// up once, and the result must come from the built-in database with that identifier's fields.
TEST_F(ShippedDatabase, LookupFindsEveryEntryWithExactlyItsFields) {
  InMemoryRegistry registry;
  NoMessages messages;
  FailOnMessage notifier;
  ObjectScanner scanner(registry, messages, notifier);
  ASSERT_TRUE(scanner.LoadDatabase());  // the embedded text, as the program loads it

  // The first entry for each exact identifier, matching the NoIdentifierIsListedTwice rule.
  std::map<std::string, const Entry*> first;  // the entry a lookup must yield
  for (const Entry& e : Entries()) first.emplace(e.Id(), &e);
  for (const auto& [id, entry] : first) {
    DatabaseMatch match = scanner.Databases().Find(id);
    ASSERT_TRUE(match) << id;
    EXPECT_EQ(match.database, kBuiltInDatabaseName) << id;
    // The loaded entry has no identifier slot, so its index f - 1 lines up with Entry field f;
    // risk is slot 0 there. present must be true even for an empty link.
    for (std::size_t f = 1; f < kFieldCount; ++f) {
      EXPECT_EQ(match.entry->fields[f - 1], entry->fields[f]) << kFields[f] << " of " << id;
      EXPECT_TRUE(match.entry->present[f - 1]) << kFields[f] << " of " << id;
    }
  }
}

}  // namespace
}  // namespace pw
