/*
 * Tests the PE reader by building small images in memory with the test PE builder, breaking one
 * field at a time, and passing the bytes to ReadModuleFacts. Each test checks the facts it
 * reports: whether the bytes are a PE image, its machine, the DLL flag, the version resource, the
 * warnings and the signature state. Malformed or truncated input must not stop the reader. It
 * still returns facts, with a warning or a non-empty signature reason that names what went wrong.
 * Most tests are table-driven, and the test name or a scoped trace labels each failing case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PeBuilder.h"
#include "module/ModuleFacts.h"

namespace pw {
namespace {

using test::BuildPe;
using test::CertificateEntry;
using test::LoadConfig64;
using test::PeLayout;
using test::PeShape;
using test::PutU16;
using test::PutU32;
using test::VersionInfo;
using test::VersionString;

// True when any warning contains `part` as a substring, so tests can match a phrase without the
// whole message; with no warnings the result is false.
bool HasWarning(const ModuleFacts& facts, const std::string& part) {
  for (const std::string& warning : facts.warnings) {
    if (warning.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string StandardVersion() {
  return VersionInfo(0x00010002, 0x00030004,
                     {test::VersionBlock(u"040904b0", "", 1,
                                         {VersionString(u"CompanyName", u"Example Co"),
                                          VersionString(u"FileDescription", u"Example helper"),
                                          VersionString(u"ProductName", u"Example"),
                                          VersionString(u"OriginalFilename", u"example.dll")})});
}

// Only an 0x8664 header whose load config gives a nonzero metadata pointer within its declared
// size becomes kArm64Ec; 0xaa64 stays kArm64 even with the same load config.
TEST(PeReaderTest, MachineOfEveryKind) {
  struct Case {
    std::uint16_t machine;
    bool pe32Plus;
    std::optional<std::string> loadConfig;
    ModuleMachine expected;
  };
  const std::vector<Case> cases = {
      {0x014c, false, std::nullopt, ModuleMachine::kX86},
      {0x8664, true, std::nullopt, ModuleMachine::kX64},
      // An x64 header with hybrid metadata is ARM64EC code.
      {0x8664, true, LoadConfig64(208, 0x180004000), ModuleMachine::kArm64Ec},
      // The metadata pointer is zero, or beyond the size the structure gives itself.
      {0x8664, true, LoadConfig64(208, 0), ModuleMachine::kX64},
      {0x8664, true, LoadConfig64(200, 0x180004000), ModuleMachine::kX64},
      {0xaa64, true, std::nullopt, ModuleMachine::kArm64},
      {0xaa64, true, LoadConfig64(208, 0x180004000), ModuleMachine::kArm64},
      {0xa641, true, std::nullopt, ModuleMachine::kArm64Ec},
      {0x01c4, false, std::nullopt, ModuleMachine::kArm},
      {0x01c0, false, std::nullopt, ModuleMachine::kArm},
      {0x0200, true, std::nullopt, ModuleMachine::kOther},  // Itanium
  };
  // The trace prints the machine in hex and whether a load config was built, because the
  // expectations alone do not say which row failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.machine << " config " << (c.loadConfig ? "yes" : "no"));
    PeShape shape;
    shape.machine = c.machine;
    shape.pe32Plus = c.pe32Plus;
    shape.loadConfig = c.loadConfig;
    const ModuleFacts facts = ReadModuleFacts(BuildPe(shape), nullptr);
    EXPECT_TRUE(facts.isPe);
    EXPECT_EQ(facts.machine, c.expected);
  }
}

// 0x2022 and 0x0022 differ only in bit 0x2000, so this checks that this characteristics bit alone
// decides `dll`.
TEST(PeReaderTest, DllFlag) {
  for (const auto& [characteristics, dll] :
       std::vector<std::pair<std::uint16_t, bool>>{{0x2022, true}, {0x0022, false}}) {
    PeShape shape;
    shape.characteristics = characteristics;
    EXPECT_EQ(ReadModuleFacts(BuildPe(shape), nullptr).dll, dll) << characteristics;
  }
}

// The version resource must read the same through both optional-header layouts, and a well-formed
// one adds no warnings.
TEST(PeReaderTest, VersionResourceFacts) {
  for (const bool pe32Plus : {false, true}) {
    PeShape shape;
    shape.pe32Plus = pe32Plus;
    shape.machine = pe32Plus ? 0x8664 : 0x014c;
    shape.version = StandardVersion();
    const ModuleFacts facts = ReadModuleFacts(BuildPe(shape), nullptr);
    ASSERT_TRUE(facts.version) << pe32Plus;
    EXPECT_EQ(facts.version->fileVersion, "1.2.3.4");
    EXPECT_EQ(facts.version->company, "Example Co");
    EXPECT_EQ(facts.version->description, "Example helper");
    EXPECT_EQ(facts.version->product, "Example");
    EXPECT_EQ(facts.version->originalFilename, "example.dll");
    EXPECT_TRUE(facts.warnings.empty());
  }
}

// Each 32-bit half splits into its high then low 16 bits: 0xfffe0001 gives 65534.1 and 0x0102ffff
// gives 258.65535. Only the first language block counts, so "Second" never replaces the company,
// and strings not given stay empty optionals.
TEST(PeReaderTest, FileVersionHalvesAndFirstLanguageOnly) {
  PeShape shape;
  // Odd lengths of key and value shift the padding; non-ASCII text is UTF-8 afterwards.
  shape.version = VersionInfo(
      0xfffe0001, 0x0102ffff,
      {test::VersionBlock(u"040704b0", "", 1,
                          {VersionString(u"CompanyName", u"Gr\u00fcn \u2122"),
                           VersionString(u"ProductName", u"P")}),
       test::VersionBlock(u"040904b0", "", 1, {VersionString(u"CompanyName", u"Second")})});
  const ModuleFacts facts = ReadModuleFacts(BuildPe(shape), nullptr);
  ASSERT_TRUE(facts.version);
  EXPECT_EQ(facts.version->fileVersion, "65534.1.258.65535");
  EXPECT_EQ(facts.version->company, "Gr\xc3\xbcn \xe2\x84\xa2");
  EXPECT_EQ(facts.version->product, "P");
  EXPECT_FALSE(facts.version->description);
  EXPECT_FALSE(facts.version->originalFilename);
}

// An image without a version resource is still a PE image, and the absence is not worth a warning.
TEST(PeReaderTest, NoVersionResource) {
  const ModuleFacts facts = ReadModuleFacts(BuildPe(PeShape{}), nullptr);
  EXPECT_TRUE(facts.isPe);
  EXPECT_FALSE(facts.version);
  EXPECT_TRUE(facts.warnings.empty());
}

// Each case checks that non-PE input sets the signature to kUnreadable, with a reason naming the
// first check that failed.
TEST(PeReaderTest, NotPeImages) {
  std::string noSignature = BuildPe(PeShape{});
  // Overwrites the four signature bytes at the PE header so the MZ header is intact but the
  // signature does not match.
  PutU32(&noSignature, PeLayout::kPeHeader, 0x00004c45);
  std::string farSignature = BuildPe(PeShape{});
  // The header offset at 0x3c points almost 4 GiB in, so the reader must bound it against the file
  // size without overflowing.
  PutU32(&farSignature, 0x3c, 0xfffffff0);
  std::string badMagic = BuildPe(PeShape{});
  PutU16(&badMagic, PeLayout::kOptionalHeader, 0x0107);
  // An empty input and an ELF header both fail at the MZ check, while a bare "MZ" gets one step
  // further, to the signature check.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "no MZ header"},
      {"MZ", "no PE signature"},
      {"\x7f"
       "ELF\x02\x01\x01",
       "no MZ header"},
      {noSignature, "no PE signature"},
      {farSignature, "no PE signature"},
      {badMagic, "optional header magic"},
      {BuildPe(PeShape{}).substr(0, PeLayout::kOptionalHeader + 40), "cut short"},
  };
  for (const auto& [bytes, reason] : cases) {
    const ModuleFacts facts = ReadModuleFacts(bytes, nullptr);
    EXPECT_FALSE(facts.isPe) << reason;
    EXPECT_EQ(facts.signature.state, SignatureState::kUnreadable) << reason;
    EXPECT_NE(facts.signature.reason.find(reason), std::string::npos) << facts.signature.reason;
  }
}

// Every prefix of a whole image: nothing read outside the bytes (the sanitizers watch), and what
// is read agrees with the whole file or is left out.
TEST(PeReaderTest, EveryTruncationIsReadSafely) {
  // The load config and certificates are included so that prefixes cut through every part the
  // reader parses.
  PeShape shape;
  shape.version = StandardVersion();
  shape.loadConfig = LoadConfig64(208, 0x180004000);
  shape.certificates = CertificateEntry(2, std::string(40, '\x30'));
  const std::string whole = BuildPe(shape);
  const ModuleFacts full = ReadModuleFacts(whole, nullptr);
  ASSERT_TRUE(full.version);
  // The prefix sizes run from 0 to one byte short of the whole file, so no prefix can match
  // `full`.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const ModuleFacts facts = ReadModuleFacts(std::string_view(whole).substr(0, size), nullptr);
    // A cut-off file can never verify, and a non-PE prefix must still explain itself in its
    // reason.
    ASSERT_NE(facts.signature.state, SignatureState::kSigned) << size;
    if (!facts.isPe) {
      ASSERT_FALSE(facts.signature.reason.empty()) << size;
      continue;
    }
    // A prefix that loses the load config falls back to x64; any other machine would mean bytes
    // were misread.
    ASSERT_EQ(facts.machine == ModuleMachine::kArm64Ec || facts.machine == ModuleMachine::kX64,
              true)
        << size;
    if (facts.version) {
      EXPECT_EQ(facts.version->fileVersion, full.version->fileVersion) << size;
    }
  }
}

// Hostile resource trees and version blocks, one field broken at a time.
TEST(PeReaderTest, MalformedResourcesWarn) {
  using L = PeLayout;
  // Offsets below are relative to the resource section; the root directory header is 16 bytes, so
  // section+12 and +14 are its two entry counts, and section+16 and +20 are the first entry's id
  // and offset.
  const std::size_t section = L::kSectionOffset;
  struct Case {
    const char* name;
    std::function<void(std::string*)> breakIt;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"a subdirectory past the tree",
       [&](std::string* f) { PutU32(f, section + 20, 0x80000000 | 0x7ffffff0); },
       "outside the resource directory"},
      {"a language level that loops to the root",
       [&](std::string* f) { PutU32(f, section + L::kResourceLanguageEntry + 4, 0x80000000); },
       "nests deeper"},
      {"a type entry that is a leaf", [&](std::string* f) { PutU32(f, section + 20, 24); },
       "ends before its language level"},
      {"the data past the file",
       [&](std::string* f) { PutU32(f, section + L::kResourceDataEntry, 0x7fff0000); },
       "outside the file"},
      {"a huge version size",
       [&](std::string* f) { PutU32(f, section + L::kResourceDataEntry + 4, 0xffffffff); },
       "claims"},
      {"entry counts at their maximum",
       [&](std::string* f) {
         // Both counts at 0xffff claim 131070 root entries, so the reader must bound them by the
         // bytes actually present.
         PutU16(f, section + 12, 0xffff);
         PutU16(f, section + 14, 0xffff);
         PutU32(f, section + 16, 3);  // not the version type: every entry is looked at
       },
       "entries"},
      {"the root block's key",
       [&](std::string* f) { PutU16(f, section + L::kVersionData + 6, 'W'); }, "VS_VERSION_INFO"},
      {"the fixed information's signature",
       [&](std::string* f) { PutU32(f, section + L::kVersionData + 40, 0); },
       "no fixed file information"},
      {"a child longer than its parent",
       [&](std::string* f) { PutU16(f, section + L::kVersionData + 92, 0xfff0); }, "overrun"},
      {"a resource directory past the file",
       [&](std::string* f) { PutU32(f, test::PeLayout::DirectoryEntry(true, 2), 0x00ff0000); },
       "outside the file"},
  };
  // Every case patches a fresh copy of the good image, so each run breaks exactly one field.
  PeShape shape;
  shape.version = StandardVersion();
  const std::string good = BuildPe(shape);
  for (const Case& c : cases) {
    std::string file = good;
    c.breakIt(&file);
    const ModuleFacts facts = ReadModuleFacts(file, nullptr);
    // Broken resources only add warnings: the image must still be recognised as PE.
    EXPECT_TRUE(facts.isPe) << c.name;
    EXPECT_TRUE(HasWarning(facts, c.warning))
        << c.name << ": " << testing::PrintToString(facts.warnings);
  }
}

TEST(PeReaderTest, SignatureStatesWithoutCryptography) {
  struct Case {
    const char* name;
    std::optional<std::string> certificates;
    std::function<void(std::string*)> breakIt;
    SignatureState state;
    const char* reason;
  };
  // Data directory 4 is the certificate table; `entry` holds its file offset and `entry + 4` its
  // size.
  const std::size_t entry = PeLayout::DirectoryEntry(true, 4);
  const std::vector<Case> cases = {
      {"no certificate table", std::nullopt, nullptr, SignatureState::kUnsigned, "catalog"},
      {"a table past the end", CertificateEntry(2, "0123456789"),
       [&](std::string* f) { PutU32(f, entry + 4, 0x10000); }, SignatureState::kUnreadable,
       "outside the file"},
      {"a table inside the headers", CertificateEntry(2, "0123456789"),
       [&](std::string* f) { PutU32(f, entry, 0x100); }, SignatureState::kUnreadable,
       "outside the file"},
      {"an entry longer than the table", CertificateEntry(2, "0123456789"),
       [&](std::string* f) { PutU32(f, f->size() - 24, 0x1000); }, SignatureState::kUnreadable,
       "runs past"},
      {"an entry shorter than its header", CertificateEntry(2, "0123456789"),
       [&](std::string* f) { PutU32(f, f->size() - 24, 4); }, SignatureState::kUnreadable,
       "runs past"},
      {"an X.509 entry only", CertificateEntry(1, "0123456789"), nullptr,
       SignatureState::kUnreadable, "no PKCS #7"},
      {"bytes that are not PKCS #7", CertificateEntry(2, "0123456789"), nullptr,
       SignatureState::kUnreadable, "not PKCS #7"},
  };
  for (const Case& c : cases) {
    PeShape shape;
    shape.certificates = c.certificates;
    std::string file = BuildPe(shape);
    // Cases with no patch leave `breakIt` null, so it is called only when set.
    if (c.breakIt) c.breakIt(&file);
    const ModuleFacts facts = ReadModuleFacts(file, nullptr);
    EXPECT_EQ(facts.signature.state, c.state) << c.name;
    EXPECT_NE(facts.signature.reason.find(c.reason), std::string::npos)
        << c.name << ": " << facts.signature.reason;
    // Without cryptography no case, not even a well-formed table, can yield a signer or a trusted
    // result.
    EXPECT_FALSE(facts.signature.signer) << c.name;
    EXPECT_FALSE(facts.signature.trusted) << c.name;
  }
}

}  // namespace
}  // namespace pw
