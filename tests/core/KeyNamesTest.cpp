/*
 * Checks the KeyNames text helpers: conversion between UTF-8 and UTF-16 both ways, replacement of
 * malformed input by U+FFFD, case folding of single UTF-16 units and of whole names, and that
 * InMemoryRegistry matches key and value names the same way KeyNamesEqual does. Each test walks a
 * table of cases through one helper and compares the result with the expected text. The case's
 * label is streamed into each failure message.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/KeyNames.h"
#include "platform/memory/InMemoryRegistry.h"

namespace pw {
namespace {

// Every pair must convert in both directions, from empty text up to a four-byte UTF-8 sequence
// whose UTF-16 form is a surrogate pair.
TEST(KeyNamesTest, ConvertsBetweenUtf8AndUtf16) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"Browser Helper Objects", u"Browser Helper Objects"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE4\xB8\xAD", u"\u4E2D"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

// Each malformed run becomes a single U+FFFD, and the valid units around it are kept, so a cut
// sequence costs one replacement and not one per byte.
TEST(KeyNamesTest, MalformedTextBecomesReplacementCharacters) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"cut sequence at end", "a\xE4\xB8", u"a\uFFFD"},
      {"cut sequence inside", "\xE4\xB8z", u"\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"invalid lead", "\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.what;
  // In the other direction, a lone high or low surrogate becomes the three-byte UTF-8 form of
  // U+FFFD, and a following unit is still converted.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800}) + u"a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})), "\xEF\xBF\xBD");

  // ReplaceLoneSurrogates works in place. The stray low surrogate and the trailing high surrogate
  // are replaced, while the well-formed pair between them is kept whole.
  std::u16string lone = u"a";
  lone += char16_t{0xDC00};
  lone += u"\U0001F600";
  lone += char16_t{0xD800};
  ReplaceLoneSurrogates(&lone);
  EXPECT_EQ(lone, u"a\uFFFD\U0001F600\uFFFD");
}

// Each upper-case unit must fold to its partner, and each lower-case unit must fold to itself.
// Some partners lie outside their block: U+0178 folds to U+00FF and U+0130 to a plain ASCII i.
TEST(KeyNamesTest, FoldsLettersOfTheCommonScriptsToLowerCase) {
  struct Case {
    char16_t upper, lower;
  };
  const Case cases[] = {
      {u'A', u'a'},           {u'Z', u'z'},           {u'\u00C0', u'\u00E0'},
      {u'\u00DE', u'\u00FE'}, {u'\u0178', u'\u00FF'}, {u'\u0100', u'\u0101'},
      {u'\u0139', u'\u013A'}, {u'\u0179', u'\u017A'}, {u'\u0130', u'i'},
      {u'\u0391', u'\u03B1'}, {u'\u0386', u'\u03AC'}, {u'\u038F', u'\u03CE'},
      {u'\u0401', u'\u0451'}, {u'\u042F', u'\u044F'}, {u'\u04C1', u'\u04C2'},
      {u'\u0531', u'\u0561'}, {u'\u1E00', u'\u1E01'}, {u'\u1EA0', u'\u1EA1'},
      {u'\uFF21', u'\uFF41'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldKeyUnit(c.upper), c.lower) << std::hex << int(c.upper);
    EXPECT_EQ(FoldKeyUnit(c.lower), c.lower) << std::hex << int(c.lower);
  }
  // Not letters, or no case: unchanged.
  for (char16_t unit : {u'_', u'@', u'[', u'{', u'0', u'\u00D7', u'\u00F7', u'\u4E2D'}) {
    EXPECT_EQ(FoldKeyUnit(unit), unit) << std::hex << int(unit);
  }
  // FoldKeyName folds each unit of the name and leaves the backslash separator as it is.
  EXPECT_EQ(FoldKeyName(u"SOFTWARE\\Microsoft"), u"software\\microsoft");
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

// The in-memory registry finds keys and values as a Wine prefix or a hive does: letters of every
// script FoldKeyUnit knows compare without regard to case, others stay distinct.
TEST(KeyNamesTest, InMemoryRegistryComparesNamesAsTheRealBackends) {
  struct Case {
    const char* stored;
    const char* asked;
    bool found;
  };
  // Folding goes one unit at a time, so a single unit never matches two, and a Greek capital never
  // matches the Latin letter it looks like.
  const Case cases[] = {
      {"Software", "SOFTWARE", true},
      {"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", "\xCE\xB1\xCE\x98\xCE\x89\xCE\x9D\xCE\x91",
       true},                                                          // Αθήνα / αΘΉΝΑ
      {"\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\xBC\xD0\x98\xD0\xA0", true},  // Мир / мИР
      {"\xC3\x84rger", "\xC3\xA4RGER", true},                          // Ärger / äRGER
      {"\xCE\x91", "A", false},  // Greek capital alpha is not Latin A
      {"Straße", "STRASSE", false},
  };
  // Each case starts with a fresh registry. The value is stored under Top and asked for under top,
  // so the parent key's name is also matched without regard to case.
  for (const Case& c : cases) {
    InMemoryRegistry registry;
    registry.SetString(std::string("Top\\") + c.stored, c.stored, "x");
    RegKey root = 0, key = 0;
    ASSERT_EQ(registry.ConnectRegistry(u"", &root), kErrorSuccess);
    Result opened = registry.OpenKey(root, std::string("top\\") + c.asked, 0, kKeyQueryValue, &key);
    // OpenKey and KeyNamesEqual must agree on every case. When the key is found, the value must
    // also be readable under the spelling that was asked.
    EXPECT_EQ(opened == kErrorSuccess, c.found) << c.asked;
    EXPECT_EQ(KeyNamesEqual(c.stored, c.asked), c.found) << c.asked;
    if (opened != kErrorSuccess) continue;
    RegValue value;
    EXPECT_EQ(registry.QueryValue(key, c.asked, 64, &value), kErrorSuccess) << c.asked;
    registry.CloseKey(key);
  }
}

}  // namespace
}  // namespace pw
