// The version a user can read in four places: the program file's version resource, its
// manifest, the About box and the AppStream data. Each is read from the built artefact.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "app/LinkTargets.h"
#include "platform/win32/WideText.h"

namespace {

// Reads the release version from the AppStream metainfo file and checks it against each place the
// built program states one: the fixed and string values of its version resource, its own manifest
// identity and the About box text. Attribute is a plain text search rather than an XML parser, so
// it relies on the attribute spacing and quoting used in these files. ReadVersionResource and
// ManifestOf read the executable from disk without running it. On failure they return empty
// values, so the comparisons report a mismatch instead of stopping the run.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The text of attribute name in the first element that starts with opening, from offset on.
std::string Attribute(const std::string& text, const std::string& opening, const std::string& name,
                      std::size_t from = 0) {
  const std::size_t element = text.find(opening, from);
  if (element == std::string::npos) return "<no " + opening + ">";
  const std::size_t end = text.find('>', element);
  const std::size_t at = text.find(" " + name + "=\"", element);
  // The attribute must lie inside the element's opening tag, because a match after the first '>'
  // belongs to a later element. The leading space keeps "version" from matching the end of a
  // longer attribute name. Every failure returns a text that starts with '<'.
  if (at == std::string::npos || at > end) return "<no " + name + ">";
  // Skips the space, the name, '=' and the opening quote: for "version" the value starts 7 + 3 =
  // 10 characters after the match.
  const std::size_t start = at + name.size() + 3;
  return text.substr(start, text.find('"', start) - start);
}

struct VersionResource {
  std::string fixed;    // FILEVERSION as a.b.c.d
  std::string product;  // the ProductVersion string
  std::string file;     // the FileVersion string
};

VersionResource ReadVersionResource(const std::wstring& program) {
  VersionResource found;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) return found;
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(program.c_str(), 0, size, block.data())) return found;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) && info) {
    found.fixed = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                  std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                  std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                  std::to_string(LOWORD(info->dwFileVersionLS));
  }
  const auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT units = 0;
    // Only the string table for language and code page 040904B0 is read; a resource that has only
    // another table yields empty strings here.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &units) ||
        value == nullptr) {
      return std::string();
    }
    return pw::NarrowText(value);
  };
  found.product = text(L"ProductVersion");
  found.file = text(L"FileVersion");
  return found;
}

std::string ManifestOf(const std::wstring& program) {
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return {};
  std::string text;
  // Type 24 is RT_MANIFEST, and resource id 1 is the manifest of an executable.
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = LoadResource(module, found)) {
      // The manifest bytes carry no terminator, so the length comes from SizeofResource. They are
      // copied before FreeLibrary releases the module.
      text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    }
  }
  FreeLibrary(module);
  return text;
}

TEST(Win32Version, TheProgramsVersionResourceManifestAboutBoxAndMetainfoAgree) {
  // The AppStream data names the release; everything the program shows must be that one.
  const std::string metainfo = ReadText(PW_METAINFO_FILE);
  const std::string release = Attribute(metainfo, "<release ", "version");
  // A failed lookup returns text containing '<', so this stops the test before it compares against
  // an error text.
  ASSERT_EQ(release.find('<'), std::string::npos) << release;
  ASSERT_EQ(std::count(release.begin(), release.end(), '.'), 2) << release;

  const std::wstring program = pw::WideText(PW_WINDOW_EXE);
  const VersionResource resource = ReadVersionResource(program);
  EXPECT_EQ(resource.fixed, release + ".0");
  EXPECT_EQ(resource.product, release);
  EXPECT_EQ(resource.file, release);

  const std::string manifest = ManifestOf(program);
  // The manifest may declare several assemblyIdentity elements; searching from the '<' that opens
  // the program's own name reads that element's version and no other.
  const std::size_t own = manifest.find("name=\"Plugwarden.Window\"");
  ASSERT_NE(own, std::string::npos) << manifest;
  EXPECT_EQ(Attribute(manifest, "<assemblyIdentity ", "version", manifest.rfind('<', own)),
            release + ".0");

  EXPECT_EQ(pw::app::AboutVersionText(), "Plugwarden Version " + release);
}

}  // namespace
