/*
 * Drives ObjectScanner over an InMemoryRegistry and checks what it writes into an XML results
 * document, plus its WalkError and ConnectResult codes, open handle counts and notifier messages.
 * A fixture owns the registry, message source, notifier and a scanner loaded with a two-entry
 * database. Its Scan helper clears the results, runs ScanRegistry and reads the records back.
 * Later tests compare the one-open scan with the level-by-level walk through test helpers. They
 * also check both registry views with their class reads, decoding of string values, and the
 * key-path table the walk follows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ViewFixture.h"
#include "WalkComparison.h"
#include "platform/PlatformServices.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ObjectScanner.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

// The key whose direct subkeys are recorded, relative to the machine root; tests also build it in
// other letter cases.
constexpr char kBhoPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
// Has a full database entry, including a file.
constexpr char kKnownId[] = "{11111111-2222-3333-4444-555555555555}";
// Its entry lacks a file field and has an empty link, which is how the empty file attribute case
// arises.
constexpr char kNoFileId[] = "{22222222-2222-3333-4444-555555555555}";

// Fields of each entry appear in the order risk, type, file, desc, link.
constexpr char kDatabase[] =
    "<?xml version=\"1.0\"?><dataroot>"
    "<BHO><id>{11111111-2222-3333-4444-555555555555}</id><risk>L</risk><type>BHO</type>"
    "<file>good.dll</file><desc>Good</desc><link>http://good</link></BHO>"
    "<BHO><id>{22222222-2222-3333-4444-555555555555}</id><risk>X</risk><type>TB</type>"
    "<desc>Bad</desc><link></link></BHO>"
    "</dataroot>";

// Each test gets a new registry and scanner. The database is loaded once in the constructor, and
// its result is not checked here; the known-object assertions would fail if it did not load.
class ObjectScannerTest : public ::testing::Test {
 protected:
  ObjectScannerTest() : scanner(registry, messages, notifier) {
    scanner.LoadDatabase(kDatabase, sizeof kDatabase - 1);
  }
  std::string Bho(const std::string& name) { return std::string(kBhoPath) + "\\" + name; }
  // ScanRegistry writes into results, so the document is emptied first. Otherwise a second Scan in
  // one test would read earlier records. The return is ScanRegistry's own: 1 once connected, 0
  // when the connection fails, as the tests below expect.
  int Scan(const std::string& machine = "") {
    results.SetDocument("");
    int result = scanner.ScanRegistry(results, machine);
    records = ReadResults(results);
    return result;
  }
  std::vector<std::string> Ids() const {
    std::vector<std::string> ids;
    for (const ObjectRecord& r : records) ids.push_back(r.id);
    return ids;
  }
  // Rewinds first, because FindElement searches on from the navigator's current place.
  bool HasRoot() {
    results.ResetPosition();
    return results.FindElement("BrowserHelperObjects");
  }

  // Declared before scanner, so members initialised in declaration order are constructed before
  // the scanner takes references to them.
  InMemoryRegistry registry;
  test::FakeMessages messages;
  test::RecordingNotifier notifier;
  ObjectScanner scanner;
  XmlNavigator results;
  std::vector<ObjectRecord> records;
};

// Sibling keys under SOFTWARE and a key below an object are decoys. Only the direct subkeys of the
// collected key may appear, and the expected order is the order they were added, which is the
// order this registry enumerates them.
TEST_F(ObjectScannerTest, RecordsEverySubkeyInEnumerationOrderWithItsRating) {
  registry.AddKey("SAM\\Domains");
  registry.AddKey("SOFTWARE\\Classes\\CLSID");
  registry.AddKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
  registry.AddKey(Bho("{99999999-0000-0000-0000-000000000000}"));
  registry.AddKey(Bho(kNoFileId));
  // Adding this path also creates kKnownId's own key, which is recorded, while Below and Deeper
  // are not.
  registry.AddKey(Bho(kKnownId) + "\\Below\\Deeper");  // never visited
  registry.AddKey(Bho("not a class id"));

  // The machine name reaches ConnectRegistry unchanged, as UTF-16.
  EXPECT_EQ(Scan("10.1.2.3"), 1);
  EXPECT_EQ(registry.ConnectedMachines().back(), u"10.1.2.3");
  ASSERT_EQ(Ids(), (std::vector<std::string>{"{99999999-0000-0000-0000-000000000000}", kNoFileId,
                                             kKnownId, "not a class id"}));
  EXPECT_FALSE(records[0].known);
  // An unknown object gets empty strings in every field, not any placeholder.
  EXPECT_EQ(records[0].risk + records[0].type + records[0].file + records[0].desc + records[0].link,
            "");
  // Reads the XML directly to see attributes, which ObjectRecord cannot show. The first BHO is the
  // unknown id, and the second is kNoFileId.
  results.ResetPosition();
  results.FindElement("BrowserHelperObjects");
  results.IntoElement();
  results.FindElement("BHO");
  EXPECT_FALSE(results.HasAttribute("risk"));  // an unknown object carries its id alone
  results.FindElement("BHO");
  EXPECT_TRUE(results.HasAttribute("file"));  // known without a file field: empty attribute
  EXPECT_EQ(results.GetAttribute("file"), "");

  EXPECT_TRUE(records[1].known);
  EXPECT_EQ(records[1].risk, "X");
  EXPECT_EQ(records[1].type, "TB");
  EXPECT_EQ(records[1].desc, "Bad");
  EXPECT_EQ(records[2].file, "good.dll");
  EXPECT_EQ(records[2].link, "http://good");
  // Every key the scan opened has been closed again.
  EXPECT_EQ(registry.OpenHandles(), 0u);
  EXPECT_TRUE(notifier.messages.empty());
  EXPECT_EQ(scanner.WalkError(), kErrorSuccess);
}

// Control characters, UTF-8 bytes, a 255-character name and lower-case braces all pass through
// byte for byte, in order.
TEST_F(ObjectScannerTest, NamesAreRecordedUnchanged) {
  const std::vector<std::string> names = {"tab\there", "cr\rhere", "Caf\xC3\xA9 \xE2\x84\xA2",
                                          std::string(255, 'n'), "{lower-case}"};
  for (const std::string& name : names) registry.AddKey(Bho(name));
  EXPECT_EQ(Scan(), 1);
  EXPECT_EQ(Ids(), names);
}

TEST_F(ObjectScannerTest, PathNamesMatchWithoutRegardToCase) {
  // A Wine prefix stores "Software"; the registry itself ignores case.
  registry.AddKey(
      "Software\\microsoft\\WINDOWS\\currentversion\\explorer\\"
      "browser helper objects\\" +
      std::string(kKnownId));
  EXPECT_EQ(Scan(), 1);
  EXPECT_EQ(Ids(), std::vector<std::string>{kKnownId});
}

// Each case cuts the path short at a different depth. The scan still connects, returns 1, writes
// an empty root element, reports no walk error and sends no message.
TEST_F(ObjectScannerTest, MissingKeysGiveAnEmptyRootWithoutMessage) {
  struct Case {
    const char* key;
    int result;
  };
  for (const Case& c :
       {Case{"SYSTEM", 1}, Case{"SOFTWARE\\Microsoft\\Windows", 1},
        Case{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer", 1}, Case{kBhoPath, 1}}) {
    // A fresh registry and scanner per case, so no handle or error state carries over; only the
    // results document is shared and cleared.
    InMemoryRegistry local;
    local.AddKey(c.key);
    ObjectScanner s(local, messages, notifier);
    results.SetDocument("");
    EXPECT_EQ(s.ScanRegistry(results, ""), c.result) << c.key;
    EXPECT_TRUE(HasRoot()) << c.key;
    EXPECT_TRUE(ReadResults(results).empty()) << c.key;
    EXPECT_EQ(s.WalkError(), kErrorSuccess) << c.key;
    EXPECT_EQ(local.OpenHandles(), 0u);
  }
  EXPECT_TRUE(notifier.messages.empty());
}

// SOFTWARE holds Microsoft, then After. The failures are planted on After's open and on SOFTWARE's
// enumeration at index 2, so any read beyond the first match would show up in WalkError.
TEST_F(ObjectScannerTest, OnlyTheFirstMatchOnAPathLevelIsFollowed) {
  registry.AddKey(Bho(kKnownId));
  registry.AddKey("SOFTWARE\\After");
  // Reading past the match on a path level would hit this planted failure.
  registry.FailEnum("SOFTWARE", 2, kErrorAccessDenied);
  registry.FailOpen("SOFTWARE\\After", kErrorAccessDenied);
  EXPECT_EQ(Scan(), 1);
  EXPECT_EQ(Ids(), std::vector<std::string>{kKnownId});
  EXPECT_EQ(scanner.WalkError(), kErrorSuccess);
}

TEST_F(ObjectScannerTest, RefusedKeysAndFailedEnumerationsAreRemembered) {
  // A key of the path that exists but cannot be opened.
  registry.AddKey(Bho(kKnownId));
  // Explorer sits in the middle of the path, so the scan stops above the objects and records
  // nothing.
  registry.FailOpen("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer", kErrorAccessDenied);
  EXPECT_EQ(Scan(), 1);
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(HasRoot());
  EXPECT_EQ(scanner.WalkError(), kErrorAccessDenied);
  EXPECT_TRUE(notifier.messages.empty());  // the scan run tells the user, not the walk
  EXPECT_EQ(registry.OpenHandles(), 0u);

  // An enumeration that fails part-way keeps what was recorded before it.
  InMemoryRegistry partial;
  // The planted enumeration failure at index 2 lets indices 0 and 1, {A} and {B}, be recorded
  // first.
  for (const char* id : {"{A}", "{B}", "{C}"}) partial.AddKey(Bho(id));
  partial.FailEnum(kBhoPath, 2, kRpcCallFailed);
  ObjectScanner s(partial, messages, notifier);
  results.SetDocument("");
  // A failed enumeration still counts as connected, so the result is 1.
  EXPECT_EQ(s.ScanRegistry(results, "10.0.0.9"), 1);
  std::vector<std::string> ids;
  for (const ObjectRecord& r : ReadResults(results)) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"{A}", "{B}"}));
  EXPECT_EQ(s.WalkError(), kRpcCallFailed);
  EXPECT_EQ(partial.OpenHandles(), 0u);

  // A new scan starts clean.
  InMemoryRegistry clean;
  clean.AddKey(Bho("{A}"));
  ObjectScanner again(clean, messages, notifier);
  results.SetDocument("");
  again.ScanRegistry(results, "");
  EXPECT_EQ(again.WalkError(), kErrorSuccess);

  // So does the same scanner used again once the registry reads whole: the window keeps one.
  partial.FailEnum(kBhoPath, 0, kErrorSuccess);
  results.SetDocument("");
  EXPECT_EQ(s.ScanRegistry(results, "10.0.0.9"), 1);
  EXPECT_EQ(s.WalkError(), kErrorSuccess);
  EXPECT_EQ(s.ConnectResult(), kErrorSuccess);
  EXPECT_EQ(ReadResults(results).size(), 3u);
}

// Below the collected key: names without end, as a broken or hostile server may give them.
class EndlessRegistry final : public RegistryService {
 public:
  // Forwards everything to the inner registry, except enumeration of the collected key. That
  // enumeration never reports an end, and calls counts its calls.
  explicit EndlessRegistry(InMemoryRegistry& inner) : m_inner(inner) {}
  Result ConnectRegistry(const std::u16string& m, RegKey* k) override {
    return m_inner.ConnectRegistry(m, k);
  }
  Result EnumKey(RegKey k, std::uint32_t index, std::string* name) override {
    if (k != m_endless) return m_inner.EnumKey(k, index, name);
    ++calls;
    *name = "{" + std::to_string(index) + "}";
    return kErrorSuccess;
  }
  Result OpenKey(RegKey k, const std::string& s, std::uint32_t o, std::uint32_t a,
                 RegKey* r) override {
    Result result = m_inner.OpenKey(k, s, o, a, r);
    // The key is opened by its whole path or, by the walk, name by name.
    if (result == kErrorSuccess && s.ends_with("Browser Helper Objects")) m_endless = *r;
    return result;
  }
  Result QueryValue(RegKey k, const std::string& n, std::size_t m, RegValue* v) override {
    return m_inner.QueryValue(k, n, m, v);
  }
  Result CloseKey(RegKey k) override { return m_inner.CloseKey(k); }
  std::uint64_t calls = 0;

 private:
  InMemoryRegistry& m_inner;
  RegKey m_endless = 0;
};

// The last id is "{9999}", and the number of records equals the cap. Since indices run from 0,
// that places the cap at 10,000, matching the message text. The call count also equals the cap, so
// the scan stops at the cap without asking for one more name.
TEST_F(ObjectScannerTest, AKeyThatNeverEndsIsCutAtTheCapOrTheDeadline) {
  registry.AddKey(Bho(kKnownId));
  EndlessRegistry endless(registry);
  ObjectScanner capped(endless, messages, notifier);
  results.SetDocument("");
  EXPECT_EQ(capped.ScanRegistry(results, ""), 1);
  EXPECT_EQ(capped.WalkError(), kPwTooManySubkeys);
  EXPECT_EQ(endless.calls, kMaxSubkeysPerKey);
  std::vector<ObjectRecord> read = ReadResults(results);
  ASSERT_EQ(read.size(), kMaxSubkeysPerKey);
  EXPECT_EQ(read.back().id, "{9999}");
  EXPECT_EQ(registry.OpenHandles(), 0u);
  EXPECT_NE(SystemMessages().FormatMessageText(kPwTooManySubkeys).find("10,000"),
            std::string::npos);

  // A deadline that has passed stops the walk before its next registry call.
  endless.calls = 0;
  // A deadline already past stops the scan before any enumeration, yet it counts as connected. No
  // objects are recorded and every handle is closed.
  capped.SetDeadline(std::chrono::steady_clock::now());
  results.SetDocument("");
  EXPECT_EQ(capped.ScanRegistry(results, ""), 1);  // it connected
  EXPECT_EQ(capped.WalkError(), kErrorTimeout);
  EXPECT_EQ(endless.calls, 0u);
  EXPECT_TRUE(ReadResults(results).empty());
  EXPECT_EQ(registry.OpenHandles(), 0u);

  // A deadline to come changes nothing; the cap is per key, not per scan.
  capped.SetDeadline(std::chrono::steady_clock::now() + std::chrono::hours(1));
  results.SetDocument("");
  capped.ScanRegistry(results, "");
  EXPECT_EQ(capped.WalkError(), kPwTooManySubkeys);
  EXPECT_EQ(ReadResults(results).size(), kMaxSubkeysPerKey);

  // The walk name by name keeps the same bounds.
  endless.calls = 0;
  results.SetDocument("");
  // The reference walk uses the capped scanner's databases and the same wrapper. This shows the
  // cap binds the walk's enumerations too.
  test::WalkOutcome walked =
      test::ScanRegistryByWalk(endless, messages, notifier, capped.Databases(), results, "");
  EXPECT_EQ(walked.walkError, kPwTooManySubkeys);
  EXPECT_EQ(endless.calls, kMaxSubkeysPerKey);
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

// The observer runs after each object is written, while results still points at it. That is why
// ReadCurrentObject sees that object's fields, including its database match.
TEST_F(ObjectScannerTest, TheObserverSeesEachObjectAsItIsRecorded) {
  registry.AddKey(Bho(kKnownId));
  registry.AddKey(Bho("{other}"));
  std::vector<ObjectRecord> seen;
  scanner.SetRecordObserver([&] { seen.push_back(ReadCurrentObject(results)); });
  Scan();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, kKnownId);
  EXPECT_EQ(seen[0].risk, "L");
  EXPECT_EQ(seen[0].link, "http://good");
  EXPECT_TRUE(seen[0].known);
  EXPECT_EQ(seen[1].id, "{other}");
  EXPECT_FALSE(seen[1].known);
}

// A failed connection returns 0 and writes no root element. It passes the message source's text
// for the code to the notifier and keeps the code in ConnectResult.
TEST_F(ObjectScannerTest, FailedConnectionShowsTheSystemTextAndLeavesTheDocumentEmpty) {
  registry.AddKey(Bho(kKnownId));
  registry.FailConnect(kErrorBadNetPath);
  EXPECT_EQ(Scan("10.9.9.9"), 0);
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"The network path was not found."});
  EXPECT_FALSE(HasRoot());
  EXPECT_EQ(scanner.ConnectResult(), kErrorBadNetPath);

  // A code without a text still tells the user which code it was.
  notifier.messages.clear();
  // A code the message source has no text for still yields one message, which carries the code in
  // hexadecimal.
  registry.FailConnect(0x12345678u);
  Scan("10.9.9.9");
  ASSERT_EQ(notifier.messages.size(), 1u);
  EXPECT_NE(notifier.messages[0].find("0x12345678"), std::string::npos);
}

// The one-open scan must give what the level-by-level walk gives wherever both can run.
TEST(ObjectScannerDirectOpen, AgreesWithTheLevelWalkOnEveryShapeAndPlantedFailure) {
  const std::string path = kBhoPath;
  // Each prefix of the collected path, from SOFTWARE down; the loop below plants a missing key and
  // a refused open at every one.
  const std::vector<std::string> levels = {
      "SOFTWARE",
      "SOFTWARE\\Microsoft",
      "SOFTWARE\\Microsoft\\Windows",
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer",
      path,
  };
  struct Case {
    std::string what;
    std::function<void(InMemoryRegistry&)> build;
    // A count of rows alone cannot catch an agreement on an empty result, so the expected count
    // guards against it.
    std::size_t rows;  // what both must list, so that agreeing on nothing cannot pass
  };
  // The decoys are chosen so the walk must get past them. Aardvark holds a Microsoft of its own
  // and is added first, "Windows NT" begins with "Windows", and Run is a sibling. The key below
  // {A} must not add a row, so four objects give four rows.
  auto standard = [&](InMemoryRegistry& r) {
    r.AddKey("SOFTWARE\\Aardvark\\Microsoft");
    r.AddKey("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Explorer");
    r.AddKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    for (const char* id : {"{C}", kKnownId, "{A}", kNoFileId}) r.AddKey(path + "\\" + id);
    r.AddKey(path + "\\{A}\\Below");
  };
  std::vector<Case> cases = {
      {"objects beside other keys", standard, 4},
      {"path in other letter cases",
       [](InMemoryRegistry& r) {
         r.AddKey(
             "software\\MICROSOFT\\windows\\currentVersion\\EXPLORER\\"
             "browser helper objects\\{x}");
       },
       1},
      {"two spellings of one level are one key, as in a real registry",
       [&](InMemoryRegistry& r) {
         // This registry treats both spellings as one key, so the two objects share it and both
         // are listed.
         r.AddKey(
             "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Explorer\\"
             "Browser Helper Objects\\{first}");
         r.AddKey(path + "\\{second}");
       },
       2},
      {"empty object key", [&](InMemoryRegistry& r) { r.AddKey(path); }, 0},
      {"no SOFTWARE", [](InMemoryRegistry& r) { r.AddKey("SYSTEM"); }, 0},
      {"enumeration fails part-way through the objects",
       [&](InMemoryRegistry& r) {
         standard(r);
         r.FailEnum(path, 2, kRpcCallFailed);
       },
       2},
      {"enumeration fails at once",
       [&](InMemoryRegistry& r) {
         standard(r);
         r.FailEnum(path, 0, kErrorAccessDenied);
       },
       0},
      {"a level fails only past its match",
       [&](InMemoryRegistry& r) {
         standard(r);
         r.FailEnum("SOFTWARE", 2, kErrorAccessDenied);
       },
       4},
      {"connection refused",
       [&](InMemoryRegistry& r) {
         standard(r);
         r.FailConnect(kErrorBadNetPath);
       },
       0},
  };
  // For each depth, two cases are added. One leaves only an unrelated child of the parent level,
  // which for depth 0 is an empty registry. The other refuses the open of that level with each of
  // two codes; none may list a row.
  for (std::size_t depth = 0; depth < levels.size(); ++depth) {
    cases.push_back({"missing below " + (depth == 0 ? std::string("HKLM") : levels[depth - 1]),
                     [&, depth](InMemoryRegistry& r) {
                       if (depth > 0) r.AddKey(levels[depth - 1] + "\\Other");
                     },
                     0});
    for (Result code : {kErrorAccessDenied, kErrorRegistryCorrupt}) {
      cases.push_back({"refused open of " + levels[depth],
                       [&, depth, code](InMemoryRegistry& r) {
                         standard(r);
                         r.FailOpen(levels[depth], code);
                       },
                       0});
    }
  }
  test::FakeMessages messages;
  const std::string database(kDatabase, sizeof kDatabase - 1);
  // Each scan gets its own registry built the same way, so planted failures and handle counts of
  // one cannot affect the other.
  for (const Case& c : cases) {
    InMemoryRegistry direct, walked;
    c.build(direct);
    c.build(walked);
    std::string viaOpen =
        test::DescribeScan(direct, messages, database, "10.0.0.1", test::ScanMethod::kDirectOpen);
    std::string viaWalk =
        test::DescribeScan(walked, messages, database, "10.0.0.1", test::ScanMethod::kLevelWalk);
    EXPECT_EQ(viaOpen, viaWalk) << c.what;
    std::size_t rows = 0;
    // Every row line follows a line end, since the description starts with the codes and the root
    // line, so counting "\nrow " counts rows.
    for (std::size_t at = viaOpen.find("\nrow "); at != std::string::npos;
         at = viaOpen.find("\nrow ", at + 1)) {
      ++rows;
    }
    EXPECT_EQ(rows, c.rows) << c.what << "\n" << viaOpen;
    EXPECT_EQ(direct.OpenHandles(), 0u) << c.what;
    EXPECT_EQ(walked.OpenHandles(), 0u) << c.what;
  }
}

// Enumeration of SOFTWARE\Microsoft is refused. The one-open scan reaches the object directly and
// describes it, while the level walk reports its walk code with only the root.
TEST(ObjectScannerDirectOpen, ALevelThatCannotBeEnumeratedNoLongerHidesTheObjects) {
  // The walk has to list every level to find the next name; one open does not.
  InMemoryRegistry registry;
  registry.AddKey(std::string(kBhoPath) + "\\" + kKnownId);
  registry.FailEnum("SOFTWARE\\Microsoft", 0, kErrorAccessDenied);
  test::FakeMessages messages;
  const std::string database(kDatabase, sizeof kDatabase - 1);
  EXPECT_EQ(test::DescribeScan(registry, messages, database, "", test::ScanMethod::kDirectOpen),
            std::string("connect 0x00000000, walk 0x00000000\nroot\nrow ") + kKnownId +
                " known L|BHO|good.dll|Good|http://good\n");
  EXPECT_EQ(test::DescribeScan(registry, messages, database, "", test::ScanMethod::kLevelWalk),
            "connect 0x00000000, walk 0x00000005\nroot\n");
}

// Adds the shape's keys, then sets each listed default value with its stated type.
void Build(InMemoryRegistry& registry, const test::RegistryShape& shape) {
  for (const std::string& key : shape.keys) registry.AddKey(key);
  for (const test::DefaultValue& v : shape.values) registry.SetString(v.key, "", v.text, v.type);
}

// Judged by the case labels, ScanOptions lists the native view, the 32-bit view and class reads in
// that order. A view left out contributes no rows, and without class reads every name and module
// is empty.
TEST(ObjectScannerViews, BothViewsWithTheirClassesInTheInMemoryRegistry) {
  test::FakeMessages messages;
  struct Case {
    const char* what;
    test::RegistryShape shape;
    ScanOptions options;
    std::string rows;
  };
  // The native rows are the expected text up to the first "wow64", which relies on native rows all
  // coming first. The 32-bit-only case takes the rest.
  std::string nativeRows = test::kBothViewsRows;
  nativeRows.resize(nativeRows.find("wow64"));
  const Case cases[] = {
      {"both views", test::BothViewsShape(), {}, test::kBothViewsRows},
      {"32-bit only", test::Wow64OnlyShape(), {}, test::kWow64OnlyRows},
      {"native view alone", test::BothViewsShape(), {true, false, true}, nativeRows},
      {"32-bit view alone",
       test::BothViewsShape(),
       {false, true, true},
       std::string(test::kBothViewsRows).substr(nativeRows.size())},
      {"no class reads",
       test::BothViewsShape(),
       {true, true, false},
       "native {1A} name= module=\nnative {2B} name= module=\nnative {3C} name= module=\n"
       "native {4D} name= module=\nwow64 {4D} name= module=\nwow64 {5E} name= module=\n"},
  };
  for (const Case& c : cases) {
    InMemoryRegistry registry;
    Build(registry, c.shape);
    EXPECT_EQ(test::DescribeViews(registry, messages, "", c.options), c.rows) << c.what;
    EXPECT_EQ(registry.OpenHandles(), 0u) << c.what;
  }
}

TEST(ObjectScannerViews, ClassReadsThatFailShowNothingAndCastNoDoubt) {
  // Values of other types, a value too long to read, a refused class key or value: the row
  // stays, without a name or module, and the list is not called incomplete.
  test::FakeMessages messages;
  const std::string n = test::kNativeObjects, c = test::kNativeClasses;
  InMemoryRegistry registry;
  for (const char* id : {"{1}", "{2}", "{3}", "{4}", "{5}"}) registry.AddKey(n + "\\" + id);
  // A DWORD default gives no name, and a MULTI_SZ module value gives no module.
  registry.SetValue(c + "\\{1}", "", kRegDword, {1, 0, 0, 0});
  registry.SetString(c + "\\{1}\\InprocServer32", "", "a.dll", kRegMultiSz);
  // A value of exactly kMaxClassValueBytes characters is already too long to give a name, while
  // its module, read separately, still appears.
  registry.SetString(c + "\\{2}", "", std::string(kMaxClassValueBytes, 'x'));
  registry.SetString(c + "\\{2}\\InprocServer32", "", "b.dll");
  registry.SetString(c + "\\{3}", "", "Three");
  // The refused class key leaves the row with neither name nor module.
  registry.FailOpen(c + "\\{3}", kErrorAccessDenied);
  registry.SetString(c + "\\{4}", "", "Four");
  // Only the query on {4} itself fails, so its name is lost while the module under InprocServer32
  // is still read.
  registry.FailQuery(c + "\\{4}", kRpcCallFailed);
  registry.SetString(c + "\\{4}\\InprocServer32", "", "four.dll");
  // Only a named value exists, so there is no default to give a name.
  registry.SetString(c + "\\{5}", "Named", "not the default");
  // Five bytes: the odd last byte is dropped, leaving "fi".
  registry.SetValue(c + "\\{5}\\InprocServer32", "", kRegSz, {'f', 0, 'i', 0, 'v'});  // odd
  EXPECT_EQ(test::DescribeViews(registry, messages, ""),
            "native {1} name= module=\nnative {2} name= module=b.dll\n"
            "native {3} name= module=\nnative {4} name= module=four.dll\n"
            "native {5} name= module=fi\n");
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

TEST(ObjectScannerViews, ThirtyTwoBitViewFailuresAreReportedLikeNativeOnes) {
  test::FakeMessages messages;
  InMemoryRegistry registry;
  Build(registry, test::BothViewsShape());
  // The 32-bit enumeration fails at index 1, so one wow64 row is kept before the walk code closes
  // the description.
  registry.FailEnum(test::kWow64Objects, 1, kRpcCallFailed);
  EXPECT_EQ(test::DescribeViews(registry, messages, "", {true, true, false}),
            "native {1A} name= module=\nnative {2B} name= module=\nnative {3C} name= module=\n"
            "native {4D} name= module=\nwow64 {4D} name= module=\nwalk 0x000006BE");
  InMemoryRegistry refused;
  Build(refused, test::BothViewsShape());
  // Refusing the 32-bit root keeps every native row and appends only the walk code.
  refused.FailOpen("SOFTWARE\\Wow6432Node", kErrorAccessDenied);
  std::string rows = test::DescribeViews(refused, messages, "");
  std::string native = test::kBothViewsRows;
  native.resize(native.find("wow64"));
  EXPECT_EQ(rows, native + "walk 0x00000005");
}

// Values are read as UTF-16 in little-endian order and given back as UTF-8. Only the two string
// types decode; other types return false, and on false the text is not checked.
TEST(RegistryValueText, DecodesStringValues) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"string with its zero", kRegSz, {'a', 0, 'b', 0, 0, 0}, true, "ab"},
      {"no zero at the end", kRegSz, {'a', 0, 'b', 0}, true, "ab"},
      {"expandable", kRegExpandSz, {'%', 0, 'x', 0, '%', 0, 0, 0}, true, "%x%"},
      {"odd length: the last byte is left out", kRegSz, {'a', 0, 'b'}, true, "a"},
      {"ends at the first zero", kRegSz, {'a', 0, 0, 0, 'b', 0, 0, 0}, true, "a"},
      {"empty", kRegSz, {}, true, ""},
      {"non-ASCII",
       kRegSz,
       {0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0},
       true,
       "\xC3\xA9\xF0\x9F\x98\x80"},
      {"lone surrogate", kRegSz, {0x3D, 0xD8, 0, 0}, true, "\xEF\xBF\xBD"},
      {"a number is no text", kRegDword, {1, 0, 0, 0}, false, ""},
      {"nor is a list", kRegMultiSz, {'a', 0, 0, 0, 0, 0}, false, ""},
  };
  for (const Case& c : cases) {
    RegValue value;
    value.type = c.type;
    value.data = c.data;
    // size is set to the data length, so these cases never test a size that differs from the data.
    value.size = c.data.size();
    std::string text = "untouched";
    EXPECT_EQ(RegistryValueText(value, &text), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.what;
    }
  }
}

// Each level name maps to the next name on the collected path, and only the collected key sets
// collect. In these cases only the exact spelling matches, so "software" gives "" like an unknown
// name.
TEST(LevelWalkNextKeyName, FollowsTheKeyPathTable) {
  struct Case {
    const char* name;
    const char* next;
    bool collect;
  };
  for (const Case& c :
       {Case{"SOFTWARE", "Microsoft", false}, Case{"Microsoft", "Windows", false},
        Case{"Windows", "CurrentVersion", false}, Case{"CurrentVersion", "Explorer", false},
        Case{"Explorer", "Browser Helper Objects", false}, Case{"Browser Helper Objects", "", true},
        Case{"software", "", false}, Case{"Run", "", false}, Case{"", "", false}}) {
    // Starting from the opposite of the expected value proves NextKeyName writes collect on every
    // call.
    bool collect = !c.collect;  // cleared or set, never left alone
    EXPECT_EQ(test::NextKeyName(c.name, collect), c.next) << c.name;
    EXPECT_EQ(collect, c.collect) << c.name;
  }
}

}  // namespace
}  // namespace pw
