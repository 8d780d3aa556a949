/*
 * Checks ParseWineRegistry, which turns the text of a Wine registry file into a tree of keys, and
 * FindWineValue, which reads one value of a key from the same bytes on demand. Children and
 * ValueOf walk a path one folded name at a time with FindChild, starting from key 0, the top, so
 * every lookup here ignores letter case. The tests cover the header line, keys implied by deeper
 * paths, Wine's subkey order, merged spellings, escapes in names, skipped malformed sections,
 * truncated and huge input, and every value form Wine writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/KeyNames.h"
#include "platform/wine/WineRegistryFile.h"

namespace pw {
namespace {

// The header with its newline; sizeof kHeader - 2 is its length without the newline and the
// terminating zero, which is 23.
constexpr char kHeader[] = "WINE REGISTRY Version 2\n";

// The names of the subkeys of the key at path ("" for the top), in enumeration order;
// {"<missing>"} when the path does not exist.
std::vector<std::string> Children(const WineKeyTree& tree, const std::string& path) {
  // Key 0 is the top of the tree; an empty path lists its children.
  std::uint32_t key = 0;
  std::size_t start = 0;
  // Each pass takes the next name up to a backslash or the end. After the last name, start passes
  // the end: for "A\B" the names are "A" then "B", then start is 4 and the loop stops.
  while (!path.empty() && start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    auto child = tree.FindChild(key, FoldKeyName(Utf8ToUtf16(path.substr(start, end - start))));
    // The sentinel keeps a missing path apart from a key with no subkeys, which gives an empty
    // list.
    if (!child) return {"<missing>"};
    key = *child;
    start = end + 1;
  }
  std::vector<std::string> names;
  for (std::uint32_t child : tree.keys[key].children) names.push_back(tree.keys[child].name);
  return names;
}

// The body is parsed after the header line.
WineFileContents Parse(const std::string& body) { return ParseWineRegistry(kHeader + body); }

TEST(WineRegistryFileTest, AcceptsOnlyWinesHeaderLine) {
  struct Case {
    const char* what;
    std::string bytes;
    WineFileStatus status;
  };
  // Only the exact header line at the very start is accepted, followed by LF, CRLF or nothing. A
  // byte order mark, a blank line first, or text after the version each make the file not a
  // registry.
  const Case cases[] = {
      {"header alone", "WINE REGISTRY Version 2", WineFileStatus::kRead},
      {"header and newline", "WINE REGISTRY Version 2\n", WineFileStatus::kRead},
      {"written on Windows", "WINE REGISTRY Version 2\r\n[A] 1\r\n", WineFileStatus::kRead},
      {"empty file", "", WineFileStatus::kNotRegistry},
      {"older version", "WINE REGISTRY Version 1\n[A]\n", WineFileStatus::kNotRegistry},
      {"regedit export", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n", WineFileStatus::kNotRegistry},
      {"byte order mark", "\xEF\xBB\xBFWINE REGISTRY Version 2\n", WineFileStatus::kNotRegistry},
      {"header not first", "\nWINE REGISTRY Version 2\n", WineFileStatus::kNotRegistry},
      {"trailing text", "WINE REGISTRY Version 2 extra\n", WineFileStatus::kNotRegistry},
      {"binary", std::string("\x00\x01\xFF\xFEregf\x00\x00", 10), WineFileStatus::kNotRegistry},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWineRegistry(c.bytes).status, c.status) << c.what;
  }
  // The CRLF file's key is named A, so the carriage return stays out of the name.
  EXPECT_EQ(Children(ParseWineRegistry(cases[2].bytes).tree, ""), std::vector<std::string>{"A"});
}

TEST(WineRegistryFileTest, ReadsKeysAndMakesTheParentsTheirPathsImply) {
  // Shaped like a real system.reg: comments, options, values of every kind (one continued
  // over two lines), timestamps after the section names; no section for "Software" itself.
  WineFileContents contents = Parse(
      ";; All keys relative to \\\\Machine\n"
      "\n"
      "#arch=win64\n"
      "\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer] 1700000000\n"
      "#time=1da2b3c4d5e6f70\n"
      "@=\"default\"\n"
      "\"Value [with] brackets\"=\"[NotAKey]\"\n"
      "\"Binary\"=hex:00,01,02,\\\n"
      "  03,04\n"
      "\"Number\"=dword:00000001\n"
      "\n"
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Browser Helper "
      "Objects\\\\{AAAAAAAA-0000-0000-0000-000000000001}] 1700000001\n"
      "[System\\\\CurrentControlSet] 1700000002\n"
      "#link\n"
      "\"SymbolicLinkValue\"=hex(6):5c,00\n");
  // The value line whose name and data hold brackets is not read as a section, so NotAKey below is
  // missing. Software and Microsoft exist only because deeper paths imply them.
  ASSERT_EQ(contents.status, WineFileStatus::kRead);
  EXPECT_EQ(contents.skippedSections, 0u);
  const WineKeyTree& tree = contents.tree;
  EXPECT_EQ(Children(tree, ""), (std::vector<std::string>{"Software", "System"}));
  EXPECT_EQ(Children(tree, "Software"), std::vector<std::string>{"Microsoft"});
  EXPECT_EQ(Children(tree, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer"),
            std::vector<std::string>{"Browser Helper Objects"});
  // SOFTWARE finds the key written as Software, because names are folded before lookup.
  EXPECT_EQ(Children(tree,
                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
                     "Objects"),
            std::vector<std::string>{"{AAAAAAAA-0000-0000-0000-000000000001}"});
  // A key with no subkeys gives an empty list, not the missing sentinel.
  EXPECT_EQ(Children(tree, "System\\CurrentControlSet"), std::vector<std::string>{});
  EXPECT_EQ(Children(tree, "NotAKey"), std::vector<std::string>{"<missing>"});
}

TEST(WineRegistryFileTest, OrdersSubkeysAsWineDoesWhateverTheFileOrder) {
  // Wine compares lower-cased units, shorter names first: "a_" (0x5F) sorts before "ab"
  // (0x62) although "AB" (0x42) would come first if upper case were compared.
  WineFileContents contents = Parse(
      "[K\\\\beta]\n[K\\\\AB]\n[K\\\\Alpha]\n[K\\\\a_]\n[K\\\\alpha2]\n[K\\\\Zulu]\n"
      "[K\\\\b]\n[K\\\\\\xe9t\\xe9]\n[K\\\\Eta]\n[K\\\\10]\n[K\\\\9]\n");
  // Unit by unit, digits come before letters, so "10" precedes "9". A name comes before longer
  // names that begin with it, so "b" precedes "beta". The non-ASCII name sorts last, after "Zulu".
  EXPECT_EQ(Children(contents.tree, "K"),
            (std::vector<std::string>{"10", "9", "a_", "AB", "Alpha", "alpha2", "b", "beta", "Eta",
                                      "Zulu", "\xC3\xA9t\xC3\xA9"}));
}

TEST(WineRegistryFileTest, SpellingsOfOneNameAreOneKeyNamedAsFirstWritten) {
  // Software, SOFTWARE and software are one key whose children come from all three sections; the
  // two accented spellings fold together as well, so folding reaches past ASCII.
  WineFileContents contents = Parse(
      "[Software\\\\Classes] 1\n[SOFTWARE\\\\Microsoft] 2\n[software\\\\classes\\\\CLSID] 3\n"
      "[\\x00c9COLE\\\\A]\n[\\x00e9cole\\\\B]\n");
  // Each merged key keeps the spelling of its first section.
  EXPECT_EQ(Children(contents.tree, ""), (std::vector<std::string>{"Software",
                                                                   "\xC3\x89"
                                                                   "COLE"}));
  EXPECT_EQ(Children(contents.tree, "Software"),
            (std::vector<std::string>{"Classes", "Microsoft"}));
  // Found by a spelling that no section uses.
  EXPECT_EQ(Children(contents.tree, "SOFTWARE\\CLASSES"), std::vector<std::string>{"CLSID"});
  EXPECT_EQ(Children(contents.tree,
                     "\xC3\xA9"
                     "cole"),
            (std::vector<std::string>{"A", "B"}));
}

TEST(WineRegistryFileTest, TurnsWinesEscapesBackIntoNames) {
  struct Case {
    const char* section;  // as written after "[K\\"
    const char* name;     // UTF-8
  };
  // A lone surrogate of either kind becomes U+FFFD, while a high surrogate directly followed by a
  // low one makes one character. Octal escapes stop after three digits, so \0102 is \b then 2. A
  // raw byte that is not valid UTF-8 also becomes U+FFFD.
  const Case cases[] = {
      {"caf\\xe9]", "caf\xC3\xA9"},  // short hex escape, next is no digit
      {"\\x00e9a]",
       "\xC3\xA9"
       "a"},                                            // four digits because 'a' is one
      {"\\x4e2d\\x6587]", "\xE4\xB8\xAD\xE6\x96\x87"},  // CJK
      {"\\xd83d\\xde00]", "\xF0\x9F\x98\x80"},          // a surrogate pair
      {"\\xd83d]", "\xEF\xBF\xBD"},                     // a lone surrogate
      {"\\xde65x\\xd83d\\xd83d\\xde00]",
       "\xEF\xBF\xBD"
       "x\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\\[x\\]]", "[x]"},           // escaped brackets
      {"tab\\there]", "tab\there"},  // C escapes
      {"\\a\\b\\e\\f\\n\\r\\v]", "\a\b\x1B\f\n\r\v"},
      {"\\101\\0102]", "A\b2"},           // octal: three digits at most
      {"\\x]", "x"},                      // \x without digits is an x
      {"\\q\\\"]", "q\""},                // other escapes stand for themselves
      {"raw \xC3\xA9]", "raw \xC3\xA9"},  // UTF-8 written by hand
      {"raw \xE9]", "raw \xEF\xBF\xBD"},  // not UTF-8
      // A backslash before a raw non-ASCII character: the character stands for itself.
      {"caf\\\xC3\xA9]", "caf\xC3\xA9"},
      {"\\\xE4\xB8\xAD\\\xE6\x96\x87x]", "\xE4\xB8\xAD\xE6\x96\x87x"},
      {"\\\xE9]", "\xEF\xBF\xBD"},
      {"sp ace ] 123", "sp ace "},  // the timestamp is not in the name
  };
  for (const Case& c : cases) {
    // Each case is a file of its own, with a single section below K.
    WineFileContents contents = Parse(std::string("[K\\\\") + c.section + "\n");
    EXPECT_EQ(contents.skippedSections, 0u) << c.section;
    EXPECT_EQ(Children(contents.tree, "K"), std::vector<std::string>{c.name}) << c.section;
    // The key is found again by the name it is listed with.
    EXPECT_EQ(Children(contents.tree, std::string("K\\") + c.name), std::vector<std::string>{})
        << c.section;
  }
}

TEST(WineRegistryFileTest, RepeatedSeparatorsCountAsOne) {
  // The file has a leading, a doubled and a trailing separator, then an empty section. None of
  // them counts as skipped, and only A and B are made.
  WineFileContents contents = Parse("[\\\\A\\\\\\\\B\\\\]\n[]\n");
  EXPECT_EQ(contents.skippedSections, 0u);
  EXPECT_EQ(Children(contents.tree, ""), std::vector<std::string>{"A"});
  EXPECT_EQ(Children(contents.tree, "A"), std::vector<std::string>{"B"});
}

TEST(WineRegistryFileTest, SkipsMalformedSectionsAndReadsTheRest) {
  // A name of exactly the limit in UTF-16 units; the "name too long" case adds one unit and is
  // rejected.
  const std::string longest(kMaxKeyNameUnits, 'n');
  struct Case {
    const char* what;
    std::string line;
  };
  // Each bad line sits between two good sections and must be the only one skipped; the NUL comes
  // from the octal escape \0.
  const Case cases[] = {
      {"no closing bracket", "[K\\\\Open"}, {"escaped closing bracket only", "[K\\\\Open\\]"},
      {"dangling escape", "[K\\\\Open\\"},  {"name too long", "[K\\\\" + longest + "x]"},
      {"NUL in a name", "[K\\\\a\\0b]"},
  };
  for (const Case& c : cases) {
    WineFileContents contents = Parse("[K\\\\Before]\n" + c.line + "\n[K\\\\After]\n");
    EXPECT_EQ(contents.status, WineFileStatus::kRead) << c.what;
    EXPECT_EQ(contents.skippedSections, 1u) << c.what;
    // After comes before Before: the order is the tree's, not the file's.
    EXPECT_EQ(Children(contents.tree, "K"), (std::vector<std::string>{"After", "Before"}))
        << c.what;
  }
  // The longest name the registry allows is kept.
  WineFileContents longestName = Parse("[K\\\\" + longest + "]\n");
  EXPECT_EQ(Children(longestName.tree, "K"), std::vector<std::string>{longest});
}

TEST(WineRegistryFileTest, TruncatedFilesReadTheirWholeSections) {
  // Three sections; every prefix of this file, down to zero bytes, is parsed below.
  const std::string file = std::string(kHeader) +
                           "[Software\\\\A] 1\n\"v\"=\"x\"\n[Software\\\\B\\\\C] 2\n"
                           "[Software\\\\D\\\\E\\\\F] 3\n";
  for (std::size_t size = 0; size <= file.size(); ++size) {
    WineFileContents contents = ParseWineRegistry(std::string_view(file).substr(0, size));
    // A prefix shorter than the header without its newline, 23 bytes, is not a registry; the
    // header alone, with or without the newline, is.
    if (size < sizeof kHeader - 2) {
      EXPECT_EQ(contents.status, WineFileStatus::kNotRegistry) << size;
      continue;
    }
    ASSERT_EQ(contents.status, WineFileStatus::kRead) << size;
    // Every key present is one the full file has, with its full name.
    for (const WineKey& key : contents.tree.keys) {
      if (key.name.empty()) continue;
      EXPECT_NE(file.find(key.name), std::string::npos) << size << " " << key.name;
    }
  }
  WineFileContents cut = ParseWineRegistry(file.substr(0, file.find("\\\\F]") + 2));
  EXPECT_EQ(cut.skippedSections, 1u);
  EXPECT_EQ(Children(cut.tree, "Software"), (std::vector<std::string>{"A", "B"}));
}

TEST(WineRegistryFileTest, HugeLinesDeepPathsAndGarbageEndCleanly) {
  // A 1 MB section line without its bracket, a 1 MB value line, a path 100000 keys deep
  // and binary bytes after a good header.
  std::string deep = "[";
  // 100000 levels of d, then end: with the top key that makes 100002 keys.
  for (int i = 0; i < 100000; ++i) deep += "d\\\\";
  deep += "end]\n";
  std::string garbage;
  // Bytes made by a fixed formula, so every run parses the same garbage.
  for (int i = 0; i < 65536; ++i) garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
  WineFileContents contents =
      Parse("[" + std::string(1 << 20, 'x') + "\n\"v\"=\"" + std::string(1 << 20, 'y') + "\"\n" +
            deep + garbage + "\n[Good]\n");
  ASSERT_EQ(contents.status, WineFileStatus::kRead);
  // At least the unbracketed 1 MB line is skipped; the value line, the deep path and the garbage
  // may add more.
  EXPECT_GE(contents.skippedSections, 1u);
  // The top, 100000 d keys and end make 100002, and Good adds one more, so the bound holds with
  // room.
  EXPECT_GE(contents.tree.keys.size(), 100002u);
  std::vector<std::string> top = Children(contents.tree, "");
  EXPECT_NE(std::find(top.begin(), top.end(), "Good"), top.end());
  EXPECT_NE(std::find(top.begin(), top.end(), "d"), top.end());
}

// The value named name (empty: the default) of the key at path, as FindWineValue reads it.
std::optional<WineValue> ValueOf(const std::string& file, const std::string& path,
                                 const std::string& name) {
  // Parses the file again for each lookup; FindWineValue then reads from these same bytes at the
  // key's valuesAt.
  WineFileContents contents = ParseWineRegistry(file);
  std::uint32_t key = 0;
  std::size_t start = 0;
  while (!path.empty() && start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    auto child =
        contents.tree.FindChild(key, FoldKeyName(Utf8ToUtf16(path.substr(start, end - start))));
    if (!child) return std::nullopt;
    key = *child;
    start = end + 1;
  }
  WineValue value;
  // The value name is folded like key names, so value names are found without regard to case; an
  // empty name means the default value.
  if (!FindWineValue(file, contents.tree.keys[key].valuesAt, FoldKeyName(Utf8ToUtf16(name)),
                     &value)) {
    return std::nullopt;
  }
  return value;
}

// UTF-16LE bytes with a terminating zero unit, the form string data is compared in: u"AB" gives 41
// 00 42 00 00 00.
std::vector<std::uint8_t> Wide(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

TEST(WineRegistryFileTest, ReadsValuesInEveryFormWineWrites) {
  // One key with every value form, a subkey and a second key, all read back by the cases below.
  const std::string file = std::string(kHeader) +
                           "\n[Software\\\\Classes\\\\CLSID\\\\{A}] 1700000000\n"
                           "#time=1d9a0b0c0d0e0f0\n"
                           "@=\"Alpha \\\"quoted\\\" \\\\ back\"\n"
                           "\"ThreadingModel\"=\"Both\"\n"
                           "\"Expand\"=str(2):\"%SystemRoot%\\\\a.dll\"\n"
                           "\"Multi\"=str(7):\"one\\0two\\0\"\n"
                           "\"Count\"=dword:0000002a\n"
                           "\"Raw\"=hex:01,02,ff\n"
                           "\"HexExpand\"=hex(2):25,00,41,00,25,00,00,00\n"
                           "\"Long\"=hex(2):41,00,42,00,43,00,\\\n"
                           "  44,00,00,00\n"
                           "\"Escapes\"=\"tab\\there \\x00e9t\\xe9 \\a\"\n"
                           "\"Empty\"=\"\"\n"
                           "\"twice\"=\"first\"\n"
                           "\"TWICE\"=\"second\"\n"
                           "\"Broken\"=str(2):\"no end\n"
                           "\"Odd\"=unknown:12\n"
                           "[Software\\\\Classes\\\\CLSID\\\\{A}\\\\InprocServer32] 1700000000\n"
                           "@=\"C:\\\\windows\\\\a.dll\"\n"
                           "[Software\\\\Classes\\\\CLSID\\\\{B}] 1700000000\n"
                           "\"NotDefault\"=\"x\"\n";
  const std::string a = "Software\\Classes\\CLSID\\{A}";
  struct Case {
    const char* what;
    std::string path, name;
    std::optional<std::uint32_t> type;  // nullopt: no such value
    std::vector<std::uint8_t> data = {};
  };
  // The types are the registry's numbers: 1 string, 2 expandable string, 3 binary, 4 dword, 7
  // multi-string. hex(2) data is kept as written, so 25,00,41,00,25,00,00,00 equals Wide(u"%A%").
  // A dword is stored little-endian, 0000002a as 2a 00 00 00, and hex adds no terminator.
  const std::vector<Case> cases = {
      {"default, with escapes", a, "", 1, Wide(u"Alpha \"quoted\" \\ back")},
      {"named", a, "threadingmodel", 1, Wide(u"Both")},
      {"str(2)", a, "Expand", 2, Wide(u"%SystemRoot%\\a.dll")},
      {"str(7) with zeros inside", a, "Multi", 7, Wide(std::u16string(u"one\0two\0", 8))},
      {"dword", a, "Count", 4, {0x2a, 0, 0, 0}},
      {"hex", a, "Raw", 3, {1, 2, 0xff}},
      {"hex(2)", a, "HexExpand", 2, Wide(u"%A%")},
      {"hex continued on the next line", a, "Long", 2, Wide(u"ABCD")},
      {"C and hex escapes", a, "Escapes", 1, Wide(u"tab\there \u00e9t\u00e9 \a")},
      {"empty string", a, "Empty", 1, Wide(u"")},
      {"named twice: the last wins", a, "Twice", 1, Wide(u"second")},
      {"unterminated string", a, "Broken", std::nullopt},
      {"unknown form", a, "Odd", std::nullopt},
      {"absent", a, "Nothing", std::nullopt},
      {"the next section's value is not ours", a, "NotDefault", std::nullopt},
      {"subkey's default", a + "\\InprocServer32", "", 1, Wide(u"C:\\windows\\a.dll")},
      {"no default value", "Software\\Classes\\CLSID\\{B}", "", std::nullopt},
      {"key without a section", "Software\\Classes", "", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<WineValue> value = ValueOf(file, c.path, c.name);
    // Presence must match first; a missing value has no type or data to compare.
    ASSERT_EQ(value.has_value(), c.type.has_value()) << c.what;
    if (!value) continue;
    EXPECT_EQ(value->type, *c.type) << c.what;
    EXPECT_EQ(value->data, c.data) << c.what;
  }
}

TEST(WineRegistryFileTest, ValuesOfTruncatedOrGarbledFilesEndCleanly) {
  const std::string good =
      std::string(kHeader) + "[K] 1\n@=hex(2):41,00,\\\n  42,00,00,00\n\"S\"=str(2):\"abc\"\n";
  // Every cut from the end of the header onward is looked up; the test only checks that the reads
  // return.
  for (std::size_t cut = std::string(kHeader).size(); cut <= good.size(); ++cut) {
    std::string file = good.substr(0, cut);
    (void)ValueOf(file, "K", "");
    (void)ValueOf(file, "K", "S");
  }
  // Each of these gives no value rather than a partial one: a byte that is not a hex digit, a
  // continuation backslash not at the end of its line, a dword of nine digits, str(2) without its
  // colon, and text after the closing quote.
  EXPECT_FALSE(ValueOf(std::string(kHeader) + "[K] 1\n@=hex:4\x01,00\n", "K", ""));
  EXPECT_FALSE(ValueOf(std::string(kHeader) + "[K] 1\n@=hex:41,\\ x\n", "K", ""));
  EXPECT_FALSE(ValueOf(std::string(kHeader) + "[K] 1\n@=dword:123456789\n", "K", ""));
  EXPECT_FALSE(ValueOf(std::string(kHeader) + "[K] 1\n@=str(2)\"x\"\n", "K", ""));
  EXPECT_FALSE(ValueOf(std::string(kHeader) + "[K] 1\n@=\"x\" trailing\n", "K", ""));
}

}  // namespace
}  // namespace pw
